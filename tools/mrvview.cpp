// mrvview - a quick-look PNG of one level of one grid of an mrv file, or a
// page for a web browser that shows every variable, step and level.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "coastline.h"

#include "colour_maps.h"
#include "mrvview_page.h"
#include "toolkit.h"

namespace {

// Handed to the toolkit calls here as the program's name for option and error handling.
const char *const tool = "mrvview";

const char usage_text[] =
    "Usage: mrvview FILE -v VAR [-t STEP] [-l LEVEL] [--cmap NAME] [--range LO:HI]\n"
    "               [--coast FILE.shp] -o OUT.png\n"
    "       mrvview --html DIR [-v VAR] [-t STEP] [--coast FILE.shp] FILE\n"
    "Draw one level of one grid of an mrv FILE as a PNG picture: north at the\n"
    "top, a colour map over the level's range of values, missing points grey,\n"
    "coastlines, latitudes and longitudes along the edges where rows and\n"
    "columns follow them, a colour bar with ticks and the variable's units, and\n"
    "a title with the variable, date, time and level.\n"
    "\n"
    "  -v VAR       the variable: its name, or its number from 1\n"
    "  -t STEPS     the time step, from 1 (default 1); a list (1,3,5), a range\n"
    "               (2:4) or last; several steps make one picture each, OUT\n"
    "               with the step's number before its extension (OUT_3.png)\n"
    "  --date LO[:HI]  the steps dated from LO to HI (YYYY-MM-DD or\n"
    "               YYYY-MM-DDTHH:MM:SS), as -t\n"
    "  -l LEVEL     the level, from 1, the lowest (default: the level nearest\n"
    "               the surface: nearest 0 km, the highest pressure, or the\n"
    "               first generic level)\n"
    "  --cmap NAME  viridis, or diverging (blue to red, centred on zero; the\n"
    "               default when the variable's values lie on both sides of\n"
    "               zero); NAME_r reverses it\n"
    "  --range LO:HI  the values the colour map spans (default: the level's)\n"
    "  -o OUT.png   the picture to write\n"
    "  --html DIR   write a page into DIR instead (DIR/index.html, opened from\n"
    "               disk): every variable and step, or those of -v and -t, with\n"
    "               coastlines, a step and a level slider and the value under\n"
    "               the pointer\n"
    "  --coast FILE.shp  the coastlines of the picture or page (default: GSHHS\n"
    "               from Debian's python-cartopy-data, when it was found at\n"
    "               build time); --coast none draws none\n"
    "  --max-size MB  the most grid data a page takes (default 256)\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Each grid point is a square of 600 / max(rows, columns) pixels (at least\n"
    "1, at most 40); the map's top-left corner is at pixel (20, 50).\n"
    "\n"
    "Exit status: 0 on success, 1 when the file, the selection or the picture\n"
    "fails, 2 for bad usage.\n";

// Layout of the picture, in pixels.
constexpr int margin = 20;
// Leaves room above the map for the title, whose baseline draw() puts at y = 30. The usage text
// quotes the map's corner as (20, 50), so a change here or to margin has to be made there too.
constexpr int map_top = 50;
// The minimum height keeps the labels at the two ends of the bar apart when the map is only a few
// pixels high.
constexpr int bar_gap = 30, bar_width = 20, bar_min_height = 200;

using mrvcolour::diverging;
using mrvcolour::viridis;
const uint32_t missing_grey = 0x808080;
const uint32_t coast_black = 0x000000;  // no colour of either map

struct colour_map {
    const unsigned char (*table)[3] = viridis;
    bool reversed = false;
    bool centred = false;  // the range is made symmetric about zero
};

// The names --cmap takes; false for another.
bool colour_map_named(const std::string &name, colour_map *m) {
    std::string base = name;
    m->reversed = base.size() > 2 && base.compare(base.size() - 2, 2, "_r") == 0;
    if (m->reversed) base.resize(base.size() - 2);
    if (base == "viridis") {
        m->table = viridis;
        m->centred = false;
    } else if (base == "diverging") {
        m->table = diverging;
        m->centred = true;
    } else {
        return false;
    }
    return true;
}

uint32_t colour_at(const colour_map &m, double t) {
    if (!(t >= 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    if (m.reversed) t = 1.0 - t;
    double x = t * 8.0;
    int i = int(x);
    if (i > 7) i = 7;
    double f = x - i;
    uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k) {
        double c = m.table[i][k] + (m.table[i + 1][k] - m.table[i][k]) * f;
        rgb = (rgb << 8) | uint32_t(std::lround(c));
    }
    return rgb;
}

// Cairo's toy text wants UTF-8; texts from a file may hold any byte.
std::string printable(const std::string &s) {
    std::string out;
    for (char c : s) {
        const auto ch = static_cast<unsigned char>(c);
        out.push_back(ch >= 0x20 && ch < 0x7f ? c : '?');
    }
    return out;
}

// A number read by eye: four significant digits, and a value that is zero
// but for rounding within the span (a packed minimum of 3.9e-07 over a span
// of 100) as 0.
std::string label_of(double x, double span) {
    if (span > 0 && std::fabs(x) < span * 1e-6) x = 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", x);
    return buf;
}

// Round numbers (1, 2 or 5 times a power of ten) from lo to hi, about
// `wanted` of them.
// Degrees take the steps of a graticule instead (15, 30, 45, 60, 90).
std::vector<double> nice_ticks(double lo, double hi, int wanted, bool degrees = false) {
    std::vector<double> out;
    if (!(hi > lo) || wanted < 1) return out;
    const double raw = (hi - lo) / wanted;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * p >= raw) {
            step = f * p;
            break;
        }
    if (degrees && raw > 10.0)
        for (double d : {15.0, 30.0, 45.0, 60.0, 90.0, 180.0})
            if (d >= raw) {
                step = d;
                break;
            }
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// Shared by text_width() and draw(), so that text is measured in the same face it is drawn in.
void set_font(cairo_t *cr, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Measures on a throwaway 1 by 1 surface, because draw() needs the widths before it can choose the
// size of the real one.
double text_width(const std::string &s, double size) {
    cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t *cr = cairo_create(scratch);
    set_font(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    // The advance counts leading and trailing blanks, which the extents' width leaves out.
    return ext.x_advance;
}

// y is the text's baseline, not its top edge.
void show_text(cairo_t *cr, double x, double y, const std::string &s) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

struct picture {
    std::string title, units;
    int nr, nc;
    const mrvtool::grid_record *r;
    int lev;
    bool any_valid;
    double lo, hi;
    colour_map cmap;
    std::vector<mrvcoast::polyline> coast;  // rows and columns from 0
    // Latitude and longitude ticks (fractional row or column from 0, label),
    // where rows follow latitudes and columns longitudes.
    std::vector<std::pair<double, std::string>> lat_ticks, lon_ticks;
};

std::string degrees_text(double d, char pos, char neg) {
    char buf[32];
    if (std::fabs(d) < 1e-9 || std::fabs(std::fabs(d) - 180.0) < 1e-9)
        return std::fabs(d) < 1e-9 ? "0\u00b0" : "180\u00b0";
    std::snprintf(buf, sizeof buf, "%g\u00b0%c", std::fabs(d), d > 0 ? pos : neg);
    return buf;
}

// Ticks at round degrees along n points whose coordinates c(i) change
// evenly: the fractional index of each.
std::vector<std::pair<double, std::string>> degree_ticks(int n, const std::vector<double> &c,
                                                         char pos, char neg) {
    std::vector<std::pair<double, std::string>> out;
    if (n < 2 || c.size() != size_t(n)) return out;
    const double first = c.front(), last = c.back();
    const double step = (last - first) / (n - 1);
    if (!(std::fabs(step) > 0)) return out;
    const double lo = std::fmin(first, last), hi = std::fmax(first, last);
    for (double t : nice_ticks(lo, hi, 5, true)) {
        double at = (t - first) / step;
        if (at < -0.5 || at > n - 0.5) continue;
        double shown = t;
        if (pos == 'E') shown = std::remainder(t, 360.0);  // within [-180, 180]
        out.push_back({at, degrees_text(shown, pos, neg)});
    }
    return out;
}

// Where the parts of a picture lie, in pixels.
struct layout {
    int cell, map_w, map_h, bar_h, bar_x, width, height;
    double span;                                            // hi - lo
    std::vector<std::pair<double, std::string>> bar_ticks;  // value, label
    // The height of value v on the colour bar, from its top.
    double bar_y(const picture &p, double v) const {
        return bar_h * (p.hi - v) / (span > 0 ? span : 1);
    }
};

layout lay_out(const picture &p) {
    layout l;
    l.cell = 600 / (p.nr > p.nc ? p.nr : p.nc);
    if (l.cell < 1) l.cell = 1;
    if (l.cell > 40) l.cell = 40;
    l.map_w = p.nc * l.cell;
    l.map_h = p.nr * l.cell;
    l.bar_h = l.map_h > bar_min_height ? l.map_h : bar_min_height;
    // Latitude labels stand between the map and the colour bar.
    double lat_w = 0;
    for (const auto &t : p.lat_ticks) lat_w = std::fmax(lat_w, text_width(t.second, 10) + 6);
    l.bar_x = margin + l.map_w + bar_gap + int(std::ceil(lat_w));
    l.span = p.hi - p.lo;
    if (p.any_valid) {
        l.bar_ticks.push_back({p.hi, label_of(p.hi, l.span)});
        for (double t : nice_ticks(p.lo, p.hi, 5)) {
            // Ticks too near an end give way to the end's label.
            const double y = l.bar_y(p, t);
            if (y > 18 && y < l.bar_h - 18) l.bar_ticks.push_back({t, label_of(t, l.span)});
        }
        l.bar_ticks.push_back({p.lo, label_of(p.lo, l.span)});
    }
    double label_w = std::fmax(text_width("no valid", 12), text_width("values", 12));
    for (const auto &t : l.bar_ticks) label_w = std::fmax(label_w, text_width(t.second, 12));
    label_w = std::fmax(label_w, text_width(p.units, 12) - bar_width - 8);
    l.width = l.bar_x + bar_width + 8 + int(std::ceil(label_w)) + margin;
    const int title_w = margin + int(std::ceil(text_width(p.title, 16))) + margin;
    if (l.width < title_w) l.width = title_w;
    l.height =
        map_top + (l.map_h > l.bar_h ? l.map_h : l.bar_h) + 40 + (p.lon_ticks.empty() ? 0 : 16);
    return l;
}

// The map and the bar pixel by pixel, so every point has its exact colour.
void paint_pixels(const picture &p, const layout &l, cairo_surface_t *surface) {
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto put = [&](int x, int y, uint32_t rgb) {
        reinterpret_cast<uint32_t *>(data + size_t(y) * size_t(stride))[x] = rgb;
    };
    const int cell = l.cell;
    for (int row = 0; row < p.nr; ++row) {
        for (int col = 0; col < p.nc; ++col) {
            float x = p.r->value(row, col, p.lev);
            uint32_t rgb = missing_grey;
            if (!mrvtool::is_missing(x))  // a level of one value takes the middle colour
                rgb = colour_at(p.cmap, p.hi > p.lo ? (double(x) - p.lo) / (p.hi - p.lo) : 0.5);
            for (int y = 0; y < cell; ++y)
                for (int xx = 0; xx < cell; ++xx)
                    put(margin + col * cell + xx, map_top + row * cell + y, rgb);
        }
    }
    for (int y = 0; y < l.bar_h; ++y) {
        uint32_t rgb = colour_at(p.cmap, l.bar_h > 1 ? 1.0 - double(y) / (l.bar_h - 1) : 1.0);
        for (int x = 0; x < bar_width; ++x) put(l.bar_x + x, map_top + y, rgb);
    }
    cairo_surface_mark_dirty(surface);
}

// Coastlines, frames and tick marks in black, one pixel wide without
// blending.  The coast is clipped to the map: grid point (row, col) is the
// centre of its square, and a line through pixel (x, y) is drawn through
// that pixel's centre.
void draw_lines(const picture &p, const layout &l, cairo_t *cr) {
    const int cell = l.cell;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_save(cr);
    cairo_rectangle(cr, margin, map_top, l.map_w, l.map_h);
    cairo_clip(cr);
    for (const mrvcoast::polyline &line : p.coast) {
        for (size_t k = 0; k + 1 < line.size(); k += 2) {
            const double x = margin + (line[k + 1] + 0.5) * cell + 0.5;
            const double y = map_top + (line[k] + 0.5) * cell + 0.5;
            if (k == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    cairo_rectangle(cr, margin - 0.5, map_top - 0.5, l.map_w + 1, l.map_h + 1);
    cairo_rectangle(cr, l.bar_x - 0.5, map_top - 0.5, bar_width + 1, l.bar_h + 1);
    // Tick marks outside the map and the bar.
    for (const auto &t : p.lat_ticks) {
        const double y = std::floor(map_top + (t.first + 0.5) * cell) + 0.5;
        cairo_move_to(cr, margin + l.map_w, y);
        cairo_line_to(cr, margin + l.map_w + 4, y);
    }
    for (const auto &t : p.lon_ticks) {
        const double x = std::floor(margin + (t.first + 0.5) * cell) + 0.5;
        cairo_move_to(cr, x, map_top + l.map_h);
        cairo_line_to(cr, x, map_top + l.map_h + 4);
    }
    for (const auto &t : l.bar_ticks) {
        const double y = std::floor(map_top + l.bar_y(p, t.first)) + 0.5;
        cairo_move_to(cr, l.bar_x + bar_width, y);
        cairo_line_to(cr, l.bar_x + bar_width + 4, y);
    }
    cairo_stroke(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// The title, the degrees along the edges, the colour bar's labels and the
// units.
void draw_texts(const picture &p, const layout &l, cairo_t *cr) {
    const int cell = l.cell;
    set_font(cr, 16);
    show_text(cr, margin, 30, p.title);
    set_font(cr, 10);
    for (const auto &t : p.lat_ticks)
        show_text(cr, margin + l.map_w + 6, map_top + (t.first + 0.5) * cell + 4, t.second);
    for (const auto &t : p.lon_ticks)
        show_text(cr, margin + (t.first + 0.5) * cell - text_width(t.second, 10) / 2,
                  map_top + l.map_h + 15, t.second);
    set_font(cr, 12);
    const int label_x = l.bar_x + bar_width + 8;
    if (!p.any_valid) {
        show_text(cr, label_x, map_top + 10, "no valid");
        show_text(cr, label_x, map_top + l.bar_h, "values");
    }
    for (const auto &t : l.bar_ticks) {
        double y = map_top + l.bar_y(p, t.first) + 4;
        y = std::fmin(std::fmax(y, map_top + 10), map_top + l.bar_h);
        show_text(cr, label_x, y, t.second);
    }
    const int below =
        map_top + (l.map_h > l.bar_h ? l.map_h : l.bar_h) + (p.lon_ticks.empty() ? 0 : 16);
    show_text(cr, l.bar_x, below + 20, p.units);
}

bool draw(const picture &p, const char *out, std::string *why) {
    const layout l = lay_out(p);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    paint_pixels(p, l, surface);
    draw_lines(p, l, cr);
    draw_texts(p, l, cr);
    cairo_destroy(cr);
    cairo_status_t st = cairo_surface_write_to_png(surface, out);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(st);
        return false;
    }
    return true;
}

// What the picture's options ask for beyond the grid.
struct picture_options {
    int step = 1;
    int level = 0;  // from 1; 0 for the level nearest the surface
    bool cmap_given = false;
    colour_map cmap;
    bool range_given = false;
    double range_lo = 0, range_hi = 0;
    const char *coast = nullptr;  // shapefile, or null for none
    bool coast_given = false;
};

// The level nearest the surface (0-based): nearest 0 km for heights and
// depths, the highest pressure for pressures, the first generic level.
int surface_level(const mrvstruct *v, int var) {
    int best = 0;
    float best_value = 0;
    for (int k = 0; k < v->Nl[var]; ++k) {
        float value;
        const char *unit;
        if (!mrvtool::level_value(v, v->LowLev[var] + k, &value, &unit) || !unit[0]) return 0;
        const bool pressure = std::string(unit) == "mb";
        const bool better =
            k == 0 || (pressure ? value > best_value : std::fabs(value) < std::fabs(best_value));
        if (better) best = k, best_value = value;
    }
    return best;
}

// A level as users read it: metres for heights and depths within 10 km
// ("5 m", a depth "5 m deep"), hPa for pressures, generic levels bare.
std::string level_text(float value, const char *unit) {
    char text[48];
    const std::string u = unit;
    if (u == "km" && std::fabs(value) < 10.0f) {
        const double m = double(value) * 1000.0;
        // A depth (a height below the surface) is named so, not as minus metres.
        std::snprintf(text, sizeof text, m < 0 ? "%.4g m deep" : "%.4g m", std::fabs(m));
    } else if (u == "mb") {
        std::snprintf(text, sizeof text, "%.4g hPa", double(value));
    } else {
        std::snprintf(text, sizeof text, "%g%s%s", double(value), unit[0] ? " " : "", unit);
    }
    return text;
}

// The picture's range of values and colour map: the level's own range (or
// --range), the diverging map by default for a variable whose values lie on
// both sides of zero, a centred map's range made symmetric (-m..m).
void choose_colours(const mrvstruct *v, int var, const picture_options &o, picture *p) {
    const mrvtool::grid_record &r = *p->r;
    p->any_valid = false;
    p->lo = 0.0;
    p->hi = 0.0;
    for (int row = 0; row < r.nr; ++row) {
        for (int col = 0; col < r.nc; ++col) {
            float x = r.value(row, col, p->lev);
            if (mrvtool::is_missing(x)) continue;
            if (!p->any_valid || x < p->lo) p->lo = x;
            if (!p->any_valid || x > p->hi) p->hi = x;
            p->any_valid = true;
        }
    }
    if (o.cmap_given)
        p->cmap = o.cmap;
    else if (v->MinVal[var] < 0 && v->MaxVal[var] > 0)
        colour_map_named("diverging", &p->cmap);
    if (o.range_given) {
        p->lo = o.range_lo;
        p->hi = o.range_hi;
        p->any_valid = true;
    } else if (p->cmap.centred && p->any_valid) {
        const double m = std::fmax(std::fabs(p->lo), std::fabs(p->hi));
        p->lo = -m;
        p->hi = m;
    }
}

// Latitude and longitude ticks, where rows follow latitudes and columns
// longitudes.
void place_degrees(const mrvstruct *v, picture *p) {
    if (!mrvtool::rows_are_latitudes(v)) return;
    std::vector<double> lats, lons;
    float lat, lon;
    for (int row = 0; row < p->nr && mrvtool::point_coordinates(v, row, 0, &lat, &lon); ++row)
        lats.push_back(lat);
    // Longitudes unwrapped across the date line, so they change evenly.
    for (int col = 0; col < p->nc && mrvtool::point_coordinates(v, 0, col, &lat, &lon); ++col) {
        double x = lon;
        while (!lons.empty() && x < lons.back() - 180.0) x += 360.0;
        while (!lons.empty() && x > lons.back() + 180.0) x -= 360.0;
        lons.push_back(x);
    }
    p->lat_ticks = degree_ticks(p->nr, lats, 'N', 'S');
    p->lon_ticks = degree_ticks(p->nc, lons, 'E', 'W');
}

// The coastlines on the grid; false (said) when a shapefile the user named
// cannot be read (the default one may be absent).
bool place_coast(const mrvstruct *v, const picture_options &o, picture *p) {
    std::vector<mrvcoast::ring> rings;
    std::string why;
    if (!mrvcoast::read_shapefile(o.coast, &rings, &why)) {
        if (o.coast_given) mrvtool::error(tool, o.coast, "%s", why.c_str());
        return !o.coast_given;
    }
    p->coast = mrvcoast::project_rings(rings, v->Projection, v->ProjArgs, p->nr, p->nc);
    return true;
}

int view(mrvstruct *v, const char *path, const char *var_arg, const picture_options &o,
         const char *out) {
    int var = mrvtool::find_variable(v, var_arg);
    if (var < 0) {
        mrvtool::error(tool, path, "no such variable '%s'", var_arg);
        return mrvtool::exit_fail;
    }
    const int step = o.step;
    if (step > v->NumTimes) {
        mrvtool::error(tool, path, "step %d out of range (the file has %d)", step, v->NumTimes);
        return mrvtool::exit_fail;
    }
    std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
    if (o.level > v->Nl[var]) {
        mrvtool::error(tool, path, "level %d out of range (variable %s has %d)", o.level,
                       name.c_str(), v->Nl[var]);
        return mrvtool::exit_fail;
    }
    const int lev = o.level > 0 ? o.level - 1 : surface_level(v, var);
    const int t = step - 1;
    mrvtool::grid_record r;
    std::string why;
    if (!mrvtool::read_record(v, t, var, &r, &why)) {
        mrvtool::error(tool, path, "step %d variable %s: %s", step, name.c_str(), why.c_str());
        return mrvtool::exit_fail;
    }

    picture p;
    p.nr = r.nr;
    p.nc = r.nc;
    p.r = &r;
    p.lev = lev;
    choose_colours(v, var, o, &p);
    p.title = printable(name) + "  " + mrvtool::date_text(v->DateStamp[t]) + " " +
              mrvtool::time_text(v->TimeStamp[t]) + "  (step " + std::to_string(step) + ", level " +
              std::to_string(lev + 1);
    float height;
    const char *unit;
    if (mrvtool::level_value(v, v->LowLev[var] + lev, &height, &unit))
        p.title += ": " + level_text(height, unit);
    p.title += ")";
    p.units = printable(mrvtool::field_text(v->Units[var], sizeof v->Units[var]));
    place_degrees(v, &p);
    if (o.coast && !place_coast(v, o, &p)) return mrvtool::exit_fail;
    if (!draw(p, out, &why)) {
        mrvtool::error(tool, out, "cannot write the picture (%s)", why.c_str());
        return mrvtool::exit_fail;
    }
    return mrvtool::exit_ok;
}

// The page of --html, for one variable or all, one step (from 1) or all (0).
int html(mrvstruct *v, const char *path, const char *var_arg, int step, mrvpage::options *page) {
    // Without -v, page->var keeps its initial value; write_page() takes a negative one as every
    // variable.
    if (var_arg) {
        page->var = mrvtool::find_variable(v, var_arg);
        if (page->var < 0) {
            mrvtool::error(tool, path, "no such variable '%s'", var_arg);
            return mrvtool::exit_fail;
        }
    }
    if (step > 0) {
        if (step > v->NumTimes) {
            mrvtool::error(tool, path, "step %d out of range (the file has %d)", step, v->NumTimes);
            return mrvtool::exit_fail;
        }
        page->step = step - 1;
    }
    return mrvpage::write_page(tool, v, path, *page);
}

// What the command line asks for.
struct request {
    const char *var_arg = nullptr, *out = nullptr;
    int level = 1;
    bool level_given = false;
    std::vector<std::string> step_args, date_args;  // -t and --date, as given
    mrvpage::options page;
    picture_options pic;
};

enum { opt_html = 256, opt_coast, opt_max_size, opt_cmap, opt_range, opt_date };

// One option into *q: mrvtool::keep_going or the status of its usage error.
int take_option(request *q, int key, const char *value) {
    switch (key) {
        case 'v': q->var_arg = value; break;
        case 't': q->step_args.push_back(value); break;
        case opt_date: q->date_args.push_back(value); break;
        case 'l':
            q->level_given = true;
            return mrvtool::read_number_from_1(tool, "level", value, &q->level);
        case 'o': q->out = value; break;
        case opt_html: q->page.dir = value; break;
        case opt_coast:
            q->page.coast = std::string(value) == "none" ? nullptr : value;
            q->page.coast_given = q->page.coast != nullptr;
            break;
        case opt_cmap:
            if (!colour_map_named(value, &q->pic.cmap))
                return mrvtool::usage_error(
                    tool, "unknown colour map '%s' (viridis, diverging, or either with _r)", value);
            q->pic.cmap_given = true;
            break;
        case opt_range: {
            const std::string r = value;
            const size_t colon = r.find(':', 1);  // LO may begin with a minus
            if (colon == std::string::npos ||
                !mrvtool::parse_real(r.substr(0, colon).c_str(), &q->pic.range_lo) ||
                !mrvtool::parse_real(r.substr(colon + 1).c_str(), &q->pic.range_hi) ||
                !(q->pic.range_hi > q->pic.range_lo))
                return mrvtool::usage_error(tool, "bad range '%s' (LO:HI, LO below HI)", value);
            q->pic.range_given = true;
            break;
        }
        case opt_max_size:
            if (!mrvtool::parse_real(value, &q->page.max_megabytes) || !(q->page.max_megabytes > 0))
                return mrvtool::usage_error(tool, "bad size '%s' (megabytes above 0)", value);
            break;
    }
    return mrvtool::keep_going;
}

// The steps of -t and --date in v (0-based, in the order given); false
// with the failure said.
bool chosen_steps(const request &q, const mrvstruct *v, const char *path, std::vector<int> *steps) {
    std::string why;
    const bool ok =
        mrvtool::choose_numbers(q.step_args, v->NumTimes, "step", "the file has", steps, &why) &&
        std::all_of(q.date_args.begin(), q.date_args.end(),
                    [&](const std::string &d) { return mrvtool::choose_dates(v, d, steps, &why); });
    if (!ok) mrvtool::error(tool, path, "%s", why.c_str());
    return ok;
}

// OUT with a step's number before its extension: out.png, 3 -> out_3.png.
std::string numbered_name(const std::string &out, int step) {
    const size_t dot = out.rfind('.');
    const size_t slash = out.rfind('/');
    const size_t at =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : out.size();
    std::string numbered = out.substr(0, at);
    numbered += '_';
    numbered += std::to_string(step);
    numbered += out.substr(at);
    return numbered;
}

// The page of --html: one step or all of them.
int run_page(request &q, const char *path) {
    // The page shows every level; the picture's options have no place here.
    if (q.out) return mrvtool::usage_error(tool, "a page (--html) and a picture (-o) at once");
    if (q.level_given) return mrvtool::usage_error(tool, "a page (--html) shows every level");
    mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
    if (!v) return mrvtool::exit_fail;
    int status = mrvtool::exit_fail;
    std::vector<int> steps;
    if (mrvtool::check_layout(tool, path, v) && chosen_steps(q, v, path, &steps)) {
        if (steps.size() > 1)
            mrvtool::error(tool, path, "a page shows one step or all of them, not %zu",
                           steps.size());
        else
            status = html(v, path, q.var_arg, steps.empty() ? 0 : steps[0] + 1, &q.page);
    }
    mrvtool::close_dataset(v);
    return status;
}

// The pictures of -o: one a step chosen (step 1 without -t or --date).
int run_pictures(request &q, const char *path) {
    if (!q.var_arg) return mrvtool::usage_error(tool, "no variable given (-v VAR)");
    if (!q.out) return mrvtool::usage_error(tool, "no picture given (-o OUT.png)");
    if (mrvtool::same_file(path, q.out)) {
        mrvtool::error(tool, q.out,
                       "is the input file; nothing was written (give another output name)");
        return mrvtool::exit_fail;
    }
    mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
    if (!v) return mrvtool::exit_fail;
    int status = mrvtool::exit_fail;
    picture_options &pic = q.pic;
    pic.level = q.level_given ? q.level : 0;
    pic.coast = q.page.coast;
    pic.coast_given = q.page.coast_given;
    std::vector<int> steps;
    if (mrvtool::check_layout(tool, path, v) && chosen_steps(q, v, path, &steps)) {
        // Several steps make one picture each, numbered (out_3.png).
        if (steps.empty()) steps.push_back(0);
        status = mrvtool::exit_ok;
        for (size_t k = 0; k < steps.size() && status == mrvtool::exit_ok; ++k) {
            pic.step = steps[k] + 1;
            const std::string name = steps.size() > 1 ? numbered_name(q.out, pic.step) : q.out;
            status = view(v, path, q.var_arg, pic, name.c_str());
        }
    }
    mrvtool::close_dataset(v);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    request q;
    if (MRV_COASTLINE_DEFAULT[0]) q.page.coast = MRV_COASTLINE_DEFAULT;
    static const option longopts[] = {{"html", required_argument, nullptr, opt_html},
                                      {"coast", required_argument, nullptr, opt_coast},
                                      {"max-size", required_argument, nullptr, opt_max_size},
                                      {"cmap", required_argument, nullptr, opt_cmap},
                                      {"range", required_argument, nullptr, opt_range},
                                      {"date", required_argument, nullptr, opt_date},
                                      {nullptr, 0, nullptr, 0}};
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage_text, "v:t:l:o:", longopts}, argc, argv,
        [&](int key, const char *value) { return take_option(&q, key, value); }, &first);
    if (stop != mrvtool::keep_going) return stop;
    // Steps and dates are read as lists before any file is opened, so bad
    // usage is told as such; their ranges are checked against the file.
    std::string why;
    if (!mrvtool::choose_numbers(q.step_args, 1000000000, "step", "", nullptr, &why) ||
        !std::all_of(q.date_args.begin(), q.date_args.end(), [&](const std::string &d) {
            return mrvtool::choose_dates(nullptr, d, nullptr, &why);
        }))
        return mrvtool::usage_error(tool, "%s", why.c_str());
    if (first >= argc) return mrvtool::usage_error(tool, "no file given");
    if (argc - first > 1) return mrvtool::usage_error(tool, "one file at a time");
    if (q.page.dir) return run_page(q, argv[first]);
    const int status = run_pictures(q, argv[first]);
    // Let go of the font caches, so a leak checker sees only real leaks.
    cairo_debug_reset_static_data();
    FcFini();
    return status;
}
