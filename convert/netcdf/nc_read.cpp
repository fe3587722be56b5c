// nc_read.cpp - what the bridge reads from NetCDF files with the netCDF-C
// API: files and groups, axis detection, the variables that are grids,
// attributes, coordinates and each variable's value rules.
#include "nc_read.h"

#include "classic_check.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace ncb {

namespace {

// Indexed by a dimension's axis kind when describe_variable names a repeated axis, so the order of
// these words has to follow the values of the axis constants.
const char *const axis_word[4] = {"longitude", "latitude", "vertical", "time"};

// Attribute text is compared only after passing through here. NULs are dropped from the end along
// with white space, since a text attribute may be stored with its terminator: " Degrees_East"
// followed by a NUL gives "degrees_east". Text of nothing but blanks gives an empty string,
// because the second loop stops where the first one did.
std::string trim_lower(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '\0')) --b;
    std::string out = s.substr(a, b - a);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool one_of(const std::string &s, std::initializer_list<const char *> list) {
    for (const char *e : list)
        if (s == e) return true;
    return false;
}

// rfind with start position 0 can match only at the very beginning, so the rest of the string is
// not searched.
bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string &s, const char *p) {
    const size_t n = std::strlen(p);
    // The length is compared first because s.size() - n would wrap round for a string shorter than
    // the ending.
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// The types whose values can be read as doubles; text, strings and user-defined types are not
// among them.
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
    switch (t) {
        case NC_SHORT: *out = NC_FILL_SHORT; return true;
        case NC_USHORT: *out = NC_FILL_USHORT; return true;
        case NC_INT: *out = NC_FILL_INT; return true;
        case NC_UINT: *out = NC_FILL_UINT; return true;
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
    int varid;
    if (nc_inq_varid(ncid, dim_name.c_str(), &varid) != NC_NOERR) return -1;
    int ndims;
    // The one-dimension test has to come before nc_inq_vardimid, which writes one id per dimension
    // and here has room for a single int.
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims != 1) return -1;
    int d;
    nc_inq_vardimid(ncid, varid, &d);
    return d == dimid ? varid : -1;
}

// Asks the same question as coordinate_variable but starts from the variable: it has one dimension
// and bears that dimension's name. Here too the dimension count guards the single int that
// receives the id.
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
        // An NC_CHAR attribute carries its length and need not end in a NUL, so the string is
        // sized by len and padding NULs are removed afterwards.
        std::string s(len, '\0');
        if (len && nc_get_att_text(ncid, varid, name, &s[0]) != NC_NOERR) return "";
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    if (type == NC_STRING && len >= 1) {
        // The library allocates the strings and hands back pointers. The first one is copied
        // before nc_free_string releases them all, and it may be null. Further strings of the
        // attribute are ignored.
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
    nc_type type;
    size_t len;
    if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR) return {};
    // Text is turned away even if it spells a number. Callers take an empty result to mean that
    // the attribute is absent and use their defaults, such as 1 for scale_factor and 0 for
    // add_offset.
    if (type == NC_CHAR || type == NC_STRING || len == 0) return {};
    std::vector<double> v(len);
    if (nc_get_att_double(ncid, varid, name, v.data()) != NC_NOERR) return {};
    return v;
}

std::string nc_why(int status) { return nc_strerror(status); }

// Sorts a netCDF status into the kinds of refusal. Positive statuses are errno values from the
// system and are passed on as they are; the library's own codes are negative. Of those, out of
// memory and too many open files are given the matching errno so that they count as system trouble
// and not as a bad file. What remains, apart from "not a netCDF file", is reported as damage.
bool nc_refuse(refusal *why, int status, std::string text) {
    if (status > 0) return refuse(why, problem::system, std::move(text), status);
    if (status == NC_ENOMEM) return refuse(why, problem::system, std::move(text), ENOMEM);
    if (status == NC_ENFILE) return refuse(why, problem::system, std::move(text), EMFILE);
    if (status == NC_ENOTNC) return refuse(why, problem::not_this_format, std::move(text));
    return refuse(why, problem::damaged, std::move(text));
}

