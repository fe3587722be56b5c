// nc2mrv_options.h - what nc2mrv was asked to do, shared by its two
// routes: the converter core (the default) and the plug-in route
// (--via-plugin).
#ifndef MRV_NC2MRV_OPTIONS_H
#define MRV_NC2MRV_OPTIONS_H

#include <string>
#include <vector>

#include "convert_cli.h"
#include "nc_read.h"

namespace ncb {

struct nc2mrv_options {
    std::string in, out;
    std::vector<std::string> vars;
    std::string group = "/";  // the NetCDF-4 group read (--group)
    convert_settings set;     // regions, stride, years, bytes, threads, timing
    const char *plugin = nullptr;
    bool via_plugin = false;
};

// What the options ask of the source reader: the variables named, the
// regions and the time stride.
source_request request_of(const nc2mrv_options &o);
// A region or stride given for an axis that no variable described has is
// refused, with the reason in *why.
bool check_axis_options(const nc2mrv_options &o, const dataset &d, std::string *why);

// The route through the stand-in host and the real plug-in.
int run_via_plugin(const nc2mrv_options &o);

}  // namespace ncb

#endif
