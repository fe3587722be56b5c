// grib_source.cpp - the GRIB source reader over ecCodes: messages indexed
// in memory, described as CF variables on CF grid mappings, decoded one
// step at a time.
#include "grib_source.h"

#include "crs.h"

#include <eccodes.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cfloat>
#include <cstring>
#include <map>
#include <thread>

namespace ncb::grib {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

double wrap180(double lon) {
    double l = std::fmod(lon, 360.0);
    if (l > 180.0) l -= 360.0;
    if (l <= -180.0) l += 360.0;
    return l;
}

std::string level_text(level_family f, double level, const std::string &type) {
    char buf[64];
    switch (f) {
        case level_family::pressure: std::snprintf(buf, sizeof buf, "%g hPa", level); break;
        case level_family::height:
        case level_family::depth: std::snprintf(buf, sizeof buf, "%g m", level); break;
        case level_family::single: return type;
        default: std::snprintf(buf, sizeof buf, "%s %g", type.c_str(), level); break;
    }
    return buf;
}

std::string time_text(const civil &t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(t.year),
                  t.month, t.day, t.hour, t.minute);
    return buf;
}

// A message's level in the unit its variable's axis carries: pressures in
// hPa whichever of the two isobaric types the message uses.
double level_value(const message &m) {
    if (m.level_type == "isobaricInPa") return m.level / 100.0;
    return m.level;
}

// Messages of one variable: a shortName on one kind of level.
struct group {
    std::string short_name, name, units, level_type;
    long param_id = 0;
    level_family family = level_family::generic;
    std::vector<size_t> messages;
    size_t grid = 0;
    bool one_grid = true;
    bool time_range = false;  // a statistic over a period (stepType not instant)
    std::string step_type;
    long member = -1;    // the ensemble member of some of its messages
    bool plain = false;  // some of its messages are no member
};

std::string group_key(const message &m) {
    const std::string level =
        m.family == level_family::pressure ? std::string("isobaric") : m.level_type;
    return m.short_name + '\n' + std::to_string(m.param_id) + '\n' + level;
}

// Sorted distinct values, equal within a millionth.
void unique_sorted(std::vector<double> *v) {
    std::sort(v->begin(), v->end());
    std::vector<double> out;
    for (double x : *v)
        if (out.empty() || std::fabs(x - out.back()) > 1e-6 * std::max(1.0, std::fabs(x)))
            out.push_back(x);
    *v = std::move(out);
}

size_t position_of(const std::vector<double> &v, double x) {
    for (size_t k = 0; k < v.size(); ++k)
        if (std::fabs(x - v[k]) <= 1e-6 * std::max(1.0, std::fabs(x))) return k;
    return v.size();
}

// A range of the request, 1-based inclusive, against n points; false with
// *why when it lies outside.
bool apply_range(const index_range &r, size_t n, const std::string &what, size_t *lo, size_t *count,
                 refusal *why) {
    *lo = 0;
    *count = n;
    if (!r.set) return true;
    if (r.lo < 1 || r.hi < r.lo || r.hi > n) {
        return refuse(why, problem::usage,
                      "the range " + std::to_string(r.lo) + ":" + std::to_string(r.hi) +
                          " lies outside the " + std::to_string(n) + " " + what);
    }
    *lo = r.lo - 1;
    *count = r.hi - r.lo + 1;
    return true;
}

// Step between neighbours along an axis of n latitudes or longitudes from
// first to last; for longitudes the span goes the way the scanning goes.
double ll_step(double first, double last, long n, double given, bool longitude, bool negative) {
    if (n < 2) return negative ? -given : given;
    double span = last - first;
    if (longitude) {
        if (!negative && span < 0) span += 360.0;
        if (negative && span > 0) span -= 360.0;
    }
    return span / static_cast<double>(n - 1);
}

