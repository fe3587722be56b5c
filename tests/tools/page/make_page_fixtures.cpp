// make_page_fixtures DIR - the files that the browser test of mrvview's page
// opens: one small dataset per projection 1 to 4 over western Europe, with
// several steps and levels, missing points and each of the three storage
// modes, written with the library.  DIR/expect.json tells the test what the
// library's grid-point routine says: the latitude and longitude of the
// points it will point at, and the rows and columns of named coastal places.
// Two more files serve the page's controls: features.mrv (steps, levels, a
// variable on both sides of zero, a repeated name) and deep.mrv (100 levels
// of reals, written one grid file per level); wide.mrv is the largest grid.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mrv.h"

namespace {

struct place {
    const char *name;
    double lat, lon;  // degrees east
};

// Headlands that the coarse GSHHS coastline passes within 2 km of.
const place places[] = {
    {"Cabo da Roca", 38.78, -9.50}, {"Land's End", 50.07, -5.72}, {"Tarifa", 36.01, -5.60},
    {"Cap Bon", 37.08, 11.04},      {"Skagen", 57.74, 10.59},
};

struct fixture {
    const char *file;
    int projection, mode, nr, nc;
    float args[7];
};

constexpr int numtimes = 3, numvars = 3;
const int levels[numvars] = {3, 1, 1};

// The fields: smooth, different at every step and level, with a patch of
// missing points in temp's lowest level that moves with the step, and ice
// that is exactly 0 over the western half (which one-byte grids give back
// as a tiny positive value).
float value(int var, int t, int lev, int row, int col, int nr, int nc) {
    if (var == 0 && lev == 0 && row >= 2 + t && row < 4 + t && col >= 3 && col < 5) return 1.0e35f;
    const double y = double(row) / nr, x = double(col) / nc;
    if (var == 0) return float(285.0 - 20.0 * y + 3.0 * std::sin(6.0 * x) - 4.0 * lev + 1.5 * t);
    if (var == 2) return x < 0.5 ? 0.0f : float((x - 0.5) * (1.0 + y) + 0.05 * t);
    return float(0.8 * std::cos(5.0 * x + t) * std::sin(4.0 * y) + 0.1 * t);
}

bool write(const std::string &path, const fixture &f) {
    char names[numvars * 10] = {};
    std::memcpy(names, "temp", 4);
    std::memcpy(names + 10, "ssh", 3);
    std::memcpy(names + 20, "ice", 3);
    const int times[numtimes] = {0, 60000, 120000}, dates[numtimes] = {24060, 24060, 24061};
    float proj[MAXPROJARGS] = {}, vert[MAXVERTARGS] = {};
    for (int i = 0; i < 7; ++i) proj[i] = f.args[i];
    vert[0] = 0.0f;
    vert[1] = 0.5f;
    if (!mrvCreate(path.c_str(), numtimes, numvars, f.nr, f.nc, levels, names, times, dates, f.mode,
                   f.projection, proj, 1, vert))
        return false;
    if (!mrvSetUnits(1, "K") || !mrvSetUnits(2, "m") || !mrvSetUnits(3, "1")) return false;
    for (int t = 0; t < numtimes; ++t)
        for (int var = 0; var < numvars; ++var) {
            std::vector<float> g(size_t(f.nr) * size_t(f.nc) * size_t(levels[var]));
            for (int l = 0; l < levels[var]; ++l)
                for (int c = 0; c < f.nc; ++c)
                    for (int r = 0; r < f.nr; ++r)
                        g[size_t(r) + size_t(f.nr) * (size_t(c) + size_t(f.nc) * size_t(l))] =
                            value(var, t, l, r, c, f.nr, f.nc);
            if (!mrvWrite(t + 1, var + 1, g.data())) return false;
        }
    return mrvClose_() == 1;
}

// The file of the page's controls: 5 steps, a 6-level temperature with a
// point missing at step 3 (every level) and at level 4 of step 1, a sea
// level on both sides of zero, and a second variable named temp.
bool write_features(const std::string &path) {
    constexpr int nt = 5, nv = 3, nr = 20, nc = 30;
    const int nl[nv] = {6, 1, 1};
    char names[nv * 10] = {};
    std::memcpy(names, "temp", 4);
    std::memcpy(names + 10, "ssh", 3);
    std::memcpy(names + 20, "temp", 4);
    const int times[nt] = {0, 60000, 120000, 180000, 0},
              dates[nt] = {24060, 24060, 24060, 24060, 24061};
    float proj[MAXPROJARGS] = {60.0f, 20.0f, 1.0f, 1.0f}, vert[MAXVERTARGS] = {0.0f, 0.5f};
    if (!mrvCreate(path.c_str(), nt, nv, nr, nc, nl, names, times, dates, 2, 1, proj, 1, vert))
        return false;
    if (!mrvSetUnits(1, "K") || !mrvSetUnits(2, "m") || !mrvSetUnits(3, "K")) return false;
    for (int t = 0; t < nt; ++t)
        for (int var = 0; var < nv; ++var) {
            std::vector<float> g(size_t(nr) * nc * size_t(nl[var]));
            for (int l = 0; l < nl[var]; ++l)
                for (int c = 0; c < nc; ++c)
                    for (int r = 0; r < nr; ++r) {
                        float x;
                        if (var == 0)
                            x = (r == 5 && c == 7 && (t == 2 || (t == 0 && l == 3)))
                                    ? 1.0e35f
                                    : float(280.0 - r + 0.3 * c + 2.0 * l + 1.5 * t);
                        else if (var == 1)
                            x = float(0.9 * std::sin(0.3 * c + 0.4 * t) * std::cos(0.2 * r));
                        else
                            x = float(1000 + r + nr * c + 7 * t);
                        g[size_t(r) + size_t(nr) * (size_t(c) + size_t(nc) * size_t(l))] = x;
                    }
            if (!mrvWrite(t + 1, var + 1, g.data())) return false;
        }
    return mrvClose_() == 1;
}

// A deep 4-byte file whose steps are written one file per level, with minus
// infinity at one point of level 1 of step 1.
bool write_deep(const std::string &path) {
    constexpr int nt = 2, nr = 130, nc = 260, nl = 100;
    const int levels[1] = {nl}, times[nt] = {0, 120000}, dates[nt] = {24060, 24060};
    char names[10] = "cur";
    float proj[MAXPROJARGS] = {70.0f, 40.0f, 0.25f, 0.25f}, vert[MAXVERTARGS] = {0.0f, 0.01f};
    if (!mrvCreate(path.c_str(), nt, 1, nr, nc, levels, names, times, dates, 4, 1, proj, 1, vert))
        return false;
    if (!mrvSetUnits(1, "m/s")) return false;
    std::vector<float> g(size_t(nr) * nc * nl);
    for (int t = 0; t < nt; ++t) {
        for (int l = 0; l < nl; ++l)
            for (int c = 0; c < nc; ++c)
                for (int r = 0; r < nr; ++r)
                    g[size_t(r) + size_t(nr) * (size_t(c) + size_t(nc) * size_t(l))] =
                        (t == 0 && l == 0 && r == 10 && c == 20)
                            ? -HUGE_VALF
                            : float(0.01 * l + 0.1 * r - 0.05 * c + t);
        if (!mrvWrite(t + 1, 1, g.data())) return false;
    }
    return mrvClose_() == 1;
}

// The largest grid the format holds, one step of one level: the page must
// fit it into a small window.
bool write_wide(const std::string &path) {
    constexpr int nr = MAXROWS, nc = MAXCOLUMNS;
    const int levels[1] = {1}, times[1] = {0}, dates[1] = {24060};
    char names[10] = "z";
    float proj[MAXPROJARGS] = {89.75f, 180.0f, 0.45f, 0.45f}, vert[MAXVERTARGS] = {0.0f, 1.0f};
    if (!mrvCreate(path.c_str(), 1, 1, nr, nc, levels, names, times, dates, 1, 1, proj, 1, vert))
        return false;
    std::vector<float> g(size_t(nr) * nc);
    for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) g[size_t(r) + size_t(nr) * size_t(c)] = float(r - 0.5 * c);
    return mrvWrite(1, 1, g.data()) && mrvClose_() == 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_page_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Lambert conformal and stereographic grids centred near 46N 2W: the
    // pole's row and column (Lambert) are found with the inverse routine.
    fixture fixtures[] = {
        {"cylindrical.mrv", 1, 1, 36, 48, {62.0f, 20.0f, 1.0f, 1.0f}},
        {"lambert.mrv", 2, 2, 30, 40, {30.0f, 60.0f, 0.0f, 0.0f, 5.0f, 100.0f}},
        {"stereographic.mrv", 3, 4, 32, 40, {47.0f, 2.0f, 15.5f, 19.5f, 90.0f}},
        {"rotated.mrv", 4, 1, 34, 44, {17.0f, 22.0f, 1.0f, 1.0f, 46.0f, -1.0f, 0.0f}},
    };
    {
        fixture &l = fixtures[1];
        double r, c;
        if (!mrvLatLonToGrid(l.projection, l.args, 46.0, -2.0, &r, &c)) return 1;
        l.args[2] = float(l.nr / 2.0 - r);
        l.args[3] = float(l.nc / 2.0 - c);
    }

