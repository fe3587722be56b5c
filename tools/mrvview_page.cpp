// mrvview_page.cpp - mrvview --html: the page's files (embedded in mrvview
// when it is built, from tools/page/) and its data, written as JavaScript
// files because a page opened from disk may load scripts but not fetch
// files.  The grids go in as the file stores them, packed and big-endian,
// so the data are about as large as the mrv file; positions come from the
// library's grid-point routine, so the page has no projection code.
#include "mrvview_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "coastline.h"
#include "colour_maps.h"
#include "page_files.h"
#include "toolkit.h"

namespace mrvpage {

namespace {

// A grid file larger than this is written one file per level, so that the
// page loads one level's points, not the whole step's, to show a level.
constexpr size_t level_file_bytes = size_t(16) << 20;

// Pairs of base64 digits for every 12 bits, so each 3 bytes take two lookups.
struct base64_pairs {
    char pair[4096][2];
    base64_pairs() {
        static const char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = digits[i >> 6];
            pair[i][1] = digits[i & 63];
        }
    }
};

size_t base64_length(size_t n) { return (n + 2) / 3 * 4; }

// Appends the base64 text of p[0..n) to out.
void append_base64(std::string *out, const unsigned char *p, size_t n) {
    static const base64_pairs table;
    const size_t at = out->size();
    out->resize(at + base64_length(n));
    char *o = out->data() + at;
    size_t i = 0;
    for (; i + 2 < n; i += 3, o += 4) {
        const uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        std::memcpy(o, table.pair[w >> 12], 2);
        std::memcpy(o + 2, table.pair[w & 4095], 2);
    }
    if (i < n) {
        const uint32_t w = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
        std::memcpy(o, table.pair[w >> 12], 2);
        o[2] = i + 1 < n ? table.pair[w & 4095][0] : '=';
        o[3] = '=';
    }
}

// n elements of size bytes (1, 2 or 4) in host order, as big-endian bytes.
void big_endian(const unsigned char *in, size_t n, int size, unsigned char *out) {
    if (size == 1) {
        std::memcpy(out, in, n);
    } else if (size == 2) {
        for (size_t i = 0; i < n; ++i) {
            uint16_t c;
            std::memcpy(&c, in + 2 * i, 2);
            c = __builtin_bswap16(c);
            std::memcpy(out + 2 * i, &c, 2);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            uint32_t u;
            std::memcpy(&u, in + 4 * i, 4);
            u = __builtin_bswap32(u);
            std::memcpy(out + 4 * i, &u, 4);
        }
    }
}

std::string little_endian_doubles(const std::vector<double> &x) {
    std::vector<unsigned char> b(8 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        uint64_t u;
        std::memcpy(&u, &x[i], sizeof u);
        for (int k = 0; k < 8; ++k) b[8 * i + size_t(k)] = static_cast<unsigned char>(u >> (8 * k));
    }
    std::string out;
    append_base64(&out, b.data(), b.size());
    return out;
}

// Seventeen significant digits are enough for a double to read back as exactly the same value.
std::string number(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Makes only the last part of the path, so its parent must exist. A folder that is already there
// counts as success, which lets a page be written over an earlier one.
bool make_dir(const std::string &path, std::string *why) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st;
    // EEXIST is also reported for an ordinary file, hence the second look; stat follows links, so
    // a link to a folder will do.
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *why = "cannot make the folder " + path + " (" +
           (errno == EEXIST ? std::string("a file is in the way") : std::strerror(errno)) + ")";
    return false;
}

bool write_file(const std::string &path, const std::string &text, std::string *why) {
    errno = 0;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) *why = "cannot write " + path + " (" + std::strerror(errno ? errno : EIO) + ")";
    return ok;
}

std::string grid_file_name(int var, int step, int level) {
    char buf[64];
    if (level < 0)
        std::snprintf(buf, sizeof buf, "v%02d_t%03d.js", var + 1, step + 1);
    else
        std::snprintf(buf, sizeof buf, "v%02d_t%03d_l%03d.js", var + 1, step + 1, level + 1);
    return buf;
}

