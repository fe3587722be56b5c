// grib_fields_test.cpp - what GRIB fields mean beyond a name, a level and a
// time, on files made at test time from ecCodes' samples and grib2mrv run as
// a program: ensemble members (never mixed), parameters ecCodes does not
// know, statistics over a period, one shortName on two level types, GRIB1
// steps in minutes and messages over 8 MB, text ahead of the first message,
// the index read on several threads, and ecCodes' own assertion on a
// damaged data section met on a decoding thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grib_maker.h"
#include "grib_source.h"
#include "nc_test_support.h"

namespace {

using gribmake::bytes;

nctest::run_result grib2mrv(const std::vector<std::string> &args) {
    return nctest::run(GRIB2MRV_PATH, args);
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A field whose value at (i, j) is base + i + j / 2.
gribmake::field field_of(const std::string &name, double base) {
    gribmake::field f;
    f.short_name = name;
    f.value = [base](long i, long j) { return base + static_cast<double>(i) + 0.5 * j; };
    return f;
}

gribmake::field surface(const std::string &name, double base) {
    gribmake::field f = field_of(name, base);
    f.level_type = "surface";
    f.level = 0;
    return f;
}

gribmake::grid surface_grid(int edition = 2) {
    gribmake::grid g;
    g.sample = edition == 2 ? "regular_ll_sfc_grib2" : "regular_ll_sfc_grib1";
    return g;
}

// A GRIB2 ensemble member (product template 1).
gribmake::field member(gribmake::field f, long number) {
    f.before.push_back({"productDefinitionTemplateNumber", 1});
    f.after.push_back({"perturbationNumber", number});
    f.after.push_back({"numberOfForecastsInEnsemble", 10});
    return f;
}

std::string write(const mrvtest::TempDir &dir, const std::string &name,
                  const std::vector<bytes> &messages) {
    for (const bytes &m : messages) EXPECT_FALSE(m.empty()) << name;
    const std::string path = dir.file(name);
    EXPECT_TRUE(gribmake::write(path, messages));
    return path;
}

// Whether variable `var` at `step` holds base + i + j / 2 at every point of
// the sample grid (8 x 5, rows from the north as the messages scan).
void expect_field(const nctest::mrv_file &f, int step, int var, double base) {
    const std::vector<float> g = f.grid(step, var);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 8; ++i)
            ASSERT_NEAR(f.at(g, j, i, 0), base + i + 0.5 * j, 0.01)
                << f.name(var) << " step " << step << " at " << i << "," << j;
}

void expect_missing(const nctest::mrv_file &f, int step, int var) {
    for (float x : f.grid(step, var))
        ASSERT_EQ(x, MRV_MISSING_VALUE) << f.name(var) << " step " << step;
}

TEST(GribFields, EnsembleMembersAreNeverMixed) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    // Member 1 at +0 h, member 2 at +6 h: no message collides with another,
    // yet they are two forecasts.
    gribmake::field m1 = member(field_of("t", 100), 1);
    gribmake::field m2 = member(field_of("t", 200), 2);
    m2.step = 6;
    const std::string in = write(dir, "ens.grib",
                                 {gribmake::make(g, m1), gribmake::make(g, m2),
                                  gribmake::make(surface_grid(), surface("lsm", 0))});
    const std::string out = dir.file("ens.mrv");

