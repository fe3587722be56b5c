// mrvview - a quick-look PNG of one level of one grid of an mrv file, or a
// page for a web browser that shows every variable, step and level.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mrvview_page.h"
#include "toolkit.h"

namespace {

const char *const tool = "mrvview";

const char usage_text[] =
    "Usage: mrvview FILE -v VAR [-t STEP] [-l LEVEL] -o OUT.png\n"
    "       mrvview --html DIR [-v VAR] [-t STEP] [--coast FILE.shp] FILE\n"
    "Draw one level of one grid of an mrv FILE as a PNG picture: north at the\n"
    "top, the viridis colour map over the level's range of values, missing\n"
    "points grey, a colour bar with the range and the variable's units, and a\n"
    "title with the variable, date and time.\n"
    "\n"
    "  -v VAR       the variable: its name, or its number from 1\n"
    "  -t STEP      the time step, from 1 (default 1)\n"
    "  -l LEVEL     the level, from 1, the lowest (default 1)\n"
    "  -o OUT.png   the picture to write\n"
    "  --html DIR   write a page into DIR instead (DIR/index.html, opened from\n"
    "               disk): every variable and step, or those of -v and -t, with\n"
    "               coastlines, a step and a level slider and the value under\n"
    "               the pointer\n"
    "  --coast FILE.shp  the page's coastlines (default: GSHHS from Debian's\n"
    "               python-cartopy-data, when it was found at build time)\n"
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
constexpr int map_top = 50;
constexpr int bar_gap = 30, bar_width = 20, bar_min_height = 200;

// Viridis, sampled at nine equally spaced points and interpolated between.
const unsigned char viridis[9][3] = {{68, 1, 84},    {71, 45, 123},  {59, 82, 139},
                                     {44, 114, 142}, {33, 144, 140}, {39, 173, 129},
                                     {93, 200, 99},  {170, 220, 50}, {253, 231, 37}};
const uint32_t missing_grey = 0x808080;

uint32_t colour_at(double t) {
    if (!(t >= 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    double x = t * 8.0;
    int i = int(x);
    if (i > 7) i = 7;
    double f = x - i;
    uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k) {
        double c = viridis[i][k] + (viridis[i + 1][k] - viridis[i][k]) * f;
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

std::string label_of(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", x);
    return buf;
}

void set_font(cairo_t *cr, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(const std::string &s, double size) {
    cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t *cr = cairo_create(scratch);
    set_font(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return ext.x_advance;
}

void show_text(cairo_t *cr, double x, double y, const std::string &s) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

struct picture {
    std::string title, units, top_label, bottom_label;
    int nr, nc;
    const mrvtool::grid_record *r;
    int lev;
    bool any_valid;
    double lo, hi;
};

bool draw(const picture &p, const char *out, std::string *why) {
    int cell = 600 / (p.nr > p.nc ? p.nr : p.nc);
    if (cell < 1) cell = 1;
    if (cell > 40) cell = 40;
    int map_w = p.nc * cell, map_h = p.nr * cell;
    int bar_h = map_h > bar_min_height ? map_h : bar_min_height;
    int bar_x = margin + map_w + bar_gap;
    double label_w = std::fmax(text_width(p.top_label, 12), text_width(p.bottom_label, 12));
    label_w = std::fmax(label_w, text_width(p.units, 12) - bar_width - 8);
    int width = bar_x + bar_width + 8 + int(std::ceil(label_w)) + margin;
    int title_w = margin + int(std::ceil(text_width(p.title, 16))) + margin;
    if (width < title_w) width = title_w;
    int height = map_top + (map_h > bar_h ? map_h : bar_h) + 40;

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // The map and the bar pixel by pixel, so every point has its exact colour.
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    auto put = [&](int x, int y, uint32_t rgb) {
        reinterpret_cast<uint32_t *>(data + size_t(y) * size_t(stride))[x] = rgb;
    };
    for (int row = 0; row < p.nr; ++row) {
        for (int col = 0; col < p.nc; ++col) {
            float x = p.r->value(row, col, p.lev);
            uint32_t rgb = missing_grey;
            if (!mrvtool::is_missing(x))  // a level of one value takes the middle colour
                rgb = colour_at(p.hi > p.lo ? (double(x) - p.lo) / (p.hi - p.lo) : 0.5);
            for (int y = 0; y < cell; ++y)
                for (int xx = 0; xx < cell; ++xx)
                    put(margin + col * cell + xx, map_top + row * cell + y, rgb);
        }
    }
    for (int y = 0; y < bar_h; ++y) {
        uint32_t rgb = colour_at(bar_h > 1 ? 1.0 - double(y) / (bar_h - 1) : 1.0);
        for (int x = 0; x < bar_width; ++x) put(bar_x + x, map_top + y, rgb);
    }
    cairo_surface_mark_dirty(surface);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, margin - 0.5, map_top - 0.5, map_w + 1, map_h + 1);
    cairo_rectangle(cr, bar_x - 0.5, map_top - 0.5, bar_width + 1, bar_h + 1);
    cairo_stroke(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

    set_font(cr, 16);
    show_text(cr, margin, 30, p.title);
    set_font(cr, 12);
    show_text(cr, bar_x + bar_width + 8, map_top + 10, p.top_label);
    show_text(cr, bar_x + bar_width + 8, map_top + bar_h, p.bottom_label);
    show_text(cr, bar_x, map_top + bar_h + 20, p.units);
    cairo_destroy(cr);

    cairo_status_t st = cairo_surface_write_to_png(surface, out);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(st);
        return false;
    }
    return true;
}

int view(mrvstruct *v, const char *path, const char *var_arg, int step, int level,
         const char *out) {
    int var = mrvtool::find_variable(v, var_arg);
    if (var < 0) {
        mrvtool::error(tool, path, "no such variable '%s'", var_arg);
        return mrvtool::exit_fail;
    }
    if (step > v->NumTimes) {
        mrvtool::error(tool, path, "step %d out of range (the file has %d)", step, v->NumTimes);
        return mrvtool::exit_fail;
    }
    std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
    if (level > v->Nl[var]) {
        mrvtool::error(tool, path, "level %d out of range (variable %s has %d)", level,
                       name.c_str(), v->Nl[var]);
        return mrvtool::exit_fail;
    }
    int t = step - 1, lev = level - 1;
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
    p.any_valid = false;
    p.lo = 0.0;
    p.hi = 0.0;
    for (int row = 0; row < r.nr; ++row) {
        for (int col = 0; col < r.nc; ++col) {
            float x = r.value(row, col, lev);
            if (mrvtool::is_missing(x)) continue;
            if (!p.any_valid || x < p.lo) p.lo = x;
            if (!p.any_valid || x > p.hi) p.hi = x;
            p.any_valid = true;
        }
    }
    p.title = printable(name) + "  " + mrvtool::date_text(v->DateStamp[t]) + " " +
              mrvtool::time_text(v->TimeStamp[t]) + "  (step " + std::to_string(step) + ", level " +
              std::to_string(level);
    float height;
    const char *unit;
    if (mrvtool::level_value(v, v->LowLev[var] + lev, &height, &unit)) {
        // A title is read by eye: six significant digits, not every bit.
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(height));
        p.title += std::string(": ") + text + (unit[0] ? " " : "") + unit;
    }
    p.title += ")";
    p.units = printable(mrvtool::field_text(v->Units[var], sizeof v->Units[var]));
    p.top_label = p.any_valid ? label_of(p.hi) : "no valid";
    p.bottom_label = p.any_valid ? label_of(p.lo) : "values";
    if (!draw(p, out, &why)) {
        mrvtool::error(tool, out, "cannot write the picture (%s)", why.c_str());
        return mrvtool::exit_fail;
    }
    return mrvtool::exit_ok;
}

// The page of --html, for one variable or all, one step (from 1) or all (0).
int html(mrvstruct *v, const char *path, const char *var_arg, int step, mrvpage::options *page) {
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

}  // namespace

int main(int argc, char **argv) {
    const char *var_arg = nullptr, *out = nullptr;
    int step = 1, level = 1;
    bool step_given = false, level_given = false;
    mrvpage::options page;
    if (MRV_COASTLINE_DEFAULT[0]) page.coast = MRV_COASTLINE_DEFAULT;
    enum { opt_html = 256, opt_coast, opt_max_size };
    static const option longopts[] = {{"html", required_argument, nullptr, opt_html},
                                      {"coast", required_argument, nullptr, opt_coast},
                                      {"max-size", required_argument, nullptr, opt_max_size},
                                      {nullptr, 0, nullptr, 0}};
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage_text, "v:t:l:o:", longopts}, argc, argv,
        [&](int key, const char *value) {
            switch (key) {
                case 'v': var_arg = value; break;
                case 't':
                    step_given = true;
                    return mrvtool::read_number_from_1(tool, "step", value, &step);
                case 'l':
                    level_given = true;
                    return mrvtool::read_number_from_1(tool, "level", value, &level);
                case 'o': out = value; break;
                case opt_html: page.dir = value; break;
                case opt_coast:
                    page.coast = value;
                    page.coast_given = true;
                    break;
                case opt_max_size:
                    if (!mrvtool::parse_real(value, &page.max_megabytes) ||
                        !(page.max_megabytes > 0))
                        return mrvtool::usage_error(tool, "bad size '%s' (megabytes above 0)",
                                                    value);
                    break;
            }
            return mrvtool::keep_going;
        },
        &first);
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool, "no file given");
    if (argc - first > 1) return mrvtool::usage_error(tool, "one file at a time");
    if (page.dir) {
        // The page shows every level; the picture's options have no place here.
        if (out) return mrvtool::usage_error(tool, "a page (--html) and a picture (-o) at once");
        if (level_given) return mrvtool::usage_error(tool, "a page (--html) shows every level");
        const char *path = argv[first];
        mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
        if (!v) return mrvtool::exit_fail;
        int status = mrvtool::exit_fail;
        if (mrvtool::check_layout(tool, path, v))
            status = html(v, path, var_arg, step_given ? step : 0, &page);
        mrvtool::close_dataset(v);
        return status;
    }
    if (!var_arg) return mrvtool::usage_error(tool, "no variable given (-v VAR)");
    if (!out) return mrvtool::usage_error(tool, "no picture given (-o OUT.png)");
    const char *path = argv[first];

    mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
    if (!v) return mrvtool::exit_fail;
    int status = mrvtool::exit_fail;
    if (mrvtool::check_layout(tool, path, v)) status = view(v, path, var_arg, step, level, out);
    mrvtool::close_dataset(v);
    // Let go of the font caches, so a leak checker sees only real leaks.
    cairo_debug_reset_static_data();
    FcFini();
    return status;
}
