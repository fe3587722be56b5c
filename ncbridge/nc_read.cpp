// nc_read.cpp - reading NetCDF variables for the bridge with the netCDF-C
// API: axis detection, region selection, missing points and unpacking, and
// the transposition into the host's order (X fastest, then Y, Z, T).
#include "nc_read.h"

#include "classic_check.h"
#include "level_rules.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace ncb {

namespace {

// The order must follow the values of axis_x, axis_y, axis_z and axis_t, because describe_variable
// indexes this table with di.kind when it names a doubled axis.
const char *const axis_word[4] = {"longitude", "latitude", "vertical", "time"};

// Prepares attribute text for comparison: blanks go at both ends, NUL padding at the end only, and
// letters become lower case, so "Degrees_East " matches "degrees_east". The casts to unsigned char
// are needed because the cctype functions are undefined for negative char values.
std::string trim_lower(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '\0')) --b;
    std::string out = s.substr(a, b - a);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The comparison is exact and case-sensitive, so callers pass text that has been through
// trim_lower and lists written in lower case.
bool one_of(const std::string &s, std::initializer_list<const char *> list) {
    for (const char *e : list)
        if (s == e) return true;
    return false;
}

// With a start position of 0, rfind can match only at the beginning and doesn't search the rest of
// the string.
bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string &s, const char *p) {
    const size_t n = std::strlen(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// Text and user-defined types fall to the default. read_values relies on this check in
// describe_variable: its type switch and type_size treat whatever they don't list as an eight-byte
// number.
bool numeric_type(nc_type t) {
    switch (t) {
        case NC_BYTE:
        case NC_UBYTE:
        case NC_SHORT:
        case NC_USHORT:
        case NC_INT:
        case NC_UINT:
        case NC_INT64:
        case NC_UINT64:
        case NC_FLOAT:
        case NC_DOUBLE: return true;
        default: return false;
    }
}

// The fill value the netCDF library gives unwritten points of a type; bytes
// have none in use.
bool default_fill(nc_type t, double *out) {
    // NC_BYTE and NC_UBYTE reach the default on purpose, since each of their few values may be
    // real data; rules_of then adds no mark unless the file names one.
    switch (t) {
        case NC_SHORT: *out = NC_FILL_SHORT; return true;
        case NC_USHORT: *out = NC_FILL_USHORT; return true;
        case NC_INT: *out = NC_FILL_INT; return true;
        case NC_UINT: *out = NC_FILL_UINT; return true;
        // A double can't hold this 64-bit value exactly. unpack_step converts stored values to
        // double as well, so both sides of the comparison are rounded in the same way and still
        // match.
        case NC_INT64: *out = static_cast<double>(NC_FILL_INT64); return true;
        case NC_UINT64: *out = static_cast<double>(NC_FILL_UINT64); return true;
        case NC_FLOAT: *out = NC_FILL_FLOAT; return true;
        case NC_DOUBLE: *out = NC_FILL_DOUBLE; return true;
        default: return false;
    }
}

// The coordinate variable of a dimension: a one-dimensional variable of the
// dimension's name on that dimension.
int coordinate_variable(int ncid, int dimid, const std::string &dim_name) {
    // Returns -1 when there is no such variable. Sharing the name isn't enough: a variable with
    // two dimensions, or one lying on another dimension, is refused too.
    int varid;
    if (nc_inq_varid(ncid, dim_name.c_str(), &varid) != NC_NOERR) return -1;
    int ndims;
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims != 1) return -1;
    int d;
    nc_inq_vardimid(ncid, varid, &d);
    return d == dimid ? varid : -1;
}

// Asks the same question as coordinate_variable but starts from the variable, so that
// grid_variables can pass over the axes themselves.
bool is_coordinate_variable(int ncid, int varid) {
    int ndims;
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims != 1) return false;
    int d;
    char vname[NC_MAX_NAME + 1], dname[NC_MAX_NAME + 1];
    nc_inq_vardimid(ncid, varid, &d);
    nc_inq_varname(ncid, varid, vname);
    nc_inq_dimname(ncid, d, dname);
    return std::strcmp(vname, dname) == 0;
}

}  // namespace

// A text attribute (NC_CHAR or NC_STRING), empty when absent or not text.
std::string text_att(int ncid, int varid, const char *name) {
    nc_type type;
    size_t len;
    if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR) return "";
    if (type == NC_CHAR) {
        // A text attribute is stored with a length and need not end in a NUL, so the string is
        // sized first and filled in place. Some writers do store the terminator, which would spoil
        // later comparisons, hence the stripping.
        std::string s(len, '\0');
        if (len && nc_get_att_text(ncid, varid, name, &s[0]) != NC_NOERR) return "";
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    if (type == NC_STRING && len >= 1) {
        // The library allocates each string of the array, so nc_free_string has to run once the
        // first one has been copied. Further strings are ignored, and a null first entry gives an
        // empty text.
        std::unique_ptr<char *[]> v(new (std::nothrow) char *[len]);
        if (!v || nc_get_att_string(ncid, varid, name, v.get()) != NC_NOERR) return "";
        std::string s = v[0] ? v[0] : "";
        nc_free_string(len, v.get());
        return s;
    }
    return "";
}

// Numeric attribute values as doubles; empty when absent or not numeric.
std::vector<double> number_att(int ncid, int varid, const char *name) {
    // Callers can't tell an absent attribute from an unusable one: both give an empty vector, for
    // which they put in their own default.
    nc_type type;
    size_t len;
    if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR) return {};
    if (type == NC_CHAR || type == NC_STRING || len == 0) return {};
    std::vector<double> v(len);
    if (nc_get_att_double(ncid, varid, name, v.data()) != NC_NOERR) return {};
    return v;
}

std::string nc_why(int status) { return nc_strerror(status); }