    nctest::run_result r = grib2mrv({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + in +
                         ": holds 2 ensemble members (1, 2): convert one at a time with "
                         "--member N\n");
    EXPECT_FALSE(exists(out));

    // One member, with the field that belongs to no member beside it.
    r = grib2mrv({in, "-o", out, "--member", "2", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->NumVars, 2);
        EXPECT_EQ(f.v->NumTimes, 1);
        EXPECT_EQ(f.name(0), "t");
        EXPECT_EQ(f.name(1), "lsm");
        expect_field(f, 0, 0, 200);
        expect_field(f, 0, 1, 0);
    }
    r = grib2mrv({in, "-o", out, "--member", "1", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        expect_field(f, 0, 0, 100);
    }
    unlink(out.c_str());

    r = grib2mrv({in, "-o", out, "--member", "7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + in + ": --member 7: no such member (its members are 1, 2)\n");
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(grib2mrv({in, "-o", out, "--member", "one"}).status, 2);

    // GRIB1: the control forecast (member 0) and a perturbed one on two
    // levels; an analysis carries a number too but is no member.
    gribmake::grid g1;
    g1.sample = "regular_ll_pl_grib1";
    gribmake::field cf = field_of("t", 100), pf = field_of("t", 300), an = field_of("u", 5);
    cf.level = 850;
    cf.after = {{"marsType", 10}};
    pf.after = {{"marsType", 11}, {"number", 3}};
    const std::string in1 = write(
        dir, "ens1.grib", {gribmake::make(g1, cf), gribmake::make(g1, pf), gribmake::make(g1, an)});
    r = grib2mrv({in1, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + in1 +
                         ": holds 2 ensemble members (0, 3): convert one at a time with "
                         "--member N\n");
    r = grib2mrv({in1, "-o", out, "--member", "0", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->NumVars, 2);
        EXPECT_EQ(f.v->Nl[0], 1);  // the control's one level, not the member's two
        expect_field(f, 0, 0, 100);
        expect_field(f, 0, 1, 5);
    }

    // A member beside a forecast that is no member, at another time: not
    // mixed either, with --member or without.
    gribmake::field det = field_of("t", 500);
    det.step = 12;
    const std::string mixed =
        write(dir, "mixed.grib", {gribmake::make(g, m1), gribmake::make(g, det)});
    unlink(out.c_str());
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--member", "1"}}) {
        std::vector<std::string> args = {mixed, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        r = grib2mrv(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "grib2mrv: " + mixed +
                             ": 't' has messages of ensemble member 1 and messages of no member "
                             "(another forecast): they are not mixed\n");
    }
    EXPECT_FALSE(exists(out));

    // A file of no ensemble has no member to choose.
    const std::string plain = write(dir, "plain.grib", {gribmake::make(g, field_of("t", 1))});
    r = grib2mrv({plain, "-o", out, "--member", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + plain + ": --member 0: the file holds no ensemble member\n");
}

TEST(GribFields, ParametersEcCodesDoesNotKnowStayApart) {
    mrvtest::TempDir dir;
    std::vector<bytes> msgs;
    const double base[4] = {100, 200, 300, 400};
    for (int k = 0; k < 2; ++k) {
        gribmake::field f = surface("", base[k]);
        f.after = {{"discipline", 0}, {"parameterCategory", 1}, {"parameterNumber", 250 + k}};
        msgs.push_back(gribmake::make(surface_grid(), f));
    }
    for (int k = 0; k < 2; ++k) {
        gribmake::field f = surface("", base[2 + k]);
        f.after = {{"table2Version", 254}, {"indicatorOfParameter", 77 + k}};
        msgs.push_back(gribmake::make(surface_grid(1), f));
    }
    const std::string in = write(dir, "unknown.grib", msgs);
    {
        ncb::grib::grib_reader r;
        std::string why;
        ASSERT_TRUE(r.open(in, &why)) << why;
        for (const ncb::grib::message &m : r.index().messages) EXPECT_EQ(m.param_id, 0);
    }
    const std::string out = dir.file("unknown.mrv");
    nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->NumVars, 4);
        const char *names[4] = {"d0c1p250", "d0c1p251", "t254p77", "t254p78"};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(f.name(k), names[k]);
            expect_field(f, 0, k, base[k]);
        }
    }
    r = grib2mrv({in, "-o", out, "--bytes", "4", "-v", "t254p78"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumVars, 1);
    expect_field(f, 0, 0, 400);
}

// A 0-6 h precipitation is valid at +6 h only; a land-sea mask (no period)
// is the same field at every step.
TEST(GribFields, AStatisticOverAPeriodLiesAtItsValidityTimeOnly) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    auto tp = [](const std::string &range, double base) {
        gribmake::field f = surface("tp", base);
        f.before = {{"productDefinitionTemplateNumber", 8}};
        f.step_range = range;
        return f;
    };
    std::vector<bytes> msgs;
    for (long s : {0L, 6L, 12L}) {
        gribmake::field t = field_of("t", 10.0 * static_cast<double>(s));
        t.step = s;
        msgs.push_back(gribmake::make(g, t));
    }
    msgs.push_back(gribmake::make(surface_grid(), tp("0-6", 50)));
    msgs.push_back(gribmake::make(surface_grid(), surface("lsm", 0)));
    const std::string in = write(dir, "tp.grib", msgs);
    const std::string out = dir.file("tp.mrv");
    nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "grib2mrv: " + in +
                         ": note: 'tp' is a statistic over a period (stepType accum), valid at "
                         "2020-01-01 06:00 only: its other steps are missing values\n");
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->NumVars, 3);
        ASSERT_EQ(f.v->NumTimes, 3);
        ASSERT_EQ(f.name(1), "tp");
        expect_missing(f, 0, 1);
        expect_field(f, 1, 1, 50);
        expect_missing(f, 2, 1);
        for (int s = 0; s < 3; ++s) {
            expect_field(f, s, 0, 60.0 * s);
            expect_field(f, s, 2, 0);
        }
    }