// A variable's values as doubles, unpacked with scale_factor and add_offset.
bool read_coordinates(int ncid, int varid, size_t len, std::vector<double> *out, refusal *why) {
    nc_type type;
    nc_inq_vartype(ncid, varid, &type);
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_varname(ncid, varid, name);
    if (!numeric_type(type)) {
        return refuse(why, problem::cannot_represent,
                      std::string("coordinate variable '") + name + "' is not numeric");
    }
    // Checked before the vector is allocated, so that a huge dimension length in the header costs
    // no memory.
    if (len > max_axis_points) {
        return refuse(why, problem::limit,
                      std::string("coordinate variable '") + name + "' has " + std::to_string(len) +
                          " points, more than the " + std::to_string(max_axis_points) +
                          " an axis may have");
    }
    out->assign(len, 0.0);
    // nc_get_var_double reads the whole variable whatever len says, so len must be the variable's
    // full number of values or the read would run past the vector. A length of zero skips the
    // call.
    int st = len ? nc_get_var_double(ncid, varid, out->data()) : NC_NOERR;
    if (st != NC_NOERR) {
        return nc_refuse(
            why, st, std::string("cannot read coordinate variable '") + name + "': " + nc_why(st));
    }
    const std::vector<double> scale = number_att(ncid, varid, "scale_factor");
    const std::vector<double> offset = number_att(ncid, varid, "add_offset");
    const double a = scale.empty() ? 1.0 : scale[0], b = offset.empty() ? 0.0 : offset[0];
    // Unpacking multiplies first and then adds: a stored 250 with scale 0.1 and offset 5 becomes
    // 30. Values without packing are left untouched, bit for bit.
    if (a != 1.0 || b != 0.0)
        for (double &x : *out) x = x * a + b;
    return true;
}

// Decides the axis from the strongest evidence down: the axis attribute, then units, then
// standard_name, then positive. The first one recognised wins, and an absent or unknown text just
// falls through to the next. A coordinate with axis "Z" is therefore vertical even if its units
// read "degrees_north".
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
    // Time units have the form "hours since 1900-01-01"; the blanks on both sides keep a longer
    // word containing "since" from matching.
    if (u.find(" since ") != std::string::npos) return axis_t;
    if (is_pressure_unit(u)) return axis_z;
    const std::string s = trim_lower(standard_name);
    if (one_of(s, {"longitude", "grid_longitude", "projection_x_coordinate"})) return axis_x;
    if (one_of(s, {"latitude", "grid_latitude", "projection_y_coordinate"})) return axis_y;
    if (s == "time") return axis_t;
    // The prefix and suffix test takes in the family of parametric vertical coordinates, such as
    // "atmosphere_hybrid_sigma_pressure_coordinate", without listing them. Both ends must match,
    // because many other quantities also begin with "atmosphere_" or "ocean_".
    if (one_of(s, {"depth", "height", "altitude", "air_pressure", "sea_water_pressure",
                   "model_level_number", "geopotential_height", "depth_below_geoid"}) ||
        ((starts_with(s, "atmosphere_") || starts_with(s, "ocean_")) &&
         ends_with(s, "_coordinate")))
        return axis_z;
    // Comes last because a direction only tells that the axis is vertical, which is still enough
    // for a coordinate whose units and standard_name settled nothing.
    const std::string p = trim_lower(positive);
    if (p == "up" || p == "down") return axis_z;
    return no_axis;
}

bool is_regular(const std::vector<double> &c, bool single_precision) {
    if (c.size() < 2) return true;  // one point
    // mrvEvenAxis takes its count as an int, so a longer axis is called irregular instead of
    // having its size cut down by the cast. The step it finds is not needed here.
    if (c.size() > static_cast<size_t>(INT_MAX)) return false;
    double step = 0.0;
    return mrvEvenAxis(c.data(), static_cast<int>(c.size()), single_precision ? 1 : 0, &step) == 1;
}

bool open_file(const std::string &path, nc_file *f, refusal *why) {
    int ncid;
    // A buffer for classic files big enough that a region is read in a few
    // reads rather than thousands of small ones, small enough that reading
    // the coordinates (every record's time) costs no more than they hold:
    // whole steps bypass it (nc_source.cpp).  NetCDF-4 files ignore it.
    size_t chunk = size_t(256) << 10;
    // A damaged classic header is refused before netCDF-C allocates by it.
    if (!classic_file_sound(path, &why->text)) return refuse(why, problem::damaged, why->text);
    // The buffer size goes in by address because nc__open writes back the size it chose. f is
    // filled in only after success, so a failed open leaves it as it was.
    const int st = nc__open(path.c_str(), NC_NOWRITE, &chunk, &ncid);
    if (st != NC_NOERR) {
        return nc_refuse(why, st, nc_why(st));
    }
    f->ncid = ncid;
    f->root = ncid;
    f->group.assign(1, '/');  // (a literal here trips a GCC 12 warning)
    f->path = path;
    return true;
}

