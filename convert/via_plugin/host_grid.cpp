// host_grid.cpp - the source reader's variables in the host's terms and
// order (host_grid.h).
#include "host_grid.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "level_plan.h"
#include "nc_source.h"

namespace ncb {

namespace {

// X or Y of the description as the host receives it.
void present_axis(const coordinate_axis &c, axis_data *ax) {
    ax->present = true;
    ax->coords = c.values;
    ax->name = c.name;
    ax->units = c.units;
    ax->standard_name = c.standard_name;
    // Rows come out north to south and columns west to east only when the
    // host's X and Y increase.
    if (ax->coords.size() > 1 && ax->coords.back() < ax->coords.front()) {
        ax->reversed = true;
        std::reverse(ax->coords.begin(), ax->coords.end());
    }
    // Evenness at float32 precision whatever the storage type, as the core
    // judges it: the file keeps boundaries and increments in float32.
    ax->regular = is_regular(ax->coords, true);
}

// The vertical axis as the converter core presents it for the level merge
// (level_plan.h): units, order and direction are the core's.
void present_levels_axis(const coordinate_axis &c, const presented_z &p, axis_data *ax) {
    ax->present = true;
    ax->coords = p.values;
    ax->name = c.name;
    ax->units = p.units;
    ax->standard_name = c.standard_name;
    ax->backward = p.backward;
    ax->dimensionless = p.dimensionless;
    ax->reversed = p.reversed;
    ax->regular = is_regular(ax->coords, c.single_precision);
}

}  // namespace

void present_variable(const dataset &d, size_t v, const presented_z &z, grid *g) {
    const source_variable &sv = d.variables[v];
    const horizontal_grid &hg = d.grids[sv.grid];
    *g = grid();
    g->name = sv.name;
    g->title = sv.long_name;
    g->units = sv.units;
    present_axis(hg.x, &g->axes[axis_x]);
    present_axis(hg.y, &g->axes[axis_y]);
    if (sv.z.present) present_levels_axis(sv.z, z, &g->axes[axis_z]);
    if (sv.t.present) {
        axis_data &t = g->axes[axis_t];
        t.present = true;
        t.name = sv.t.name;
        t.units = sv.t.units;
        t.coords = sv.t.values;
        t.cal = sv.t.cal;
        t.times = sv.t.times;
        for (const civil &c : sv.t.times) {
            std::string text;
            date_text(c, &text);  // the reader refused steps without one
            t.dates.push_back(text);
        }
        t.regular = is_regular(t.coords);
    }
    for (int a = 0; a < 4; ++a)
        if (g->axes[a].present)
            g->count[a] = a == axis_t ? sv.t.times.size() : g->axes[a].coords.size();
}

bool prepare_host_values(const dataset &d, size_t v, const grid &g, size_t z_planes, host_values *h,
                         std::string *why) {
    const source_variable &sv = d.variables[v];
    const size_t nx = g.count[axis_x], ny = g.count[axis_y], nz = g.count[axis_z];
    *h = host_values();
    h->v = v;
    h->missing = g.missing;
    h->planes = z_planes < nz ? nz : z_planes;
    size_t bytes = 0;
    if (nx > INT_MAX || ny > INT_MAX || !size_product({nx, ny, h->planes}, &h->step_values) ||
        !size_product({sv.elements, value_size(sv.type)}, &bytes)) {
        *why = "'" + g.name + "' selects more points than this machine can address";
        return false;
    }
    h->filled = nx * ny * nz;
    // The host's X are the decoder's rows and its Y the columns, so that
    // the points come out X fastest; a reversed axis is walked backwards.
    grid_placement &p = h->place;
    p.nr = static_cast<int>(nx);
    p.nc = static_cast<int>(ny);
    const ptrdiff_t sx = sv.layout.stride[0], sy = sv.layout.stride[1], sz = sv.layout.stride[2];
    const bool rx = g.axes[axis_x].reversed, ry = g.axes[axis_y].reversed,
               rz = g.axes[axis_z].reversed;
    p.row_stride = rx ? -sx : sx;
    p.col_stride = ry ? -sy : sy;
    p.origin = sv.layout.offset + (rx ? static_cast<ptrdiff_t>(nx - 1) * sx : 0) +
               (ry ? static_cast<ptrdiff_t>(ny - 1) * sy : 0);
    for (size_t k = 0; k < nz; ++k)
        p.level_offset.push_back(static_cast<ptrdiff_t>(rz ? nz - 1 - k : k) * sz);
    h->table = decode_table(sv.type, sv.rules);
    try {
        h->raw.resize(bytes ? bytes : 1);
    } catch (const std::bad_alloc &) {
        *why = "out of memory reading '" + g.name + "'";
        return false;
    }
    return true;
}

bool read_host_step(source_reader &reader, const dataset &d, host_values &h, size_t s, float *out,
                    std::string *why) {
    const source_variable &sv = d.variables[h.v];
    if (!reader.read_step(h.v, s, h.raw.data(), why)) return false;
    h.huge += decode_grid(sv.type, h.raw.data(), sv.rules, h.place, out, h.table);
    for (size_t i = h.filled; i < h.step_values; ++i) out[i] = h.missing;
    return true;
}

bool read_grid(const nc_file &f, const var_info &v, const selection &sel, grid *g,
               std::string *why) {
    std::unique_ptr<source_reader> reader = open_netcdf_source(f.path, f.group, why);
    if (!reader) return false;
    source_request req;
    req.names = {v.name};
    for (int a = 0; a < 4; ++a) req.range[a] = sel.r[a];
    req.stride_t = sel.stride_t;
    dataset d;
    if (!reader->describe(req, &d, why)) return false;
    present_variable(d, 0, present_z(d.variables[0].z), g);
    size_t total = 0;
    if (!size_product({g->count[0], g->count[1], g->count[2], g->count[3]}, &total)) {
        *why = "'" + v.name + "' selects more points than this machine can address";
        return false;
    }
    g->data.assign(total, g->missing);
    host_values h;
    if (!prepare_host_values(d, 0, *g, g->count[axis_z], &h, why)) return false;
    for (size_t s = 0; s < g->count[axis_t]; ++s)
        if (!read_host_step(*reader, d, h, s, g->data.data() + s * h.step_values, why))
            return false;
    return true;
}

}  // namespace ncb