// Polar stereographic plane coordinates (m) of a point, true at the
// standard parallel lad: the plane of CF's polar_stereographic.
void polar_xy(const grid_desc &g, double lat, double lon, double *x, double *y) {
    const double r = g.radius > 0 ? g.radius : 6371229.0;
    const double k0 = (1.0 + std::sin(std::fabs(g.lad) * deg)) / 2.0;
    const double dl = wrap180(lon - g.lov) * deg;
    if (!g.south_pole) {
        const double rho = 2.0 * r * k0 * std::tan(pi / 4 - lat * deg / 2);
        *x = rho * std::sin(dl);
        *y = -rho * std::cos(dl);
    } else {
        const double rho = 2.0 * r * k0 * std::tan(pi / 4 + lat * deg / 2);
        *x = rho * std::sin(dl);
        *y = rho * std::cos(dl);
    }
}

// Lambert conformal conic on the sphere, standard parallels latin1 and
// latin2, origin at (latin1, lov): CF's lambert_conformal_conic with
// latitude_of_projection_origin latin1.
struct lambert_cone {
    double n = 0, f = 0, rho0 = 0, r = 0;
    explicit lambert_cone(const grid_desc &g) {
        r = g.radius > 0 ? g.radius : 6371229.0;
        const double p1 = g.latin1 * deg, p2 = g.latin2 * deg;
        if (std::fabs(g.latin1 - g.latin2) < 1e-9)
            n = std::sin(p1);
        else
            n = std::log(std::cos(p1) / std::cos(p2)) /
                std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
        f = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
        rho0 = rho(g.latin1);
    }
    double rho(double lat) const { return r * f / std::pow(std::tan(pi / 4 + lat * deg / 2), n); }
    void xy(const grid_desc &g, double lat, double lon, double *x, double *y) const {
        const double theta = n * wrap180(lon - g.lov) * deg;
        const double p = rho(lat);
        *x = p * std::sin(theta);
        *y = rho0 - p * std::cos(theta);
    }
};

void set_axis(coordinate_axis *a, const char *name, const char *units, const char *standard,
              double first, double step, size_t lo, size_t count) {
    a->present = true;
    a->name = name;
    a->units = units;
    a->standard_name = standard;
    a->values.resize(count);
    for (size_t i = 0; i < count; ++i) a->values[i] = first + step * static_cast<double>(lo + i);
}