// What the page shows: the variables var0..var1-1 at steps t0..t1-1.
struct selection {
    int var0, var1, t0, t1;
};

// Latitude and longitude of every grid point, rows fastest; empty when the
// grid has none.  The generic linear projection is read in degrees, as the
// other tools read it, when its rows stay within the poles and its columns
// within one turn of the globe.
bool grid_points(const mrvstruct *v, std::vector<double> *lat, std::vector<double> *lon) {
    const size_t n = size_t(v->Nr) * size_t(v->Nc);
    // The library routine fills these through bare pointers, so they need their full size first.
    // Callers must go by the return value, since both keep n entries when it is false.
    lat->assign(n, 0.0);
    lon->assign(n, 0.0);
    if (!mrvGridLatLonArray(v->Projection, v->ProjArgs, v->Nr, v->Nc, lat->data(), lon->data()))
        return false;
    if (v->Projection == 0) {
        // The negated test turns down a NaN latitude as well.
        for (double x : *lat)
            if (!(x >= -90.0 && x <= 90.0)) return false;
        // ProjArgs[3] is the step between columns: 361 columns 1 degree apart span 360 and pass,
        // 362 do not.
        if (std::fabs(double(v->ProjArgs[3])) * (v->Nc - 1) > 360.0) return false;
    }
    return true;
}

// The places as two axes when the latitude depends on the row alone and the
// longitude on the column alone (so a regular grid of 400 x 800 points takes
// 1,200 numbers, not 640,000), else every point's.
std::string coords_text(const mrvstruct *v, const std::vector<double> &lat,
                        const std::vector<double> &lon) {
    const size_t nr = size_t(v->Nr), nc = size_t(v->Nc);
    bool axes = true;
    for (size_t c = 0; c < nc && axes; ++c)
        for (size_t r = 0; r < nr && axes; ++r)
            axes = lat[r + nr * c] == lat[r] && lon[r + nr * c] == lon[nr * c];
    if (!axes)
        return "{\"axes\":false,\"lat\":\"" + little_endian_doubles(lat) + "\",\"lon\":\"" +
               little_endian_doubles(lon) + "\"}";
    std::vector<double> rows(nr), cols(nc);
    for (size_t r = 0; r < nr; ++r) rows[r] = lat[r];
    for (size_t c = 0; c < nc; ++c) cols[c] = lon[nr * c];
    return "{\"axes\":true,\"lat\":\"" + little_endian_doubles(rows) + "\",\"lon\":\"" +
           little_endian_doubles(cols) + "\"}";
}

// The coastlines as fractional rows and columns, or false when a coastline
// file the user named cannot be read (an unnamed default only warns).
bool coast_text(const char *tool, const mrvstruct *v, const options &o, bool placed,
                std::string *coast) {
    *coast = "(window.MRV = window.MRV || {}).coast = [";
    if (placed && o.coast) {
        std::vector<mrvcoast::ring> rings;
        std::string why;
        if (mrvcoast::read_shapefile(o.coast, &rings, &why)) {
            bool first_line = true;
            for (const auto &line :
                 mrvcoast::project_rings(rings, v->Projection, v->ProjArgs, v->Nr, v->Nc)) {
                *coast += first_line ? "\n[" : ",\n[";
                first_line = false;
                for (size_t k = 0; k < line.size(); ++k) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%s%.3f", k ? "," : "", line[k]);
                    *coast += buf;
                }
                *coast += "]";
            }
        } else if (o.coast_given) {
            mrvtool::error(tool, o.coast, "%s", why.c_str());
            return false;
        } else {
            mrvtool::error(tool, o.coast, "warning: %s; the page has no coastlines", why.c_str());
        }
    }
    *coast += "];\n";
    return true;
}

