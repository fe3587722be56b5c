// capi_test.cpp - the converter core's C interface (mrvconvert.h, the
// shared libmrvconvert) as another language's binding uses it: a dataset
// described by hand, its values handed over a step at a time, and the file
// compared byte for byte with nc2mrv's of the same NetCDF file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "mrv.h"
#include "mrvconvert.h"
#include "nc_test_support.h"
#include "test_support.h"

extern "C" int mrvconvert_c99_describe(const char *path);

namespace {

constexpr size_t nt = 3, nl = 3, ny = 5, nx = 6;
constexpr int16_t ta_fill = -32767;
constexpr double float_fill = 9.9692099683868690e+36;  // netCDF's default fill of floats

// The stored values of the fixture, made once here for both routes.
struct values {
    std::vector<int16_t> ta;  // time, lev, y, x
    std::vector<float> mask;  // y, x
    std::vector<float> hv;    // time, y, x
    values() {
        for (size_t t = 0; t < nt; ++t)
            for (size_t k = 0; k < nl; ++k)
                for (size_t j = 0; j < ny; ++j)
                    for (size_t i = 0; i < nx; ++i)
                        ta.push_back(static_cast<int16_t>(
                            static_cast<int>((t * 131 + k * 57 + j * 23 + i * 7) % 4000) - 2000));
        ta[1 * nl * ny * nx + 0 * ny * nx + 2 * nx + 3] = ta_fill;
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i) mask.push_back((i + j) % 2 ? 1.0f : 0.0f);
        for (size_t t = 0; t < nt; ++t)
            for (size_t j = 0; j < ny; ++j)
                for (size_t i = 0; i < nx; ++i) hv.push_back(0.5f * static_cast<float>(i + j + t));
        hv[0] = 1e31f;                               // step 1, first point
        hv[2 * ny * nx + 4 * nx + 5] = 2e30f;        // step 3, last point
        hv[1 * ny * nx + 1 * nx + 1] = 9.96921e36f;  // a missing mark, not counted
    }
};