// A variable's values as doubles, unpacked with scale_factor and add_offset.
bool read_coordinates(int ncid, int varid, size_t len, std::vector<double> *out, std::string *why) {
    nc_type type;
    nc_inq_vartype(ncid, varid, &type);
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_varname(ncid, varid, name);
    if (!numeric_type(type)) {
        *why = std::string("coordinate variable '") + name + "' is not numeric";
        return false;
    }
    // The length comes from the file's header, so it is checked before the vector is sized by it.
    if (len > max_axis_points) {
        *why = std::string("coordinate variable '") + name + "' has " + std::to_string(len) +
               " points, more than the " + std::to_string(max_axis_points) + " an axis may have";
        return false;
    }
    out->assign(len, 0.0);
    int st = len ? nc_get_var_double(ncid, varid, out->data()) : NC_NOERR;
    if (st != NC_NOERR) {
        *why = std::string("cannot read coordinate variable '") + name + "': " + nc_why(st);
        return false;
    }
    const std::vector<double> scale = number_att(ncid, varid, "scale_factor");
    const std::vector<double> offset = number_att(ncid, varid, "add_offset");
    // Only the first value of each attribute is used. With scale_factor 0.5 and add_offset 10, a
    // stored 100 becomes 100 * 0.5 + 10 = 60.
    const double a = scale.empty() ? 1.0 : scale[0], b = offset.empty() ? 0.0 : offset[0];
    if (a != 1.0 || b != 0.0)
        for (double &x : *out) x = x * a + b;
    return true;
}

// The first attribute that decides wins, in the order axis, units, standard_name, positive. A
// coordinate with axis "Y" is therefore axis_y whatever its units say. The result no_axis means
// that none of the four was recognised.
int axis_from_attributes(const std::string &axis, const std::string &units,
                         const std::string &standard_name, const std::string &positive) {
    const std::string a = trim_lower(axis);
    if (a == "x") return axis_x;
    if (a == "y") return axis_y;
    if (a == "z") return axis_z;
    if (a == "t") return axis_t;
    const std::string u = trim_lower(units);
    if (one_of(u, {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}))
        return axis_x;
    if (one_of(u,
               {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}))
        return axis_y;
    // Time units have the form "days since 1900-01-01", so the word between blanks is enough here;
    // read_axes parses the full text later.
    if (u.find(" since ") != std::string::npos) return axis_t;
    // Only pressure units settle a vertical axis. A length such as "m" could also belong to a
    // projected X or Y, so those axes are left to standard_name and positive below.
    if (one_of(u, {"pa", "hpa", "kpa", "mb", "mbar", "millibar", "millibars", "bar", "dbar",
                   "decibar"}))
        return axis_z;
    const std::string s = trim_lower(standard_name);
    if (one_of(s, {"longitude", "grid_longitude", "projection_x_coordinate"})) return axis_x;
    if (one_of(s, {"latitude", "grid_latitude", "projection_y_coordinate"})) return axis_y;
    if (s == "time") return axis_t;
    // The prefix and suffix pair covers the family of parametric levels, such as
    // "atmosphere_sigma_coordinate" or "ocean_s_coordinate", without listing each.
    if (one_of(s, {"depth", "height", "altitude", "air_pressure", "sea_water_pressure",
                   "model_level_number", "geopotential_height", "depth_below_geoid"}) ||
        ((starts_with(s, "atmosphere_") || starts_with(s, "ocean_")) &&
         ends_with(s, "_coordinate")))
        return axis_z;
    // The last resort: a direction of "up" or "down" makes sense only for a vertical axis, even
    // when its name and units say nothing.
    const std::string p = trim_lower(positive);
    if (p == "up" || p == "down") return axis_z;
    return no_axis;
}

// Tells whether the points are evenly spaced. The single_precision flag is set for coordinates
// stored as float, whose rounding makes the steps differ slightly although the axis is even.
bool is_regular(const std::vector<double> &c, bool single_precision) {
    if (c.size() < 2) return true;  // one point
    // mrvEvenAxis takes an int count, so a longer axis is reported as irregular instead of having
    // its length cut by the cast.
    if (c.size() > static_cast<size_t>(INT_MAX)) return false;
    double step = 0.0;
    return mrvEvenAxis(c.data(), static_cast<int>(c.size()), single_precision ? 1 : 0, &step) == 1;
}

std::string host_z_units(const std::string &units, double *factor) {
    *factor = 1.0;
    const std::string u = trim_lower(units);
    if (one_of(u, {"m", "meter", "meters", "metre", "metres"})) return "m";
    if (one_of(u, {"km", "kilometer", "kilometers", "kilometre", "kilometres"})) return "km";
    if (one_of(u, {"cm", "centimeter", "centimeters", "centimetre", "centimetres"})) return "cm";
    if (one_of(u, {"mb", "mbar", "millibar", "millibars", "hpa"})) return "mb";
    if (u == "pa") {
        *factor = 0.01;
        return "mb";
    }
    if (u == "kpa") {
        *factor = 10.0;
        return "mb";
    }
    return units;
}

bool open_file(const std::string &path, nc_file *f, std::string *why) {
    int ncid;
    // A large buffer for classic files, so that a step is read in a few big
    // reads rather than thousands of small ones (netCDF-4 files ignore it).
    size_t chunk = size_t(4) << 20;
    // A damaged classic header is refused before netCDF-C allocates by it.
    if (!classic_file_sound(path, why)) return false;
    // The buffer size goes in by pointer because the library may write back the size it chose, so
    // chunk has to be a variable.
    const int st = nc__open(path.c_str(), NC_NOWRITE, &chunk, &ncid);
    if (st != NC_NOERR) {
        *why = nc_why(st);
        return false;
    }
    f->ncid = ncid;
    // root keeps the id that nc_close needs, while ncid may later be moved to a group by
    // enter_group.
    f->root = ncid;
    f->group.assign(1, '/');  // (a literal here trips a GCC 12 warning)
    f->path = path;
    return true;
}

