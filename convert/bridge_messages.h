// bridge_messages.h - the converters' lines on standard error: every
// failure, warning and note goes through say(), which clears the progress
// line first; the progress line shows only on a terminal.
#ifndef MRV_NCB_BRIDGE_MESSAGES_H
#define MRV_NCB_BRIDGE_MESSAGES_H

#include <string>

namespace ncb {

// The program's name in its lines ("nc2mrv"); whether stderr is a terminal
// decides the progress line.
void start_messages(const char *tool);
const char *tool_name();

// "TOOL: FILE: TEXT", or "TOOL: TEXT" when file is empty.
void say(const std::string &file, const std::string &text);

// While a sink is set, say() hands it each line instead ("FILE: TEXT" or
// "TEXT", without the program's name) and no progress line shows; a null
// sink restores standard error.  For callers of the core that are not
// programs (the C interface).
using message_sink = void (*)(const char *text, void *user);
void set_message_sink(message_sink sink, void *user);

// The progress line (a terminal only): replaced by the next show, ended
// by done, cleared before any other line.
void progress_show(const std::string &text);
void progress_done(const std::string &text);

}  // namespace ncb

#endif