template <class T>
std::string cdl_list(const std::vector<T> &v) {
    std::ostringstream o;
    o.precision(9);
    for (size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << +v[i];
    return o.str();
}

std::string make_fixture(const mrvtest::TempDir &dir, const values &v) {
    return nctest::make_nc(
        dir, "packed_polar.cdl", "packed_polar.nc",
        {{"@TA@", cdl_list(v.ta)}, {"@MASK@", cdl_list(v.mask)}, {"@HV@", cdl_list(v.hv)}});
}

struct collected {
    std::vector<std::string> lines;
};

void collect(const char *text, void *user) {
    static_cast<collected *>(user)->lines.push_back(text);
}

struct reading {
    const values *v;
    std::vector<size_t> asked;  // var * 1000 + step, in the order asked
};

int read_fixture(void *user, int var, size_t step, void *into) {
    reading *r = static_cast<reading *>(user);
    r->asked.push_back(static_cast<size_t>(var) * 1000 + step);
    const size_t plane = ny * nx;
    switch (var) {
        case 0:
            std::memcpy(into, r->v->ta.data() + step * nl * plane, nl * plane * sizeof(int16_t));
            return 1;
        case 1: std::memcpy(into, r->v->mask.data(), plane * sizeof(float)); return 1;
        case 2: std::memcpy(into, r->v->hv.data() + step * plane, plane * sizeof(float)); return 1;
        default: return 0;
    }
}

// The fixture's description, by hand, as a binding gives it: its stored
// values with their CF rules, or (as_floats) the values of an mrv file
// read back, in the file's own order (rows from the north, columns from
// the west: the y axis backwards), missing points at the library's value.
mrvconvert *describe(const std::string &source, bool as_floats = false) {
    mrvconvert *c = mrvconvertNew(source.c_str());
    if (!c) return nullptr;
    const double xs[nx] = {100000, 125000, 150000, 175000, 200000, 225000};
    const double ys[ny] = {-1000000, -975000, -950000, -925000, -900000};
    const double levs[nl] = {1000, 850, 500};
    const double days[nt] = {58, 59.5, 60.25};
    const int x = mrvconvertAddAxis(c, "x", xs, nx, 0);
    const int y = mrvconvertAddAxis(c, "y", ys, ny, 0);
    const int z = mrvconvertAddAxis(c, "lev", levs, nl, 0);
    const int t =
        mrvconvertAddTimeAxis(c, "time", "days since 2001-01-01 00:00:00", "noleap", days, nt);
    const int g = mrvconvertAddGrid(c, x, y, "polar_stereographic", "crs");
    bool ok = x >= 0 && y >= 0 && z >= 0 && t >= 0 && g >= 0;
    ok = ok && mrvconvertSetAxisText(c, x, "units", "m") &&
         mrvconvertSetAxisText(c, x, "standard_name", "projection_x_coordinate") &&
         mrvconvertSetAxisText(c, y, "units", "m") &&
         mrvconvertSetAxisText(c, y, "standard_name", "projection_y_coordinate") &&
         mrvconvertSetAxisText(c, z, "units", "hPa") &&
         mrvconvertSetAxisText(c, z, "positive", "down") &&
         mrvconvertSetAxisText(c, z, "standard_name", "air_pressure");
    const struct {
        const char *key;
        double value;
    } params[] = {{"straight_vertical_longitude_from_pole", -45.0},
                  {"latitude_of_projection_origin", 90.0},
                  {"standard_parallel", 70.0},
                  {"false_easting", 0.0},
                  {"false_northing", 0.0},
                  {"earth_radius", 6371000.0}};
    for (const auto &p : params) ok = ok && mrvconvertSetGridParameter(c, g, p.key, &p.value, 1);
    const int ta = mrvconvertAddVariable(c, "ta", "K", "air temperature", g, z, t,
                                         as_floats ? MRVCONVERT_FLOAT32 : MRVCONVERT_INT16);
    const int mask = mrvconvertAddVariable(c, "mask", "1", "", g, -1, -1, MRVCONVERT_FLOAT32);
    const int hv = mrvconvertAddVariable(c, "hv", "m", "", g, -1, t, MRVCONVERT_FLOAT32);
    const double ta_marks[1] = {ta_fill}, float_marks[1] = {float_fill};
    ok = ok && ta == 0 && mask == 1 && hv == 2 &&
         mrvconvertSetValueRules(c, ta, 0, ta_marks, 1, -HUGE_VAL, HUGE_VAL, 0.01, 250.0) &&
         mrvconvertSetValueRules(c, mask, 0, float_marks, 1, -HUGE_VAL, HUGE_VAL, 1.0, 0.0) &&
         mrvconvertSetValueRules(c, hv, 0, float_marks, 1, -HUGE_VAL, HUGE_VAL, 1.0, 0.0);
    const double missing[1] = {MRV_MISSING_VALUE};
    for (int m = 0; as_floats && ok && m < 3; ++m) {
        const size_t levels = m == 0 ? nl : 1;
        ok = mrvconvertSetValueRules(c, m, 0, missing, 1, -HUGE_VAL, HUGE_VAL, 1.0, 0.0) &&
             mrvconvertSetLayout(c, m, static_cast<ptrdiff_t>(ny - 1), static_cast<ptrdiff_t>(ny),
                                 -1, static_cast<ptrdiff_t>(ny * nx), ny * nx * levels);
    }
    EXPECT_TRUE(ok) << mrvconvertError(c);
    if (!ok) {
        mrvconvertFree(c);
        return nullptr;
    }
    return c;
}

// Every stored record of two files: the scales and codes of each grid.
void expect_same_records(const std::string &a, const std::string &b) {
    mrvstruct *fa = mrvOpenFile(a.c_str(), nullptr), *fb = mrvOpenFile(b.c_str(), nullptr);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fa->NumVars, fb->NumVars);
    ASSERT_EQ(fa->NumTimes, fb->NumTimes);
    for (int t = 0; t < fa->NumTimes; ++t)
        for (int m = 0; m < fa->NumVars; ++m) {
            ASSERT_EQ(fa->Nl[m], fb->Nl[m]);
            const size_t n = static_cast<size_t>(mrvSizeofGrid(fa, t, m));
            std::vector<unsigned char> ca(n), cb(n);
            std::vector<float> ga(MAXLEVELS), gb(MAXLEVELS), ha(MAXLEVELS), hb(MAXLEVELS);
            ASSERT_EQ(mrvReadCompressedGrid(fa, t, m, ga.data(), gb.data(), ca.data()), 1);
            ASSERT_EQ(mrvReadCompressedGrid(fb, t, m, ha.data(), hb.data(), cb.data()), 1);
            EXPECT_EQ(ga, ha) << "step " << t + 1 << " variable " << m;
            EXPECT_EQ(gb, hb) << "step " << t + 1 << " variable " << m;
            EXPECT_EQ(ca, cb) << "step " << t + 1 << " variable " << m;
        }
    mrvCloseFile(fa);
    mrvCloseFile(fb);
    mrvFreeStruct(fa);
    mrvFreeStruct(fb);
}

}  // namespace