// The counterpart of open_file for contents already in memory. No file called name is looked up;
// the name only labels the data and is kept as the path.
bool open_memory(const std::string &name, void *data, size_t size, nc_file *f, std::string *why) {
    int ncid;
    if (!classic_header_sound(static_cast<const unsigned char *>(data), size, size, why))
        return false;
    const int st = nc_open_mem(name.c_str(), NC_NOWRITE, size, data, &ncid);
    if (st != NC_NOERR) {
        *why = nc_why(st);
        return false;
    }
    f->ncid = ncid;
    f->root = ncid;
    f->group.assign(1, '/');
    f->path = name;
    return true;
}

void close_file(nc_file *f) {
    // A group's id must not be given to nc_close, so the root id is preferred; ncid is used only
    // if no root was recorded.
    const int root = f->root >= 0 ? f->root : f->ncid;
    if (root >= 0) nc_close(root);
    // With both ids at -1 a second call finds nothing to close and does nothing.
    f->ncid = f->root = -1;
}

// Accepts a path with or without the outer slashes: "a/b/" becomes "/a/b". The fields of f change
// only after the group has been found, so a failed call leaves f usable as it was.
bool enter_group(nc_file *f, const std::string &group, std::string *why) {
    std::string full = group;
    if (full.empty() || full[0] != '/') full = "/" + full;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    // An empty name or a bare "/" asks for no group, and f stays as it is.
    if (full == "/") return true;
    int grp = -1;
    // The path is a full one, so the lookup starts at the root even when f already stands in a
    // group.
    const int root = f->root >= 0 ? f->root : f->ncid;
    if (nc_inq_grp_full_ncid(root, full.c_str(), &grp) != NC_NOERR) {
        *why = "no group '" + full + "' in the file";
        return false;
    }
    f->root = root;
    f->ncid = grp;
    f->group = full;
    return true;
}

namespace {

// Walks the group tree depth first, so a group is listed before its own subgroups. An error in one
// group ends only that branch of the search.
void find_groups(int ncid, const nc_file &f, std::vector<std::string> *out) {
    int n = 0;
    // The list is fetched in two calls, first the count and then the ids into a vector of that
    // size. Files without groups stop here.
    if (nc_inq_grps(ncid, &n, nullptr) != NC_NOERR || n <= 0) return;
    std::vector<int> ids(static_cast<size_t>(n));
    if (nc_inq_grps(ncid, nullptr, ids.data()) != NC_NOERR) return;
    for (int id : ids) {
        // A copy of f that points at the child lets grid_variables work on it while the caller's
        // file stays in its own group.
        nc_file g = f;
        g.ncid = id;
        std::vector<std::string> names;
        std::string why;
        if (grid_variables(g, &names, &why) && !names.empty()) {
            size_t len = 0;
            if (nc_inq_grpname_full(id, &len, nullptr) == NC_NOERR) {
                // The length given by the library doesn't count the terminating NUL, which lands
                // on the string's own terminator.
                std::string full(len, '\0');
                nc_inq_grpname_full(id, &len, &full[0]);
                out->push_back(full);
            }
        }
        find_groups(id, f, out);
    }
}

}  // namespace

// The search begins with the children of f's current group. That group itself isn't listed, even
// if it holds grids.
std::vector<std::string> groups_with_grids(const nc_file &f) {
    std::vector<std::string> out;
    find_groups(f.ncid, f, &out);
    return out;
}

// Builds the message for a file or group without grids and, when subgroups have some, names them:
// "; the groups '/a', '/b' have some (choose one with --group PATH)".
std::string no_grids_text(const nc_file &f) {
    std::string text = "no variable with a longitude and a latitude axis to export";
    if (!f.group.empty() && f.group != "/") text += " in group '" + f.group + "'";
    const std::vector<std::string> groups = groups_with_grids(f);
    if (groups.empty()) return text;
    text.append(groups.size() == 1 ? "; the group " : "; the groups ");
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i) text.append(", ");
        text.append("'").append(groups[i]).append("'");
    }
    text.append(groups.size() == 1 ? " has some" : " have some");
    return text.append(" (choose one with --group PATH)");
}

bool describe_variable(const nc_file &f, const std::string &name, var_info *v, std::string *why) {
    int varid;
    if (nc_inq_varid(f.ncid, name.c_str(), &varid) != NC_NOERR) {
        *why = "no such variable '" + name + "'";
        return false;
    }
    // The results of these inquiries aren't checked because varid has just been found in this same
    // group.
    nc_type type;
    int ndims = 0;
    nc_inq_vartype(f.ncid, varid, &type);
    nc_inq_varndims(f.ncid, varid, &ndims);
    *v = var_info();
    v->name = name;
    v->varid = varid;
    std::vector<int> dimids(static_cast<size_t>(ndims));
    if (ndims) nc_inq_vardimid(f.ncid, varid, dimids.data());
    // Dimensions are taken in the file's order, slowest first. v->position maps the other way,
    // from an axis kind to its number in that order, and stays negative for an axis the variable
    // lacks.
    for (int d = 0; d < ndims; ++d) {
        dim_info di;
        char dname[NC_MAX_NAME + 1] = "";
        di.dimid = dimids[static_cast<size_t>(d)];
        nc_inq_dim(f.ncid, di.dimid, dname, &di.length);
        di.name = dname;
        di.coord_varid = coordinate_variable(f.ncid, di.dimid, di.name);
        // A dimension without a coordinate variable keeps no_axis, and so does the dimension of a
        // coordinate variable that is itself being described. Such a dimension passes the last
        // check below only if it has one point.
        if (di.coord_varid >= 0 && di.coord_varid != varid) {
            const int cv = di.coord_varid;
            di.kind = axis_from_attributes(
                text_att(f.ncid, cv, "axis"), text_att(f.ncid, cv, "units"),
                text_att(f.ncid, cv, "standard_name"), text_att(f.ncid, cv, "positive"));
        }
        if (di.kind != no_axis) {
            // Each kind may occur once, since read_axes and read_values find an axis through its
            // single position. The message names both dimensions so that the user can see the
            // clash.
            const int p = v->position[di.kind];
            if (p >= 0) {
                *why = "'" + name + "' is not a grid: it has two " + axis_word[di.kind] +
                       " axes ('" + v->dims[static_cast<size_t>(p)].name + "' and '" + di.name +
                       "')";
                return false;
            }
            v->position[di.kind] = d;
        }
        v->dims.push_back(di);
    }
    // grid_variables searches the reason for the words "it has no " to tell ordinary non-grids
    // from grids worth reporting, so this wording can't change on its own. The test comes before
    // the type check, so a text variable without axes counts as an ordinary non-grid.
    if (v->position[axis_x] < 0 || v->position[axis_y] < 0) {
        *why = "'" + name + "' is not a grid: it has no " +
               (v->position[axis_x] < 0 ? "longitude" : "latitude") + " axis";
        return false;
    }
    if (!numeric_type(type)) {
        *why = "'" + name + "' is not a grid: its values are not numbers";
        return false;
    }
    // An unrecognised dimension is harmless with exactly one point, an ensemble of one for
    // instance: read_axes leaves it at start 0 and span 1. With more points there would be no host
    // axis to put them on.
    for (const dim_info &di : v->dims) {
        if (di.kind == no_axis && di.length != 1) {
            *why = "'" + name + "' is not a grid: its dimension '" + di.name + "' (" +
                   std::to_string(di.length) +
                   " points) is no longitude, latitude, vertical or time axis";
            return false;
        }
    }
    return true;
}