// Opens a file image already in memory. netCDF-C reads from data in place, so the caller has to
// keep the buffer alive and unchanged until close_file; name serves only as a label and as the
// path kept in f.
bool open_memory(const std::string &name, void *data, size_t size, nc_file *f, refusal *why) {
    int ncid;
    if (!classic_header_sound(static_cast<const unsigned char *>(data), size, size, &why->text))
        return refuse(why, problem::damaged, why->text);
    const int st = nc_open_mem(name.c_str(), NC_NOWRITE, size, data, &ncid);
    if (st != NC_NOERR) {
        return nc_refuse(why, st, nc_why(st));
    }
    f->ncid = ncid;
    f->root = ncid;
    f->group.assign(1, '/');
    f->path = name;
    return true;
}

void close_file(nc_file *f) {
    // After enter_group, ncid is the id of a group, while nc_close wants the id that the open call
    // returned; hence root is preferred. Both ids are reset afterwards, so a second call does
    // nothing.
    const int root = f->root >= 0 ? f->root : f->ncid;
    if (root >= 0) nc_close(root);
    f->ncid = f->root = -1;
}

bool enter_group(nc_file *f, const std::string &group, refusal *why) {
    // Brings the path to one form: "a/b/" becomes "/a/b", and an empty path becomes "/". The loop
    // stops at one character so that the root's own slash survives.
    std::string full = group;
    if (full.empty() || full[0] != '/') full = "/" + full;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    // The root needs no lookup, and f is left exactly as it came in.
    if (full == "/") return true;
    int grp = -1;
    // The path is looked up from the root of the file and not from the group f is in, so entering
    // "b" while in "/a" means "/b". f changes only once the group has been found.
    const int root = f->root >= 0 ? f->root : f->ncid;
    if (nc_inq_grp_full_ncid(root, full.c_str(), &grp) != NC_NOERR) {
        return refuse(why, problem::usage, "no group '" + full + "' in the file");
    }
    f->root = root;
    f->ncid = grp;
    f->group = full;
    return true;
}

namespace {

// Walks the groups below ncid depth first, listing a parent before its children. The group it
// starts from is not tested itself. A group whose query fails is passed over silently, since the
// result only serves to make a suggestion.
void find_groups(int ncid, const nc_file &f, std::vector<std::string> *out) {
    int n = 0;
    if (nc_inq_grps(ncid, &n, nullptr) != NC_NOERR || n <= 0) return;
    std::vector<int> ids(static_cast<size_t>(n));
    if (nc_inq_grps(ncid, nullptr, ids.data()) != NC_NOERR) return;
    for (int id : ids) {
        // A copy with only ncid exchanged lets grid_variables look into the subgroup without
        // moving the caller's f.
        nc_file g = f;
        g.ncid = id;
        std::vector<std::string> names;
        refusal why;
        // Both tests are needed: grid_variables also returns true for a group in which it found no
        // grid.
        if (grid_variables(g, &names, &why) && !names.empty()) {
            size_t len = 0;
            // The first call asks only for the length, which leaves out the terminator; the second
            // fills the string made to that size.
            if (nc_inq_grpname_full(id, &len, nullptr) == NC_NOERR) {
                std::string full(len, '\0');
                nc_inq_grpname_full(id, &len, &full[0]);
                out->push_back(full);
            }
        }
        find_groups(id, f, out);
    }
}

}  // namespace

std::vector<std::string> groups_with_grids(const nc_file &f) {
    std::vector<std::string> out;
    find_groups(f.ncid, f, &out);
    return out;
}

// Builds the message for a group without grids and points to groups below it that have some, for
// example "...; the groups '/a', '/b' have some (choose one with --group PATH)". The hint is left
// out when there are none.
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