// The CF description of a grid, cut to the window.
bool describe_grid(const grid_desc &g, size_t i0, size_t ni, size_t j0, size_t nj,
                   horizontal_grid *out, std::string *why) {
    grid_mapping &m = out->mapping;
    m.variable = "GRIB " + g.type + " grid";
    m.parameters["earth_radius"] = {g.radius > 0 ? g.radius : 6371229.0};
    if (g.type == "regular_ll" || g.type == "rotated_ll") {
        const double di = ll_step(g.lon_first, g.lon_last, g.ni, g.di, true, g.i_negative);
        const double dj = ll_step(g.lat_first, g.lat_last, g.nj, g.dj, false, false);
        const bool rotated = g.type == "rotated_ll";
        set_axis(&out->x, rotated ? "rlon" : "longitude", rotated ? "degrees" : "degrees_east",
                 rotated ? "grid_longitude" : "longitude", g.lon_first, di, i0, ni);
        set_axis(&out->y, rotated ? "rlat" : "latitude", rotated ? "degrees" : "degrees_north",
                 rotated ? "grid_latitude" : "latitude", g.lat_first, dj, j0, nj);
        if (!rotated) {
            m.name = "latitude_longitude";
            return true;
        }
        if (std::fabs(g.angle) > 1e-9) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "its rotated grid is turned by %g degrees about the pole; only "
                          "rotated grids without an angle of rotation can be converted",
                          g.angle);
            *why = buf;
            return false;
        }
        m.name = "rotated_latitude_longitude";
        // The southern pole of the rotation; the rotated origin lies 90
        // degrees north of it.
        m.parameters["grid_north_pole_latitude"] = {-g.sp_lat};
        m.parameters["grid_north_pole_longitude"] = {wrap180(g.sp_lon + 180.0)};
        m.parameters["north_pole_grid_longitude"] = {0.0};
        return true;
    }
    double x0 = 0, y0 = 0, dx = g.dx, dy = g.dy;
    if (g.type == "polar_stereographic") {
        m.name = "polar_stereographic";
        m.parameters["straight_vertical_longitude_from_pole"] = {wrap180(g.lov)};
        m.parameters["latitude_of_projection_origin"] = {g.south_pole ? -90.0 : 90.0};
        m.parameters["standard_parallel"] = {g.lad};
        polar_xy(g, g.lat_first, g.lon_first, &x0, &y0);
    } else {
        const lambert_cone cone(g);
        m.name = "lambert_conformal_conic";
        if (std::fabs(g.latin1 - g.latin2) < 1e-9)
            m.parameters["standard_parallel"] = {g.latin1};
        else
            m.parameters["standard_parallel"] = {g.latin1, g.latin2};
        m.parameters["longitude_of_central_meridian"] = {wrap180(g.lov)};
        m.parameters["latitude_of_projection_origin"] = {g.latin1};
        cone.xy(g, g.lat_first, g.lon_first, &x0, &y0);
        // The grid lengths are taken as lengths on the plane, whatever LaD
        // says, as ecCodes places the points.
    }
    m.parameters["false_easting"] = {0.0};
    m.parameters["false_northing"] = {0.0};
    // An oblate earth: the plane of that ellipsoid (PROJ), which the core
    // fits its sphere-based grid to and says how far.
    if (g.radius <= 0 && g.major_axis > 0 && g.minor_axis > 0) {
        m.parameters.erase("earth_radius");
        m.parameters["semi_major_axis"] = {g.major_axis};
        m.parameters["semi_minor_axis"] = {g.minor_axis};
        if (!geographic_to_plane(m, g.lat_first, g.lon_first, &x0, &y0, why)) return false;
    }
    set_axis(&out->x, "x", "m", "projection_x_coordinate", x0, g.i_negative ? -dx : dx, i0, ni);
    set_axis(&out->y, "y", "m", "projection_y_coordinate", y0, g.j_positive ? dy : -dy, j0, nj);
    return true;
}

}  // namespace

std::string unsupported_grid(const std::string &t) {
    if (t == "regular_ll" || t == "rotated_ll" || t == "polar_stereographic" || t == "lambert")
        return "";
    static const char *const regrid =
        "regrid it onto a regular latitude-longitude grid first (e.g. cdo remapbil,r360x180)";
    if (t == "regular_gg" || t == "reduced_gg" || t == "rotated_gg" || t == "reduced_rotated_gg")
        return "a Gaussian grid (" + t + ", latitudes not evenly spaced): " + regrid;
    if (t == "sh" || t == "rotated_sh")
        return "spectral coefficients (" + t +
               "), not a grid: transform them onto a grid first (e.g. cdo sp2gp) and " +
               std::string(regrid).substr(std::strlen("regrid it "));
    if (t == "reduced_ll")
        return "a reduced latitude-longitude grid (rows of different lengths): " +
               std::string(regrid);
    return "a grid of type '" + (t.empty() ? std::string("unknown") : t) +
           "', which mrv files cannot hold: " + regrid;
}

struct grib_reader::chosen {
    size_t grid = 0;        // index into index_.grids
    size_t i0 = 0, ni = 0;  // window along i and j, in scanning order
    size_t j0 = 0, nj = 0;
    size_t levels = 1;
    std::vector<long> msg;  // message of (step, level): msg[s * levels + k], -1 none
    size_t steps = 1;       // 1 for a variable without time
};

grib_reader::grib_reader() = default;

grib_reader::~grib_reader() {
    if (fd_ >= 0) close(fd_);
}

bool grib_reader::open(const std::string &path, refusal *why) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        return refuse(why, problem::system, std::strerror(error), error);
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        const int error = errno;
        return refuse(why, problem::system, std::strerror(error), error);
    }
    // A folder or a device is no GRIB file.
    if (!S_ISREG(st.st_mode)) return refuse(why, problem::not_this_format, "is not a regular file");
    size_ = static_cast<uint64_t>(st.st_size);
    const int fd = fd_;
    return index_messages(
        size_,
        [fd](uint64_t offset, size_t n, unsigned char *out) {
            size_t done = 0;
            while (done < n) {
                const ssize_t r =
                    pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                done += static_cast<size_t>(r);
            }
            return true;
        },
        &index_, why, threads_);
}

