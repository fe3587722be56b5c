// mrv2nc - writes an mrv file as a CF NetCDF file: one float variable per
// mrv variable, coordinate variables for longitude and latitude (or grid
// rows and columns), levels and time.
#include <getopt.h>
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

#include "nc_calendar.h"
#include "toolkit.h"

namespace {

const char *const tool = "mrv2nc";
// This constant serves both as the _FillValue attribute and as the number written at missing
// points; if the two differed, readers would take missing points for data.
constexpr float fill_value = 1.0e35f;
// The factor the plug-in turns metres into km with; depths come back
// through the same single-precision factor so that they equal the input.
constexpr float metres_to_km = 0.001f;

const char usage_text[] = "Usage: mrv2nc IN.mrv -o OUT.nc\n"
                          "Write an mrv file as a CF-1.8 NetCDF file (64-bit offset format).\n"
                          "\n"
                          "  -o OUT.nc     the NetCDF file to write (required)\n"
                          "  --help        print this help and exit\n"
                          "  --version     print the version and exit\n"
                          "\n"
                          "Exit status: 0 success, 1 failure, 2 bad usage.\n";

// The enumerators index level_base, level_units and level_standard in convert, so a new kind needs
// an entry at the same place in each table.
enum level_kind { generic_levels, height_levels, depth_levels, pressure_levels };

// The variables that share one run of levels share one level dimension.
struct level_group {
    // low and count identify the run: variables with low 0 and count 10 share a group, while one
    // with low 2 and count 8 gets another.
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
    // The ASCII ranges are spelled out, so the result does not depend on the locale; each byte of
    // a multi-byte character becomes its own '_'.
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '@' || c == '+' ||
                        c == '-';
        out += ok ? c : '_';
    }
    // NetCDF names may contain . @ + and - but not begin with them, so "+T" becomes "_T". An empty
    // name passes through and is left to the caller.
    if (!out.empty() && !((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z') ||
                          (out[0] >= '0' && out[0] <= '9') || out[0] == '_'))
        out[0] = '_';
    return out;
}

// Returns base, or base with the first free suffix from _2 up, and records the result in taken.
// With "T" taken, the next "T" becomes "T_2". Whoever asks first keeps the plain name, so the
// order of calls decides who is renamed.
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
    // Nine significant digits tell any two floats apart, so the search stops there. For a depth of
    // 15 m stored as about -0.015 km, one digit gives 10 or 20, which to_file turns into another
    // value; two digits give 15, which reproduces the stored value. The comparison is exact, so
    // to_file has to repeat the export's arithmetic to the last bit.
    for (int digits = 1; digits <= 9; ++digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, centre);
        const float candidate = std::strtof(text, nullptr);
        if (to_file(candidate) == stored) return candidate;
    }
    return static_cast<float>(centre);
}

