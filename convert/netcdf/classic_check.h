// classic_check.h - a check of the header of a classic NetCDF file
// (CDF-1, CDF-2 and CDF-5) before netCDF-C reads it: every count of
// dimensions, attributes, variables, name characters and attribute values
// must fit in the bytes the file has.  netCDF-C allocates by these counts
// before it reads the entries and crashes on some damaged headers (a
// 572-byte file that declares a billion variables); such files are refused
// with a reason instead.  Other formats (netCDF-4/HDF5) are not looked at.
#ifndef MRV_NCB_CLASSIC_CHECK_H
#define MRV_NCB_CLASSIC_CHECK_H

#include <cstddef>
#include <string>

namespace ncb {

// The first `size` bytes of a file of `file_size` bytes.  False with *why
// when they are a classic header whose counts the file cannot hold, or
// one cut short by the end of the file; true for a sound header, for
// another format, and when the header goes on past the bytes given into
// the rest of the file.
bool classic_header_sound(const unsigned char *bytes, size_t size, size_t file_size,
                          std::string *why);

// The same for the file at path (its first bytes read); true when it
// cannot be read (netCDF-C then says why).
bool classic_file_sound(const std::string &path, std::string *why);

}  // namespace ncb

#endif