bool grib_reader::open_memory(const void *data, size_t size, refusal *why) {
    memory_ = static_cast<const unsigned char *>(data);
    size_ = size;
    if (size == 0) return refuse(why, problem::not_this_format, "holds no GRIB message");
    const unsigned char *base = memory_;
    return index_messages(
        size_,
        [base](uint64_t offset, size_t n, unsigned char *out) {
            std::memcpy(out, base + offset, n);
            return true;
        },
        &index_, why);
}

namespace {

std::string quoted_list(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "'" : ", '") + n + "'";
    return out;
}

// The ensemble members among the messages (sorted), -1 not counted.
std::vector<long> members_of(const std::vector<message> &msgs) {
    std::vector<long> out;
    for (const message &m : msgs)
        if (m.member >= 0) out.push_back(m.member);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string number_list(const std::vector<long> &v) {
    std::string out;
    for (long x : v) out += (out.empty() ? "" : ", ") + std::to_string(x);
    return out;
}

// The messages one conversion may use: with a member chosen, those of that
// member and those that are no member (an invariant field beside an
// ensemble); without, all of them, unless they hold more than one member,
// which is refused: members are never mixed.
bool usable_messages(const std::vector<message> &msgs, long member, std::vector<size_t> *out,
                     refusal *why) {
    const std::vector<long> members = members_of(msgs);
    if (member < 0 && members.size() > 1) {
        return refuse(why, problem::usage,
                      "holds " + std::to_string(members.size()) + " ensemble members (" +
                          number_list(members) + "): convert one at a time with --member N");
    }
    if (member >= 0 && std::find(members.begin(), members.end(), member) == members.end()) {
        return refuse(why, problem::usage,
                      "--member " + std::to_string(member) + ": " +
                          (members.empty()
                               ? std::string("the file holds no ensemble member")
                               : "no such member (its members are " + number_list(members) + ")"));
    }
    for (size_t n = 0; n < msgs.size(); ++n)
        if (member < 0 || msgs[n].member < 0 || msgs[n].member == member) out->push_back(n);
    return true;
}

// Variables in the order of their first message.
std::vector<group> group_messages(const std::vector<message> &msgs,
                                  const std::vector<size_t> &usable) {
    std::vector<group> groups;
    std::map<std::string, size_t> by_key;
    for (size_t n : usable) {
        const message &m = msgs[n];
        const std::string key = group_key(m);
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            it = by_key.emplace(key, groups.size()).first;
            group g;
            g.short_name = m.short_name;
            g.name = m.name;
            g.units = m.units;
            g.level_type = m.family == level_family::pressure ? "isobaricInhPa" : m.level_type;
            g.param_id = m.param_id;
            g.family = m.family;
            g.grid = m.grid;
            groups.push_back(g);
        }
        group &g = groups[it->second];
        if (m.grid != g.grid) g.one_grid = false;
        if (m.member >= 0) g.member = m.member;
        g.plain = g.plain || m.member < 0;
        g.time_range = g.time_range || m.time_range;
        if (g.step_type.empty()) g.step_type = m.step_type;
        g.messages.push_back(n);
    }
    return groups;
}

// The groups asked for by shortName, or all of them; false with *why for a
// name no group has.
bool pick_groups(const std::vector<group> &groups, const std::vector<std::string> &names,
                 std::vector<size_t> *picked, refusal *why) {
    if (names.empty()) {
        for (size_t k = 0; k < groups.size(); ++k) picked->push_back(k);
        return true;
    }
    for (const std::string &name : names) {
        bool found = false;
        for (size_t k = 0; k < groups.size(); ++k)
            if (groups[k].short_name == name) {
                if (std::find(picked->begin(), picked->end(), k) == picked->end())
                    picked->push_back(k);
                found = true;
            }
        if (!found) {
            std::vector<std::string> have;
            for (const group &g : groups)
                if (std::find(have.begin(), have.end(), g.short_name) == have.end())
                    have.push_back(g.short_name);
            return refuse(why, problem::usage,
                          "no variable '" + name + "' (its shortNames are " + quoted_list(have) +
                              ")");
        }
    }
    return true;
}