// Refuses an empty selection or one whose grids exceed the size limit.
bool check_selection(const char *tool, const mrvstruct *v, const char *path, const options &o,
                     const selection &s) {
    if (s.var1 <= s.var0 || s.t1 <= s.t0) {
        mrvtool::error(tool, path, "no grids to show (%d variables, %d steps)", v->NumVars,
                       v->NumTimes);
        return false;
    }
    // The grids go in as stored: the page is about as large as they are.
    double bytes = 0;
    for (int var = s.var0; var < s.var1; ++var) bytes += double(v->GridSize[var]) * (s.t1 - s.t0);
    const double megabytes = bytes / 1.0e6;
    if (megabytes > o.max_megabytes) {
        mrvtool::error(tool, path,
                       "the page would hold %.1f MB of grids, more than %g MB: choose a variable "
                       "(-v VAR) or a step (-t STEP), or raise the limit (--max-size MB)",
                       megabytes, o.max_megabytes);
        return false;
    }
    return true;
}

// The folders, with the meta.js of an earlier page removed before anything
// else is written: until the new one is written last, the page says that it
// is incomplete instead of showing another file's dataset over these grids.
bool prepare_folder(const std::string &dir, std::string *why) {
    if (!make_dir(dir, why) || !make_dir(dir + "/data", why)) return false;
    const std::string meta = dir + "/data/meta.js";
    if (unlink(meta.c_str()) != 0 && errno != ENOENT) {
        *why = "cannot remove " + meta + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool write_page_files(const std::string &dir, std::string *why) {
    for (int i = 0; i < mrvpage::page_file_count; ++i)
        if (!write_file(dir + "/" + page_files[i].name, page_files[i].text, why)) return false;
    return true;
}

// data/coords.js and data/coast.js.
bool write_places(const char *tool, const mrvstruct *v, const options &o, const std::string &data) {
    std::vector<double> lat, lon;
    const bool placed = grid_points(v, &lat, &lon);
    std::string coords = "(window.MRV = window.MRV || {}).coords = ";
    coords += placed ? coords_text(v, lat, lon) + ";\n" : "null;\n";
    std::string coast, why;
    if (!coast_text(tool, v, o, placed, &coast)) return false;
    if (!write_file(data + "/coords.js", coords, &why) ||
        !write_file(data + "/coast.js", coast, &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return false;
    }
    return true;
}

// The text of one grid file: levels l0..l1-1 of a record, and the level
// (from 1) when the file holds one level of a step split by level.
void grid_file_text(int var, int t, const mrvtool::grid_record &r, int l0, int l1, bool one_level,
                    std::vector<unsigned char> *scratch, std::string *js) {
    const size_t per_level = size_t(r.nr) * size_t(r.nc), n = per_level * size_t(l1 - l0);
    const size_t bytes = n * size_t(r.mode);
    js->clear();
    js->reserve(64 + base64_length(bytes) + 2 * base64_length(4 * size_t(l1 - l0)));
    *js += "MRV.grid(" + std::to_string(var + 1) + ", " + std::to_string(t + 1) + ", {";
    if (one_level) *js += "\"level\":" + std::to_string(l0 + 1) + ",";
    if (scratch->size() < bytes) scratch->resize(bytes);
    const size_t nl = size_t(l1 - l0);
    unsigned char *b = scratch->data();
    *js += "\"ga\":\"";
    big_endian(reinterpret_cast<const unsigned char *>(r.ga.get() + l0), nl, 4, b);
    append_base64(js, b, 4 * nl);
    *js += "\",\"gb\":\"";
    big_endian(reinterpret_cast<const unsigned char *>(r.gb.get() + l0), nl, 4, b);
    append_base64(js, b, 4 * nl);
    *js += "\",\"codes\":\"";
    const unsigned char *codes = r.codes.get() + size_t(l0) * per_level * size_t(r.mode);
    if (r.mode == 1) {
        append_base64(js, codes, bytes);
    } else {
        big_endian(codes, n, r.mode, b);
        append_base64(js, b, bytes);
    }
    *js += "\"});\n";
}

// A variable's entry in meta.js: names, units, levels, the range of its
// valid values over the steps shown and the files the page loads.
void variable_entry(const mrvstruct *v, int var, bool any, float lo, float hi,
                    const std::string &files, std::string *vars) {
    const std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
    if (!vars->empty()) *vars += ",";
    *vars += "\n{\"number\":" + std::to_string(var + 1) + ",\"name\":";
    mrvtool::json_string(vars, name);
    *vars += ",\"units\":";
    mrvtool::json_string(vars, mrvtool::field_text(v->Units[var], sizeof v->Units[var]));
    *vars += ",\"nl\":" + std::to_string(v->Nl[var]) + ",\"range\":";
    if (any) {
        *vars += "[";
        mrvtool::json_real(vars, lo);
        *vars += ",";
        mrvtool::json_real(vars, hi);
        *vars += "]";
    } else {
        *vars += "null";
    }
    // The header's range over the whole file: a variable whose values lie
    // on both sides of zero takes a diverging colour map by default.
    const bool header_range = v->MinVal[var] <= v->MaxVal[var];
    *vars += ",\"minVal\":";
    mrvtool::json_real(vars, header_range ? v->MinVal[var] : NAN);
    *vars += ",\"maxVal\":";
    mrvtool::json_real(vars, header_range ? v->MaxVal[var] : NAN);
    *vars += ",\"levels\":[";
    for (int l = 0; l < v->Nl[var]; ++l) {
        float value;
        const char *unit;
        if (l) *vars += ",";
        if (mrvtool::level_value(v, v->LowLev[var] + l, &value, &unit)) {
            *vars += "{\"value\":";
            mrvtool::json_string(vars, mrvtool::real_text(value));
            *vars += ",\"units\":";
            mrvtool::json_string(vars, unit);
            *vars += "}";
        } else {
            *vars += "null";
        }
    }
    *vars += "],\n \"files\":[" + files + "]}";
}

// One variable's grid files, one per step (or per level of a step too large
// for one), and its entry in meta.js.
bool write_variable(const char *tool, mrvstruct *v, const char *path, const std::string &data,
                    const selection &s, int var, std::string *vars) {
    const std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
    const bool by_level = base64_length(size_t(v->GridSize[var])) > level_file_bytes;
    float lo = 0, hi = 0;
    bool any = false;
    std::string why, js, files;
    std::vector<unsigned char> scratch;
    mrvtool::grid_record r;
    for (int t = s.t0; t < s.t1; ++t) {
        if (!mrvtool::read_record(v, t, var, &r, &why)) {
            mrvtool::error(tool, path, "step %d variable %s: %s", t + 1, name.c_str(), why.c_str());
            return false;
        }
        // The finite extremes: minus infinity, which the 4-byte mode keeps,
        // takes the lowest colour without pulling the range's end with it.
        float l, h;
        if (valid_extremes(r.values.get(), r.points(), true, &l, &h)) {
            if (!any || l < lo) lo = l;
            if (!any || h > hi) hi = h;
            any = true;
        }
        files += t > s.t0 ? "," : "";
        const int parts = by_level ? r.nl : 1;
        if (by_level) files += "[";
        for (int p = 0; p < parts; ++p) {
            const std::string file = grid_file_name(var, t, by_level ? p : -1);
            if (by_level)
                grid_file_text(var, t, r, p, p + 1, true, &scratch, &js);
            else
                grid_file_text(var, t, r, 0, r.nl, false, &scratch, &js);
            if (!write_file(data + "/" + file, js, &why)) {
                mrvtool::error(tool, nullptr, "%s", why.c_str());
                return false;
            }
            files += (p ? ",\"" : "\"") + file + "\"";
        }
        if (by_level) files += "]";
    }
    variable_entry(v, var, any, lo, hi, files, vars);
    return true;
}

// The dataset and the format's facts that the page's unpacking needs.
std::string meta_text(const mrvstruct *v, const char *path, const selection &s,
                      const std::string &vars) {
    std::string file = path;
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) file = file.substr(slash + 1);
    std::string meta = "(window.MRV = window.MRV || {}).meta = {\n\"file\":";
    mrvtool::json_string(&meta, file);
    meta += ",\"nr\":" + std::to_string(v->Nr) + ",\"nc\":" + std::to_string(v->Nc) +
            ",\"mode\":" + std::to_string(v->CompressMode) +
            ",\"projection\":" + std::to_string(v->Projection) + ",\"projectionName\":";
    mrvtool::json_string(&meta, mrvtool::projection_name(v->Projection));
    meta += ",\n\"format\":{\"missingMark\":" + number(mrvformat::missing_mark) +
            ",\"missingValue\":" + number(mrvformat::missing_value) +
            ",\"topCode1\":" + std::to_string(mrvformat::top_code(1)) +
            ",\"missingCode1\":" + std::to_string(mrvformat::missing_code(1)) +
            ",\"missingCode2\":" + std::to_string(mrvformat::missing_code(2)) +
            ",\"nearZeroStep\":" + number(mrvformat::near_zero_step) +
            ",\"nearZeroFraction\":" + number(mrvformat::near_zero_fraction) + "},\n";
    // The colour maps, shared with the pictures.
    meta += "\"colourMaps\":[";
    for (const mrvcolour::named_map &m : mrvcolour::maps) {
        meta += &m == mrvcolour::maps ? "{\"name\":\"" : ",{\"name\":\"";
        meta += std::string(m.name) + "\",\"centred\":" + (m.centred ? "true" : "false") +
                ",\"colours\":[";
        for (int k = 0; k < 9; ++k)
            meta += std::string(k ? "," : "") + "[" + std::to_string(m.table[k][0]) + "," +
                    std::to_string(m.table[k][1]) + "," + std::to_string(m.table[k][2]) + "]";
        meta += "]}";
    }
    meta += "],\n\"numTimes\":" + std::to_string(v->NumTimes) + ",\"steps\":[";
    for (int t = s.t0; t < s.t1; ++t) {
        meta += t > s.t0 ? ",\n" : "\n";
        meta += "{\"number\":" + std::to_string(t + 1) + ",\"date\":\"" +
                mrvtool::date_text(v->DateStamp[t]) + "\",\"time\":\"" +
                mrvtool::time_text(v->TimeStamp[t]) + "\"}";
    }
    meta += "],\n\"vars\":[" + vars + "]};\n";
    return meta;
}

}  // namespace

int write_page(const char *tool, mrvstruct *v, const char *path, const options &o) {
    const std::string dir = o.dir, data = dir + "/data";
    const selection s = {o.var >= 0 ? o.var : 0, o.var >= 0 ? o.var + 1 : v->NumVars,
                         o.step >= 0 ? o.step : 0, o.step >= 0 ? o.step + 1 : v->NumTimes};
    if (!check_selection(tool, v, path, o, s)) return mrvtool::exit_fail;
    std::string why;
    if (!prepare_folder(dir, &why) || !write_page_files(dir, &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return mrvtool::exit_fail;
    }
    if (!write_places(tool, v, o, data)) return mrvtool::exit_fail;
    std::string vars;
    for (int var = s.var0; var < s.var1; ++var)
        if (!write_variable(tool, v, path, data, s, var, &vars)) return mrvtool::exit_fail;
    // Written last: a page with its meta.js is whole.
    if (!write_file(data + "/meta.js", meta_text(v, path, s, vars), &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return mrvtool::exit_fail;
    }
    std::printf("%s/index.html\n", dir.c_str());
    return mrvtool::exit_ok;
}

}  // namespace mrvpage
