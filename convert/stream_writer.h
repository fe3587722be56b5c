// stream_writer.h - the streaming writer: a built dataset written step by
// step as the reader hands the grids over.  The reader's fetches stay on
// the calling thread (netCDF-C is not thread-safe); worker threads finish
// each read (source.h: a reader's chunks inflated, say), decode the grid
// and pack it with mrvCompressGrid while the reader fetches the next; one
// writer thread stores the packed grids in order with
// mrvWriteCompressedGrid and widens the value ranges (a descriptor serves
// one thread).  The file is written under a temporary name beside the
// output and renamed into place only when everything succeeded.
#ifndef MRV_NCB_STREAM_WRITER_H
#define MRV_NCB_STREAM_WRITER_H

#include <string>

#include "builder.h"
#include "source.h"

namespace ncb {

struct stream_options {
    int workers = 4;  // packing threads
    // The temporary file is removed when a signal stops the program (a
    // program's choice; a library in another program leaves the signals
    // to it).
    bool guard_signals = true;
};

// Where the time went, in seconds of each stage summed over its threads.
struct stream_times {
    double reading = 0, unpacking = 0, packing = 0, writing = 0;
};

bool write_stream(source_reader &reader, const dataset &d, build_plan &plan, const std::string &out,
                  const stream_options &o, stream_times *times, std::string *why);

}  // namespace ncb

#endif
