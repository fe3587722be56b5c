// message.cpp - the message builder of the plug-in (see message.h).
#include "message.h"

#include <cstring>

namespace {

// The only bounds check: len stops at width, so callers append freely and out[len - 1] stays
// inside the field.
void put(msg_state *m, char c) {
    if (m->len < m->width) m->out[m->len++] = c;
}

void put_text(msg_state *m, const char *text, size_t n) {
    // An empty text leaves after_number set, so the blank owed after a number still comes before
    // the next non-empty item.
    if (n == 0) return;
    if (m->after_number && text[0] != ' ') put(m, ' ');
    m->after_number = false;
    for (size_t i = 0; i < n; ++i) put(m, text[i]);
}

}  // namespace

void msg_begin(msg_state *m, char *err_msg, size_t width) {
    m->out = err_msg;
    m->width = width;
    m->len = 0;
    m->after_number = false;
    // Filling first means appends need no padding or terminator afterwards.
    if (width > 0) std::memset(err_msg, ' ', width);
}

void msg_append(msg_state *m, const char *text) { put_text(m, text, std::strlen(text)); }

void msg_append(msg_state *m, msg_field field) { put_text(m, field.text, field.len); }

void msg_append(msg_state *m, long long number) {
    // The len test keeps out[len - 1] from reading before the field.
    if (m->len > 0 && (m->after_number || m->out[m->len - 1] != ' ')) put(m, ' ');
    char digits[24];
    int n = 0;
    // Digits from the magnitude in unsigned arithmetic, so the most negative
    // value prints too.
    unsigned long long u = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                      : static_cast<unsigned long long>(number);
    // Runs at least once, so 0 prints as "0"; 120 is stored as 0, 2, 1 and written out backwards.
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (number < 0) put(m, '-');
    while (n > 0) put(m, digits[--n]);
    m->after_number = true;
}