// Tells whether some variable of this group names the given one as its helper. Whole words are
// compared, so "lat" isn't found in "lat_bnds". Each call scans the attributes of the group's
// variables again, and grid_variables makes one call per candidate.
bool is_auxiliary(int ncid, const std::string &name) {
    int nvars = 0;
    if (nc_inq_nvars(ncid, &nvars) != NC_NOERR) return false;
    for (int varid = 0; varid < nvars; ++varid) {
        for (const char *att : {"coordinates", "grid_mapping", "bounds", "climatology"}) {
            // Words of the attribute; "name: a b" forms of grid_mapping give
            // their names with the colon.
            const std::string text = text_att(ncid, varid, att);
            size_t i = 0;
            while (i < text.size()) {
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
                size_t j = i;
                while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
                // At the end of the text i equals j and the word is empty, so trailing blanks do
                // no harm. For "crs: x y" the words tried are "crs", "x" and "y".
                std::string word = text.substr(i, j - i);
                if (!word.empty() && word.back() == ':') word.pop_back();
                if (word == name) return true;
                i = j;
            }
        }
    }
    return false;
}

// Lists the variables describe_variable accepts, leaving out axes and helpers first. Returning
// true with an empty list means that the group was readable but has no grids; false means that the
// library failed.
bool grid_variables(const nc_file &f, std::vector<std::string> *names, std::string *why,
                    std::vector<std::string> *skipped) {
    int nvars = 0;
    const int st = nc_inq_nvars(f.ncid, &nvars);
    if (st != NC_NOERR) {
        *why = nc_why(st);
        return false;
    }
    // names starts afresh, but skipped is only appended to, so a caller can collect the reasons of
    // several calls in it.
    names->clear();
    for (int varid = 0; varid < nvars; ++varid) {
        if (is_coordinate_variable(f.ncid, varid)) continue;
        char name[NC_MAX_NAME + 1] = "";
        nc_inq_varname(f.ncid, varid, name);
        // Coordinates of other variables (2-D latitudes and longitudes of a
        // projected grid, for instance) are no variables to export.
        if (is_auxiliary(f.ncid, name)) continue;
        // So are latitudes and longitudes on the grid's own dimensions (a
        // projected grid's, even when no variable names them).
        const std::string u = trim_lower(text_att(f.ncid, varid, "units"));
        const std::string sn = trim_lower(text_att(f.ncid, varid, "standard_name"));
        if (sn == "latitude" || sn == "longitude" ||
            one_of(u, {"degrees_north", "degree_north", "degrees_east", "degree_east"}))
            continue;
        var_info v;
        std::string reason;
        if (describe_variable(f, name, &v, &reason))
            names->push_back(name);
        else if (skipped && reason.find("it has no ") == std::string::npos)
            skipped->push_back(reason);
    }
    return true;
}

