// bridge_messages.h - the converters' lines on standard error: every
// failure, warning and note goes through say(), which clears the progress
// line first; the progress line shows only on a terminal.
#ifndef MRV_NCB_BRIDGE_MESSAGES_H
#define MRV_NCB_BRIDGE_MESSAGES_H

#include <cstddef>
#include <string>

namespace ncb {

// The program's name in its lines ("nc2mrv"); whether stderr is a terminal
// decides the progress line.
void start_messages(const char *tool);
const char *tool_name();

// "TOOL: FILE: TEXT", or "TOOL: TEXT" when file is empty.
void say(const std::string &file, const std::string &text);

// The progress line (a terminal only): replaced by the next show, ended
// by done, cleared before any other line.
void progress_show(const std::string &text);
// "1 variable", "2 variables": a count and its noun, singular for one.
std::string count_of(size_t n, const char *noun);
void progress_done(const std::string &text);
// Clears the progress line, for a program that prints a line of its own.
void progress_clear();

}  // namespace ncb

#endif