// Of the picked groups, those on one grid of a kind an mrv file can hold;
// the others are skipped with their reason, or refused when named.
bool keep_convertible(const std::vector<group> &groups, const std::vector<size_t> &picked,
                      const file_index &index, bool named, std::vector<size_t> *kept,
                      std::vector<std::string> *skipped, refusal *why) {
    std::string first_reason;
    for (size_t k : picked) {
        const group &g = groups[k];
        std::string reason;
        if (!g.one_grid)
            reason = "'" + g.short_name + "' has messages on more than one grid";
        else if (const std::string u = unsupported_grid(index.grids[g.grid].type); !u.empty())
            reason = "'" + g.short_name + "' lies on " + u;
        if (reason.empty()) {
            kept->push_back(k);
            continue;
        }
        if (named) {
            return refuse(why, problem::cannot_represent, reason);
        }
        if (first_reason.empty()) first_reason = reason;
        skipped->push_back(reason);
    }
    if (kept->empty()) {
        skipped->clear();
        return refuse(why, problem::cannot_represent,
                      first_reason.empty() ? "holds no variable" : first_reason);
    }
    return true;
}

// Distinct validity times of a group's messages, as seconds.
std::vector<int64_t> own_times(const group &g, const std::vector<message> &msgs) {
    const calendar greg = calendar::proleptic_gregorian;
    std::vector<int64_t> own;
    for (size_t n : g.messages) own.push_back(seconds_from_civil(greg, msgs[n].valid));
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    return own;
}

// The file's steps: every validity time of the kept groups, then the
// request's range and stride; *all_count the times before the selection.
bool select_steps(const std::vector<group> &groups, const std::vector<size_t> &kept,
                  const std::vector<message> &msgs, const source_request &request,
                  std::vector<int64_t> *steps, size_t *all_count, refusal *why) {
    std::vector<int64_t> instants;
    for (size_t k : kept) {
        const std::vector<int64_t> own = own_times(groups[k], msgs);
        instants.insert(instants.end(), own.begin(), own.end());
    }
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    *all_count = instants.size();
    size_t t0 = 0, tn = 0;
    if (!apply_range(request.range[3], instants.size(), "validity times", &t0, &tn, why))
        return false;
    const size_t stride = request.stride_t ? request.stride_t : 1;
    for (size_t s = t0; s < t0 + tn; s += stride) steps->push_back(instants[s]);
    return true;
}

// A group's level axis (absent for a single level), cut by the request;
// its selected levels into *sel.
bool describe_levels(const group &g, const std::vector<message> &msgs,
                     const source_request &request, coordinate_axis *z, std::vector<double> *sel,
                     refusal *why) {
    std::vector<double> levels;
    for (size_t n : g.messages) levels.push_back(level_value(msgs[n]));
    unique_sorted(&levels);
    // From the lowest level: the highest pressure, the deepest depth.
    if (g.family == level_family::pressure || g.family == level_family::depth)
        std::reverse(levels.begin(), levels.end());
    if (g.family == level_family::single) {
        sel->assign(1, levels.front());
        return true;
    }
    size_t l0 = 0, ln = levels.size();
    if (!apply_range(request.range[2], levels.size(), "levels of '" + g.short_name + "'", &l0, &ln,
                     why))
        return false;
    sel->assign(levels.begin() + static_cast<ptrdiff_t>(l0),
                levels.begin() + static_cast<ptrdiff_t>(l0 + ln));
    z->present = true;
    z->name = g.level_type;
    z->long_name = g.level_type;
    z->values = *sel;
    switch (g.family) {
        case level_family::pressure:
            z->units = "hPa";
            z->standard_name = "air_pressure";
            z->positive = "down";
            break;
        case level_family::height:
            z->units = "m";
            z->standard_name = g.level_type == "heightAboveSea" ? "altitude" : "height";
            z->positive = "up";
            break;
        case level_family::depth:
            z->units = "m";
            z->standard_name = "depth";
            z->positive = "down";
            break;
        default: z->units = "1"; break;
    }
    return true;
}

