// nc_read.h - what the NetCDF bridge reads from a NetCDF file: which
// dimensions are longitude, latitude, vertical and time axes, which
// variables are grids, and the attributes and coordinates the NetCDF
// source reader (nc_source.h) describes them with.
#ifndef MRV_NC_READ_H
#define MRV_NC_READ_H

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "mrv.h"
#include "calendar.h"
#include "source.h"
#include "units.h"

namespace ncb {

enum axis_kind { no_axis = -1, axis_x = 0, axis_y = 1, axis_z = 2, axis_t = 3 };

// The kind of axis a coordinate variable with these attributes (empty when
// absent) stands for: by its axis attribute (X, Y, Z, T), else by its units
// (degrees east or north, "UNIT since DATE", a pressure unit) or its
// standard_name (longitude, latitude, time, depth, height, air_pressure ...),
// else by a positive attribute (up or down, a vertical axis).
int axis_from_attributes(const std::string &axis, const std::string &units,
                         const std::string &standard_name, const std::string &positive);

// Whether coordinates are evenly spaced by the library's one rule
// (mrvEvenAxis: within the rounding of the precision they were stored in,
// float32 when single_precision, and a hundred-thousandth of the step);
// one point is, and a step of zero or a change of direction is not.
bool is_regular(const std::vector<double> &c, bool single_precision = false);

// The product of sizes, false when it does not fit a size_t (a file's
// dimensions may multiply past any address space and wrap round).
inline bool size_product(std::initializer_list<size_t> factors, size_t *out) {
    size_t p = 1;
    for (size_t f : factors)
        if (__builtin_mul_overflow(p, f, &p)) return false;
    *out = p;
    return true;
}

struct nc_file {
    int ncid = -1;  // the group read: the root group unless enter_group chose another
    std::string path;
    int root = -1;      // the file's root group, which close_file closes
    std::string group;  // the full name of the group read ("/" for the root)
};
// Opens the file at path; false with *why: damaged for a damaged classic
// header, else netCDF-C's status as nc_refuse says.
bool open_file(const std::string &path, nc_file *f, refusal *why);
inline bool open_file(const std::string &path, nc_file *f, std::string *why) {
    return text_only(why, [&](refusal *r) { return open_file(path, f, r); });
}
// A NetCDF file held in memory (data stays the caller's and must outlive f),
// named `name` in messages.
bool open_memory(const std::string &name, void *data, size_t size, nc_file *f, refusal *why);
void close_file(nc_file *f);

// The most points a coordinate variable may have: every axis is read
// whole, and a longer one (from a damaged header, say) is refused rather
// than allocated; an mrv grid takes at most 800 of them.
constexpr size_t max_axis_points = size_t(1) << 24;
// Makes the group named `group` ("/a/b", or "a/b" from the root) the one
// f reads; false with *why (usage) when the file has no such group.
// Coordinate variables are looked up in that group.
bool enter_group(nc_file *f, const std::string &group, refusal *why);
// The full names of the groups below the one f reads that hold variables
// to export (for a file whose data lie in groups only).
std::vector<std::string> groups_with_grids(const nc_file &f);
// "no variable with a longitude and a latitude axis to export", naming the
// groups that have some when there are any.
std::string no_grids_text(const nc_file &f);

// One dimension of a variable.
struct dim_info {
    int dimid = -1;
    std::string name;
    size_t length = 0;
    int kind = no_axis;    // the axis it is, no_axis when none
    int coord_varid = -1;  // its coordinate variable, -1 when it has none
};

struct var_info {
    std::string name;
    int varid = -1;
    std::vector<dim_info> dims;          // in the variable's order
    int position[4] = {-1, -1, -1, -1};  // index in dims of X, Y, Z, T
    // Set when describe_variable refused it for lacking a longitude or a
    // latitude axis (a curvilinear grid, a time series, bounds ...).
    bool lacks_axis = false;
};

// The variables with a longitude and a latitude axis, in file order; the
// coordinate variables themselves are not among them.  Variables that have
// both axes but cannot be exported are left out, with the reason for each
// in *skipped when given.
bool grid_variables(const nc_file &f, std::vector<std::string> *names, refusal *why,
                    std::vector<std::string> *skipped = nullptr);
inline bool grid_variables(const nc_file &f, std::vector<std::string> *names, std::string *why,
                           std::vector<std::string> *skipped = nullptr) {
    return text_only(why, [&](refusal *r) { return grid_variables(f, names, r, skipped); });
}
// One variable's dimensions and axes.  Refused, with the reason in *why: a
// name the file does not have (usage); a variable without a longitude or
// latitude axis (v->lacks_axis set), one with two axes of a kind, or with a
// dimension of more than one point that is no axis (cannot_represent).
bool describe_variable(const nc_file &f, const std::string &name, var_info *v, refusal *why);
inline bool describe_variable(const nc_file &f, const std::string &name, var_info *v,
                              std::string *why) {
    return text_only(why, [&](refusal *r) { return describe_variable(f, name, v, r); });
}

struct selection {
    index_range r[4];
    size_t stride_t = 1;
};

// Attribute and coordinate reading shared by the bridge's NetCDF readers.
// A text attribute (NC_CHAR or NC_STRING), empty when absent or not text.
std::string text_att(int ncid, int varid, const char *name);
// Numeric attribute values as doubles; empty when absent or not numeric.
std::vector<double> number_att(int ncid, int varid, const char *name);
// A coordinate variable's len values, unpacked with scale_factor and
// add_offset; refused when it is not numeric (cannot_represent), longer than
// max_axis_points (limit), or cannot be read (nc_refuse).
bool read_coordinates(int ncid, int varid, size_t len, std::vector<double> *out, refusal *why);
std::string nc_why(int status);
// Fills *why with text and the code of a netCDF-C status, and gives false:
// system with its errno for the system's own errors (netCDF-C hands them as
// positive numbers) and for memory or open files running out,
// not_this_format for a file netCDF-C does not recognise, damaged for the
// rest (a file it cannot read as it should).
bool nc_refuse(refusal *why, int status, std::string text);
// The value rules of a variable (_FillValue or the default fill,
// missing_value, valid range, _Unsigned, scale_factor, add_offset).
value_rules rules_of(int ncid, int varid);
// Whether the file's variable `name` is an auxiliary coordinate, a grid
// mapping or the bounds of another variable (named in its coordinates,
// grid_mapping or bounds attributes), and so no variable to export.
bool is_auxiliary(int ncid, const std::string &name);

}  // namespace ncb

#endif