// The same file as nc2mrv's, byte for byte, at every storage mode; the
// steps asked in order, each variable once a step; the note on values of
// 1e30 or more given on both doors.
TEST(ConvertApi, DescribedByHandItIsTheFileNc2mrvMakes) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    mrvtest::TempDir dir;
    const values v;
    const std::string in = make_fixture(dir, v);
    const std::string note =
        "note: 'hv': 2 values of 1e30 or more are stored as missing, the format's mark";
    for (int bytes : {1, 2, 4}) {
        const std::string by_cli = dir.file("cli.mrv"), by_api = dir.file("api.mrv");
        const nctest::run_result r =
            nctest::nc2mrv({in, "-o", by_cli, "--bytes", std::to_string(bytes)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": " + note + "\n");

        mrvconvert *c = describe("by hand");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(mrvconvertCheck(c, bytes, 0), 1) << mrvconvertError(c);
        collected said;
        mrvconvertSetMessageHandler(c, collect, &said);
        reading rd{&v, {}};
        ASSERT_EQ(mrvconvertWrite(c, by_api.c_str(), bytes, 3, 0, read_fixture, nullptr, &rd), 1)
            << mrvconvertError(c);
        mrvconvertFree(c);
        EXPECT_EQ(said.lines, std::vector<std::string>{"by hand: " + note});
        std::vector<size_t> expected;
        for (size_t t = 0; t < nt; ++t)
            for (size_t m = 0; m < 3; ++m) expected.push_back(m * 1000 + (m == 1 ? 0 : t));
        EXPECT_EQ(rd.asked, expected);
        const std::vector<unsigned char> a = mrvtest::read_file(by_cli),
                                         b = mrvtest::read_file(by_api);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << bytes << " bytes a point: the files differ";
        mrvstruct *f = mrvOpenFile(by_api.c_str(), nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Projection, 3);
        EXPECT_EQ(f->VerticalSystem, 3);
        EXPECT_EQ(f->DateStamp[0], 1059);  // day 59 of 2001, 28 February
        EXPECT_EQ(f->DateStamp[1], 1060);  // 1 March, 12:00
        EXPECT_EQ(f->TimeStamp[1], 120000);
        EXPECT_EQ(f->DateStamp[2], 1061);
        mrvCloseFile(f);
        mrvFreeStruct(f);
    }
}

namespace {

// An mrv file's grids read back, handed over as floats in the file's own
// order (rows from the north, columns from the west) with the scales they
// were unpacked with.
struct rereading {
    mrvstruct *f;
    std::vector<float> grid;
    bool give_scales;
};

int read_mrv(void *user, int var, size_t step, void *into) {
    rereading *r = static_cast<rereading *>(user);
    return mrvReadGrid(r->f, static_cast<int>(step), var, static_cast<float *>(into));
}

int scales_mrv(void *user, int var, size_t step, float *ga, float *gb) {
    rereading *r = static_cast<rereading *>(user);
    return r->give_scales && mrvReadGridScales(r->f, static_cast<int>(step), var, ga, gb);
}

}  // namespace

