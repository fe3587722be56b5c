// mrv2nc - writes an mrv file as a CF NetCDF file: one float variable per
// mrv variable, coordinate variables for longitude and latitude (or grid
// rows and columns), levels and time.
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "friends/format.h"
#include "bridge_messages.h"
#include "calendar.h"
#include "convert_cli.h"
#include "output_file.h"
#include "toolkit.h"

namespace {

const char *const tool = "mrv2nc";
constexpr float fill_value = MRV_MISSING_VALUE;
// The factor the plug-in turns metres into km with; depths come back
// through the same single-precision factor so that they equal the input.
constexpr float metres_to_km = mrvformat::metres_to_km;

const char usage_text[] = "Usage: mrv2nc IN.mrv -o OUT.nc\n"
                          "Write an mrv file as a CF-1.8 NetCDF file (64-bit offset format).\n"
                          "\n"
                          "  -o OUT.nc     the NetCDF file to write (required)\n"
                          "  -h, --help    print this help and exit\n"
                          "  --version     print the version and exit\n"
                          "\n"
                          "Exit status: 0 success, 1 failure, 2 bad usage.\n";

enum level_kind { generic_levels, height_levels, depth_levels, pressure_levels };

// The variables that share one run of levels share one level dimension.
struct level_group {
    int low = 0, count = 0;
    std::string name;
    int dimid = -1, varid = -1;
    std::vector<float> values;  // in the order of the dimension
};

struct var_out {
    std::string name;
    int varid = -1;
    int group = -1;  // index into the groups, -1 for a one-level variable
};

// A NetCDF name from an mrv name: characters outside letters, digits and
// _.@+- become '_'.
std::string clean_name(const std::string &s) {
    std::string out;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '@' || c == '+' ||
                        c == '-';
        out += ok ? c : '_';
    }
    if (!out.empty() && !((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z') ||
                          (out[0] >= '0' && out[0] <= '9') || out[0] == '_'))
        out[0] = '_';
    return out;
}

std::string unique_name(const std::string &base, std::set<std::string> *taken) {
    std::string name = base;
    for (int i = 2; taken->count(name); ++i) name = base + "_" + std::to_string(i);
    taken->insert(name);
    return name;
}

// The value with the fewest significant digits near centre that the
// exporter's own rounding `to_file` turns into `stored`: the value a user
// wrote, given back from what the file keeps of it.  centre itself when
// no such value is found.
template <class F>
float shortest_preimage(double centre, float stored, F to_file) {
    for (int digits = 1; digits <= 9; ++digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, centre);
        const float candidate = std::strtof(text, nullptr);
        if (to_file(candidate) == stored) return candidate;
    }
    return static_cast<float>(centre);
}