// A group's messages put in their slots of (step, level), -1 for none;
// false with *why for two messages in one slot.
bool place_messages(const group &g, const std::vector<message> &msgs,
                    const std::vector<int64_t> &steps, bool timed,
                    const std::vector<double> &sel_levels, size_t step_count,
                    std::vector<long> *slots, size_t *found, refusal *why) {
    const calendar greg = calendar::proleptic_gregorian;
    const size_t levels = sel_levels.size();
    slots->assign(step_count * levels, -1);
    *found = 0;
    for (size_t n : g.messages) {
        const message &m = msgs[n];
        size_t s = 0;
        if (timed) {
            const int64_t at = seconds_from_civil(greg, m.valid);
            s = static_cast<size_t>(std::find(steps.begin(), steps.end(), at) - steps.begin());
            if (s == steps.size()) continue;
        }
        const size_t lev =
            g.family == level_family::single ? 0 : position_of(sel_levels, level_value(m));
        if (lev == sel_levels.size()) continue;
        long &slot = (*slots)[s * levels + lev];
        if (slot >= 0) {
            return refuse(why, problem::cannot_represent,
                          "'" + g.short_name + "' has two messages (" +
                              std::to_string(msgs[static_cast<size_t>(slot)].number) + " and " +
                              std::to_string(m.number) + ") for " +
                              level_text(g.family, level_value(m), g.level_type) + " at " +
                              time_text(m.valid) +
                              "; a file of repeated fields cannot be converted as one");
        }
        slot = static_cast<long>(n);
        ++*found;
    }
    return true;
}

// A group's time axis: the file's steps, unless the group is an invariant
// field (one validity time, no period) among others with more, the same
// field at every step (false: no axis).  A statistic over a period is valid
// at its one time only, and missing at the other steps.
bool describe_times(const group &g, const std::vector<int64_t> &own, size_t all_times,
                    const std::vector<int64_t> &steps, time_axis *t) {
    if (own.size() == 1 && all_times > 1 && !g.time_range) return false;
    t->present = true;
    t->name = "time";
    t->units = "validity time";
    t->cal = calendar::standard;
    for (int64_t s : steps)
        t->times.push_back(civil_from_seconds(calendar::proleptic_gregorian, s));
    return true;
}

// The note on a group's grids without a message, empty when it has all.
std::string gaps_note(const group &g, const std::vector<int64_t> &own, size_t all_times,
                      size_t found, size_t slots) {
    if (own.size() == 1 && all_times > 1 && g.time_range)
        return "'" + g.short_name + "' is a statistic over a period (stepType " + g.step_type +
               "), valid at " +
               time_text(civil_from_seconds(calendar::proleptic_gregorian, own.front())) +
               " only: its other steps are missing values";
    if (found < slots)
        return "'" + g.short_name + "' has messages for " + std::to_string(found) + " of its " +
               std::to_string(slots) + " grids (levels x steps); the others are missing values";
    return "";
}

// How a variable's values are handed over: single precision (it halves the
// memory of the steps in flight; ecCodes decodes in double, and the file
// keeps single precision anyway), a plane of ni x nj a level, i fastest.
void set_values(size_t ni, size_t nj, size_t levels, source_variable *v) {
    v->type = value_type::f32;
    v->rules.marks = {static_cast<double>(missing_mark)};
    const size_t plane = ni * nj;
    v->elements = plane * levels;
    v->layout.stride[0] = 1;
    v->layout.stride[1] = static_cast<ptrdiff_t>(ni);
    v->layout.stride[2] = static_cast<ptrdiff_t>(plane);
}

}  // namespace