// Finds out which dimension is which axis and refuses what is not a grid. The result is reset on
// both paths, so nothing of an earlier variable remains, but after a later refusal it stays partly
// filled: grid_variables relies on lacks_axis from it.
bool describe_variable(const nc_file &f, const std::string &name, var_info *v, refusal *why) {
    int varid;
    if (nc_inq_varid(f.ncid, name.c_str(), &varid) != NC_NOERR) {
        *v = var_info();
        return refuse(why, problem::usage, "no such variable '" + name + "'");
    }
    nc_type type;
    int ndims = 0;
    nc_inq_vartype(f.ncid, varid, &type);
    nc_inq_varndims(f.ncid, varid, &ndims);
    *v = var_info();
    v->name = name;
    v->varid = varid;
    std::vector<int> dimids(static_cast<size_t>(ndims));
    if (ndims) nc_inq_vardimid(f.ncid, varid, dimids.data());
    for (int d = 0; d < ndims; ++d) {
        dim_info di;
        char dname[NC_MAX_NAME + 1] = "";
        di.dimid = dimids[static_cast<size_t>(d)];
        nc_inq_dim(f.ncid, di.dimid, dname, &di.length);
        di.name = dname;
        di.coord_varid = coordinate_variable(f.ncid, di.dimid, di.name);
        // A variable that is its own dimension's coordinate is not classified by its own
        // attributes, so that dimension gets no axis from them.
        if (di.coord_varid >= 0 && di.coord_varid != varid) {
            const int cv = di.coord_varid;
            di.kind = axis_from_attributes(
                text_att(f.ncid, cv, "axis"), text_att(f.ncid, cv, "units"),
                text_att(f.ncid, cv, "standard_name"), text_att(f.ncid, cv, "positive"));
        }
        if (di.kind != no_axis) {
            // position holds the dimension number of each axis and is negative until one is found.
            // A second dimension of the same kind is refused at once, before lacks_axis can be
            // set, so grid_variables reports such a variable as skipped.
            const int p = v->position[di.kind];
            if (p >= 0) {
                return refuse(why, problem::cannot_represent,
                              "'" + name + "' is not a grid: it has two " + axis_word[di.kind] +
                                  " axes ('" + v->dims[static_cast<size_t>(p)].name + "' and '" +
                                  di.name + "')");
            }
            v->position[di.kind] = d;
        }
        v->dims.push_back(di);
    }
    // This test comes before those of the type and of the extra dimensions, so a variable without
    // both horizontal axes is marked lacks_axis whatever else is wrong with it.
    if (v->position[axis_x] < 0 || v->position[axis_y] < 0) {
        v->lacks_axis = true;
        return refuse(why, problem::cannot_represent,
                      "'" + name + "' is not a grid: it has no " +
                          (v->position[axis_x] < 0 ? "longitude" : "latitude") + " axis");
    }
    if (!numeric_type(type)) {
        return refuse(why, problem::cannot_represent,
                      "'" + name + "' is not a grid: its values are not numbers");
    }
    for (const dim_info &di : v->dims) {
        // A dimension without a known axis is accepted if it has exactly one point, since it then
        // offers no choice of values. One with 5 ensemble members, say, is refused.
        if (di.kind == no_axis && di.length != 1) {
            return refuse(why, problem::cannot_represent,
                          "'" + name + "' is not a grid: its dimension '" + di.name + "' (" +
                              std::to_string(di.length) +
                              " points) is no longitude, latitude, vertical or time axis");
        }
    }
    return true;
}

// True when some variable in the group, name itself included, mentions name in one of these four
// attributes. Each call goes through all variables again, so calling it for every variable costs
// the square of their number.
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
                // Whole words are compared, so "lat lon" matches "lat" but not "latitude". In
                // "crs: x y" the words are "crs", "x" and "y". Blanks at the end give an empty
                // word and end the loop.
                std::string word = text.substr(i, j - i);
                if (!word.empty() && word.back() == ':') word.pop_back();
                if (word == name) return true;
                i = j;
            }
        }
    }
    return false;
}

// Returns false only when the variables cannot be counted; finding no grid is still success with
// names empty. names is cleared first, whereas skipped may be null and is only added to.
bool grid_variables(const nc_file &f, std::vector<std::string> *names, refusal *why,
                    std::vector<std::string> *skipped) {
    int nvars = 0;
    const int st = nc_inq_nvars(f.ncid, &nvars);
    if (st != NC_NOERR) {
        return nc_refuse(why, st, nc_why(st));
    }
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
        // The match is exact, so "grid_latitude" or "projection_y_coordinate" does not exclude a
        // variable here.
        if (sn == "latitude" || sn == "longitude" ||
            one_of(u, {"degrees_north", "degree_north", "degrees_east", "degree_east"}))
            continue;
        var_info v;
        refusal reason;
        // Variables without both axes (bounds, time series) are no grids
        // at all and pass unnamed; the others are named as skipped.
        if (describe_variable(f, name, &v, &reason))
            names->push_back(name);
        else if (skipped && !v.lacks_axis)
            skipped->push_back(reason.text);
    }
    return true;
}