// Leading and inner blanks stay. A field of nothing but blanks becomes empty, which convert tests
// for with names and units.
std::string trim_right(const std::string &s) {
    size_t n = s.size();
    while (n && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Gathers NetCDF errors so that convert can make a long row of calls without testing each one.
// check keeps the first failure and what was being done; later ones, often mere consequences such
// as the use of an id still at -1, do not overwrite it.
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
    // 1900-01-01 is day 1 of the count, hence the minus 1 below: a stamp that converts to 1 gives
    // day1 itself, and one that converts to 32 gives 1 February 1900.
    static const int64_t day1 =
        ncb::days_from_civil(ncb::calendar::proleptic_gregorian, 1900, 1, 1);
    const int64_t day = day1 + mrvYYDDDtoDays(v->DateStamp[t]) - 1;
    return day * 86400 + mrvHHMMSStoSeconds(v->TimeStamp[t]);
}

// Works in a fixed order: read the layout and levels, choose all names, define the header, then
// write coordinates and grids. Names are settled first because a dimension and its coordinate
// variable must share one. Each return after a successful open closes the dataset, and the output
// name is touched only by the final rename.
int convert(const char *in, const std::string &out, const std::string &command) {
    mrvstruct *v = mrvtool::open_dataset(tool, in, nullptr);
    if (!v) return mrvtool::exit_fail;
    if (!mrvtool::check_layout(tool, in, v)) {
        mrvtool::close_dataset(v);
        return mrvtool::exit_fail;
    }
    const int nr = v->Nr, nc = v->Nc, nt = v->NumTimes, nv = v->NumVars;
    // For projections 0 and 1 the rows are turned over so that latitude increases; the others keep
    // the row order of the file and get plain numbers as coordinates.
    const bool geographic = v->Projection == 0 || v->Projection == 1;

    // The kind of the levels in use.
    const int maxnl = mrvtool::levels_in_use(v);
    std::vector<float> level(static_cast<size_t>(maxnl));
    const char *level_unit = "";
    bool have_levels = maxnl > 0;
    for (int k = 0; k < maxnl && have_levels; ++k)
        have_levels = mrvtool::level_value(v, k, &level[static_cast<size_t>(k)], &level_unit);
    level_kind kind = generic_levels;
    bool numbered = false;
    // Also reached when maxnl is 0. Clearing level_unit matters then and after a partial run: a
    // unit left behind could lead into the branches below, and the km branch reads level[0].
    if (!have_levels) {  // a vertical system without values: levels by number
        numbered = true;
        for (int k = 0; k < maxnl; ++k) level[static_cast<size_t>(k)] = static_cast<float>(k);
        level_unit = "";
        have_levels = true;
    }
    if (have_levels && std::strcmp(level_unit, "km") == 0) {
        // Levels of -0.1, -0.005 and 0 km count as depths, since the highest is 0 and the lowest
        // is negative. A level above 0, or a single level at 0, makes them heights.
        float lo = level[0], hi = level[0];
        for (float x : level) {
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
        }
        // Levels all at or below 0 km are depths (an ocean exported with
        // positive = "down"); they come back in metres, shallowest first.
        kind = hi <= 0.0f && lo < 0.0f ? depth_levels : height_levels;
    } else if (have_levels && std::strcmp(level_unit, "mb") == 0) {
        kind = pressure_levels;
    }

    // One set covers variables and coordinates, which share the name space of the file. Variables
    // are entered first and so have priority: if one is called "lat", the latitude axis becomes
    // "lat_2".
    std::set<std::string> taken;
    std::vector<var_out> vars(static_cast<size_t>(nv));
    for (int i = 0; i < nv; ++i) {
        std::string base = clean_name(trim_right(mrvtool::field_text(v->VarName[i], 10)));
        if (base.empty()) base = "var" + std::to_string(i + 1);
        vars[static_cast<size_t>(i)].name = unique_name(base, &taken);
    }
    static const char *const level_base[4] = {"level", "height", "depth", "plev"};
    std::vector<level_group> groups;
    for (int i = 0; i < nv; ++i) {
        const int low = v->LowLev[i], count = v->Nl[i];
        // One level needs no level dimension: group stays -1 and the variable is defined over
        // time, row and column.
        if (count <= 1) continue;
        // If no group matches, g ends at groups.size(), which is just the index the new group gets
        // when it is appended, so g is valid below in both cases.
        size_t g = 0;
        while (g < groups.size() && !(groups[g].low == low && groups[g].count == count)) ++g;
        if (g == groups.size()) {
            level_group lg;
            lg.low = low;
            lg.count = count;
            for (int k = 0; k < count; ++k) {
                const float h = level[static_cast<size_t>(low + k)];
                float x = h;
                // Undoes the conversion of the export: a stored -0.005 km becomes a depth of 5 m.
                // The lambda multiplies in double and rounds to float once, so that its result can
                // equal the stored value exactly.
                if (kind == depth_levels) {
                    x = shortest_preimage(
                        -static_cast<double>(h) / static_cast<double>(metres_to_km), h,
                        [](float m) {
                            return -static_cast<float>(static_cast<double>(metres_to_km) * m);
                        });
                } else if (kind == pressure_levels) {
                    // VertArgs keeps a pressure level as a height, so the search is for the
                    // shortest pressure that pressure_to_height maps onto that height; h is the
                    // centre to search around.
                    x = shortest_preimage(h, v->VertArgs[low + k], pressure_to_height);
                }
                // A depth level at 0 gives -0 / 0.001 = -0, which prints as "-0" and is read back
                // with its sign.
                lg.values.push_back(x == 0.0f ? 0.0f : x);  // no negative zero
            }
            // This reversal and out_lev in the grid loop belong together; with one alone, each
            // depth would be attached to the data of another level.
            if (kind == depth_levels) std::reverse(lg.values.begin(), lg.values.end());
            groups.push_back(lg);
        }
        vars[static_cast<size_t>(i)].group = static_cast<int>(g);
    }
    for (level_group &g : groups) g.name = unique_name(level_base[kind], &taken);
    const std::string xname = unique_name(geographic ? "lon" : "column", &taken);
    const std::string yname = unique_name(geographic ? "lat" : "row", &taken);
    const std::string tname = unique_name("time", &taken);

    // Written under a temporary name and renamed when complete.
    const std::string temp = out + ".mrv2nc-" + std::to_string(getpid()) + ".tmp";
    writer w;
    w.check(nc_create(temp.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &w.ncid), "create");
    // Without a NetCDF id there is nothing to close, so this failure returns here instead of going
    // through the clean-up at the end.
    if (!w.ok()) {
        mrvtool::error(tool, out.c_str(), "%s", nc_strerror(w.status));
        mrvtool::close_dataset(v);
        return mrvtool::exit_fail;
    }
    int tdim = -1, ydim = -1, xdim = -1, tvar = -1, yvar = -1, xvar = -1;
    // The classic formats, of which 64-bit offset is one, require the unlimited dimension to be a
    // variable's first, so tdim leads the dims list of each data variable below.
    w.check(nc_def_dim(w.ncid, tname.c_str(), NC_UNLIMITED, &tdim), "time dimension");
    for (level_group &g : groups)
        w.check(nc_def_dim(w.ncid, g.name.c_str(), static_cast<size_t>(g.count), &g.dimid),
                "level dimension");
    w.check(nc_def_dim(w.ncid, yname.c_str(), static_cast<size_t>(nr), &ydim), "row dimension");
    w.check(nc_def_dim(w.ncid, xname.c_str(), static_cast<size_t>(nc), &xdim), "column dimension");

    w.check(nc_def_var(w.ncid, tname.c_str(), NC_DOUBLE, 1, &tdim, &tvar), "time");
    // Times count from the first step: with steps of six hours the values are 0, 21600, 43200.
    // Without steps, t0 merely supplies a date for the units text.
    const int64_t t0 = nt > 0 ? step_seconds(v, 0) : 0;
    {
        const ncb::civil c = ncb::civil_from_seconds(ncb::calendar::proleptic_gregorian, t0);
        char units[80];
        std::snprintf(units, sizeof units, "seconds since %04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
        w.text(tvar, "standard_name", "time");
        w.text(tvar, "long_name", "time");
        w.text(tvar, "units", units);
        w.text(tvar, "calendar", "standard");
        w.text(tvar, "axis", "T");
    }
    static const char *const level_units[4] = {"", "km", "m", "hPa"};
    static const char *const level_standard[4] = {"", "height", "depth", "air_pressure"};
    for (level_group &g : groups) {
        // A variable with the name of its only dimension is a coordinate variable; readers find
        // the level values through that match.
        w.check(nc_def_var(w.ncid, g.name.c_str(), NC_FLOAT, 1, &g.dimid, &g.varid), "levels");
        // Levels numbered for want of values get neither standard_name nor units, since their
        // numbers are positions and not quantities.
        if (kind != generic_levels) {
            w.text(g.varid, "standard_name", level_standard[kind]);
            w.text(g.varid, "units", level_units[kind]);
        } else if (!numbered) {
            w.text(g.varid, "units", "1");  // generic levels are numbers without a unit
        }
        w.text(g.varid, "long_name", kind == generic_levels ? "level" : level_standard[kind]);
        w.text(g.varid, "positive",
               kind == depth_levels || kind == pressure_levels ? "down" : "up");
        w.text(g.varid, "axis", "Z");
    }
    w.check(nc_def_var(w.ncid, yname.c_str(), geographic ? NC_FLOAT : NC_INT, 1, &ydim, &yvar),
            "rows");
    w.check(nc_def_var(w.ncid, xname.c_str(), geographic ? NC_FLOAT : NC_INT, 1, &xdim, &xvar),
            "columns");
    if (geographic) {
        w.text(yvar, "standard_name", "latitude");
        w.text(yvar, "long_name", "latitude");
        w.text(yvar, "units", "degrees_north");
        w.text(yvar, "axis", "Y");
        w.text(xvar, "standard_name", "longitude");
        w.text(xvar, "long_name", "longitude");
        w.text(xvar, "units", "degrees_east");
        w.text(xvar, "axis", "X");
    } else {
        w.text(yvar, "long_name", "grid row, 1 at the north edge");
        w.text(xvar, "long_name", "grid column, 1 at the west edge");
    }

    for (int i = 0; i < nv; ++i) {
        var_out &vo = vars[static_cast<size_t>(i)];
        // Slowest dimension first: time, level if there is a group, row, column. The order must
        // match count in the grid loop and the index into buf.
        int dims[4];
        int n = 0;
        dims[n++] = tdim;
        if (vo.group >= 0) dims[n++] = groups[static_cast<size_t>(vo.group)].dimid;
        dims[n++] = ydim;
        dims[n++] = xdim;
        w.check(nc_def_var(w.ncid, vo.name.c_str(), NC_FLOAT, n, dims, &vo.varid),
                "variable " + vo.name);
        w.check(nc_put_att_float(w.ncid, vo.varid, "_FillValue", NC_FLOAT, 1, &fill_value),
                "_FillValue");
        const std::string units = trim_right(mrvtool::field_text(v->Units[i], 20));
        if (!units.empty()) w.text(vo.varid, "units", units);
        // A name changed by cleaning or by a suffix is kept here: "SO2 ppb" is defined as SO2_ppb
        // with the long_name "SO2 ppb".
        const std::string original = trim_right(mrvtool::field_text(v->VarName[i], 10));
        if (original != vo.name) w.text(vo.varid, "long_name", original);
    }

    w.text(NC_GLOBAL, "Conventions", "CF-1.8");
    {
        const std::time_t now = std::time(nullptr);
        std::tm tm_utc;
        gmtime_r(&now, &tm_utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
        w.text(NC_GLOBAL, "history", std::string(stamp) + ": " + command);
    }
    const std::string version = mrvtool::field_text(v->FileVersion, 10);
    w.text(NC_GLOBAL, "source",
           v->FileFormat == 0 ? "mrv file, format version " + version
                              : "compmrv file, format " + std::to_string(v->FileFormat));
    w.check(nc_put_att_int(w.ncid, NC_GLOBAL, "mrv_projection", NC_INT, 1, &v->Projection),
            "projection");
    // The length is at least 1, so an argument count of 0 or less cannot turn into a huge size_t.
    w.check(nc_put_att_float(w.ncid, NC_GLOBAL, "mrv_projection_args", NC_FLOAT,
                             static_cast<size_t>(mrvtool::projection_arg_count(v->Projection) > 0
                                                     ? mrvtool::projection_arg_count(v->Projection)
                                                     : 1),
                             v->ProjArgs),
            "projection arguments");
    w.check(nc_put_att_int(w.ncid, NC_GLOBAL, "mrv_vertical_system", NC_INT, 1, &v->VerticalSystem),
            "vertical system");
    // Data can be written in this format only after define mode has ended.
    w.check(nc_enddef(w.ncid), "header");

    // Coordinates.
    if (w.ok()) {
        std::vector<double> times(static_cast<size_t>(nt));
        for (int t = 0; t < nt; ++t)
            times[static_cast<size_t>(t)] = static_cast<double>(step_seconds(v, t) - t0);
        if (nt > 0) {
            // nc_put_var would cover just the records the file already has, and there are none
            // yet; an explicit start and count make the time dimension grow to nt.
            const size_t start = 0, count = static_cast<size_t>(nt);
            w.check(nc_put_vara_double(w.ncid, tvar, &start, &count, times.data()), "times");
        }
        for (const level_group &g : groups)
            w.check(nc_put_var_float(w.ncid, g.varid, g.values.data()), "levels");
        if (geographic) {
            // Latitudes from the south edge up, longitudes from the west edge;
            // the plug-in stores the west boundary as 360 minus the first
            // longitude, which is turned back here.
            const double north = v->ProjArgs[0], west = v->ProjArgs[1];
            const double dy = v->ProjArgs[2], dx = v->ProjArgs[3];
            const float west_stored = v->ProjArgs[1];
            // A first longitude of 0.5 is stored as 359.5, and 360 - 359.5 gives it back. The
            // search is needed for values such as 0.1: near 360 a float resolves only about
            // 0.00003, so the plain difference comes out slightly off.
            double first_lon = shortest_preimage(360.0 - west, west_stored, [](float x) {
                return static_cast<float>(360.0 - static_cast<double>(x));
            });
            // A stored west of 0 gives 360 and one of -10 gives 370; they become 0 and 10.
            if (first_lon >= 360.0) first_lon -= 360.0;
            std::vector<float> lat(static_cast<size_t>(nr)), lon(static_cast<size_t>(nc));
            // ProjArgs[0] belongs to the last latitude: 3 rows with north 10 and dy 5 give 0, 5
            // and 10. Multiplying, rather than adding dy again and again, keeps rounding errors
            // from piling up.
            for (int j = 0; j < nr; ++j)
                lat[static_cast<size_t>(j)] = static_cast<float>(north - (nr - 1 - j) * dy);
            // Values past 360 stay as they are: from 350 in steps of 5 come 350, 355, 360, 365.
            // Wrapping them would break the monotonic order a coordinate variable needs.
            for (int i = 0; i < nc; ++i)
                lon[static_cast<size_t>(i)] = static_cast<float>(first_lon + i * dx);
            w.check(nc_put_var_float(w.ncid, yvar, lat.data()), "latitudes");
            w.check(nc_put_var_float(w.ncid, xvar, lon.data()), "longitudes");
        } else {
            std::vector<int> rows(static_cast<size_t>(nr)), cols(static_cast<size_t>(nc));
            for (int j = 0; j < nr; ++j) rows[static_cast<size_t>(j)] = j + 1;
            for (int i = 0; i < nc; ++i) cols[static_cast<size_t>(i)] = i + 1;
            w.check(nc_put_var_int(w.ncid, yvar, rows.data()), "rows");
            w.check(nc_put_var_int(w.ncid, xvar, cols.data()), "columns");
        }
    }

    // Grids.
    bool grids_ok = true;
    mrvtool::grid_record r;
    std::vector<float> buf;
    for (int t = 0; t < nt && w.ok() && grids_ok; ++t) {
        for (int i = 0; i < nv && w.ok() && grids_ok; ++i) {
            std::string why;
            if (!mrvtool::read_record(v, t, i, &r, &why)) {
                mrvtool::error(tool, in, "step %d variable %d (%s): %s", t + 1, i + 1,
                               vars[static_cast<size_t>(i)].name.c_str(), why.c_str());
                // A read error is no NetCDF status and so has its own flag. Its message is already
                // printed; the end of convert then just cleans up.
                grids_ok = false;
                break;
            }
            const var_out &vo = vars[static_cast<size_t>(i)];
            const int nl = vo.group >= 0 ? r.nl : 1;
            buf.assign(static_cast<size_t>(nl) * static_cast<size_t>(nr) * static_cast<size_t>(nc),
                       fill_value);
            for (int lev = 0; lev < nl; ++lev) {
                // On a geographic grid of 3 rows and 4 columns, row 0 of level 1 goes to out_row 2
                // and fills places (1 * 3 + 2) * 4 = 20 to 23. Depth levels are turned over as
                // well.
                const int out_lev = kind == depth_levels ? nl - 1 - lev : lev;
                for (int row = 0; row < nr; ++row) {
                    const int out_row = geographic ? nr - 1 - row : row;
                    for (int col = 0; col < nc; ++col) {
                        const float x = r.value(row, col, lev);
                        buf[(static_cast<size_t>(out_lev) * static_cast<size_t>(nr) +
                             static_cast<size_t>(out_row)) *
                                static_cast<size_t>(nc) +
                            static_cast<size_t>(col)] = mrvtool::is_missing(x) ? fill_value : x;
                    }
                }
            }
            // Each call writes one step of one variable. Without levels only three places are
            // used: for 3 rows and 4 columns count begins 1, 3, 4.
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
    mrvtool::close_dataset(v);
    // Closing also follows an error, to release the id. Its own failure counts, because buffered
    // data may be written out only now, and so it must come before the rename.
    const int close_status = nc_close(w.ncid);
    if (w.ok()) w.check(close_status, "close");
    if (!w.ok() || !grids_ok) {
        if (!w.ok())
            mrvtool::error(tool, out.c_str(), "%s (%s)", nc_strerror(w.status), w.where.c_str());
        unlink(temp.c_str());
        return mrvtool::exit_fail;
    }
    if (rename(temp.c_str(), out.c_str()) != 0) {
        mrvtool::error(tool, out.c_str(), "%s", std::strerror(errno));
        unlink(temp.c_str());
        return mrvtool::exit_fail;
    }
    return mrvtool::exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    // Values from 256 up lie outside the range of a char, so a long option cannot be mistaken for
    // 'o', ':' or '?'.
    enum { opt_help = 256, opt_version };
    static const option longopts[] = {{"help", no_argument, nullptr, opt_help},
                                      {"version", no_argument, nullptr, opt_version},
                                      {nullptr, 0, nullptr, 0}};
    // The command as given, before the option parser reorders argv.
    std::string command = "mrv2nc";
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    std::string out;
    int c;
    // With opterr at 0 and the leading ':' in the option string, getopt_long prints nothing itself
    // and returns ':' for a missing value, so the messages come from usage_error.
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":o:", longopts, nullptr)) != -1) {
        switch (c) {
            case 'o': out = optarg; break;
            case opt_help: std::fputs(usage_text, stdout); return mrvtool::exit_ok;
            case opt_version: mrvtool::print_version(tool); return mrvtool::exit_ok;
            case ':':
                return mrvtool::usage_error(tool, "option '%s' needs a value", argv[optind - 1]);
            default: return mrvtool::usage_error(tool, "unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind >= argc) return mrvtool::usage_error(tool, "no input file");
    if (argc - optind > 1)
        return mrvtool::usage_error(tool, "one input file only ('%s' is extra)", argv[optind + 1]);
    if (out.empty()) return mrvtool::usage_error(tool, "no output file (-o OUT.nc)");
    return convert(argv[optind], out, command);
}