bool grib_reader::describe(const source_request &request, dataset *out, refusal *why) {
    out->source = path_;
    out->grids.clear();
    out->variables.clear();
    out->skipped.clear();
    notes_.clear();
    chosen_.clear();
    const std::vector<message> &msgs = index_.messages;

    std::vector<size_t> usable;
    if (!usable_messages(msgs, member_, &usable, why)) return false;
    const std::vector<group> groups = group_messages(msgs, usable);
    // A forecast that is no member (a deterministic run) is not mixed into
    // a variable of members either.
    for (const group &g : groups)
        if (g.member >= 0 && g.plain) {
            return refuse(why, problem::cannot_represent,
                          "'" + g.short_name + "' has messages of ensemble member " +
                              std::to_string(g.member) +
                              " and messages of no member (another forecast): they are not mixed");
        }
    std::vector<size_t> picked, kept;
    if (!pick_groups(groups, request.names, &picked, why) ||
        !keep_convertible(groups, picked, index_, !request.names.empty(), &kept, &out->skipped,
                          why))
        return false;
    std::vector<int64_t> steps;
    size_t all_times = 0;
    if (!select_steps(groups, kept, msgs, request, &steps, &all_times, why)) return false;

    std::map<size_t, size_t> grid_of;  // index_.grids -> out->grids
    for (size_t k : kept) {
        const group &g = groups[k];
        const grid_desc &gd = index_.grids[g.grid];
        chosen c;
        c.grid = g.grid;
        if (!apply_range(request.range[0], static_cast<size_t>(gd.ni), "points along a row", &c.i0,
                         &c.ni, why) ||
            !apply_range(request.range[1], static_cast<size_t>(gd.nj), "rows", &c.j0, &c.nj, why))
            return false;

        source_variable v;
        v.name = g.short_name;
        v.long_name = g.name;
        v.units = g.units;
        std::vector<double> sel_levels;
        if (!describe_levels(g, msgs, request, &v.z, &sel_levels, why)) return false;
        c.levels = sel_levels.size();

        const std::vector<int64_t> own = own_times(g, msgs);
        const bool timed = describe_times(g, own, all_times, steps, &v.t);
        c.steps = timed ? steps.size() : 1;
        size_t found = 0;
        if (!place_messages(g, msgs, steps, timed, sel_levels, c.steps, &c.msg, &found, why))
            return false;
        if (found == 0) {
            out->skipped.push_back("'" + g.short_name + "' has no message in the selected steps");
            continue;
        }
        if (const std::string note = gaps_note(g, own, all_times, found, c.msg.size());
            !note.empty())
            notes_.push_back(note);

        // Its grid, described once.
        auto it = grid_of.find(g.grid);
        if (it == grid_of.end()) {
            horizontal_grid hg;
            std::string reason;
            if (!describe_grid(gd, c.i0, c.ni, c.j0, c.nj, &hg, &reason))
                return refuse(why, problem::cannot_represent, "'" + g.short_name + "': " + reason);
            it = grid_of.emplace(g.grid, out->grids.size()).first;
            out->grids.push_back(std::move(hg));
        }
        v.grid = it->second;
        set_values(c.ni, c.nj, c.levels, &v);
        out->variables.push_back(std::move(v));
        chosen_.push_back(std::move(c));
    }
    if (out->variables.empty()) {
        return refuse(why, problem::usage, "has no message in the selected steps");
    }
    return true;
}