namespace {

// The types on which _Unsigned has an effect. NC_INT64 is not one of them, so the attribute is
// ignored there.
bool is_signed_integer(nc_type t) { return t == NC_BYTE || t == NC_SHORT || t == NC_INT; }

// A stored value of a signed type read as the unsigned type of its width.
double as_unsigned(nc_type t, double x) {
    // Values from 0 up are already right, which makes a second pass harmless. Below zero the
    // type's span is added: -1 becomes 255 for NC_BYTE and 65535 for NC_SHORT.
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
    // Doubles need no change, and NaN and infinity are kept as marks. A NaN mark cannot be found
    // with ==, since NaN equals nothing.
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
    // The fraction goes before the range is tested, so 127.9 fits NC_BYTE as 127, while 300 does
    // not fit.
    x = std::trunc(x);
    double lo = 0.0, hi = 0.0;
    // With is_unsigned a signed type accepts both spellings of a mark, so its range runs from the
    // signed minimum to the unsigned maximum. For NC_BYTE both -1 and 255 pass, and as_unsigned
    // then turns either into 255.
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

// Gathers what is needed to judge and unpack a variable's values. Marks and valid limits are kept
// in stored units, before scale and offset, so a value has to be compared with them before it is
// unpacked.
value_rules rules_of(int ncid, int varid) {
    value_rules r;
    nc_type type;
    nc_inq_vartype(ncid, varid, &type);
    // Must be settled before the two lambdas below are used, as both read it.
    r.is_unsigned =
        is_signed_integer(type) && trim_lower(text_att(ncid, varid, "_Unsigned")) == "true";
    // Each mark first in the variable's type, then read as unsigned when
    // _Unsigned says so; a value the type cannot hold is no mark.
    auto mark = [&](double x) {
        double t;
        if (in_variable_type(type, r.is_unsigned, x, &t))
            r.marks.push_back(r.is_unsigned ? as_unsigned(type, t) : t);
    };
    // Limits get only the unsigned reading and no check against the type. On an NC_BYTE variable
    // with _Unsigned, a valid_range of 0, -2 means 0 to 254.
    auto stored = [&](double x) { return r.is_unsigned ? as_unsigned(type, x) : x; };
    // Only the first _FillValue counts.
    const std::vector<double> fills = number_att(ncid, varid, "_FillValue");
    double fill;
    // The library's default fill is a mark only when there is no _FillValue at all; one that the
    // type cannot hold adds no mark and does not bring the default back. For NC_SHORT the default
    // -32767 becomes 32769 under _Unsigned.
    if (!fills.empty())
        mark(fills.front());
    else if (default_fill(type, &fill))
        mark(fill);
    // Unlike _FillValue, every value of missing_value counts. One equal to the fill value is
    // simply listed twice.
    for (double m : number_att(ncid, varid, "missing_value")) mark(m);
    const std::vector<double> range = number_att(ncid, varid, "valid_range");
    const std::vector<double> vmin = number_att(ncid, varid, "valid_min");
    const std::vector<double> vmax = number_att(ncid, varid, "valid_max");
    // A valid_range with fewer than two values is ignored as a whole.
    if (range.size() >= 2) {
        r.valid_min = stored(range[0]);
        r.valid_max = stored(range[1]);
    }
    // Read after valid_range so that valid_min and valid_max override it, each on its own side.
    if (!vmin.empty()) r.valid_min = stored(vmin[0]);
    if (!vmax.empty()) r.valid_max = stored(vmax[0]);
    const std::vector<double> scale = number_att(ncid, varid, "scale_factor");
    const std::vector<double> offset = number_att(ncid, varid, "add_offset");
    r.scale = scale.empty() ? 1.0 : scale[0];
    r.offset = offset.empty() ? 0.0 : offset[0];
    return r;
}

}  // namespace ncb
