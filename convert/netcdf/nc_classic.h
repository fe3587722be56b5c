// nc_classic.h - where the values of each variable lie in a netCDF file of
// the classic formats (CDF-1, CDF-2 with 64-bit offsets, CDF-5), read from
// its header, so that the NetCDF reader can fetch a whole step of a
// variable with one pread instead of through netCDF-C's buffers.  Every
// place found is checked against netCDF-C's own reading before it is used
// (nc_source.cpp).
#ifndef MRV_NC_CLASSIC_H
#define MRV_NC_CLASSIC_H

#include <cstdint>
#include <string>
#include <vector>

namespace ncb {

struct classic_var {
    int64_t begin = 0;    // byte offset of the first value
    bool record = false;  // on the unlimited dimension
};

struct classic_layout {
    std::vector<classic_var> vars;  // by variable id
    int64_t record_size = 0;        // bytes from one record to the next
};

// Reads the header of the classic-format file open on fd; false for any
// other file or a header it cannot read.
bool read_classic_layout(int fd, classic_layout *out);

}  // namespace ncb

#endif