    // A period that ends after every other field: its time joins the steps.
    msgs[3] = gribmake::make(surface_grid(), tp("12-18", 70));
    msgs.pop_back();  // no land-sea mask
    const std::string late = write(dir, "late.grib", msgs);
    r = grib2mrv({late, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumTimes, 4);
    expect_field(f, 3, 1, 70);
    expect_missing(f, 3, 0);
    expect_missing(f, 2, 1);
}

TEST(GribFields, OneShortNameOnTwoLevelTypesGetsTwoNames) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    gribmake::field upper = field_of("t", 250), lower = field_of("t", 240);
    lower.level = 850;
    const std::string in = write(dir, "t.grib",
                                 {gribmake::make(g, upper), gribmake::make(g, lower),
                                  gribmake::make(surface_grid(), surface("t", 290))});
    const std::string out = dir.file("t.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "grib2mrv: " + in +
                         ": note: two variables are named 't'; the second is stored as 't_2'\n");
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumVars, 2);
    EXPECT_EQ(f.name(0), "t");
    EXPECT_EQ(f.name(1), "t_2");
    EXPECT_EQ(f.v->Nl[0], 2);
    EXPECT_EQ(f.v->Nl[1], 1);
    expect_field(f, 0, 1, 290);
}

TEST(GribFields, GribOneStepsInMinutesGiveTheirTimes) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    g.sample = "regular_ll_pl_grib1";
    std::vector<bytes> msgs;
    for (long minutes : {0L, 30L, 90L}) {
        gribmake::field f = field_of("t", static_cast<double>(minutes));
        f.after = {{"unitOfTimeRange", 0}, {"P1", minutes}};
        msgs.push_back(gribmake::make(g, f));
    }
    const std::string in = write(dir, "minutes.grib", msgs);
    ncb::grib::grib_reader reader;
    std::string why;
    ASSERT_TRUE(reader.open(in, &why)) << why;
    const int want[3][2] = {{0, 0}, {0, 30}, {1, 30}};
    ASSERT_EQ(reader.index().messages.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(reader.index().messages[n].valid.hour, want[n][0]) << n;
        EXPECT_EQ(reader.index().messages[n].valid.minute, want[n][1]) << n;
    }
    const std::string out = dir.file("minutes.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumTimes, 3);
    expect_field(f, 2, 0, 90);
}

