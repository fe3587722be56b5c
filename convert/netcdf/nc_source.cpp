// nc_source.cpp - the NetCDF source reader (nc_source.h): variables, axes,
// calendars, levels, grid mappings and 2-D latitudes and longitudes from
// the file's CF attributes; each step one hyperslab in the stored type.
#include "nc_source.h"

#include "byte_order.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include <cctype>
#include <cstring>

#include "nc4_chunks.h"
#include "nc_classic.h"
#include "level_rules.h"
#include "nc_read.h"
#include "projection.h"

namespace ncb {

namespace {

bool value_type_of(nc_type t, value_type *out) {
    switch (t) {
        case NC_BYTE: *out = value_type::i8; return true;
        case NC_UBYTE: *out = value_type::u8; return true;
        case NC_SHORT: *out = value_type::i16; return true;
        case NC_USHORT: *out = value_type::u16; return true;
        case NC_INT: *out = value_type::i32; return true;
        case NC_UINT: *out = value_type::u32; return true;
        case NC_INT64: *out = value_type::i64; return true;
        case NC_UINT64: *out = value_type::u64; return true;
        case NC_FLOAT: *out = value_type::f32; return true;
        case NC_DOUBLE: *out = value_type::f64; return true;
        default: return false;
    }
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A positive attribute in lower case; blanks around the word are no part of
// it ("down " is down).
std::string trim_positive(const std::string &text) {
    std::string p = lower(text);
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.pop_back();
    p.erase(0, p.find_first_not_of(" \t\n\r\f\v"));
    return p;
}

std::string var_name(int ncid, int varid) {
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_varname(ncid, varid, name);
    return name;
}

// The first word of a grid_mapping attribute ("crs", or "crs: x y").
std::string first_word(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ':')
        ++j;
    return text.substr(i, j - i);
}

// Every numeric attribute of the grid-mapping variable under its own name.
void read_mapping(int ncid, int varid, grid_mapping *m) {
    m->variable = var_name(ncid, varid);
    m->name = text_att(ncid, varid, "grid_mapping_name");
    m->wkt = text_att(ncid, varid, "crs_wkt");
    if (m->wkt.empty()) m->wkt = text_att(ncid, varid, "spatial_ref");
    int natts = 0;
    nc_inq_varnatts(ncid, varid, &natts);
    for (int a = 0; a < natts; ++a) {
        char name[NC_MAX_NAME + 1] = "";
        if (nc_inq_attname(ncid, varid, a, name) != NC_NOERR) continue;
        std::vector<double> v = number_att(ncid, varid, name);
        if (!v.empty()) m->parameters[name] = v;
    }
}

// Which of latitude (0) or longitude (1) a variable's units or standard
// name make it; -1 when neither.
int lat_or_lon(int ncid, int varid) {
    const std::string u = lower(text_att(ncid, varid, "units"));
    const std::string s = lower(text_att(ncid, varid, "standard_name"));
    if (s == "latitude" || u == "degrees_north" || u == "degree_north" || u == "degrees_n")
        return 0;
    if (s == "longitude" || u == "degrees_east" || u == "degree_east" || u == "degrees_e") return 1;
    return -1;
}

// Whether a variable lies on a curvilinear grid: latitudes and longitudes
// whose last two dimensions are its own last two (2-D, or with a time
// dimension before them as WRF writes XLAT(Time, south_north, west_east));
// their names go to lat and lon.
bool curvilinear(int ncid, int varid, std::string *lat, std::string *lon) {
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims < 2) return false;
    nc_inq_vardimid(ncid, varid, dims);
    const int yd = dims[ndims - 2], xd = dims[ndims - 1];
    int nvars = 0;
    nc_inq_nvars(ncid, &nvars);
    lat->clear();
    lon->clear();
    for (int id = 0; id < nvars; ++id) {
        int n = 0, d[NC_MAX_VAR_DIMS];
        nc_inq_varndims(ncid, id, &n);
        if (n < 2 || n > 3 || id == varid) continue;
        nc_inq_vardimid(ncid, id, d);
        const int a = d[n - 2], b = d[n - 1];
        if (!((a == yd && b == xd) || (a == xd && b == yd))) continue;
        const int which = lat_or_lon(ncid, id);
        if (which == 0 && lat->empty()) *lat = var_name(ncid, id);
        if (which == 1 && lon->empty()) *lon = var_name(ncid, id);
    }
    return !lat->empty() && !lon->empty();
}

std::string curvilinear_refusal(const std::string &name, const std::string &lat,
                                const std::string &lon) {
    return "'" + name + "' lies on a curvilinear grid (2-D '" + lat + "' and '" + lon +
           "' without a grid mapping), which an mrv file cannot describe; " + regrid_hint;
}

// Values of `size` bytes from the file's big-endian order into this
// machine's, in place.
void to_native(unsigned char *p, size_t n, size_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    (void)p, (void)n, (void)size;
#else
    swap_bytes(p, n, size);
#endif
}

class nc_source final : public source_reader {
public:
    nc_file f;
    // A classic-format file's layout, for reading whole steps with pread.
    int fd = -1;
    classic_layout layout;
    bool classic = false;
    struct var_read {
        int varid = -1;
        std::vector<size_t> start, count;
        int tpos = -1;
        size_t t0 = 0, tstride = 1;
        // The pread route: a step's values are `bytes` at first + t * step
        // (t the index on the first dimension); the file's first such read
        // is checked against netCDF-C's (check_direct), and the route is
        // used only when they agree.
        // The chunked route: a NetCDF-4 variable's chunks read and decoded
        // here (nc4_chunks.h).
        enum { no_pread, unchecked, checked, chunked } route = no_pread;
        std::string name;  // for messages from any thread
        std::shared_ptr<const chunked_variable> chunks;
        int64_t first = 0, step = 0;
        size_t bytes = 0, size = 0, values = 0;
        size_t last = 0;  // the selection's last index of the first dimension
    };
    std::vector<var_read> reads;
    // A NetCDF-4 file opened through HDF5 as well, for its chunks.
    std::unique_ptr<hdf5_chunk_index> h5;
    // Steps fetched and not yet finished, by the buffer they go to.
    struct fetched {
        size_t v;
        std::vector<size_t> start;
    };
    std::mutex fetched_lock;
    std::unordered_map<const void *, fetched> pending;
    int direct_verdict = 0;  // the check of the pread route: 0 not made, 1 passed, -1 failed
    // Per grid: the dimensions and mapping variable it was made from.
    struct grid_key {
        int xdim, ydim;
        std::string mapping;
        size_t x0, nx, y0, ny;
    };
    std::vector<grid_key> keys;

