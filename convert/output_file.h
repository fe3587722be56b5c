// output_file.h - how the converters put an output file in place: written
// under a temporary name in the output's folder, removed again when the
// program is stopped by SIGINT or SIGTERM or meets the file-size limit
// (SIGXFSZ), and renamed onto the output at the end with the permissions
// an existing output had.
#ifndef MRV_OUTPUT_FILE_H
#define MRV_OUTPUT_FILE_H

#include <cstddef>
#include <string>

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

// Renames temp onto output.  An existing output keeps its permission bits
// (the new file takes them first); a new one has what the temporary file
// was created with (0666 under the umask).  False with *why on failure,
// the temporary file then removed.
bool put_in_place(const std::string &temp, const std::string &output, std::string *why);

}  // namespace ncb

#endif