// A 0.1 degree global field in GRIB1 is a message of 13 MB, whose length
// needs GRIB1's rule for messages past 8 MB; a window of it fits a file.
TEST(GribFields, GribOneMessagesOverEightMegabytesAreRead) {
    mrvtest::TempDir dir;
    gribmake::grid g = surface_grid(1);
    g.ni = 3600;
    g.nj = 1801;
    g.lat_first = 90;
    g.lat_last = -90;
    g.lon_first = 0;
    g.lon_last = 359.9;
    g.di = g.dj = 0.1;
    gribmake::field f = surface("2t", 0);
    f.value = [](long i, long j) { return 250.0 + 0.01 * static_cast<double>(i) + 0.02 * j; };
    const bytes m = gribmake::make(g, f);
    ASSERT_GT(m.size(), size_t(8) << 20);
    ASSERT_TRUE(m[4] & 0x80) << "not written as a large GRIB1 message";
    // At 24 bits a value the message passes 16 MB: its length is then
    // counted in units of 120 bytes.
    g.bits = 24;
    f.step = 6;
    const bytes huge = gribmake::make(g, f);
    ASSERT_GT(huge.size(), size_t(16) << 20);
    const std::string in = write(dir, "big.grib", {m, huge});
    const std::string out = dir.file("big.mrv");
    const nctest::run_result r =
        grib2mrv({in, "-o", out, "--x", "101:140", "--y", "11:30", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    gribmake::decoded d;
    ASSERT_TRUE(gribmake::decode(m, &d, false));
    nctest::mrv_file mf(out);
    ASSERT_NE(mf.v, nullptr);
    ASSERT_EQ(mf.v->Nc, 40);
    ASSERT_EQ(mf.v->Nr, 20);
    ASSERT_EQ(mf.v->NumTimes, 2);
    for (int s = 0; s < 2; ++s) {
        if (s == 1) {
            ASSERT_TRUE(gribmake::decode(huge, &d, false));
        }
        const std::vector<float> grid = mf.grid(s, 0);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 40; ++i)
                ASSERT_NEAR(mf.at(grid, j, i, 0),
                            d.values[static_cast<size_t>((10 + j) * 3600 + 100 + i)], 1e-3)
                    << s << " " << i << "," << j;
    }
}

TEST(GribFields, TextAheadOfTheFirstMessageIsSkipped) {
    mrvtest::TempDir dir;
    const bytes m = gribmake::make(gribmake::grid(), field_of("t", 10));
    const std::string text = "Forecast in GRIB2 from the archive (GRIB edition 2)\n";
    bytes content(text.begin(), text.end());
    content.insert(content.end(), m.begin(), m.end());
    const std::string in = write(dir, "text.grib", {content});
    const std::string out = dir.file("text.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    expect_field(f, 0, 0, 10);
    // Text alone is no GRIB file, and says why.
    const std::string only = write(dir, "only.grib", {bytes(text.begin(), text.end())});
    const nctest::run_result none = grib2mrv({only, "-o", out});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "grib2mrv: " + only +
                            ": holds no GRIB message (the word GRIB at byte 12 starts no "
                            "message)\n");
}

// The index read on several threads is the index read on one, and the
// earliest damaged message is the one named.
TEST(GribFields, TheIndexOnSeveralThreadsIsTheIndexOnOne) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    std::vector<bytes> msgs;
    for (int s = 0; s < 40; ++s)
        for (const char *name : {"t", "u", "v"})
            for (double level : {1000.0, 850.0, 500.0}) {
                gribmake::field f = field_of(name, level + s);
                f.level = level;
                f.step = 3 * s;
                msgs.push_back(gribmake::make(g, f));
            }
    const std::string in = write(dir, "many.grib", msgs);
    ncb::grib::grib_reader one, four;
    four.set_threads(4);
    std::string why;
    ASSERT_TRUE(one.open(in, &why)) << why;
    ASSERT_TRUE(four.open(in, &why)) << why;
    const auto &a = one.index().messages, &b = four.index().messages;
    ASSERT_EQ(a.size(), msgs.size());
    ASSERT_EQ(b.size(), a.size());
    for (size_t n = 0; n < a.size(); ++n) {
        EXPECT_EQ(b[n].number, n + 1);
        EXPECT_EQ(b[n].offset, a[n].offset);
        EXPECT_EQ(b[n].short_name, a[n].short_name);
        EXPECT_EQ(b[n].level, a[n].level);
        EXPECT_EQ(ncb::seconds_from_civil(ncb::calendar::standard, b[n].valid),
                  ncb::seconds_from_civil(ncb::calendar::standard, a[n].valid));
        EXPECT_EQ(b[n].grid, a[n].grid);
    }
    // Two messages whose date is no date: the first is named.
    for (size_t bad : {size_t(100), size_t(300)}) {
        gribmake::field f = field_of("t", 0);
        f.date = 20201301;
        msgs[bad] = gribmake::make(g, f);
        if (msgs[bad].empty()) {
            // ecCodes may refuse month 13: damage the date in the bytes.
            msgs[bad] = gribmake::make(g, field_of("t", 0));
            msgs[bad][16 + 14] = 13;  // section 1's month
        }
    }
    const std::string damaged = write(dir, "damaged.grib", msgs);
    ncb::grib::grib_reader r1, r4;
    r4.set_threads(4);
    std::string w1, w4;
    EXPECT_FALSE(r1.open(damaged, &w1));
    EXPECT_FALSE(r4.open(damaged, &w4));
    EXPECT_EQ(w4, w1);
    EXPECT_NE(w1.find("message 101 (byte " + std::to_string(a[100].offset) + ")"),
              std::string::npos)
        << w1;
    // grib2mrv counts the index in its timing.
    const nctest::run_result r = grib2mrv({in, "-o", dir.file("many.mrv"), "--timing"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("grib2mrv: time: indexing "), std::string::npos) << r.err;
}

bytes hex_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    bytes out;
    std::string digits;
    bool comment = false;
    for (char c : s.str()) {
        if (c == '#') comment = true;
        if (c == '\n') comment = false;
        if (!comment && std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (size_t k = 0; k + 1 < digits.size(); k += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    return out;
}

// ecCodes stops on a damaged data section with an assertion; met on one of
// the decoding threads, grib2mrv still ends with one line naming the message
// and status 1, and leaves nothing behind.
TEST(GribFields, AnAssertionOfEcCodesOnADecodingThreadIsARefusal) {
    mrvtest::TempDir dir, out_dir;
    const bytes damaged =
        hex_file(std::string(CRASHERS_DIR) + "/grib2mrv/complex_packing_assertion.hex");
    ASSERT_GT(damaged.size(), 100u);
    gribmake::grid g;
    gribmake::field f1000 = field_of("t", 1), f850 = field_of("t", 2);
    f1000.level = 1000;
    f850.level = 850;
    const bytes a = gribmake::make(g, f1000), b = gribmake::make(g, f850);
    // Levels 1000, 850, 500 hPa: the damaged 500 hPa field is the third
    // level, decoded by the third thread.
    const std::string in = write(dir, "assert.grib", {a, b, damaged});
    const nctest::run_result r = grib2mrv({in, "-o", out_dir.file("x.mrv"), "--threads", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("grib2mrv: " + in + ": message 3 (byte " +
                              std::to_string(a.size() + b.size()) +
                              ") cannot be decoded: ecCodes stops on its damaged data (",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(nctest::files_in(out_dir.path()).empty());
}

}  // namespace