namespace {

// NC_INT64 isn't in the list, so an _Unsigned attribute has no effect on 64-bit data, and
// as_unsigned needs no case for it.
bool is_signed_integer(nc_type t) { return t == NC_BYTE || t == NC_SHORT || t == NC_INT; }

// A stored value of a signed type read as the unsigned type of its width.
double as_unsigned(nc_type t, double x) {
    // Adding 2 to the power of the width undoes the sign: a byte -1 becomes 255 and a short -1
    // becomes 65535. Values from 0 up are the same in both readings, so a mark already written as
    // 255 passes unchanged.
    if (x >= 0) return x;
    switch (t) {
        case NC_BYTE: return x + 256.0;
        case NC_SHORT: return x + 65536.0;
        case NC_INT: return x + 4294967296.0;
        default: return x;
    }
}

// An attribute value as a value of the variable's own type, the way
// netCDF-C and xarray compare marks: a double 1e20 on a float variable is
// the float nearest 1e20, an integer mark loses its fraction.  False when
// no stored value can equal it (out of the type's range, NaN on integers).
bool in_variable_type(nc_type type, bool is_unsigned, double x, double *out) {
    if (type == NC_DOUBLE) {
        *out = x;
        return true;
    }
    if (type == NC_FLOAT) {
        // Beyond the float range the mark rounds to no finite float.
        if (std::isfinite(x) && !(std::fabs(x) <= std::numeric_limits<float>::max())) return false;
        *out = static_cast<double>(static_cast<float>(x));
        return true;
    }
    if (!std::isfinite(x)) return false;
    // The fraction is dropped toward zero, so a mark of -999.9 on a short variable becomes -999.
    x = std::trunc(x);
    // The bounds are those of the stored type. For signed types read as unsigned the upper bound
    // is widened, so that a byte's mark may be written as -1 or as 255; as_unsigned in rules_of
    // turns both into 255.
    double lo = 0.0, hi = 0.0;
    switch (type) {
        case NC_BYTE: lo = -128.0, hi = is_unsigned ? 255.0 : 127.0; break;
        case NC_UBYTE: lo = 0.0, hi = 255.0; break;
        case NC_SHORT: lo = -32768.0, hi = is_unsigned ? 65535.0 : 32767.0; break;
        case NC_USHORT: lo = 0.0, hi = 65535.0; break;
        case NC_INT: lo = -2147483648.0, hi = is_unsigned ? 4294967295.0 : 2147483647.0; break;
        case NC_UINT: lo = 0.0, hi = 4294967295.0; break;
        case NC_INT64: lo = -9223372036854775808.0, hi = 9223372036854775807.0; break;
        case NC_UINT64: lo = 0.0, hi = 18446744073709551615.0; break;
        default: return false;
    }
    if (x < lo || x > hi) return false;
    *out = x;
    return true;
}

}  // namespace

value_rules rules_of(int ncid, int varid) {
    value_rules r;
    nc_type type;
    // Gathers what unpack_step needs to judge and convert a stored value. Marks and valid limits
    // stay in packed units, because they are compared before scale and offset are applied.
    nc_inq_vartype(ncid, varid, &type);
    r.is_unsigned =
        is_signed_integer(type) && trim_lower(text_att(ncid, varid, "_Unsigned")) == "true";
    // Each mark first in the variable's type, then read as unsigned when
    // _Unsigned says so; a value the type cannot hold is no mark.
    auto mark = [&](double x) {
        double t;
        if (in_variable_type(type, r.is_unsigned, x, &t))
            r.marks.push_back(r.is_unsigned ? as_unsigned(type, t) : t);
    };
    // Limits, unlike marks, aren't fitted to the variable's type, since one lying between or
    // beyond the stored values still bounds them. On an unsigned byte a valid_range of 0, -2
    // becomes 0 to 254.
    auto stored = [&](double x) { return r.is_unsigned ? as_unsigned(type, x) : x; };
    // Only the first _FillValue counts.
    const std::vector<double> fills = number_att(ncid, varid, "_FillValue");
    double fill;
    // The library's default fill counts only when the file has no _FillValue; an explicit one
    // replaces it even if the variable's type can't hold it.
    if (!fills.empty())
        mark(fills.front());
    else if (default_fill(type, &fill))
        mark(fill);
    // Here every entry counts, and the marks follow the fill value in the list. A value given by
    // both attributes appears twice, which changes nothing in the comparison.
    for (double m : number_att(ncid, varid, "missing_value")) mark(m);
    const std::vector<double> range = number_att(ncid, varid, "valid_range");
    const std::vector<double> vmin = number_att(ncid, varid, "valid_min");
    const std::vector<double> vmax = number_att(ncid, varid, "valid_max");
    // A valid_range with a single value is ignored. valid_min and valid_max are applied afterwards
    // and so override the matching end of the range.
    if (range.size() >= 2) {
        r.valid_min = stored(range[0]);
        r.valid_max = stored(range[1]);
    }
    if (!vmin.empty()) r.valid_min = stored(vmin[0]);
    if (!vmax.empty()) r.valid_max = stored(vmax[0]);
    const std::vector<double> scale = number_att(ncid, varid, "scale_factor");
    const std::vector<double> offset = number_att(ncid, varid, "add_offset");
    // Absent attributes give scale 1 and offset 0, the values unpack_step tests for to choose its
    // single-precision path.
    r.scale = scale.empty() ? 1.0 : scale[0];
    r.offset = offset.empty() ? 0.0 : offset[0];
    return r;
}

