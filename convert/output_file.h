// output_file.h - how the converters put an output file in place: written
// under a temporary name in the output's folder, removed again when the
// program is stopped by SIGINT or SIGTERM, meets the file-size limit
// (SIGXFSZ) or a library it calls fails (SIGABRT, SIGSEGV, SIGBUS: the
// program then ends as it would have), and renamed onto the output at the
// end with the permissions an existing output had.
#ifndef MRV_OUTPUT_FILE_H
#define MRV_OUTPUT_FILE_H

#include <cstddef>
#include <string>

#include "bridge_messages.h"

namespace ncb {

// From now until release_temporary, the file `temp` (as the program names
// it, relative to its working folder or absolute) is removed when one of
// the signals above stops the program.  SIGINT and SIGTERM then end it as
// they would have (status 128 + the signal); the file-size limit ends it
// with status 1 and the line "TOOL: OUTPUT: the file size limit was
// reached (ulimit -f); nothing was written" on standard error.  One
// temporary file at a time; a path too long to keep is not guarded.
void guard_temporary(const char *tool, const std::string &temp, const std::string &output);
void release_temporary();

// Removes the guarded temporary file (if any), writes the `length` bytes
// of `line` on standard error and ends the program with status 1, from
// whatever thread: for a library that would otherwise stop the process
// itself.  Calls only unlink, write and _exit.
[[noreturn]] void abandon_run(const char *line, size_t length);

// The path an output is written at: a symbolic link followed to the file
// it names (through a chain of links; a dangling link to where it points),
// so that the link stays and its file is replaced; otherwise out itself.
std::string output_target(const std::string &out);

// False with *why (code system, its errno, and the system's reason, "No
// such file or directory") when
// the folder of `target` does not exist, is no folder or cannot be written
// into, or target is a folder: checked before anything is read, so that
// the line names the output rather than a failure later on.
bool check_output_folder(const std::string &target, refusal *why);

// Renames temp onto output.  An existing output keeps its permission bits
// (the new file takes them first); a new one has what the temporary file
// was created with (0666 under the umask).  False with *why on failure,
// the temporary file then removed.
bool put_in_place(const std::string &temp, const std::string &output, std::string *why);

}  // namespace ncb

#endif