// Values handed with the scales they were unpacked with keep every code,
// in the same storage mode and in a wider one (where, packed afresh, they
// would take the wider mode's finer scales); the buffer's layout runs the
// rows backwards.
TEST(ConvertApi, ValuesWithTheirScalesKeepTheirCodes) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    mrvtest::TempDir dir;
    const values v;
    const std::string in = make_fixture(dir, v), first = dir.file("first.mrv");
    ASSERT_EQ(nctest::nc2mrv({in, "-o", first}).status, 0);
    const struct {
        int bytes;
        bool give_scales;
    } cases[] = {{1, true}, {2, true}, {2, false}};
    for (const auto &k : cases) {
        const std::string again = dir.file("again.mrv");
        mrvconvert *c = describe("again", true);
        ASSERT_NE(c, nullptr);
        collected said;
        mrvconvertSetMessageHandler(c, collect, &said);
        rereading r{mrvOpenFile(first.c_str(), nullptr), {}, k.give_scales};
        ASSERT_NE(r.f, nullptr);
        ASSERT_EQ(mrvconvertWrite(c, again.c_str(), k.bytes, 2, 0, read_mrv, scales_mrv, &r), 1)
            << mrvconvertError(c);
        mrvconvertFree(c);
        EXPECT_EQ(said.lines, std::vector<std::string>{});
        mrvstruct *b = mrvOpenFile(again.c_str(), nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->CompressMode, k.bytes);
        // Every grid unpacks to the first file's values exactly; its
        // scales are the first file's when they were given.
        bool same_scales = true;
        for (int t = 0; t < 3; ++t)
            for (int m = 0; m < 3; ++m) {
                const size_t n = nx * ny * static_cast<size_t>(r.f->Nl[m]);
                std::vector<float> x(n), y(n), ga(MAXLEVELS), gb(MAXLEVELS), ha(MAXLEVELS),
                    hb(MAXLEVELS);
                ASSERT_EQ(mrvReadGrid(r.f, t, m, x.data()), 1);
                ASSERT_EQ(mrvReadGrid(b, t, m, y.data()), 1);
                if (k.give_scales) {
                    EXPECT_EQ(x, y) << "step " << t + 1 << " variable " << m;
                }
                ASSERT_EQ(mrvReadGridScales(r.f, t, m, ga.data(), gb.data()), 1);
                ASSERT_EQ(mrvReadGridScales(b, t, m, ha.data(), hb.data()), 1);
                // The mask's zeros read back as the format's near-zero value,
                // which differs between modes: its scales are the first
                // file's in the same mode only.
                if (m != 1 || k.bytes == 1) same_scales = same_scales && ga == ha && gb == hb;
            }
        EXPECT_EQ(same_scales, k.give_scales) << k.bytes << " bytes";
        mrvCloseFile(b);
        mrvFreeStruct(b);
        mrvCloseFile(r.f);
        mrvFreeStruct(r.f);
        if (k.bytes == 1 && k.give_scales) expect_same_records(first, again);
    }
}

