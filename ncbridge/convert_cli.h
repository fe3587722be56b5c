// convert_cli.h - what the converters' programs (nc2mrv, grib2mrv) share
// around the core: reading a range option, the library's messages on
// standard error, and the run from a described dataset to the finished file.
#ifndef MRV_NCB_CONVERT_CLI_H
#define MRV_NCB_CONVERT_CLI_H

#include <string>

#include "builder.h"
#include "source.h"
#include "stream_writer.h"

namespace ncb {

// "LO:HI" (or "N", the one index N), indices from 1 with LO <= HI.
bool parse_range(const char *text, index_range *r);

// Hands the library's messages to say(), so they reach standard error in
// the converters' form; call once, after start_messages.
void route_library_messages();

// Builds the descriptor of d and streams the reader's grids into out:
// failures said against the input file `in`; with `timing`, where the time
// went.  `verb` names the work on the progress line ("exporting").
// mrvtool::exit_ok or exit_fail.
int build_and_write(source_reader &reader, const dataset &d, const build_options &bo,
                    const stream_options &so, const std::string &in, const std::string &out,
                    const char *verb, bool timing);

}  // namespace ncb

#endif
