// nc_read.h - what the NetCDF bridge reads from a NetCDF file: which
// dimensions are longitude, latitude, vertical and time axes, which
// variables are grids, and one variable's selected region as a grid with X
// fastest, its coordinates ready for the host.
#ifndef MRV_NC_READ_H
#define MRV_NC_READ_H

#include <cstddef>
#include <string>
#include <vector>

#include "nc_calendar.h"

namespace ncb {

enum axis_kind { no_axis = -1, axis_x = 0, axis_y = 1, axis_z = 2, axis_t = 3 };

// The kind of axis a coordinate variable with these attributes (empty when
// absent) stands for: by its axis attribute (X, Y, Z, T), else by its units
// (degrees east or north, "UNIT since DATE", a pressure unit) or its
// standard_name (longitude, latitude, time, depth, height, air_pressure ...),
// else by a positive attribute (up or down, a vertical axis).
int axis_from_attributes(const std::string &axis, const std::string &units,
                         const std::string &standard_name, const std::string &positive);

// Relative tolerance on the spacing of a regular axis: every step may differ
// from the first by this fraction of the first.
constexpr double regular_tolerance = 1.0e-5;
// Whether coordinates are evenly spaced within regular_tolerance; one point
// is, and a step of zero or a change of direction is not.
bool is_regular(const std::vector<double> &c);

// Z units in the spelling the plug-in knows (m, km, cm, mb), with the
// factor that brings the values to that unit (Pa to mb is 0.01); other
// units are kept as they are, with factor 1.
std::string host_z_units(const std::string &units, double *factor);

struct nc_file {
    int ncid = -1;
    std::string path;
};
bool open_file(const std::string &path, nc_file *f, std::string *why);
void close_file(nc_file *f);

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
};

// The variables with a longitude and a latitude axis, in file order; the
// coordinate variables themselves are not among them.  Variables that have
// both axes but cannot be exported are left out, with the reason for each
// in *skipped when given.
bool grid_variables(const nc_file &f, std::vector<std::string> *names, std::string *why,
                    std::vector<std::string> *skipped = nullptr);
// One variable's dimensions and axes.  Refused, with the reason in *why: a
// name the file does not have, a variable without a longitude or latitude
// axis, one with two axes of a kind, or with a dimension of more than one
// point that is no axis.
bool describe_variable(const nc_file &f, const std::string &name, var_info *v, std::string *why);

// A region, 1-based and inclusive, in the file's own order of each axis.
struct index_range {
    bool set = false;
    size_t lo = 1, hi = 1;
};
struct selection {
    index_range r[4];
    size_t stride_t = 1;
};

// One axis as the host receives it.
struct axis_data {
    bool present = false;
    std::vector<double> coords;  // in the order presented to the host
    std::string name, units;
    bool backward = false;  // positive = "down"
    bool regular = true;
    bool reversed = false;           // presented in the opposite order of the file
    std::vector<std::string> dates;  // T: date text of each coordinate
};

struct grid {
    std::string name, title, units;
    axis_data axes[4];
    size_t count[4] = {1, 1, 1, 1};  // points presented on X, Y, Z, T
    // X fastest, then Y, Z, T; missing points hold `missing`, the mark the
    // host is given (the library's own missing value, so no valid value can
    // be taken for it).
    std::vector<float> data;
    float missing = 1.0e35f;
};

// Largest number of points read from one variable.
constexpr size_t max_points = size_t(1) << 28;

// Reads the selected region of one variable: values unpacked with
// scale_factor and add_offset after the missing points (_FillValue, or the
// type's default fill when there is none, missing_value, NaN) have been
// found in the stored values; X and Y presented increasing; dates of the
// time axis in its calendar.  On failure *why says what is wrong.
bool read_grid(const nc_file &f, const var_info &v, const selection &sel, grid *g,
               std::string *why);

}  // namespace ncb

#endif