std::string trim_right(const std::string &s) {
    size_t n = s.size();
    while (n && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

struct writer {
    int ncid = -1;
    int status = NC_NOERR;
    std::string where;
    bool ok() const { return status == NC_NOERR; }
    void check(int st, const std::string &what) {
        if (status == NC_NOERR && st != NC_NOERR) {
            status = st;
            where = what;
        }
    }
    void text(int varid, const char *name, const std::string &value) {
        check(nc_put_att_text(ncid, varid, name, value.size(), value.c_str()),
              std::string("attribute ") + name);
    }
};

// Seconds of a step on the proleptic Gregorian count (the library's day
// numbers follow the Gregorian calendar over the years 1950 to 2049).
int64_t step_seconds(const mrvstruct *v, int t) {
    static const int64_t day1 =
        ncb::days_from_civil(ncb::calendar::proleptic_gregorian, 1900, 1, 1);
    const int64_t day = day1 + mrvYYDDDtoDays(v->DateStamp[t]) - 1;
    return day * 86400 + mrvHHMMSStoSeconds(v->TimeStamp[t]);
}

// Day 0 of a year is no date: the step was written without one.
bool has_no_date(const mrvstruct *v, int t) { return v->DateStamp[t] % 1000 == 0; }

// What one conversion carries from step to step.
struct conversion {
    const char *in = nullptr;
    std::string out, command;
    mrvstruct *v = nullptr;
    int nr = 0, nc = 0, nt = 0, nv = 0;
    bool geographic = false;
    // Projections 2 to 4 as CF grid mappings: projection x/y (or rlat/rlon)
    // coordinates, a grid-mapping variable and 2-D latitudes and longitudes.
    int mapped = 0;
    int crsvar = -1, latvar = -1, lonvar = -1;
    std::string latname, lonname;
    level_kind kind = generic_levels;
    bool numbered = false;     // levels by number: the system gives no values
    std::vector<float> level;  // value of each level in use
    std::vector<var_out> vars;
    std::vector<level_group> groups;
    std::string xname, yname, tname, temp;
    writer w;
    int tdim = -1, ydim = -1, xdim = -1, tvar = -1, yvar = -1, xvar = -1;
    int64_t t0 = 0;
    bool numbered_steps = false;  // no step has a date: the time axis counts steps
};

// The kind of the levels in use and their values.
void find_levels(conversion &c) {
    const mrvstruct *v = c.v;
    const int maxnl = mrvtool::levels_in_use(v);
    c.level.assign(static_cast<size_t>(maxnl), 0.0f);
    const char *level_unit = "";
    bool have_levels = maxnl > 0;
    for (int k = 0; k < maxnl && have_levels; ++k)
        have_levels = mrvtool::level_value(v, k, &c.level[static_cast<size_t>(k)], &level_unit);
    if (!have_levels) {  // a vertical system without values: levels by number
        c.numbered = true;
        for (int k = 0; k < maxnl; ++k) c.level[static_cast<size_t>(k)] = static_cast<float>(k);
        level_unit = "";
    }
    if (std::strcmp(level_unit, "km") == 0) {
        float lo = c.level[0], hi = c.level[0];
        for (float x : c.level) {
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
        }
        // Levels all at or below 0 km are depths (an ocean exported with
        // positive = "down"); they come back in metres, shallowest first.
        c.kind = hi <= 0.0f && lo < 0.0f ? depth_levels : height_levels;
    } else if (std::strcmp(level_unit, "mb") == 0) {
        c.kind = pressure_levels;
    }
}

// NetCDF names for the variables, and one level group per run of levels.
void name_everything(conversion &c) {
    const mrvstruct *v = c.v;
    std::set<std::string> taken;
    c.vars.assign(static_cast<size_t>(c.nv), var_out());
    for (int i = 0; i < c.nv; ++i) {
        std::string base = clean_name(trim_right(mrvtool::field_text(v->VarName[i], 10)));
        if (base.empty()) base = "var" + std::to_string(i + 1);
        c.vars[static_cast<size_t>(i)].name = unique_name(base, &taken);
    }
    static const char *const level_base[4] = {"level", "height", "depth", "plev"};
    for (int i = 0; i < c.nv; ++i) {
        const int low = v->LowLev[i], count = v->Nl[i];
        if (count <= 1) continue;
        size_t g = 0;
        while (g < c.groups.size() && !(c.groups[g].low == low && c.groups[g].count == count)) ++g;
        if (g == c.groups.size()) {
            level_group lg;
            lg.low = low;
            lg.count = count;
            for (int k = 0; k < count; ++k) {
                const float h = c.level[static_cast<size_t>(low + k)];
                float x = h;
                if (c.kind == depth_levels) {
                    x = shortest_preimage(
                        -static_cast<double>(h) / static_cast<double>(metres_to_km), h,
                        [](float m) {
                            return -static_cast<float>(static_cast<double>(metres_to_km) * m);
                        });
                } else if (c.kind == pressure_levels) {
                    x = shortest_preimage(h, v->VertArgs[low + k], pressure_to_height);
                }
                lg.values.push_back(x == 0.0f ? 0.0f : x);  // no negative zero
            }
            if (c.kind == depth_levels) std::reverse(lg.values.begin(), lg.values.end());
            c.groups.push_back(lg);
        }
        c.vars[static_cast<size_t>(i)].group = static_cast<int>(g);
    }
    for (level_group &g : c.groups) g.name = unique_name(level_base[c.kind], &taken);
    const char *xbase = c.geographic ? "lon" : c.mapped == 4 ? "rlon" : c.mapped ? "x" : "column";
    const char *ybase = c.geographic ? "lat" : c.mapped == 4 ? "rlat" : c.mapped ? "y" : "row";
    c.xname = unique_name(xbase, &taken);
    c.yname = unique_name(ybase, &taken);
    if (c.mapped) {
        c.latname = unique_name("lat", &taken);
        c.lonname = unique_name("lon", &taken);
    }
    c.tname = unique_name("time", &taken);
}

void define_time(conversion &c) {
    writer &w = c.w;
    const mrvstruct *v = c.v;
    w.check(nc_def_var(w.ncid, c.tname.c_str(), NC_DOUBLE, 1, &c.tdim, &c.tvar), "time");
    int undated = 0;
    for (int i = 0; i < c.nt; ++i) undated += has_no_date(v, i) ? 1 : 0;
    // Steps without any date are numbered from 1, with no calendar units, so
    // that no reader takes a date from them.
    c.numbered_steps = c.nt > 0 && undated == c.nt;
    if (c.numbered_steps) {
        w.text(c.tvar, "long_name", "time step (the mrv file gives no date)");
        w.text(c.tvar, "axis", "T");
    } else {
        c.t0 = c.nt > 0 ? step_seconds(v, 0) : 0;
        const ncb::civil t = ncb::civil_from_seconds(ncb::calendar::proleptic_gregorian, c.t0);
        char units[80];
        std::snprintf(units, sizeof units, "seconds since %04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
        w.text(c.tvar, "standard_name", "time");
        w.text(c.tvar, "long_name", "time");
        w.text(c.tvar, "units", units);
        w.text(c.tvar, "calendar", "standard");
        w.text(c.tvar, "axis", "T");
    }
    // Among dated steps, one without a date says so, so that the date its
    // stamps give is not taken for a real one.
    for (int i = 0; i < c.nt; ++i)
        if (has_no_date(v, i)) {
            w.text(c.tvar, "mrv_no_date",
                   "the mrv file gives step " + std::to_string(i + 1) +
                       " no date: its time is a placeholder, not a real date");
            break;
        }
}

// The grid mapping of projections 2 to 4 in CF terms, on the sphere of
// the format (docs/format.md, "Projections and grid points"): longitudes
// among the arguments grow westward, positions count from the north-west
// corner, spacings are km.
void define_mapping(conversion &c) {
    writer &w = c.w;
    const float *a = c.v->ProjArgs;
    auto east = [](double west_positive) {  // a longitude of the arguments, east-positive
        double x = std::fmod(180.0 - west_positive, 360.0);
        if (x < 0) x += 360.0;
        return x - 180.0;
    };
    auto number = [&](int var, const char *name, double value) {
        w.check(nc_put_att_double(w.ncid, var, name, NC_DOUBLE, 1, &value),
                std::string("attribute ") + name);
    };
    w.check(nc_def_var(w.ncid, c.yname.c_str(), NC_DOUBLE, 1, &c.ydim, &c.yvar), "rows");
    w.check(nc_def_var(w.ncid, c.xname.c_str(), NC_DOUBLE, 1, &c.xdim, &c.xvar), "columns");
    w.check(nc_def_var(w.ncid, "crs", NC_INT, 0, nullptr, &c.crsvar), "grid mapping");
    double false_northing = 0.0;
    if (c.mapped == 4) {
        w.text(c.yvar, "standard_name", "grid_latitude");
        w.text(c.xvar, "standard_name", "grid_longitude");
        w.text(c.yvar, "units", "degrees");
        w.text(c.xvar, "units", "degrees");
        w.text(c.crsvar, "grid_mapping_name", "rotated_latitude_longitude");
        number(c.crsvar, "grid_north_pole_latitude", 90.0 - static_cast<double>(a[4]));
        number(c.crsvar, "grid_north_pole_longitude", east(static_cast<double>(a[5]) + 180.0));
    } else {
        w.text(c.yvar, "standard_name", "projection_y_coordinate");
        w.text(c.xvar, "standard_name", "projection_x_coordinate");
        w.text(c.yvar, "units", "m");
        w.text(c.xvar, "units", "m");
        if (c.mapped == 2) {
            // The cone's pole is the origin of x and y.
            w.text(c.crsvar, "grid_mapping_name", "lambert_conformal_conic");
            const double sp[2] = {a[0], a[1]};
            w.check(nc_put_att_double(w.ncid, c.crsvar, "standard_parallel", NC_DOUBLE,
                                      a[0] == a[1] ? 1 : 2, sp),
                    "attribute standard_parallel");
            number(c.crsvar, "longitude_of_central_meridian", east(static_cast<double>(a[4])));
            // Two parallels: the origin at the cone's pole, where x and y
            // are 0.  One parallel is also the origin's latitude (PROJ's
            // one-parallel cone): y is kept by a false northing, the y of
            // the origin's point.
            if (a[0] != a[1]) {
                number(c.crsvar, "latitude_of_projection_origin",
                       static_cast<double>(a[0]) + static_cast<double>(a[1]) > 0 ? 90.0 : -90.0);
            } else {
                number(c.crsvar, "latitude_of_projection_origin", a[0]);
                double row = 0, col = 0;
                mrvLatLonToGrid(2, a, a[0], east(static_cast<double>(a[4])), &row, &col);
                false_northing =
                    (static_cast<double>(a[2]) - row) * static_cast<double>(a[5]) * 1000.0;
            }
        } else {
            const bool polar = std::fabs(a[0]) == 90.0f;
            w.text(c.crsvar, "grid_mapping_name", polar ? "polar_stereographic" : "stereographic");
            number(c.crsvar,
                   polar ? "straight_vertical_longitude_from_pole"
                         : "longitude_of_projection_origin",
                   east(static_cast<double>(a[1])));
            number(c.crsvar, "latitude_of_projection_origin", a[0]);
            number(c.crsvar, "scale_factor_at_projection_origin", 1.0);
        }
        number(c.crsvar, "false_easting", 0.0);
        number(c.crsvar, "false_northing", false_northing);
    }
    number(c.crsvar, "earth_radius", MRV_EARTH_RADIUS_KM * 1000.0);
    w.text(c.yvar, "axis", "Y");
    w.text(c.xvar, "axis", "X");
    const int dims[2] = {c.ydim, c.xdim};
    w.check(nc_def_var(w.ncid, c.latname.c_str(), NC_DOUBLE, 2, dims, &c.latvar), "latitudes");
    w.check(nc_def_var(w.ncid, c.lonname.c_str(), NC_DOUBLE, 2, dims, &c.lonvar), "longitudes");
    w.text(c.latvar, "standard_name", "latitude");
    w.text(c.latvar, "units", "degrees_north");
    w.text(c.lonvar, "standard_name", "longitude");
    w.text(c.lonvar, "units", "degrees_east");
}

// The projection coordinates from the south row up and the west column
// on, and every point's latitude and longitude from the library.
void write_mapping(conversion &c) {
    writer &w = c.w;
    const float *a = c.v->ProjArgs;
    const int nr = c.nr, nc = c.nc;
    // Spacing in m of projections 2 and 3.
    const double metres = 1000.0 * static_cast<double>(c.mapped == 2 ? a[5] : a[4]);
    std::vector<double> y(static_cast<size_t>(nr)), x(static_cast<size_t>(nc));
    for (int j = 0; j < nr; ++j) {
        const double row = nr - 1 - j;  // the south row first
        y[static_cast<size_t>(j)] =
            c.mapped == 4 ? static_cast<double>(a[0]) - row * static_cast<double>(a[2])
                          : (static_cast<double>(a[2]) - row) * metres;
    }
    for (int i = 0; i < nc; ++i)
        x[static_cast<size_t>(i)] = c.mapped == 4
                                        ? -static_cast<double>(a[1]) + i * static_cast<double>(a[3])
                                        : (i - static_cast<double>(a[3])) * metres;
    w.check(nc_put_var_double(w.ncid, c.yvar, y.data()), "rows");
    w.check(nc_put_var_double(w.ncid, c.xvar, x.data()), "columns");
    const size_t n = static_cast<size_t>(nr) * static_cast<size_t>(nc);
    std::vector<double> lat(n), lon(n), olat(n), olon(n);
    if (!mrvGridLatLonArray(c.v->Projection, a, nr, nc, lat.data(), lon.data())) {
        w.check(NC_EINVAL, "latitudes and longitudes (the projection arguments place no point)");
        return;
    }
    // The library's order (row fastest from the north) into the file's.
    for (int r = 0; r < nr; ++r)
        for (int col = 0; col < nc; ++col) {
            const size_t from =
                static_cast<size_t>(r) + static_cast<size_t>(nr) * static_cast<size_t>(col);
            const size_t to = static_cast<size_t>(nr - 1 - r) * static_cast<size_t>(nc) +
                              static_cast<size_t>(col);
            olat[to] = lat[from];
            olon[to] = lon[from];
        }
    w.check(nc_put_var_double(w.ncid, c.latvar, olat.data()), "latitudes");
    w.check(nc_put_var_double(w.ncid, c.lonvar, olon.data()), "longitudes");
}

void define_levels_and_grid(conversion &c) {
    writer &w = c.w;
    static const char *const level_units[4] = {"", "km", "m", "hPa"};
    static const char *const level_standard[4] = {"", "height", "depth", "air_pressure"};
    for (level_group &g : c.groups) {
        w.check(nc_def_var(w.ncid, g.name.c_str(), NC_FLOAT, 1, &g.dimid, &g.varid), "levels");
        if (c.kind != generic_levels) {
            w.text(g.varid, "standard_name", level_standard[c.kind]);
            w.text(g.varid, "units", level_units[c.kind]);
        } else if (!c.numbered) {
            w.text(g.varid, "units", "1");  // generic levels are numbers without a unit
        }
        w.text(g.varid, "long_name", c.kind == generic_levels ? "level" : level_standard[c.kind]);
        // Generic levels that fall from the bottom up grow downward.
        const bool falling =
            c.kind == generic_levels && c.v->VerticalSystem == 0 && c.v->VertArgs[1] < 0.0f;
        w.text(g.varid, "positive",
               c.kind == depth_levels || c.kind == pressure_levels || falling ? "down" : "up");
        w.text(g.varid, "axis", "Z");
    }
    if (c.mapped) {
        define_mapping(c);
        return;
    }
    const nc_type ctype = c.geographic ? NC_FLOAT : NC_INT;
    w.check(nc_def_var(w.ncid, c.yname.c_str(), ctype, 1, &c.ydim, &c.yvar), "rows");
    w.check(nc_def_var(w.ncid, c.xname.c_str(), ctype, 1, &c.xdim, &c.xvar), "columns");
    if (c.geographic) {
        w.text(c.yvar, "standard_name", "latitude");
        w.text(c.yvar, "long_name", "latitude");
        w.text(c.yvar, "units", "degrees_north");
        w.text(c.yvar, "axis", "Y");
        w.text(c.xvar, "standard_name", "longitude");
        w.text(c.xvar, "long_name", "longitude");
        w.text(c.xvar, "units", "degrees_east");
        w.text(c.xvar, "axis", "X");
    } else {
        w.text(c.yvar, "long_name", "grid row, 1 at the north edge");
        w.text(c.xvar, "long_name", "grid column, 1 at the west edge");
    }
}

void define_variables_and_globals(conversion &c) {
    writer &w = c.w;
    const mrvstruct *v = c.v;
    for (int i = 0; i < c.nv; ++i) {
        var_out &vo = c.vars[static_cast<size_t>(i)];
        int dims[4];
        int n = 0;
        dims[n++] = c.tdim;
        if (vo.group >= 0) dims[n++] = c.groups[static_cast<size_t>(vo.group)].dimid;
        dims[n++] = c.ydim;
        dims[n++] = c.xdim;
        w.check(nc_def_var(w.ncid, vo.name.c_str(), NC_FLOAT, n, dims, &vo.varid),
                "variable " + vo.name);
        w.check(nc_put_att_float(w.ncid, vo.varid, "_FillValue", NC_FLOAT, 1, &fill_value),
                "_FillValue");
        if (c.mapped) {
            w.text(vo.varid, "grid_mapping", "crs");
            w.text(vo.varid, "coordinates", c.latname + " " + c.lonname);
        }
        const std::string units = trim_right(mrvtool::field_text(v->Units[i], 20));
        if (!units.empty()) w.text(vo.varid, "units", units);
        const std::string original = trim_right(mrvtool::field_text(v->VarName[i], 10));
        if (original != vo.name) w.text(vo.varid, "long_name", original);
    }

    w.text(NC_GLOBAL, "Conventions", "CF-1.8");
    const std::time_t now = std::time(nullptr);
    std::tm tm_utc;
    gmtime_r(&now, &tm_utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    w.text(NC_GLOBAL, "history", std::string(stamp) + ": " + c.command);
    const std::string version = mrvtool::field_text(v->FileVersion, 10);
    w.text(NC_GLOBAL, "source",
           v->FileFormat == 0 ? "mrv file, format version " + version
                              : "compmrv file, format " + std::to_string(v->FileFormat));
    w.check(nc_put_att_int(w.ncid, NC_GLOBAL, "mrv_projection", NC_INT, 1, &v->Projection),
            "projection");
    const int nproj = mrvtool::projection_arg_count(v->Projection);
    w.check(nc_put_att_float(w.ncid, NC_GLOBAL, "mrv_projection_args", NC_FLOAT,
                             static_cast<size_t>(nproj > 0 ? nproj : 1), v->ProjArgs),
            "projection arguments");
    w.check(nc_put_att_int(w.ncid, NC_GLOBAL, "mrv_vertical_system", NC_INT, 1, &v->VerticalSystem),
            "vertical system");
}

// Written under a temporary name, renamed when complete.
bool define_file(conversion &c) {
    writer &w = c.w;
    c.temp = c.out + ".mrv2nc-" + std::to_string(getpid()) + ".tmp";
    ncb::guard_temporary(tool, c.temp, c.out);
    w.check(nc_create(c.temp.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &w.ncid), "create");
    if (!w.ok()) {
        ncb::release_temporary();
        mrvtool::error(tool, c.out.c_str(), "%s", nc_strerror(w.status));
        return false;
    }
    w.check(nc_def_dim(w.ncid, c.tname.c_str(), NC_UNLIMITED, &c.tdim), "time dimension");
    for (level_group &g : c.groups)
        w.check(nc_def_dim(w.ncid, g.name.c_str(), static_cast<size_t>(g.count), &g.dimid),
                "level dimension");
    w.check(nc_def_dim(w.ncid, c.yname.c_str(), static_cast<size_t>(c.nr), &c.ydim),
            "row dimension");
    w.check(nc_def_dim(w.ncid, c.xname.c_str(), static_cast<size_t>(c.nc), &c.xdim),
            "column dimension");
    define_time(c);
    define_levels_and_grid(c);
    define_variables_and_globals(c);
    w.check(nc_enddef(w.ncid), "header");
    return true;
}

void write_coordinates(conversion &c) {
    writer &w = c.w;
    const mrvstruct *v = c.v;
    if (!w.ok()) return;
    const int nr = c.nr, nc = c.nc;
    std::vector<double> times(static_cast<size_t>(c.nt));
    for (int t = 0; t < c.nt; ++t)
        times[static_cast<size_t>(t)] = c.numbered_steps
                                            ? static_cast<double>(t + 1)
                                            : static_cast<double>(step_seconds(v, t) - c.t0);
    if (c.nt > 0) {
        const size_t start = 0, count = static_cast<size_t>(c.nt);
        w.check(nc_put_vara_double(w.ncid, c.tvar, &start, &count, times.data()), "times");
    }
    for (const level_group &g : c.groups)
        w.check(nc_put_var_float(w.ncid, g.varid, g.values.data()), "levels");
    if (c.mapped) {
        write_mapping(c);
    } else if (c.geographic) {
        // Latitudes from the south edge up, longitudes from the west edge;
        // the plug-in stores the west boundary as 360 minus the first
        // longitude, which is turned back here.
        const double north = v->ProjArgs[0], west = v->ProjArgs[1];
        const double dy = v->ProjArgs[2], dx = v->ProjArgs[3];
        const float west_stored = v->ProjArgs[1];
        double first_lon = shortest_preimage(360.0 - west, west_stored, [](float x) {
            return static_cast<float>(360.0 - static_cast<double>(x));
        });
        if (first_lon >= 360.0) first_lon -= 360.0;
        std::vector<float> lat(static_cast<size_t>(nr)), lon(static_cast<size_t>(nc));
        for (int j = 0; j < nr; ++j)
            lat[static_cast<size_t>(j)] = static_cast<float>(north - (nr - 1 - j) * dy);
        for (int i = 0; i < nc; ++i)
            lon[static_cast<size_t>(i)] = static_cast<float>(first_lon + i * dx);
        w.check(nc_put_var_float(w.ncid, c.yvar, lat.data()), "latitudes");
        w.check(nc_put_var_float(w.ncid, c.xvar, lon.data()), "longitudes");
    } else {
        std::vector<int> rows(static_cast<size_t>(nr)), cols(static_cast<size_t>(nc));
        for (int j = 0; j < nr; ++j) rows[static_cast<size_t>(j)] = j + 1;
        for (int i = 0; i < nc; ++i) cols[static_cast<size_t>(i)] = i + 1;
        w.check(nc_put_var_int(w.ncid, c.yvar, rows.data()), "rows");
        w.check(nc_put_var_int(w.ncid, c.xvar, cols.data()), "columns");
    }
}

// Every grid, rows turned to run from the south on a geographic grid and
// depths from the surface down.
bool write_grids(conversion &c) {
    writer &w = c.w;
    const int nr = c.nr, nc = c.nc;
    mrvtool::grid_record r;
    std::vector<float> buf;
    for (int t = 0; t < c.nt && w.ok(); ++t) {
        // On a terminal, a progress line tells the steps as they are written.
        ncb::progress_show("step " + std::to_string(t + 1) + " of " + std::to_string(c.nt));
        for (int i = 0; i < c.nv && w.ok(); ++i) {
            std::string why;
            const var_out &vo = c.vars[static_cast<size_t>(i)];
            if (!mrvtool::read_record(c.v, t, i, &r, &why)) {
                ncb::progress_clear();
                mrvtool::error(tool, c.in, "step %d variable %d (%s): %s", t + 1, i + 1,
                               vo.name.c_str(), why.c_str());
                return false;
            }
            const int nl = vo.group >= 0 ? r.nl : 1;
            buf.assign(static_cast<size_t>(nl) * static_cast<size_t>(nr) * static_cast<size_t>(nc),
                       fill_value);
            for (int lev = 0; lev < nl; ++lev) {
                const int out_lev = c.kind == depth_levels ? nl - 1 - lev : lev;
                for (int row = 0; row < nr; ++row) {
                    const int out_row = c.geographic || c.mapped ? nr - 1 - row : row;
                    for (int col = 0; col < nc; ++col) {
                        const float x = r.value(row, col, lev);
                        buf[(static_cast<size_t>(out_lev) * static_cast<size_t>(nr) +
                             static_cast<size_t>(out_row)) *
                                static_cast<size_t>(nc) +
                            static_cast<size_t>(col)] = mrvtool::is_missing(x) ? fill_value : x;
                    }
                }
            }
            size_t start[4] = {static_cast<size_t>(t), 0, 0, 0};
            size_t count[4] = {1, 0, 0, 0};
            int n = 1;
            if (vo.group >= 0) count[n++] = static_cast<size_t>(nl);
            count[n++] = static_cast<size_t>(nr);
            count[n++] = static_cast<size_t>(nc);
            w.check(nc_put_vara_float(w.ncid, vo.varid, start, count, buf.data()),
                    "variable " + vo.name);
        }
    }
    return true;
}

// Closes the NetCDF file and puts it in place, or removes it.
int finish(conversion &c, bool grids_ok) {
    ncb::progress_clear();
    writer &w = c.w;
    const int close_status = nc_close(w.ncid);
    if (w.ok()) w.check(close_status, "close");
    if (!w.ok() || !grids_ok) {
        if (!w.ok())
            mrvtool::error(tool, c.out.c_str(), "%s (%s)", nc_strerror(w.status), w.where.c_str());
        ncb::release_temporary();
        unlink(c.temp.c_str());
        return mrvtool::exit_fail;
    }
    std::string why;
    if (!ncb::put_in_place(c.temp, c.out, &why)) {
        mrvtool::error(tool, c.out.c_str(), "%s", why.c_str());
        return mrvtool::exit_fail;
    }
    return mrvtool::exit_ok;
}

int convert(const char *in, const std::string &out, const std::string &command) {
    conversion c;
    c.in = in;
    c.out = out;
    c.command = command;
    c.v = mrvtool::open_dataset(tool, in, nullptr);
    if (!c.v) return mrvtool::exit_fail;
    if (!mrvtool::check_layout(tool, in, c.v)) {
        mrvtool::close_dataset(c.v);
        return mrvtool::exit_fail;
    }
    c.nr = c.v->Nr;
    c.nc = c.v->Nc;
    c.nt = c.v->NumTimes;
    c.nv = c.v->NumVars;
    c.geographic = c.v->Projection == 0 || c.v->Projection == 1;
    // A rotated grid turned about its centre has no CF mapping: it keeps
    // rows and columns (left to us; its points are still where mrvdump puts
    // them).
    const bool turned = c.v->Projection == 4 && c.v->ProjArgs[6] != 0.0f;
    c.mapped = c.v->Projection >= 2 && c.v->Projection <= 4 && !turned ? c.v->Projection : 0;
    find_levels(c);
    name_everything(c);
    if (!define_file(c)) {
        mrvtool::close_dataset(c.v);
        return mrvtool::exit_fail;
    }
    write_coordinates(c);
    const bool grids_ok = write_grids(c);
    mrvtool::close_dataset(c.v);
    const int status = finish(c, grids_ok);
    if (status == mrvtool::exit_ok)
        ncb::progress_done("done: " + ncb::count_of(size_t(c.nt) * size_t(c.nv), "grid") +
                           " written to " + out);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // The command as given, before the option parser reorders argv.
    std::string command = "mrv2nc";
    ncb::start_messages(tool);
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    std::string out;
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage_text, "o:", nullptr}, argc, argv,
        [&](int key, const char *value) {
            if (key == 'o') out = value;
            return mrvtool::keep_going;
        },
        &first);
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool, "no input file");
    if (argc - first > 1)
        return mrvtool::usage_error(tool, "one input file only ('%s' is extra)", argv[first + 1]);
    if (out.empty()) return mrvtool::usage_error(tool, "no output file (-o OUT.nc)");
    std::string target;
    const int output = ncb::check_output(tool, "a NetCDF file", argv[first], out, &target);
    if (output != mrvtool::keep_going) return output;
    // A symbolic link is written through.
    return convert(argv[first], target, command);
}