    ~nc_source() override {
        h5.reset();
        close_file(&f);
        if (fd >= 0) close(fd);
    }

    bool describe(const source_request &req, dataset *out, refusal *why) override;
    bool read_step(size_t v, size_t s, void *into, refusal *why) override {
        return fetch_step(v, s, into, why) && finish_step(into, why);
    }
    // Steps read from the file by pread (classic files) or by chunks
    // (NetCDF-4) are only noted here and read by finish_step, on any
    // thread; netCDF-C reads the others here, on the caller's.
    bool fetch_step(size_t v, size_t s, void *into, refusal *why) override {
        var_read &r = reads[v];
        std::vector<size_t> start = r.start;
        if (r.tpos >= 0) start[static_cast<size_t>(r.tpos)] = r.t0 + s * r.tstride;
        if (r.route == var_read::unchecked) {
            // Other values than netCDF-C's: the whole file is read through
            // netCDF-C.
            direct_verdict = check_direct(r, start);
            for (var_read &o : reads)
                if (o.route == var_read::unchecked && direct_verdict != 0)
                    o.route = direct_verdict > 0 ? var_read::checked : var_read::no_pread;
        }
        if (r.route == var_read::checked || r.route == var_read::chunked) {
            std::lock_guard<std::mutex> g(fetched_lock);
            pending[into] = fetched{v, std::move(start)};
            return true;
        }
        const int st = nc_get_vara(f.ncid, r.varid, start.data(), r.count.data(), into);
        if (st != NC_NOERR) {
            return nc_refuse(why, st,
                             "cannot read '" + var_name(f.ncid, r.varid) + "': " + nc_why(st));
        }
        return true;
    }