// The calendar rule the files' stamps are made by, and its inverse, for a
// binding that reads the stamps back in the data's calendar; the reading
// of level units and the text widths.
TEST(ConvertApi, RulesABindingAsksFor) {
    const struct {
        const char *calendar;
        long long date[6], gregorian[6];
    } cases[] = {
        {"noleap", {2001, 2, 28, 6, 0, 0}, {2001, 2, 28, 6, 0, 0}},
        {"360_day", {2001, 12, 30, 0, 0, 0}, {2001, 12, 31, 0, 0, 0}},
        {"360_day", {2001, 2, 30, 12, 0, 0}, {2001, 3, 1, 12, 0, 0}},
        {"360_day", {2001, 6, 15, 0, 0, 0}, {2001, 6, 16, 0, 0, 0}},
        {"360_day", {2000, 6, 15, 0, 0, 0}, {2000, 6, 15, 0, 0, 0}},
        {"all_leap", {2001, 2, 29, 12, 0, 0}, {2001, 2, 28, 18, 0, 0}},
        {"all_leap", {2001, 2, 28, 6, 0, 0}, {2001, 2, 28, 3, 0, 0}},
        {"julian", {1999, 3, 1, 0, 0, 0}, {1999, 3, 1, 0, 0, 0}},
    };
    for (const auto &k : cases) {
        long long g[6], back[6];
        ASSERT_EQ(mrvconvertToGregorian(k.calendar, k.date, g), 1) << k.calendar;
        EXPECT_EQ(std::vector<long long>(g, g + 6),
                  std::vector<long long>(k.gregorian, k.gregorian + 6))
            << k.calendar;
        ASSERT_EQ(mrvconvertFromGregorian(k.calendar, g, back), 1) << k.calendar;
        EXPECT_EQ(std::vector<long long>(back, back + 6),
                  std::vector<long long>(k.date, k.date + 6))
            << k.calendar;
    }
    // Every day of 360-day years comes back through the Gregorian one.
    for (long long year : {2000LL, 2001LL})
        for (long long m = 1; m <= 12; ++m)
            for (long long d = 1; d <= 30; ++d) {
                const long long date[6] = {year, m, d, 23, 59, 59};
                long long g[6], back[6];
                ASSERT_EQ(mrvconvertToGregorian("360_day", date, g), 1);
                ASSERT_EQ(mrvconvertFromGregorian("360_day", g, back), 1);
                EXPECT_EQ(std::vector<long long>(back, back + 6),
                          std::vector<long long>(date, date + 6));
            }
    const long long feb29[6] = {2001, 2, 29, 0, 0, 0};
    long long out[6];
    EXPECT_EQ(mrvconvertToGregorian("noleap", feb29, out), 0);
    EXPECT_EQ(mrvconvertToGregorian("tropical", feb29, out), 0);
    // 28 February to 1 March is one day in noleap, two in all_leap.
    const long long feb28[6] = {2001, 2, 28, 0, 0, 0}, mar1[6] = {2001, 3, 1, 0, 0, 0};
    long long a = 0, b = 0;
    ASSERT_EQ(mrvconvertCalendarSeconds("noleap", feb28, &a), 1);
    ASSERT_EQ(mrvconvertCalendarSeconds("noleap", mar1, &b), 1);
    EXPECT_EQ(b - a, 86400);
    ASSERT_EQ(mrvconvertCalendarSeconds("all_leap", feb28, &a), 1);
    ASSERT_EQ(mrvconvertCalendarSeconds("all_leap", mar1, &b), 1);
    EXPECT_EQ(b - a, 2 * 86400);
    EXPECT_EQ(mrvconvertCalendarSeconds("noleap", feb29, &a), 0);
    EXPECT_EQ(mrvconvertLevelUnits("hPa"), 2);
    EXPECT_EQ(mrvconvertLevelUnits("Pa"), 2);
    EXPECT_EQ(mrvconvertLevelUnits("m"), 1);
    EXPECT_EQ(mrvconvertLevelUnits("km"), 1);
    EXPECT_EQ(mrvconvertLevelUnits("ft"), 1);  // read by UDUNITS-2
    EXPECT_EQ(mrvconvertLevelUnits("dbar"), 2);
    EXPECT_EQ(mrvconvertLevelUnits("kg"), 0);
    EXPECT_EQ(mrvconvertLevelUnits("degrees_north"), 0);
    EXPECT_EQ(mrvconvertLevelUnits(""), 0);
    EXPECT_EQ(mrvconvertNameWidth(), 9);
    EXPECT_EQ(mrvconvertUnitsWidth(), 19);
}

