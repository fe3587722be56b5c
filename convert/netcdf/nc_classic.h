// nc_classic.h - where the values of each variable lie in a netCDF file of
// the classic formats (CDF-1, CDF-2 with 64-bit offsets, CDF-5), read from
// its header, so that the NetCDF reader can fetch a whole step of a
// variable with one pread instead of through netCDF-C's buffers.  The
// places found are checked against netCDF-C's own reading once per file
// before they are used (nc_source.cpp), and a file shorter than its header
// describes is refused.
#ifndef MRV_NC_CLASSIC_H
#define MRV_NC_CLASSIC_H

#include <cstdint>
#include <string>
#include <vector>

namespace ncb {

struct classic_var {
    int64_t begin = 0;    // byte offset of the first value
    bool record = false;  // on the unlimited dimension
    uint64_t bytes = 0;   // of one record's values (or of all of them), unpadded
};

struct classic_layout {
    std::vector<classic_var> vars;  // by variable id
    int64_t record_size = 0;        // bytes from one record to the next
    int64_t records = 0;            // as the header says; -1 when still being written
};

// Where a file of file_size bytes ends before the values its header
// places: false with the first variable (by id) and record (0-based; -1
// for a variable without records) that run past the end, and the bytes
// the header describes; true when every value lies inside the file.
struct classic_shortfall {
    size_t var = 0;
    int64_t record = -1;
    uint64_t needed = 0;
};
bool classic_values_fit(const classic_layout &l, uint64_t file_size, classic_shortfall *out);

// Reads the header of the classic-format file open on fd; false for any
// other file or a header it cannot read.
bool read_classic_layout(int fd, classic_layout *out);

}  // namespace ncb

#endif