    bool finish_step(void *into, refusal *why) override {
        fetched job;
        {
            std::lock_guard<std::mutex> g(fetched_lock);
            const auto it = pending.find(into);
            if (it == pending.end()) return true;  // read whole by fetch_step
            job = std::move(it->second);
            pending.erase(it);
        }
        const var_read &r = reads[job.v];
        if (r.route == var_read::chunked)
            return read_chunked_box(*r.chunks, h5->fd(), job.start, r.count,
                                    static_cast<unsigned char *>(into), &why->text) ||
                   refuse(why, problem::damaged, why->text);
        return read_direct(r, job.start[0], into, why);
    }

    // The header's places are taken only when they give netCDF-C's values,
    // checked once per file on the first variable read that way: the first
    // and last rows (the last dimension's run) of this step and the last
    // row of the selection's last step (which tests the distance between
    // records), each read by netCDF-C and at its place.  1 when they agree,
    // -1 when they do not, 0 when every value compared is one value
    // repeated, which tells nothing (the next read checks again).
    int check_direct(const var_read &r, const std::vector<size_t> &start) {
        const size_t nd = r.count.size();
        const size_t row = (nd > 1 ? r.count[nd - 1] : 1) * r.size;
        std::vector<unsigned char> theirs(row), mine(row), first;
        bool telling = false;
        // The first (or last) row of the step at `index` of the first
        // dimension.
        auto agree = [&](size_t index, bool last_row) {
            std::vector<size_t> at = start, count(nd, 1);
            at[0] = index + (last_row ? r.count[0] - 1 : 0);
            for (size_t d = 1; d + 1 < nd; ++d)
                at[d] = last_row ? start[d] + r.count[d] - 1 : start[d];
            if (nd > 1) count[nd - 1] = r.count[nd - 1];
            const int64_t place = r.first + static_cast<int64_t>(index) * r.step +
                                  static_cast<int64_t>(last_row ? r.bytes - row : 0);
            if (nc_get_vara(f.ncid, r.varid, at.data(), count.data(), theirs.data()) != NC_NOERR ||
                !pread_exactly(mine.data(), row, place))
                return false;
            to_native(mine.data(), row / r.size, r.size);
            if (first.empty()) first.assign(theirs.data(), theirs.data() + r.size);
            for (size_t i = 0; i < row && !telling; i += r.size)
                telling = std::memcmp(theirs.data() + i, first.data(), r.size) != 0;
            return std::memcmp(mine.data(), theirs.data(), row) == 0;
        };
        bool same = agree(start[0], false) && agree(start[0], true);
        if (same && r.tpos == 0 && r.last != start[0]) same = agree(r.last, true);
        return !same ? -1 : telling ? 1 : 0;
    }

