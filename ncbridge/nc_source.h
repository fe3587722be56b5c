// nc_source.h - the NetCDF source reader: a NetCDF file (through netCDF-C)
// described in CF terms and read one step at a time (source.h).
#ifndef MRV_NC_SOURCE_H
#define MRV_NC_SOURCE_H

#include <memory>
#include <string>

#include "source.h"

namespace ncb {

// The reader of the NetCDF file at path; null with *why when it cannot be
// opened.
std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, std::string *why);

}  // namespace ncb

#endif