bool grib_reader::fetch(const message &m, std::vector<unsigned char> *buf, refusal *why) const {
    if (m.offset > size_ || m.length > size_ - m.offset) {
        return refuse(why, problem::damaged, "a message reaches past the end of the file");
    }
    buf->resize(m.length);
    if (memory_) {
        std::memcpy(buf->data(), memory_ + m.offset, m.length);
        return true;
    }
    size_t done = 0;
    while (done < m.length) {
        const ssize_t r =
            pread(fd_, buf->data() + done, m.length - done, static_cast<off_t>(m.offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int error = errno;
            return refuse(why, problem::system, std::strerror(error), error);
        }
        if (r == 0)
            return refuse(why, problem::damaged, "the file is shorter than when it was indexed");
        done += static_cast<size_t>(r);
    }
    return true;
}

// One message's values into out (the variable's plane of one level, i
// fastest, the window only), with missing points (from the bitmap) set to
// the mark.
bool grib_reader::decode(const message &m, const chosen &c, float *out,
                         std::vector<unsigned char> *buf, std::vector<double> *scratch,
                         refusal *why) const {
    if (!fetch(m, buf, why)) return false;
    hold_message(m.number, m.offset);
    codes_handle *h = codes_handle_new_from_message(nullptr, buf->data(), buf->size());
    if (!h) {
        return refuse(why, problem::damaged,
                      "ecCodes cannot read the message at byte " + std::to_string(m.offset));
    }
    const grid_desc &g = index_.grids[c.grid];
    const size_t total = static_cast<size_t>(g.ni) * static_cast<size_t>(g.nj);
    size_t n = 0;
    long bitmap = 0;
    bool ok = codes_get_size(h, "values", &n) == CODES_SUCCESS && n == total;
    if (ok && codes_get_long(h, "bitmapPresent", &bitmap) == CODES_SUCCESS && bitmap)
        ok =
            codes_set_double(h, "missingValue", static_cast<double>(missing_mark)) == CODES_SUCCESS;
    int err = CODES_SUCCESS;
    if (ok) {
        scratch->resize(total);
        err = codes_get_double_array(h, "values", scratch->data(), &n);
        ok = err == CODES_SUCCESS && n == total;
    }
    codes_handle_delete(h);
    if (!ok) {
        return refuse(
            why, problem::damaged,
            "the values of the message at byte " + std::to_string(m.offset) + " cannot be decoded" +
                (err != CODES_SUCCESS ? std::string(": ") + codes_get_error_message(err) : ""));
    }
    const double *in = scratch->data();
    const size_t ni = static_cast<size_t>(g.ni), nj = static_cast<size_t>(g.nj);
    // Values beyond single precision cannot be kept: they are missing.
    auto narrow = [](double x) {
        return std::fabs(x) <= FLT_MAX ? static_cast<float>(x) : missing_mark;
    };
    for (size_t j = 0; j < c.nj; ++j) {
        const size_t jj = c.j0 + j;
        float *row = out + j * c.ni;
        if (!g.j_consecutive && !(g.alternate_rows && jj % 2 == 1)) {
            const double *src = in + jj * ni + c.i0;
            for (size_t i = 0; i < c.ni; ++i) row[i] = narrow(src[i]);
            continue;
        }
        // Rows in scanning order, each along i as the first row goes.
        for (size_t i = 0; i < c.ni; ++i) {
            size_t ii = c.i0 + i;
            if (g.alternate_rows && jj % 2 == 1) ii = ni - 1 - ii;
            row[i] = narrow(in[g.j_consecutive ? ii * nj + jj : jj * ni + ii]);
        }
    }
    return true;
}

bool grib_reader::read_step(size_t v, size_t s, void *into, refusal *why) {
    if (v >= chosen_.size()) {
        return refuse(why, problem::usage, "no such variable");
    }
    const chosen &c = chosen_[v];
    const size_t step = c.steps == 1 ? 0 : s;
    if (step >= c.steps) {
        return refuse(why, problem::usage, "no such step");
    }
    float *out = static_cast<float *>(into);
    const size_t plane = c.ni * c.nj;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads_, c.levels));
    std::vector<refusal> errors(workers);
    auto work = [&](unsigned w) {
        std::vector<unsigned char> buf;
        std::vector<double> scratch;
        for (size_t k = w; k < c.levels; k += workers) {
            float *level = out + k * plane;
            const long n = c.msg[step * c.levels + k];
            if (n < 0) {
                std::fill(level, level + plane, missing_mark);
                continue;
            }
            if (!decode(index_.messages[static_cast<size_t>(n)], c, level, &buf, &scratch,
                        &errors[w]))
                return;
        }
    };
    if (workers <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
        work(0);
        for (std::thread &t : pool) t.join();
    }
    for (const refusal &e : errors)
        if (e.code != problem::none) {
            *why = e;
            return false;
        }
    return true;
}

}  // namespace ncb::grib
