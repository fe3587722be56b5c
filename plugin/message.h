// message.h - the one builder of the plug-in's failure messages.
//
// A message is its items written one after the other into the blank-padded
// field err_msg: texts exactly as they stand, with nothing between two
// texts; numbers in decimal, set apart from their neighbours by one blank
// (a blank before a number unless it opens the message or the text before
// it already ends in a blank; a blank after it unless it ends the message or
// the text after it already starts with one).  Whatever passes the field's
// width is cut.
#ifndef MRV_PLUGIN_MESSAGE_H
#define MRV_PLUGIN_MESSAGE_H

#include <cstddef>

// A fixed-width text item that may lack a NUL (a date text, for instance).
struct msg_field {
    const char *text;
    size_t len;
};

struct msg_state {
    char *out;
    size_t width;
    size_t len;
    bool after_number;
};

void msg_begin(msg_state *m, char *err_msg, size_t width);
void msg_append(msg_state *m, const char *text);
void msg_append(msg_state *m, msg_field field);
void msg_append(msg_state *m, long long number);
inline void msg_append(msg_state *m, int number) { msg_append(m, static_cast<long long>(number)); }

// Fill err_msg (width characters) with the items and blanks.
template <class... Items>
void set_message(char *err_msg, size_t width, const Items &...items) {
    msg_state m;
    msg_begin(&m, err_msg, width);
    (msg_append(&m, items), ...);
}

#endif