namespace {

// Stored values of one step (in the file's order) into the host's order.
struct host_step_layout {
    size_t n[3];       // X, Y, Z points presented
    // Counted in elements, not bytes. It is 0 for an axis the variable lacks.
    size_t stride[3];  // distance in the step's buffer of one X, Y, Z point
    bool rev[3];       // presented reversed
    // At least n[2]; the planes from n[2] up to this number are filled with the missing value.
    size_t z_planes;   // planes per step in the output
};

// The first missing marks (the first _FillValue and a few missing_value
// entries) are checked in a fixed loop, unused ones being NaN, which no
// value equals; any further ones after them.
constexpr size_t max_marks = 4;

// Every point of the step in the host's order, each through convert; the
// planes the output has beyond the stored ones are missing.
template <class T, class Convert>
void reorder_step(const T *raw, const host_step_layout &s, float missing, float *out,
                  Convert convert) {
    // The output index runs on as i + nx * (j + ny * k), while the input index is built from the
    // strides. raw and out may be the same memory, but only for a layout in which both indices
    // agree, so that each value is read before its own place is written.
    size_t o = 0;
    for (size_t k = 0; k < s.n[2]; ++k) {
        // For a reversed axis of 3 planes the output planes 0, 1, 2 come from stored planes 2, 1,
        // 0. read_axes has turned the coordinates in the same way, so values and coordinates stay
        // together.
        const size_t fk = s.rev[2] ? s.n[2] - 1 - k : k;
        for (size_t j = 0; j < s.n[1]; ++j) {
            const size_t fj = s.rev[1] ? s.n[1] - 1 - j : j;
            const T *row = raw + fk * s.stride[2] + fj * s.stride[1];
            // A row that is contiguous and runs forward gets a loop of its own, which the compiler
            // can turn into vector code; the strided or reversed case can't be handled that way as
            // easily.
            if (s.stride[0] == 1 && !s.rev[0]) {
                for (size_t i = 0; i < s.n[0]; ++i) out[o + i] = convert(row[i]);
            } else {
                for (size_t i = 0; i < s.n[0]; ++i) {
                    const size_t fi = s.rev[0] ? s.n[0] - 1 - i : i;
                    out[o + i] = convert(row[fi * s.stride[0]]);
                }
            }
            o += s.n[0];
        }
    }
    // p starts just past the last stored point, so the loop does nothing when z_planes equals
    // n[2].
    for (size_t p = s.n[0] * s.n[1] * s.n[2]; p < s.n[0] * s.n[1] * s.z_planes; ++p)
        out[p] = missing;
}

template <class T>
void unpack_step(const T *raw, const host_step_layout &s, const value_rules &r, int stored_type,
                 float missing, float *out) {
    double marks[max_marks];
    for (size_t m = 0; m < max_marks; ++m)
        marks[m] = m < r.marks.size() ? r.marks[m] : std::numeric_limits<double>::quiet_NaN();
    const double lo = r.valid_min, hi = r.valid_max, scale = r.scale, offset = r.offset;
    // The output is float, so a result larger than this in magnitude has no finite float and is
    // written as missing.
    const double top = std::numeric_limits<float>::max();
    const bool uns = r.is_unsigned;
    const nc_type type = static_cast<nc_type>(stored_type);
    // Written without branches on the data, so that a contiguous row is
    // converted several values at a time.
    auto one = [&](T stored) {
        double x = static_cast<double>(stored);
        if (uns) x = as_unsigned(type, x);
        // The tests are written as negated comparisons because a NaN fails each comparison and is
        // thus caught. The single | evaluates both sides and avoids the branch that || would
        // bring.
        bool bad = !(x >= lo) | !(x <= hi);  // NaN too
        for (size_t m = 0; m < max_marks; ++m) bad |= x == marks[m];
        // Runs only for variables with more than max_marks marks; otherwise the loop is empty.
        for (size_t m = max_marks; m < r.marks.size(); ++m) bad |= x == r.marks[m];
        // Limits and marks were tested on x, the packed value. With scale 0.1 and offset 5 a
        // stored 250 gives 30, but a mark of 250 is compared with the 250.
        const double u = x * scale + offset;
        // Written as a negation so that a NaN produced by the scale or offset counts as bad along
        // with overflow.
        bad |= !(std::fabs(u) <= top);
        return bad ? missing : static_cast<float>(u);
    };
    // Plain float32 values with at most one mark, the commonest case, are
    // compared in single precision.
    if constexpr (std::is_same_v<T, float>) {
        // The shortcut drops the unsigned reading, the limits, the scaling and the further marks,
        // so it is taken only when each of these would have no effect. Infinite limits stand for
        // no limits.
        const bool plain = !uns && scale == 1.0 && offset == 0.0 && r.marks.size() <= 1 &&
                           lo == -HUGE_VAL && hi == HUGE_VAL;
        if (plain) {
            // Without a mark, NaN takes its place. It fails the equality test below and so ends as
            // a float NaN, which matches no value.
            const double m0 =
                r.marks.empty() ? std::numeric_limits<double>::quiet_NaN() : r.marks[0];
            // A mark no float equals is no mark.
            const float mark = static_cast<double>(static_cast<float>(m0)) == m0
                                   ? static_cast<float>(m0)
                                   : std::numeric_limits<float>::quiet_NaN();
            const float ftop = std::numeric_limits<float>::max();
            auto plain_one = [&](float x) {
                // The second test catches infinities and NaN, which the general path also turns
                // into missing, so the two paths give the same result.
                const bool bad = (x == mark) | !(std::fabs(x) <= ftop);
                return bad ? missing : x;
            };
            reorder_step(raw, s, missing, out, plain_one);
            return;
        }
    }
    reorder_step(raw, s, missing, out, one);
}

// Bytes per value in the buffer that read_values allocates. They have to agree with the C types in
// its switch.
size_t type_size(nc_type t) {
    switch (t) {
        case NC_BYTE:
        case NC_UBYTE: return 1;
        case NC_SHORT:
        case NC_USHORT: return 2;
        case NC_INT:
        case NC_UINT:
        case NC_FLOAT: return 4;
        // Reached by NC_INT64, NC_UINT64 and NC_DOUBLE, since numeric_type has already refused the
        // types that aren't listed.
        default: return 8;
    }
}

}  // namespace