    bool pread_exactly(unsigned char *p, size_t n, int64_t at) {
        size_t done = 0;
        while (done < n) {
            const ssize_t got =
                pread(fd, p + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    // One step with one pread at its place in the file.
    bool read_direct(const var_read &r, size_t index, void *into, refusal *why) {
        const int64_t at = r.first + static_cast<int64_t>(index) * r.step;
        unsigned char *p = static_cast<unsigned char *>(into);
        size_t done = 0;
        while (done < r.bytes) {
            const ssize_t got = pread(fd, p + done, r.bytes - done,
                                      static_cast<off_t>(at) + static_cast<off_t>(done));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                const int error = errno;
                if (got < 0)
                    return refuse(why, problem::system,
                                  "cannot read '" + r.name + "': " + std::strerror(error), error);
                return refuse(why, problem::damaged,
                              "cannot read '" + r.name + "': the file ends early");
            }
            done += static_cast<size_t>(got);
        }
        to_native(p, r.values, r.size);
        return true;
    }

private:
    // The chunked route for a NetCDF-4 variable, over every step selected.
    void plan_chunks(const source_variable &sv, size_t steps, var_read *r) {
        std::vector<size_t> span = r->count;
        if (r->tpos >= 0 && steps > 0)
            span[static_cast<size_t>(r->tpos)] = (steps - 1) * r->tstride + 1;
        r->chunks = h5->plan(f.group, r->name, value_size(sv.type), r->start, span);
        if (r->chunks) r->route = var_read::chunked;
    }

    // The steps of describe().
    bool choose_names(const source_request &req, dataset *out, std::vector<std::string> *names,
                      refusal *why);
    bool read_axes(const var_info &v, const source_request &req, source_variable *sv,
                   horizontal_grid *g, var_read *r, size_t lo[4], size_t n[4], refusal *why);
    bool read_times(const var_info &v, size_t p, const coordinate_axis &t, size_t lo, size_t stride,
                    time_axis *ta, refusal *why);
    bool lay_out_step(const var_info &v, const var_read &r, const size_t n[4], source_variable *sv,
                      refusal *why);
    bool find_grid(const var_info &v, const size_t lo[4], const size_t n[4], horizontal_grid &g,
                   dataset *out, size_t *index, refusal *why);
    void plan_direct_read(const var_info &v, const source_variable &sv, const size_t n[4],
                          var_read *r);
    bool axis_of(const var_info &v, int a, const source_request &req, coordinate_axis *ax,
                 size_t *lo, size_t *n, refusal *why);
    bool read_2d(int varid, const var_info &v, const grid_key &k, std::vector<double> *out,
                 refusal *why);
};

// One axis of a variable over the request's range: its coordinate
// variable's values and attributes, and where the range starts.
bool nc_source::axis_of(const var_info &v, int a, const source_request &req, coordinate_axis *ax,
                        size_t *lo, size_t *n, refusal *why) {
    const int p = v.position[a];
    const dim_info &di = v.dims[static_cast<size_t>(p)];
    if (di.length == 0) {
        return refuse(why, problem::cannot_represent,
                      "'" + v.name + "' has no points on '" + di.name + "'");
    }
    size_t first = 0, last = di.length - 1;
    const index_range &r = req.range[a];
    if (r.set) {
        if (r.lo < 1 || r.hi > di.length || r.lo > r.hi) {
            return refuse(why, problem::usage,
                          "the range " + std::to_string(r.lo) + ":" + std::to_string(r.hi) +
                              " lies outside the " + std::to_string(di.length) + " points of '" +
                              di.name + "'");
        }
        first = r.lo - 1;
        last = r.hi - 1;
    }
    std::vector<double> all;
    if (!read_coordinates(f.ncid, di.coord_varid, di.length, &all, why)) return false;
    const int cv = di.coord_varid;
    // On depths, levels count from the lowest (the deepest) as in grib2mrv.
    if (a == axis_z && r.set && all.size() > 1 && all.back() > all.front() &&
        grows_downward(trim_positive(text_att(f.ncid, cv, "positive")),
                       text_att(f.ncid, cv, "standard_name")) &&
        read_unit(text_att(f.ncid, cv, "units")).family == unit_family::length) {
        first = di.length - r.hi;
        last = di.length - r.lo;
    }
    const size_t step = a == axis_t && req.stride_t > 1 ? req.stride_t : 1;
    *lo = first;
    *n = (last - first) / step + 1;
    nc_type ctype = NC_DOUBLE;
    nc_inq_vartype(f.ncid, cv, &ctype);
    ax->present = true;
    ax->name = var_name(f.ncid, cv);
    ax->units = text_att(f.ncid, cv, "units");
    ax->standard_name = text_att(f.ncid, cv, "standard_name");
    ax->long_name = text_att(f.ncid, cv, "long_name");
    ax->positive = trim_positive(text_att(f.ncid, cv, "positive"));
    ax->single_precision = ctype == NC_FLOAT;
    ax->values.clear();
    for (size_t i = 0; i < *n; ++i) ax->values.push_back(all[first + i * step]);
    return true;
}

// A 2-D latitude or longitude variable on the grid's dimensions, over the
// grid's region, at index i + nx * j.
bool nc_source::read_2d(int varid, const var_info &v, const grid_key &k, std::vector<double> *out,
                        refusal *why) {
    int dims[2];
    nc_inq_vardimid(f.ncid, varid, dims);
    const bool y_first = dims[0] == k.ydim;
    size_t start[2], count[2];
    start[0] = y_first ? k.y0 : k.x0;
    start[1] = y_first ? k.x0 : k.y0;
    count[0] = y_first ? k.ny : k.nx;
    count[1] = y_first ? k.nx : k.ny;
    std::vector<double> raw(k.nx * k.ny);
    const int st = nc_get_vara_double(f.ncid, varid, start, count, raw.data());
    if (st != NC_NOERR) {
        return nc_refuse(why, st,
                         "cannot read '" + var_name(f.ncid, varid) + "' of '" + v.name +
                             "': " + nc_why(st));
    }
    const value_rules r = rules_of(f.ncid, varid);
    out->assign(k.nx * k.ny, 0.0);
    for (size_t j = 0; j < k.ny; ++j)
        for (size_t i = 0; i < k.nx; ++i) {
            const double x = y_first ? raw[j * k.nx + i] : raw[i * k.ny + j];
            (*out)[i + k.nx * j] = x * r.scale + r.offset;
        }
    return true;
}

// The names to describe: the request's, or every grid of the file.  A file
// of curvilinear grids only (no longitude or latitude axes) is refused by
// the name of its first such variable.
bool nc_source::choose_names(const source_request &req, dataset *out,
                             std::vector<std::string> *names, refusal *why) {
    const int ncid = f.ncid;
    *names = req.names;
    if (!names->empty()) return true;
    if (!grid_variables(f, names, why, &out->skipped)) return false;
    int nvars = 0;
    nc_inq_nvars(ncid, &nvars);
    for (int id = 0; names->empty() && id < nvars; ++id) {
        std::string lat, lon;
        if (lat_or_lon(ncid, id) < 0 && curvilinear(ncid, id, &lat, &lon)) {
            return refuse(why, problem::cannot_represent,
                          curvilinear_refusal(var_name(ncid, id), lat, lon));
        }
    }
    if (names->empty()) out->none_found = no_grids_text(f);
    return true;
}

// The time axis of a variable: its calendar and each step's date.
bool nc_source::read_times(const var_info &v, size_t p, const coordinate_axis &t, size_t lo,
                           size_t stride, time_axis *ta, refusal *why) {
    const int ncid = f.ncid;
    ta->present = true;
    ta->name = t.name;
    ta->units = t.units;
    ta->values = t.values;
    const int cv = v.dims[p].coord_varid;
    const std::string cal_name = text_att(ncid, cv, "calendar");
    if (!parse_calendar(cal_name, &ta->cal)) {
        return refuse(why, problem::cannot_represent,
                      "unknown calendar '" + cal_name + "' of time axis '" + ta->name + "'");
    }
    time_units tu;
    std::string reason;
    if (!parse_time_units(t.units, ta->cal, &tu, &reason)) {
        return refuse(why, problem::cannot_represent, "time axis '" + ta->name + "': " + reason);
    }
    for (size_t i = 0; i < t.values.size(); ++i) {
        civil c;
        if (!time_of_value(tu, t.values[i], &c, &reason)) {
            return refuse(why, problem::cannot_represent,
                          "time axis '" + ta->name + "': " + reason);
        }
        std::string text;
        if (!date_text(c, &text)) {
            return refuse(why, problem::limit,
                          "time axis '" + ta->name + "': step " +
                              std::to_string(lo + i * stride + 1) +
                              " lies outside the years 1 to 9999");
        }
        ta->times.push_back(c);
    }
    return true;
}

// The variable's four axes over the request's ranges, and where its
// hyperslab starts and how many points it counts on each dimension.
bool nc_source::read_axes(const var_info &v, const source_request &req, source_variable *sv,
                          horizontal_grid *g, var_read *r, size_t lo[4], size_t n[4],
                          refusal *why) {
    for (int a = 0; a < 4; ++a) {
        if (v.position[a] < 0) continue;
        coordinate_axis *ax = a == axis_x ? &g->x : a == axis_y ? &g->y : &sv->z;
        coordinate_axis t;
        if (a == axis_t) ax = &t;
        if (!axis_of(v, a, req, ax, &lo[a], &n[a], why)) return false;
        const size_t p = static_cast<size_t>(v.position[a]);
        r->start[p] = lo[a];
        r->count[p] = a == axis_t ? 1 : n[a];
        if (a == axis_t) {
            r->tpos = static_cast<int>(p);
            r->t0 = lo[a];
            r->tstride = req.stride_t > 1 ? req.stride_t : 1;
            if (!read_times(v, p, t, lo[a], r->tstride, &sv->t, why)) return false;
        }
    }
    return true;
}

// One step's size, which must fit a size_t (dimensions may multiply past
// any address space), and its buffer's layout: the file's order of the
// dimensions, time fixed.
bool nc_source::lay_out_step(const var_info &v, const var_read &r, const size_t n[4],
                             source_variable *sv, refusal *why) {
    bool fits = true;
    sv->elements = 1;
    size_t bytes = 0;
    for (size_t c : r.count) fits = fits && size_product({sv->elements, c}, &sv->elements);
    if (!fits || !size_product({sv->elements, sizeof(double)}, &bytes)) {
        return refuse(why, problem::limit,
                      "'" + v.name + "' selects " + std::to_string(n[axis_x]) + " x " +
                          std::to_string(n[axis_y]) + " x " + std::to_string(n[axis_z]) + " x " +
                          std::to_string(n[axis_t]) +
                          " points, more than this machine can address; select fewer with --x, "
                          "--y, --z and --t");
    }
    const size_t nd = v.dims.size();
    std::vector<ptrdiff_t> bstride(nd, 1);
    for (size_t d = nd; d-- > 1;) bstride[d - 1] = bstride[d] * static_cast<ptrdiff_t>(r.count[d]);
    for (int a = 0; a < 3; ++a)
        sv->layout.stride[a] = v.position[a] >= 0 ? bstride[static_cast<size_t>(v.position[a])] : 0;
    return true;
}

// The variable's grid: shared with an earlier variable on the same
// dimensions, region and mapping, else a new one with its grid mapping and
// the 2-D latitudes and longitudes on its two dimensions.
bool nc_source::find_grid(const var_info &v, const size_t lo[4], const size_t n[4],
                          horizontal_grid &g, dataset *out, size_t *index, refusal *why) {
    const int ncid = f.ncid;
    grid_key k;
    k.xdim = v.dims[static_cast<size_t>(v.position[axis_x])].dimid;
    k.ydim = v.dims[static_cast<size_t>(v.position[axis_y])].dimid;
    k.x0 = lo[axis_x];
    k.nx = n[axis_x];
    k.y0 = lo[axis_y];
    k.ny = n[axis_y];
    k.mapping = first_word(text_att(ncid, v.varid, "grid_mapping"));
    size_t found = keys.size();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].xdim == k.xdim && keys[i].ydim == k.ydim && keys[i].mapping == k.mapping)
            found = i;
    *index = found;
    if (found < keys.size()) return true;
    int mv;
    if (!k.mapping.empty()) {
        if (nc_inq_varid(ncid, k.mapping.c_str(), &mv) != NC_NOERR) {
            return refuse(why, problem::damaged,
                          "'" + v.name + "' names the grid mapping '" + k.mapping +
                              "', which the file does not have");
        }
        read_mapping(ncid, mv, &g.mapping);
    }
    int nvars = 0;
    nc_inq_nvars(ncid, &nvars);
    for (int id = 0; id < nvars; ++id) {
        int ndims = 0, dims[NC_MAX_VAR_DIMS];
        nc_inq_varndims(ncid, id, &ndims);
        if (ndims != 2) continue;
        nc_inq_vardimid(ncid, id, dims);
        if (!((dims[0] == k.ydim && dims[1] == k.xdim) || (dims[0] == k.xdim && dims[1] == k.ydim)))
            continue;
        const int which = lat_or_lon(ncid, id);
        if (which < 0) continue;
        std::vector<double> &dst = which == 0 ? g.lat : g.lon;
        if (!dst.empty()) continue;
        if (!read_2d(id, v, k, &dst, why)) return false;
        (which == 0 ? g.lat_name : g.lon_name) = var_name(ncid, id);
    }
    keys.push_back(k);
    out->grids.push_back(g);
    return true;
}

// A whole step in one piece of the file (every dimension after the first
// complete, one index of the first, or all of a variable without records)
// is read with one pread, once checked against netCDF-C.
void nc_source::plan_direct_read(const var_info &v, const source_variable &sv, const size_t n[4],
                                 var_read *r) {
    if (!classic || static_cast<size_t>(v.varid) >= layout.vars.size()) return;
    const classic_var &cv = layout.vars[static_cast<size_t>(v.varid)];
    const size_t nd = v.dims.size();
    bool whole = nd >= 1;
    for (size_t d = 1; d < nd && whole; ++d)
        whole = r->start[d] == 0 && r->count[d] == v.dims[d].length;
    if (!whole || !(r->count[0] == 1 || (!cv.record && r->count[0] == v.dims[0].length))) return;
    r->size = value_size(sv.type);
    r->values = sv.elements;
    r->bytes = sv.elements * r->size;
    r->first = cv.begin;
    r->step = cv.record ? layout.record_size
                        : static_cast<int64_t>(r->bytes / (r->count[0] ? r->count[0] : 1));
    if (!cv.record && r->count[0] == v.dims[0].length) r->step = 0;
    r->route = direct_verdict == 0  ? var_read::unchecked
               : direct_verdict > 0 ? var_read::checked
                                    : var_read::no_pread;
    r->last = r->tpos == 0 ? r->t0 + (n[axis_t] - 1) * r->tstride : r->start[0];
}

bool nc_source::describe(const source_request &req, dataset *out, refusal *why) {
    const int ncid = f.ncid;
    *out = dataset();
    out->source = f.path;
    reads.clear();
    keys.clear();
    std::vector<std::string> names;
    if (!choose_names(req, out, &names, why)) return false;
    for (const std::string &name : names) {
        // The variable, its dimensions and axes, refused as curvilinear
        // when it has 2-D latitudes and longitudes instead of axes.
        var_info v;
        if (!describe_variable(f, name, &v, why)) {
            int id;
            std::string lat, lon;
            if (v.lacks_axis && nc_inq_varid(ncid, name.c_str(), &id) == NC_NOERR &&
                curvilinear(ncid, id, &lat, &lon))
                refuse(why, problem::cannot_represent, curvilinear_refusal(name, lat, lon));
            return false;
        }
        source_variable sv;
        sv.name = name;
        sv.long_name = text_att(ncid, v.varid, "long_name");
        sv.units = text_att(ncid, v.varid, "units");
        nc_type type;
        nc_inq_vartype(ncid, v.varid, &type);
        if (!value_type_of(type, &sv.type)) {
            return refuse(why, problem::cannot_represent,
                          "'" + name + "' is not a grid: its values are not numbers");
        }
        sv.rules = rules_of(ncid, v.varid);

        var_read r;
        r.varid = v.varid;
        r.start.assign(v.dims.size(), 0);
        r.count.assign(v.dims.size(), 1);
        horizontal_grid g;
        size_t lo[4] = {0, 0, 0, 0}, n[4] = {1, 1, 1, 1};
        if (!read_axes(v, req, &sv, &g, &r, lo, n, why) || !lay_out_step(v, r, n, &sv, why) ||
            !find_grid(v, lo, n, g, out, &sv.grid, why))
            return false;
        plan_direct_read(v, sv, n, &r);
        r.name = name;
        if (h5 && r.route == var_read::no_pread) plan_chunks(sv, n[axis_t], &r);
        out->variables.push_back(sv);
        reads.push_back(r);
    }
    return true;
}

}  // namespace

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, refusal *why) {
    return open_netcdf_source(path, "/", why);
}

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, std::string *why) {
    return open_netcdf_source(path, "/", why);
}

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, const std::string &group,
                                                  std::string *why) {
    refusal r;
    std::unique_ptr<source_reader> s = open_netcdf_source(path, group, &r);
    if (!s) *why = std::move(r.text);
    return s;
}

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, const std::string &group,
                                                  refusal *why) {
    std::unique_ptr<nc_source> s(new (std::nothrow) nc_source);
    if (!s) {
        refuse(why, problem::system, "out of memory", ENOMEM);
        return nullptr;
    }
    if (!open_file(path, &s->f, why) || !enter_group(&s->f, group, why)) return nullptr;
    int format = 0;
    nc_inq_format(s->f.ncid, &format);
    if (format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET ||
        format == NC_FORMAT_CDF5) {
        s->fd = open(path.c_str(), O_RDONLY);
        s->classic = s->fd >= 0 && read_classic_layout(s->fd, &s->layout);
        // A file cut short (an interrupted download) is refused: netCDF-C
        // would hand fill values for what is missing.
        struct stat st;
        classic_shortfall gap;
        if (s->classic && fstat(s->fd, &st) == 0 &&
            !classic_values_fit(s->layout, static_cast<uint64_t>(st.st_size), &gap)) {
            const std::string name = var_name(s->f.ncid, static_cast<int>(gap.var));
            const std::string size = std::to_string(st.st_size);
            why->code = problem::damaged;
            why->error = 0;
            if (gap.record >= 0)
                why->text = "the file ends early, at byte " + size + ": step " +
                            std::to_string(gap.record + 1) + " of " +
                            std::to_string(s->layout.records) + " of '" + name +
                            "' lies past it (the header describes " + std::to_string(gap.needed) +
                            " bytes; an interrupted download?)";
            else
                why->text = "the file ends early, at byte " + size + ": the values of '" + name +
                            "' lie past it (the header describes " + std::to_string(gap.needed) +
                            " bytes; an interrupted download?)";
            return nullptr;
        }
    }
    if (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC) {
        s->h5.reset(new (std::nothrow) hdf5_chunk_index);
        if (s->h5 && !s->h5->open(path)) s->h5.reset();
    }
    return s;
}

std::unique_ptr<source_reader> open_netcdf_memory(void *data, size_t size, std::string *why) {
    refusal r;
    std::unique_ptr<source_reader> s = open_netcdf_memory(data, size, &r);
    if (!s) *why = std::move(r.text);
    return s;
}

std::unique_ptr<source_reader> open_netcdf_memory(void *data, size_t size, refusal *why) {
    std::unique_ptr<nc_source> s(new (std::nothrow) nc_source);
    if (!s) {
        refuse(why, problem::system, "out of memory", ENOMEM);
        return nullptr;
    }
    if (!open_memory("(memory)", data, size, &s->f, why)) return nullptr;
    return s;
}

}  // namespace ncb
