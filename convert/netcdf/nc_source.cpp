// nc_source.cpp - the NetCDF source reader (nc_source.h): variables, axes,
// calendars, levels, grid mappings and 2-D latitudes and longitudes from
// the file's CF attributes; each step one hyperslab in the stored type.
#include "nc_source.h"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include <cctype>
#include <cstring>

#include "nc_classic.h"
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
    switch (size) {
        case 2:
            for (size_t i = 0; i < n; ++i) {
                uint16_t x;
                std::memcpy(&x, p + 2 * i, 2);
                x = __builtin_bswap16(x);
                std::memcpy(p + 2 * i, &x, 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                uint32_t x;
                std::memcpy(&x, p + 4 * i, 4);
                x = __builtin_bswap32(x);
                std::memcpy(p + 4 * i, &x, 4);
            }
            break;
        case 8:
            for (size_t i = 0; i < n; ++i) {
                uint64_t x;
                std::memcpy(&x, p + 8 * i, 8);
                x = __builtin_bswap64(x);
                std::memcpy(p + 8 * i, &x, 8);
            }
            break;
        default: break;
    }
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
        // (t the index on the first dimension); checked once against
        // netCDF-C's reading of the first step, used only when they agree.
        enum { no_pread, unchecked, checked } route = no_pread;
        int64_t first = 0, step = 0;
        size_t bytes = 0, size = 0, values = 0;
        size_t last = 0;  // the selection's last index of the first dimension
    };
    std::vector<var_read> reads;
    // Per grid: the dimensions and mapping variable it was made from.
    struct grid_key {
        int xdim, ydim;
        std::string mapping;
        size_t x0, nx, y0, ny;
    };
    std::vector<grid_key> keys;

    ~nc_source() override {
        close_file(&f);
        if (fd >= 0) close(fd);
    }

    bool describe(const source_request &req, dataset *out, std::string *why) override;
    bool read_step(size_t v, size_t s, void *into, std::string *why) override {
        var_read &r = reads[v];
        std::vector<size_t> start = r.start;
        if (r.tpos >= 0) start[static_cast<size_t>(r.tpos)] = r.t0 + s * r.tstride;
        if (r.route == var_read::checked) return read_direct(r, start[0], into, why);
        const int st = nc_get_vara(f.ncid, r.varid, start.data(), r.count.data(), into);
        if (st != NC_NOERR) {
            *why = "cannot read '" + var_name(f.ncid, r.varid) + "': " + nc_why(st);
            return false;
        }
        if (r.route == var_read::unchecked) {
            // The header's places are taken only when they give netCDF-C's
            // values, at this step and at the selection's last.
            std::unique_ptr<unsigned char[]> mine(new (std::nothrow) unsigned char[r.bytes]);
            std::unique_ptr<unsigned char[]> theirs(new (std::nothrow) unsigned char[r.bytes]);
            std::string ignored;
            bool same = mine && theirs && read_direct(r, start[0], mine.get(), &ignored) &&
                        std::memcmp(mine.get(), into, r.bytes) == 0;
            if (same && r.tpos == 0 && r.last != start[0]) {
                std::vector<size_t> last = start;
                last[0] = r.last;
                same = nc_get_vara(f.ncid, r.varid, last.data(), r.count.data(), theirs.get()) ==
                           NC_NOERR &&
                       read_direct(r, r.last, mine.get(), &ignored) &&
                       std::memcmp(mine.get(), theirs.get(), r.bytes) == 0;
            }
            r.route = same ? var_read::checked : var_read::no_pread;
        }
        return true;
    }

    // One step with one pread at its place in the file.
    bool read_direct(const var_read &r, size_t index, void *into, std::string *why) {
        const int64_t at = r.first + static_cast<int64_t>(index) * r.step;
        unsigned char *p = static_cast<unsigned char *>(into);
        size_t done = 0;
        while (done < r.bytes) {
            const ssize_t got = pread(fd, p + done, r.bytes - done,
                                      static_cast<off_t>(at) + static_cast<off_t>(done));
            if (got <= 0) {
                *why = "cannot read '" + var_name(f.ncid, r.varid) +
                       "': " + (got < 0 ? std::strerror(errno) : "the file ends early");
                return false;
            }
            done += static_cast<size_t>(got);
        }
        to_native(p, r.values, r.size);
        return true;
    }

