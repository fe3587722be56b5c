// nc_source.h - the NetCDF source reader: a NetCDF file (through netCDF-C)
// described in CF terms and read one step at a time (source.h).
#ifndef MRV_NC_SOURCE_H
#define MRV_NC_SOURCE_H

#include <cstddef>
#include <memory>
#include <string>

#include "source.h"

namespace ncb {

// The reader of the NetCDF file at path; null with *why when it cannot be
// opened: system with its errno when the system refuses (a missing file),
// not_this_format for a file netCDF-C does not recognise, damaged for a
// damaged header or a classic file shorter than its header describes,
// usage for a group the file does not have.  The overloads with a plain
// text are for callers that only show it.
std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, refusal *why);
std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, std::string *why);
// The same, reading the NetCDF-4 group `group` ("/a/b"; "/" the root).
std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, const std::string &group,
                                                  refusal *why);
std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, const std::string &group,
                                                  std::string *why);
// A NetCDF file held in memory (the fuzz target's); data must outlive the
// reader.
std::unique_ptr<source_reader> open_netcdf_memory(void *data, size_t size, refusal *why);
std::unique_ptr<source_reader> open_netcdf_memory(void *data, size_t size, std::string *why);

}  // namespace ncb

#endif