    std::string json = "{\"files\": [";
    for (size_t i = 0; i < sizeof fixtures / sizeof fixtures[0]; ++i) {
        const fixture &f = fixtures[i];
        if (!write(dir + "/" + f.file, f)) {
            std::fprintf(stderr, "make_page_fixtures: cannot write %s\n", f.file);
            return 1;
        }
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "%s\n {\"file\": \"%s\", \"projection\": %d, \"nr\": %d, \"nc\": %d, "
                      "\"points\": [",
                      i ? "," : "", f.file, f.projection, f.nr, f.nc);
        json += buf;
        // Corners, the middle, a missing point of temp's lowest level at
        // step 1 (row 3, column 4 from 1) and a spread of others.
        const int pts[][2] = {{0, 0},
                              {0, f.nc - 1},
                              {f.nr - 1, 0},
                              {f.nr - 1, f.nc - 1},
                              {f.nr / 2, f.nc / 2},
                              {2, 3},
                              {f.nr / 3, 2 * f.nc / 3},
                              {2 * f.nr / 3, f.nc / 5}};
        for (size_t k = 0; k < sizeof pts / sizeof pts[0]; ++k) {
            double lat, lon;
            if (!mrvGridLatLon(f.projection, f.args, pts[k][0], pts[k][1], &lat, &lon)) return 1;
            std::snprintf(buf, sizeof buf,
                          "%s{\"row\": %d, \"column\": %d, \"lat\": %.17g, "
                          "\"lon\": %.17g}",
                          k ? ", " : "", pts[k][0] + 1, pts[k][1] + 1, lat, lon);
            json += buf;
        }
        json += "],\n  \"coast\": [";
        for (size_t k = 0; k < sizeof places / sizeof places[0]; ++k) {
            double row, col;
            if (!mrvLatLonToGrid(f.projection, f.args, places[k].lat, places[k].lon, &row, &col))
                return 1;
            std::snprintf(buf, sizeof buf, "%s{\"name\": \"%s\", \"row\": %.6f, \"column\": %.6f}",
                          k ? ", " : "", places[k].name, row, col);
            json += buf;
        }
        json += "]}";
    }
    if (!write_features(dir + "/features.mrv") || !write_deep(dir + "/deep.mrv") ||
        !write_wide(dir + "/wide.mrv")) {
        std::fprintf(stderr,
                     "make_page_fixtures: cannot write features.mrv, deep.mrv or wide.mrv\n");
        return 1;
    }
    json +=
        "],\n \"features\": {\"file\": \"features.mrv\", \"nr\": 20, \"nc\": 30, \"nt\": 5},"
        "\n \"deep\": {\"file\": \"deep.mrv\", \"nr\": 130, \"nc\": 260, \"nt\": 2, \"nl\": 100},"
        "\n \"wide\": {\"file\": \"wide.mrv\", \"nr\": 400, \"nc\": 800}}\n";
    std::FILE *out = std::fopen((dir + "/expect.json").c_str(), "w");
    if (!out || std::fputs(json.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_page_fixtures: cannot write %s/expect.json\n", dir.c_str());
        return 1;
    }
    return 0;
}