// Fills g with everything but the values. v has to come from a successful describe_variable on the
// same file and group, which guarantees that each placed axis has a coordinate variable. On
// failure g is left partly filled and why holds the reason.
bool read_axes(const nc_file &f, const var_info &v, const selection &sel, grid *g,
               std::string *why) {
    const int ncid = f.ncid;
    *g = grid();
    g->name = v.name;
    g->title = text_att(ncid, v.varid, "long_name");
    g->units = text_att(ncid, v.varid, "units");

    // The selected file indices of every axis, in the order presented.
    const size_t nd = v.dims.size();
    // Dimensions that are no axis keep start 0 and span 1, which selects their only point.
    g->start.assign(nd, 0);
    g->span.assign(nd, 1);
    // The loop goes by axis kind, in the host's order, while start and span are indexed by p, the
    // place of the dimension in the file.
    for (int a = 0; a < 4; ++a) {
        const int p = v.position[a];
        if (p < 0) continue;
        const dim_info &di = v.dims[static_cast<size_t>(p)];
        // An empty dimension would make length - 1 wrap round to a huge number; it is refused
        // further down, after the range check.
        size_t lo = 0, hi = di.length ? di.length - 1 : 0;
        if (sel.r[a].set) {
            // Selections count from 1 and include both ends, so 3:5 becomes the file indices 2 to
            // 4. The lower bound is tested first, so that subtracting 1 can't wrap below zero.
            if (sel.r[a].lo < 1 || sel.r[a].hi > di.length || sel.r[a].lo > sel.r[a].hi) {
                *why = "the range " + std::to_string(sel.r[a].lo) + ":" +
                       std::to_string(sel.r[a].hi) + " lies outside the " +
                       std::to_string(di.length) + " points of '" + di.name + "'";
                return false;
            }
            lo = sel.r[a].lo - 1;
            hi = sel.r[a].hi - 1;
        }
        if (di.length == 0) {
            *why = "'" + v.name + "' has no points on '" + di.name + "'";
            return false;
        }
        // A time stride of 0 means that none was given. The other axes are read without gaps.
        const size_t step = a == axis_t ? (sel.stride_t ? sel.stride_t : 1) : 1;
        if (a == axis_t) g->stride_t = step;
        g->start[static_cast<size_t>(p)] = lo;
        // The last point is taken only if the stride lands on it: indices 0 to 9 with step 4 give
        // 9 / 4 + 1 = 3 points, at 0, 4 and 8.
        g->span[static_cast<size_t>(p)] = a == axis_t ? (hi - lo) / step + 1 : hi - lo + 1;

        axis_data &ax = g->axes[a];
        ax.present = true;
        g->count[a] = g->span[static_cast<size_t>(p)];
        std::vector<double> all;
        if (!read_coordinates(ncid, di.coord_varid, di.length, &all, why)) return false;
        // The whole coordinate variable was read and the selection is picked here with the same
        // start and step that read_values uses, so coordinates and values match.
        for (size_t i = 0; i < g->count[a]; ++i) ax.coords.push_back(all[lo + i * step]);
        const int cv = di.coord_varid;
        char cname[NC_MAX_NAME + 1] = "";
        nc_inq_varname(ncid, cv, cname);
        nc_type ctype = NC_DOUBLE;
        nc_inq_vartype(ncid, cv, &ctype);
        ax.name = cname;
        ax.units = text_att(ncid, cv, "units");
        ax.standard_name = text_att(ncid, cv, "standard_name");
        ax.backward = trim_lower(text_att(ncid, cv, "positive")) == "down";
        bool to_zero = false;
        if (a == axis_z) {
            double factor = 1.0;
            const std::string known = host_z_units(ax.units, &factor);
            // host_z_units returns unknown units unchanged, so whatever isn't one of its four
            // results is presented as a plain number with unit "1".
            ax.dimensionless = known != "m" && known != "km" && known != "cm" && known != "mb";
            ax.units = ax.dimensionless ? "1" : known;
            // Must come before the test for pressures that fall to zero and before the turning,
            // both of which work on the final values.
            if (factor != 1.0)
                for (double &z : ax.coords) z *= factor;
            // positive = "down" reverses levels without a unit too (sigma
            // and hybrid levels grow downward); pressures that fall to 0 mb
            // go increasing and backward, so that the highest is level 1.
            to_zero = ax.units == "mb" && falls_to_zero_pressure(ax.coords);
            if (to_zero) ax.backward = true;
        }
        // Rows come out north to south and columns west to east only when
        // the host's X and Y increase; levels of lengths or of no unit run
        // in one order for the level merge (pressures may run either way).
        const bool turn =
            a == axis_x || a == axis_y || (a == axis_z && (ax.units != "mb" || to_zero));
        // Only the two ends are compared. Latitudes from 90 to -90 become -90 to 90 with reversed
        // set, and read_values passes that flag on to turn the rows. Time is never turned, and one
        // point has no direction.
        if (turn && ax.coords.size() > 1 && ax.coords.back() < ax.coords.front()) {
            ax.reversed = true;
            std::vector<double> r(ax.coords.rbegin(), ax.coords.rend());
            ax.coords = r;
        }
        // Judged on the coordinates as presented, after selection, stride, conversion and turning.
        // ctype tells whether they were stored in single precision.
        ax.regular = is_regular(ax.coords, ctype == NC_FLOAT);
        if (a == axis_t) {
            const std::string cal_name = text_att(ncid, cv, "calendar");
            // The calendar comes first because both the units and the dates are interpreted by it.
            if (!parse_calendar(cal_name, &ax.cal)) {
                *why = "unknown calendar '" + cal_name + "' of time axis '" + ax.name + "'";
                return false;
            }
            time_units tu;
            std::string reason;
            if (!parse_time_units(ax.units, ax.cal, &tu, &reason)) {
                *why = "time axis '" + ax.name + "': " + reason;
                return false;
            }
            for (size_t i = 0; i < ax.coords.size(); ++i) {
                civil t;
                if (!time_of_value(tu, ax.coords[i], &t, &reason)) {
                    *why = "time axis '" + ax.name + "': " + reason;
                    return false;
                }
                std::string text;
                // The step number in the message counts from 1 in the file, not in the selection:
                // with lo 2, step 3 and i 1 it is 2 + 3 + 1 = 6.
                if (!date_text(t, &text)) {
                    *why = "time axis '" + ax.name + "': step " +
                           std::to_string(lo + i * step + 1) + " lies outside the years 1 to 9999";
                    return false;
                }
                // times and dates grow together, one entry for each coordinate, so the same index
                // serves the three vectors.
                ax.times.push_back(t);
                ax.dates.push_back(text);
            }
        }
    }
    g->rules = rules_of(ncid, v.varid);
    nc_inq_vartype(ncid, v.varid, &g->stored_type);
    return true;
}