private:
    bool axis_of(const var_info &v, int a, const source_request &req, coordinate_axis *ax,
                 size_t *lo, size_t *n, std::string *why);
    bool read_2d(int varid, const var_info &v, const grid_key &k, std::vector<double> *out,
                 std::string *why);
};

// One axis of a variable over the request's range: its coordinate
// variable's values and attributes, and where the range starts.
bool nc_source::axis_of(const var_info &v, int a, const source_request &req, coordinate_axis *ax,
                        size_t *lo, size_t *n, std::string *why) {
    const int p = v.position[a];
    const dim_info &di = v.dims[static_cast<size_t>(p)];
    if (di.length == 0) {
        *why = "'" + v.name + "' has no points on '" + di.name + "'";
        return false;
    }
    size_t first = 0, last = di.length - 1;
    const index_range &r = req.range[a];
    if (r.set) {
        if (r.lo < 1 || r.hi > di.length || r.lo > r.hi) {
            *why = "the range " + std::to_string(r.lo) + ":" + std::to_string(r.hi) +
                   " lies outside the " + std::to_string(di.length) + " points of '" + di.name +
                   "'";
            return false;
        }
        first = r.lo - 1;
        last = r.hi - 1;
    }
    const size_t step = a == axis_t && req.stride_t > 1 ? req.stride_t : 1;
    *lo = first;
    *n = (last - first) / step + 1;
    std::vector<double> all;
    if (!read_coordinates(f.ncid, di.coord_varid, di.length, &all, why)) return false;
    const int cv = di.coord_varid;
    nc_type ctype = NC_DOUBLE;
    nc_inq_vartype(f.ncid, cv, &ctype);
    ax->present = true;
    ax->name = var_name(f.ncid, cv);
    ax->units = text_att(f.ncid, cv, "units");
    ax->standard_name = text_att(f.ncid, cv, "standard_name");
    ax->long_name = text_att(f.ncid, cv, "long_name");
    // Blanks around the word are no part of it ("down " is down).
    ax->positive = lower(text_att(f.ncid, cv, "positive"));
    while (!ax->positive.empty() && std::isspace(static_cast<unsigned char>(ax->positive.back())))
        ax->positive.pop_back();
    ax->positive.erase(0, ax->positive.find_first_not_of(" \t\n\r\f\v"));
    ax->single_precision = ctype == NC_FLOAT;
    ax->values.clear();
    for (size_t i = 0; i < *n; ++i) ax->values.push_back(all[first + i * step]);
    return true;
}