// Descriptions the core cannot take are refused at once, naming what is
// wrong; the core's own rules refuse at the write, as nc2mrv's do, and
// leave no file.
TEST(ConvertApi, RefusalsNameWhatIsWrong) {
    mrvtest::TempDir dir;
    mrvconvert *c = mrvconvertNew("bad");
    ASSERT_NE(c, nullptr);
    const double xs[3] = {0, 1, 2}, days[2] = {0, 1}, old[2] = {0, 1};
    const int x = mrvconvertAddAxis(c, "lon", xs, 3, 0);
    EXPECT_EQ(mrvconvertSetAxisText(c, x, "colour", "red"), 0);
    EXPECT_STREQ(mrvconvertError(c), "axis 'lon': no attribute 'colour' is taken");
    EXPECT_EQ(mrvconvertAddTimeAxis(c, "time", "days since 2001-01-01", "tropical", days, 2), -1);
    EXPECT_STREQ(mrvconvertError(c), "time axis 'time': unknown calendar 'tropical'");
    EXPECT_EQ(mrvconvertAddGrid(c, x, 7, nullptr, nullptr), -1);
    EXPECT_EQ(mrvconvertSetGridWkt(c, 3, "PROJCS[]"), 0);
    EXPECT_STREQ(mrvconvertError(c), "no grid 3");
    const int g = mrvconvertAddGrid(c, x, x, nullptr, nullptr);
    ASSERT_GE(g, 0);
    const int t = mrvconvertAddTimeAxis(c, "time", "days since 1900-01-01", "", old, 2);
    ASSERT_GE(t, 0);
    const int v = mrvconvertAddVariable(c, "v", "", "", g, -1, t, MRVCONVERT_FLOAT32);
    ASSERT_GE(v, 0);
    EXPECT_EQ(mrvconvertAddVariable(c, "w", "", "", g, -1, -1, 42), -1);
    EXPECT_STREQ(mrvconvertError(c), "'w': no value type 42");
    // A layout whose last point lies past the buffer.
    EXPECT_EQ(mrvconvertSetLayout(c, v, 0, 1, 3, 0, 8), 0);
    EXPECT_STREQ(mrvconvertError(c), "'v': the layout reaches outside the 8 values of a step");
    EXPECT_EQ(mrvconvertSetLayout(c, v, 2, -1, 3, 0, 9), 1);
    EXPECT_EQ(mrvconvertSetLayout(c, v, 1, -1, 3, 0, 9), 0);
    // The core's refusal: years the stamps do not hold.
    const std::string out = dir.file("v.mrv");
    reading rd{nullptr, {}};
    collected said;
    mrvconvertSetMessageHandler(c, collect, &said);
    EXPECT_EQ(mrvconvertWrite(c, out.c_str(), 3, 1, 0, read_fixture, nullptr, &rd), 0);
    EXPECT_STREQ(mrvconvertError(c), "3 bytes per point: must be 1, 2 or 4");
    EXPECT_EQ(mrvconvertCheck(c, 1, 0), 0);
    EXPECT_NE(
        std::string(mrvconvertError(c)).find("time axis 'time' reaches the years 1900 to 1900"),
        std::string::npos)
        << mrvconvertError(c);
    EXPECT_EQ(mrvconvertWrite(c, out.c_str(), 1, 1, 0, read_fixture, nullptr, &rd), 0);
    EXPECT_NE(
        std::string(mrvconvertError(c)).find("time axis 'time' reaches the years 1900 to 1900"),
        std::string::npos)
        << mrvconvertError(c);
    EXPECT_TRUE(rd.asked.empty());
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
    mrvconvertFree(c);
}

// The header compiles as C99, and a C caller writes a file through it.
TEST(ConvertApi, ACallerInC) {
    mrvtest::TempDir dir;
    const std::string out = dir.file("c.mrv");
    ASSERT_EQ(mrvconvert_c99_describe(out.c_str()), 1);
    mrvstruct *f = mrvOpenFile(out.c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Projection, 1);
    EXPECT_EQ(f->NumTimes, 2);
    std::vector<float> g(static_cast<size_t>(f->Nr * f->Nc));
    ASSERT_EQ(mrvReadGrid(f, 1, 0, g.data()), 1);
    // The C caller's value at column i, row j (from the south) is 10 j + i +
    // step, within a step of one byte's packing (33 / 254).
    EXPECT_NEAR(g[0], 10.0f * 3 + 0 + 1, 0.14f);  // the north-west corner
    EXPECT_NEAR(g[3 + 4 * 2], 0 + 2 + 1, 0.14f);  // the south-east one
    mrvCloseFile(f);
    mrvFreeStruct(f);
}

// An output that is a directory or a device is refused before anything is
// written, and left as it was (the file is otherwise renamed onto it).
TEST(ConvertApi, TheOutputMustBeARegularFile) {
    mrvtest::TempDir dir;
    const values v;
    const std::string folder = dir.file("d.mrv");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const struct {
        std::string path, why;
        int error_number;
    } cases[] = {
        {folder, "cannot create '" + folder + "': Is a directory", EISDIR},
        {dir.file("no/such.mrv"),
         "cannot create '" + dir.file("no/such.mrv") + "': No such file or directory", ENOENT},
        {"/dev/null",
         "cannot write '/dev/null': not a regular file (an mrv file is written by "
         "seeking, and renamed into place)",
         0},
    };
    for (const auto &k : cases) {
        mrvconvert *c = describe("out");
        ASSERT_NE(c, nullptr);
        reading rd{&v, {}};
        EXPECT_EQ(mrvconvertWrite(c, k.path.c_str(), 1, 1, 0, read_fixture, nullptr, &rd), 0);
        EXPECT_EQ(mrvconvertError(c), k.why);
        EXPECT_EQ(mrvconvertErrorNumber(c), k.error_number);
        EXPECT_TRUE(rd.asked.empty());
        mrvconvertFree(c);
        struct stat st;
        if (k.error_number != ENOENT) {
            ASSERT_EQ(stat(k.path.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode)) << k.path;
        }
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