// Reads, unpacks and reorders one time step after another. g has to come from read_axes for the
// same f and v, and out needs room for nx * ny * planes * nt floats, planes being the larger of
// z_planes and the stored levels. After a failure, the steps already read remain in out.
bool read_values(const nc_file &f, const var_info &v, const grid &g, size_t z_planes, float *out,
                 std::string *why) {
    const size_t nd = v.dims.size();
    const int tp = v.position[axis_t];
    // One step's buffer strides, in the file's order of the dimensions.
    std::vector<size_t> count = g.span, bstride(nd, 1);
    // The time dimension is cut to one point wherever it stands in the file's order, so the buffer
    // holds a single step.
    if (tp >= 0) count[static_cast<size_t>(tp)] = 1;
    // The last dimension varies fastest, so strides build up from the end. Counts of 1, 17, 73,
    // 144 give strides of 178704, 10512, 144 and 1.
    for (size_t d = nd; d-- > 1;) bstride[d - 1] = bstride[d] * count[d];
    host_step_layout s;
    for (int a = 0; a < 3; ++a) {
        const int p = v.position[a];
        s.n[a] = g.count[a];
        s.stride[a] = p >= 0 ? bstride[static_cast<size_t>(p)] : 0;
        s.rev[a] = g.axes[a].reversed;
    }
    // A request for fewer planes than are stored is raised to the stored number, so levels are
    // never cut off here.
    s.z_planes = z_planes < g.count[axis_z] ? g.count[axis_z] : z_planes;
    size_t per_step = 1, out_step = 0, bytes = 0;
    bool fits = true;
    // Once a product has failed, && keeps fits false and skips the remaining factors.
    for (size_t c : count) fits = fits && size_product({per_step, c}, &per_step);
    const nc_type type = static_cast<nc_type>(g.stored_type);
    const size_t width = type_size(type);
    // Both the bytes of the raw buffer and the points of an output step are checked, since extra
    // planes can make the output larger than the input.
    if (!fits || !size_product({per_step, width}, &bytes) ||
        !size_product({s.n[0], s.n[1], s.z_planes}, &out_step)) {
        *why = "'" + v.name + "' selects more points than this machine can address";
        return false;
    }
    // Float values already in the host's order are read straight into place
    // and unpacked there, one pass fewer over the data.
    const bool direct = type == NC_FLOAT && s.stride[0] == 1 && s.stride[1] == s.n[0] &&
                        (s.n[2] == 1 || s.stride[2] == s.n[0] * s.n[1]) && !s.rev[0] && !s.rev[1] &&
                        !s.rev[2] && s.z_planes == s.n[2];
    // One buffer serves the steps in turn. The nothrow form gives null when memory runs out, which
    // becomes an error message below; in the direct case null is expected.
    std::unique_ptr<unsigned char[]> raw(direct ? nullptr
                                                : new (std::nothrow) unsigned char[bytes]);
    if (!direct && !raw) {
        *why = "out of memory reading '" + v.name + "'";
        return false;
    }
    std::vector<size_t> start = g.start;
    for (size_t l = 0; l < g.count[axis_t]; ++l) {
        // Only the time index moves from step to step, by the stride chosen in read_axes; the
        // other starts stay fixed.
        if (tp >= 0)
            start[static_cast<size_t>(tp)] = g.start[static_cast<size_t>(tp)] + l * g.stride_t;
        // Read in the stored type, so that _Unsigned and the marks apply to
        // the values as stored.
        float *o = out + l * out_step;
        void *into = direct ? static_cast<void *>(o) : static_cast<void *>(raw.get());
        const int st = nc_get_vara(f.ncid, v.varid, start.data(), count.data(), into);
        if (st != NC_NOERR) {
            *why = "cannot read '" + v.name + "': " + nc_why(st);
            return false;
        }
        const void *r = into;
        // nc_get_vara doesn't convert, so the buffer has to be read as the C type that matches the
        // stored type. In the direct case r and o are the same memory, and unpacking replaces each
        // float in place.
        switch (type) {
            case NC_BYTE:
                unpack_step(static_cast<const signed char *>(r), s, g.rules, g.stored_type,
                            g.missing, o);
                break;
            case NC_UBYTE:
                unpack_step(static_cast<const unsigned char *>(r), s, g.rules, g.stored_type,
                            g.missing, o);
                break;
            case NC_SHORT:
                unpack_step(static_cast<const short *>(r), s, g.rules, g.stored_type, g.missing, o);
                break;
            case NC_USHORT:
                unpack_step(static_cast<const unsigned short *>(r), s, g.rules, g.stored_type,
                            g.missing, o);
                break;
            case NC_INT:
                unpack_step(static_cast<const int *>(r), s, g.rules, g.stored_type, g.missing, o);
                break;
            case NC_UINT:
                unpack_step(static_cast<const unsigned int *>(r), s, g.rules, g.stored_type,
                            g.missing, o);
                break;
            case NC_INT64:
                unpack_step(static_cast<const long long *>(r), s, g.rules, g.stored_type, g.missing,
                            o);
                break;
            case NC_UINT64:
                unpack_step(static_cast<const unsigned long long *>(r), s, g.rules, g.stored_type,
                            g.missing, o);
                break;
            case NC_FLOAT:
                unpack_step(static_cast<const float *>(r), s, g.rules, g.stored_type, g.missing, o);
                break;
            default:
                unpack_step(static_cast<const double *>(r), s, g.rules, g.stored_type, g.missing,
                            o);
                break;
        }
    }
    return true;
}

// Reads axes and values in one go for callers that let the grid own its data.
bool read_grid(const nc_file &f, const var_info &v, const selection &sel, grid *g,
               std::string *why) {
    if (!read_axes(f, v, sel, g, why)) return false;
    size_t total = 0;
    // The product is checked before the vector is sized by it, as an overflow would give a buffer
    // too small for read_values.
    if (!size_product({g->count[0], g->count[1], g->count[2], g->count[3]}, &total)) {
        *why = "'" + v.name + "' selects more points than this machine can address";
        return false;
    }
    g->data.assign(total, g->missing);
    // Asking for exactly the stored number of levels means that no planes are padded, so total is
    // the size read_values writes.
    return read_values(f, v, *g, g->count[axis_z], g->data.data(), why);
}

}  // namespace ncb