// A 2-D latitude or longitude variable on the grid's dimensions, over the
// grid's region, at index i + nx * j.
bool nc_source::read_2d(int varid, const var_info &v, const grid_key &k, std::vector<double> *out,
                        std::string *why) {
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
        *why = "cannot read '" + var_name(f.ncid, varid) + "' of '" + v.name + "': " + nc_why(st);
        return false;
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

bool nc_source::describe(const source_request &req, dataset *out, std::string *why) {
    const int ncid = f.ncid;
    *out = dataset();
    out->source = f.path;
    reads.clear();
    keys.clear();
    std::vector<std::string> names = req.names;
    if (names.empty()) {
        if (!grid_variables(f, &names, why, &out->skipped)) return false;
        // A file of curvilinear grids only (no longitude or latitude axes)
        // is refused by the name of its first such variable.
        int nvars = 0;
        nc_inq_nvars(ncid, &nvars);
        for (int id = 0; names.empty() && id < nvars; ++id) {
            std::string lat, lon;
            if (lat_or_lon(ncid, id) < 0 && curvilinear(ncid, id, &lat, &lon)) {
                *why = curvilinear_refusal(var_name(ncid, id), lat, lon);
                return false;
            }
        }
        if (names.empty()) out->none_found = no_grids_text(f);
    }
    for (const std::string &name : names) {
        var_info v;
        if (!describe_variable(f, name, &v, why)) {
            int id;
            std::string lat, lon;
            if (why->find("it has no ") != std::string::npos &&
                nc_inq_varid(ncid, name.c_str(), &id) == NC_NOERR &&
                curvilinear(ncid, id, &lat, &lon))
                *why = curvilinear_refusal(name, lat, lon);
            return false;
        }
        source_variable sv;
        sv.name = name;
        sv.long_name = text_att(ncid, v.varid, "long_name");
        sv.units = text_att(ncid, v.varid, "units");
        nc_type type;
        nc_inq_vartype(ncid, v.varid, &type);
        if (!value_type_of(type, &sv.type)) {
            *why = "'" + name + "' is not a grid: its values are not numbers";
            return false;
        }
        sv.rules = rules_of(ncid, v.varid);

        var_read r;
        r.varid = v.varid;
        const size_t nd = v.dims.size();
        r.start.assign(nd, 0);
        r.count.assign(nd, 1);
        horizontal_grid g;
        size_t lo[4] = {0, 0, 0, 0}, n[4] = {1, 1, 1, 1};
        for (int a = 0; a < 4; ++a) {
            if (v.position[a] < 0) continue;
            coordinate_axis *ax = a == axis_x ? &g.x : a == axis_y ? &g.y : &sv.z;
            coordinate_axis t;
            if (a == axis_t) ax = &t;
            if (!axis_of(v, a, req, ax, &lo[a], &n[a], why)) return false;
            const size_t p = static_cast<size_t>(v.position[a]);
            r.start[p] = lo[a];
            r.count[p] = a == axis_t ? 1 : n[a];
            if (a == axis_t) {
                r.tpos = static_cast<int>(p);
                r.t0 = lo[a];
                r.tstride = req.stride_t > 1 ? req.stride_t : 1;
                time_axis &ta = sv.t;
                ta.present = true;
                ta.name = t.name;
                ta.units = t.units;
                ta.values = t.values;
                const int cv = v.dims[p].coord_varid;
                const std::string cal_name = text_att(ncid, cv, "calendar");
                if (!parse_calendar(cal_name, &ta.cal)) {
                    *why = "unknown calendar '" + cal_name + "' of time axis '" + ta.name + "'";
                    return false;
                }
                time_units tu;
                std::string reason;
                if (!parse_time_units(t.units, ta.cal, &tu, &reason)) {
                    *why = "time axis '" + ta.name + "': " + reason;
                    return false;
                }
                for (size_t i = 0; i < t.values.size(); ++i) {
                    civil c;
                    if (!time_of_value(tu, t.values[i], &c, &reason)) {
                        *why = "time axis '" + ta.name + "': " + reason;
                        return false;
                    }
                    std::string text;
                    if (!date_text(c, &text)) {
                        *why = "time axis '" + ta.name + "': step " +
                               std::to_string(lo[a] + i * r.tstride + 1) +
                               " lies outside the years 1 to 9999";
                        return false;
                    }
                    ta.times.push_back(c);
                }
            }
        }
        bool fits = true;
        // A step's values, and their bytes in the widest type, must fit a
        // size_t: dimensions may multiply past any address space.
        sv.elements = 1;
        size_t bytes = 0;
        for (size_t c : r.count) fits = fits && size_product({sv.elements, c}, &sv.elements);
        if (!fits || !size_product({sv.elements, sizeof(double)}, &bytes)) {
            *why = "'" + name + "' selects " + std::to_string(n[axis_x]) + " x " +
                   std::to_string(n[axis_y]) + " x " + std::to_string(n[axis_z]) + " x " +
                   std::to_string(n[axis_t]) +
                   " points, more than this machine can address; select fewer with --x, --y, "
                   "--z and --t";
            return false;
        }
        // One step's buffer: the file's order of the dimensions, time fixed.
        std::vector<ptrdiff_t> bstride(nd, 1);
        for (size_t d = nd; d-- > 1;)
            bstride[d - 1] = bstride[d] * static_cast<ptrdiff_t>(r.count[d]);
        for (int a = 0; a < 3; ++a)
            sv.layout.stride[a] =
                v.position[a] >= 0 ? bstride[static_cast<size_t>(v.position[a])] : 0;

        // The grid: shared with an earlier variable on the same dimensions,
        // region and mapping.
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
        if (found == keys.size()) {
            int mv;
            if (!k.mapping.empty()) {
                if (nc_inq_varid(ncid, k.mapping.c_str(), &mv) != NC_NOERR) {
                    *why = "'" + name + "' names the grid mapping '" + k.mapping +
                           "', which the file does not have";
                    return false;
                }
                read_mapping(ncid, mv, &g.mapping);
            }
            // 2-D latitudes and longitudes on the grid's two dimensions.
            int nvars = 0;
            nc_inq_nvars(ncid, &nvars);
            for (int id = 0; id < nvars; ++id) {
                int ndims = 0, dims[NC_MAX_VAR_DIMS];
                nc_inq_varndims(ncid, id, &ndims);
                if (ndims != 2) continue;
                nc_inq_vardimid(ncid, id, dims);
                if (!((dims[0] == k.ydim && dims[1] == k.xdim) ||
                      (dims[0] == k.xdim && dims[1] == k.ydim)))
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
        }
        sv.grid = found;
        // A whole step in one piece of the file: every dimension after the
        // first complete, one index of the first (or all of a variable
        // without records).
        if (classic && static_cast<size_t>(v.varid) < layout.vars.size()) {
            const classic_var &cv = layout.vars[static_cast<size_t>(v.varid)];
            bool whole = nd >= 1;
            for (size_t d = 1; d < nd && whole; ++d)
                whole = r.start[d] == 0 && r.count[d] == v.dims[d].length;
            if (whole && (r.count[0] == 1 || (!cv.record && r.count[0] == v.dims[0].length))) {
                r.size = value_size(sv.type);
                r.values = sv.elements;
                r.bytes = sv.elements * r.size;
                r.first = cv.begin;
                r.step = cv.record ? layout.record_size
                                   : static_cast<int64_t>(r.bytes / (r.count[0] ? r.count[0] : 1));
                if (!cv.record && r.count[0] == v.dims[0].length) r.step = 0;
                r.route = var_read::unchecked;
                r.last = r.tpos == 0 ? r.t0 + (n[axis_t] - 1) * r.tstride : r.start[0];
            }
        }
        out->variables.push_back(sv);
        reads.push_back(r);
    }
    return true;
}

}  // namespace

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, std::string *why) {
    return open_netcdf_source(path, "/", why);
}

std::unique_ptr<source_reader> open_netcdf_source(const std::string &path, const std::string &group,
                                                  std::string *why) {
    std::unique_ptr<nc_source> s(new (std::nothrow) nc_source);
    if (!s) {
        *why = "out of memory";
        return nullptr;
    }
    if (!open_file(path, &s->f, why) || !enter_group(&s->f, group, why)) return nullptr;
    int format = 0;
    nc_inq_format(s->f.ncid, &format);
    if (format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET ||
        format == NC_FORMAT_CDF5) {
        s->fd = open(path.c_str(), O_RDONLY);
        s->classic = s->fd >= 0 && read_classic_layout(s->fd, &s->layout);
    }
    return s;
}

std::unique_ptr<source_reader> open_netcdf_memory(void *data, size_t size, std::string *why) {
    std::unique_ptr<nc_source> s(new (std::nothrow) nc_source);
    if (!s) {
        *why = "out of memory";
        return nullptr;
    }
    if (!open_memory("(memory)", data, size, &s->f, why)) return nullptr;
    return s;
}

}  // namespace ncb
