// mrvview_page.cpp - mrvview --html: the page's files (embedded in mrvview
// when it is built, from tools/page/) and its data, written as JavaScript
// files because a page opened from disk may load scripts but not fetch
// files.  The grids go in as the file stores them, packed and big-endian,
// so the data are about as large as the mrv file; positions come from the
// library's grid-point routine, so the page has no projection code.
#include "mrvview_page.h"

#include <sys/stat.h>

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
#include "page_files.h"
#include "toolkit.h"

namespace mrvpage {

namespace {

// Standard base64 with padding: three bytes become four digits. The single byte 0x4D gives "TQ==",
// the two bytes 0x4D 0x61 give "TWE=", and no bytes give an empty string.
std::string base64(const unsigned char *p, size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact length, four digits for each started group of three: n = 4 gives 8.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    // Tested as i + 2 < n because n - 2 would wrap round to a huge number for n below 2.
    for (; i + 2 < n; i += 3) {
        const uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += digits[w >> 18];
        out += digits[(w >> 12) & 63];
        out += digits[(w >> 6) & 63];
        out += digits[w & 63];
    }
    if (i < n) {
        // One or two bytes are left over; absent ones count as zero bits, and '=' stands in for
        // the digits they would have filled.
        const uint32_t w = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
        out += digits[w >> 18];
        out += digits[(w >> 12) & 63];
        out += i + 1 < n ? digits[(w >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Shifts work on the value, not on its bytes in memory, so the result is the same on any host.
void put_big32(unsigned char *p, uint32_t u) {
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

// Reals as the file stores them: big-endian.
std::string big_endian_reals(const float *x, size_t n) {
    std::vector<unsigned char> b(4 * n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t u;
        // Copies the bit pattern unchanged; reading a float through an integer pointer would break
        // the aliasing rules.
        std::memcpy(&u, &x[i], sizeof u);
        put_big32(&b[4 * i], u);
    }
    return base64(b.data(), b.size());
}

// The packed points of a record (in memory order) as the file stores them.
std::string stored_points(const mrvtool::grid_record &r) {
    // The mode doubles as the number of bytes per point: 1, 2, or else 4. Single bytes have no
    // order and go out as they are; wider codes are turned from host order to big-endian, so
    // 0x1234 in mode 2 becomes the bytes 12 34.
    const size_t n = r.points(), bytes = n * size_t(r.mode);
    if (r.mode == 1) return base64(r.codes.get(), bytes);
    std::vector<unsigned char> b(bytes);
    for (size_t i = 0; i < n; ++i) {
        if (r.mode == 2) {
            uint16_t c;
            std::memcpy(&c, r.codes.get() + 2 * i, 2);
            b[2 * i] = static_cast<unsigned char>(c >> 8);
            b[2 * i + 1] = static_cast<unsigned char>(c);
        } else {
            uint32_t u;
            std::memcpy(&u, r.codes.get() + 4 * i, 4);
            put_big32(&b[4 * i], u);
        }
    }
    return base64(b.data(), b.size());
}

// Lowest byte first whatever the host, the opposite of the grids, so a reader of coords.js has to
// decode these differently.
std::string little_endian_doubles(const std::vector<double> &x) {
    std::vector<unsigned char> b(8 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        uint64_t u;
        std::memcpy(&u, &x[i], sizeof u);
        for (int k = 0; k < 8; ++k) b[8 * i + size_t(k)] = static_cast<unsigned char>(u >> (8 * k));
    }
    return base64(b.data(), b.size());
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

// Replaces any file already at path. A short write, or a failed open or close, gives false with
// the reason in *why.
bool write_file(const std::string &path, const std::string &text, std::string *why) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing writes out what is still buffered, so a full disk may show up only here.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) *why = "cannot write " + path + " (" + std::strerror(errno ? errno : EIO) + ")";
    return ok;
}

// Takes indexes from 0 and writes numbers from 1: variable 0, step 0 is "v01_t001.js". The widths
// are minimums, so larger numbers just make longer names.
std::string grid_file_name(int var, int step) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "v%02d_t%03d.js", var + 1, step + 1);
    return buf;
}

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

}  // namespace

// Checks the selection and its size before touching the disk, then writes the page's fixed files,
// coordinates, coastlines, grids and finally meta.js. A failure on the way returns at once and
// leaves the files written so far. o.var and o.step are indexes from 0, or negative for all; their
// upper limits must already have been checked, as html() in mrvview.cpp does.
int write_page(const char *tool, mrvstruct *v, const char *path, const options &o) {
    const std::string dir = o.dir, data = dir + "/data";
    // Half-open ranges: o.var = 2 gives 2 up to but not including 3, and a negative one gives 0 up
    // to NumVars.
    const int var0 = o.var >= 0 ? o.var : 0, var1 = o.var >= 0 ? o.var + 1 : v->NumVars;
    const int t0 = o.step >= 0 ? o.step : 0, t1 = o.step >= 0 ? o.step + 1 : v->NumTimes;
    if (var1 <= var0 || t1 <= t0) {
        mrvtool::error(tool, path, "no grids to show (%d variables, %d steps)", v->NumVars,
                       v->NumTimes);
        return mrvtool::exit_fail;
    }

    // The grids go in as stored: the page is about as large as they are.
    double bytes = 0;
    // Summed as a double, so large files cannot overflow an integer. Two variables of 1,000,000
    // bytes over 10 steps come to 20 MB.
    for (int var = var0; var < var1; ++var) bytes += double(v->GridSize[var]) * (t1 - t0);
    const double megabytes = bytes / 1.0e6;
    // The limit applies to the stored bytes; as base64 they take about a third more on disk.
    if (megabytes > o.max_megabytes) {
        mrvtool::error(tool, path,
                       "the page would hold %.1f MB of grids, more than %g MB: choose a variable "
                       "(-v VAR) or a step (-t STEP), or raise the limit (--max-size MB)",
                       megabytes, o.max_megabytes);
        return mrvtool::exit_fail;
    }

    std::string why;
    // The order matters: data lies inside dir, and || stops at the first failure.
    if (!make_dir(dir, &why) || !make_dir(data, &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return mrvtool::exit_fail;
    }
    for (int i = 0; i < mrvpage::page_file_count; ++i) {
        if (!write_file(dir + "/" + page_files[i].name, page_files[i].text, &why)) {
            mrvtool::error(tool, nullptr, "%s", why.c_str());
            return mrvtool::exit_fail;
        }
    }

    // Where the grid points lie, and the coastlines on the grid.
    std::vector<double> lat, lon;
    const bool placed = grid_points(v, &lat, &lon);
    // Each script creates window.MRV if it is not there yet and otherwise adds to it, so
    // coords.js, coast.js and meta.js may load in any order.
    std::string coords = "(window.MRV = window.MRV || {}).coords = ";
    if (placed)
        coords += "{\"lat\":\"" + little_endian_doubles(lat) + "\",\"lon\":\"" +
                  little_endian_doubles(lon) + "\"};\n";
    else
        coords += "null;\n";
    std::string coast = "(window.MRV = window.MRV || {}).coast = [";
    // Without positions for the grid points no coastline is drawn, but coast.js is still written,
    // with an empty list.
    if (placed && o.coast) {
        std::vector<mrvcoast::ring> rings;
        if (mrvcoast::read_shapefile(o.coast, &rings, &why)) {
            bool first_line = true;
            for (const auto &line :
                 mrvcoast::project_rings(rings, v->Projection, v->ProjArgs, v->Nr, v->Nc)) {
                coast += first_line ? "\n[" : ",\n[";
                first_line = false;
                for (size_t k = 0; k < line.size(); ++k) {
                    char buf[32];
                    // Three decimals per number: 12.34567 becomes 12.346. The comma comes before
                    // each number but the first, so none is left trailing.
                    std::snprintf(buf, sizeof buf, "%s%.3f", k ? "," : "", line[k]);
                    coast += buf;
                }
                coast += "]";
            }
        } else if (o.coast_given) {
            mrvtool::error(tool, o.coast, "%s", why.c_str());
            return mrvtool::exit_fail;
        } else {
            mrvtool::error(tool, o.coast, "warning: %s; the page has no coastlines", why.c_str());
        }
    }
    coast += "];\n";
    if (!write_file(data + "/coords.js", coords, &why) ||
        !write_file(data + "/coast.js", coast, &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return mrvtool::exit_fail;
    }

    // One file per variable and step; the variable's range over them all.
    std::string vars;
    // One record serves for all reads, so a step's contents have to be used before the next
    // read_record().
    mrvtool::grid_record r;
    for (int var = var0; var < var1; ++var) {
        const std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
        float lo = 0, hi = 0;
        bool any = false;
        // Only the chosen steps count towards the range, so with -t it is the range of that step
        // alone.
        for (int t = t0; t < t1; ++t) {
            if (!mrvtool::read_record(v, t, var, &r, &why)) {
                mrvtool::error(tool, path, "step %d variable %s: %s", t + 1, name.c_str(),
                               why.c_str());
                return mrvtool::exit_fail;
            }
            for (size_t i = 0; i < r.points(); ++i) {
                // The range comes from the unpacked values, while the file written below carries
                // the packed codes.
                const float x = r.values[i];
                if (mrvtool::is_missing(x)) continue;
                if (!any || x < lo) lo = x;
                if (!any || x > hi) hi = x;
                any = true;
            }
            // This is a call, so the page must have defined MRV.grid before it loads the file. ga
            // and gb hold one real per level, and the variable and step are numbered from 1.
            std::string js = "MRV.grid(" + std::to_string(var + 1) + ", " + std::to_string(t + 1) +
                             ", {\"ga\":\"" + big_endian_reals(r.ga.get(), size_t(r.nl)) +
                             "\",\"gb\":\"" + big_endian_reals(r.gb.get(), size_t(r.nl)) +
                             "\",\"codes\":\"" + stored_points(r) + "\"});\n";
            if (!write_file(data + "/" + grid_file_name(var, t), js, &why)) {
                mrvtool::error(tool, nullptr, "%s", why.c_str());
                return mrvtool::exit_fail;
            }
        }
        // The descriptions are gathered in memory because a variable's range is known only after
        // its last step, and they go into meta.js at the end.
        if (!vars.empty()) vars += ",";
        vars += "\n{\"number\":" + std::to_string(var + 1) + ",\"name\":";
        // Names and units are text from the file, so they go through json_string() instead of
        // being pasted between quotes.
        mrvtool::json_string(&vars, name);
        vars += ",\"units\":";
        mrvtool::json_string(&vars, mrvtool::field_text(v->Units[var], sizeof v->Units[var]));
        vars += ",\"nl\":" + std::to_string(v->Nl[var]) + ",\"range\":";
        if (any) {
            vars += "[";
            mrvtool::json_real(&vars, lo);
            vars += ",";
            mrvtool::json_real(&vars, hi);
            vars += "]";
        } else {
            // No valid point in any chosen step: null tells this apart from a true range of 0 to
            // 0.
            vars += "null";
        }
        vars += ",\"levels\":[";
        for (int l = 0; l < v->Nl[var]; ++l) {
            float value;
            const char *unit;
            if (l) vars += ",";
            if (mrvtool::level_value(v, v->LowLev[var] + l, &value, &unit)) {
                vars += "{\"value\":";
                // The value goes in as a string, so the page gets the digits real_text() chose.
                mrvtool::json_string(&vars, mrvtool::real_text(value));
                vars += ",\"units\":";
                mrvtool::json_string(&vars, unit);
                vars += "}";
            } else {
                // A level without a value still takes its place, so that the entry's position
                // remains the level's index.
                vars += "null";
            }
        }
        vars += "]}";
    }

    // The dataset and the format's facts, written last: a page with its
    // meta.js is whole.
    std::string file = path;
    const size_t slash = file.rfind('/');
    // Keeps only the last part of the path: "runs/a.mrv" becomes "a.mrv", and a name without a
    // slash stays whole.
    if (slash != std::string::npos) file = file.substr(slash + 1);
    std::string meta = "(window.MRV = window.MRV || {}).meta = {\n\"file\":";
    mrvtool::json_string(&meta, file);
    meta += ",\"nr\":" + std::to_string(v->Nr) + ",\"nc\":" + std::to_string(v->Nc) +
            ",\"mode\":" + std::to_string(v->CompressMode) +
            ",\"projection\":" + std::to_string(v->Projection) + ",\"projectionName\":";
    mrvtool::json_string(&meta, mrvtool::projection_name(v->Projection));
    // Hands the format's constants to the page's scripts from the same definitions the C++ code
    // uses.
    meta += ",\n\"format\":{\"missingMark\":" + number(mrvformat::missing_mark) +
            ",\"missingValue\":" + number(mrvformat::missing_value) +
            ",\"topCode1\":" + std::to_string(mrvformat::top_code(1)) +
            ",\"missingCode1\":" + std::to_string(mrvformat::missing_code(1)) +
            ",\"missingCode2\":" + std::to_string(mrvformat::missing_code(2)) + "},\n";
    // numTimes counts the steps in the file, while the list holds only the chosen ones: with -t 3
    // on a file of ten, it is 10 beside a single entry numbered 3.
    meta += "\"numTimes\":" + std::to_string(v->NumTimes) + ",\"steps\":[";
    for (int t = t0; t < t1; ++t) {
        meta += t > t0 ? ",\n" : "\n";
        meta += "{\"number\":" + std::to_string(t + 1) + ",\"date\":\"" +
                mrvtool::date_text(v->DateStamp[t]) + "\",\"time\":\"" +
                mrvtool::time_text(v->TimeStamp[t]) + "\"}";
    }
    meta += "],\n\"vars\":[" + vars + "]};\n";
    if (!write_file(data + "/meta.js", meta, &why)) {
        mrvtool::error(tool, nullptr, "%s", why.c_str());
        return mrvtool::exit_fail;
    }
    // Printed only once every file is written, so a path on standard output means a complete page.
    std::printf("%s/index.html\n", dir.c_str());
    return mrvtool::exit_ok;
}

}  // namespace mrvpage
