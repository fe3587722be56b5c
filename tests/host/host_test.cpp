// host_test.cpp - the stand-in host, driven through real plug-in modules
// loaded with dlopen: the probe, which reports everything it got from the
// host, and probe_partial, which lacks entry points.
#include "host.h"
#include "probe_state.h"
#include "test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace mrvhost;

namespace {

// Expected value for coordinates the host cannot supply. NaN never equals itself, so vectors
// holding it must be compared with same() below, not with EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds the expected content of a fixed-width text field: longer text is cut, shorter text is
// filled with blanks. pad("DEPTH", 3) is "DEP", pad("m", 3) is "m" and two blanks, and width 0
// gives an empty string.
std::string pad(const std::string &s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

// Tests append this to the expected field text. A host that writes past the announced width
// overwrites the guard, and the comparison fails.
std::string guard() { return std::string(kGuardLen, kGuard); }

// Equal values, or NaN on both sides.
bool same(const std::vector<double> &a, const std::vector<double> &b) {
    // The sizes must agree before the loop, which indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// Used only in failure messages. to_string prints six decimals, so two values that differ by less
// can look alike there.
std::string show(const std::vector<double> &v) {
    std::string s;
    for (double d : v) s += std::to_string(d) + " ";
    return s;
}

// The model most tests evaluate: V1 on all four axes, V2 on X only, V3 to V8
// absent, the ninth a text argument.
std::array<Argument, kMaxArgs> model() {
    // Arguments the code below does not touch keep their defaults and so count as absent. Tests
    // change their own copy of the returned array, and many expected numbers depend on the bounds
    // set here: V1 has 4 x 3 x 2 x 3 = 72 elements and V2 has 2.
    std::array<Argument, kMaxArgs> args;
    Argument &v1 = args[0];
    v1.present = true;
    v1.axes[X] = regular_axis(1, 4, 10.0, 2.5, "LON", "degrees_east");
    v1.axes[X].modulo = true;
    v1.axes[Y] = regular_axis(3, 3, -10.0, 5.0, "LAT", "degrees_north");
    // Filled in by hand because regular_axis marks its axis as regular, and this one has to be
    // irregular and backward so that each axis flag is seen both set and clear.
    Axis z;
    z.present = true;
    z.lo = 2;
    z.hi = 3;
    z.incr = 1;
    z.coords = {0.0, 10.0};
    z.name = "DEPTH";
    z.units = "m";
    z.backward = true;
    z.regular = false;
    v1.axes[Z] = z;
    v1.axes[T] = regular_axis(1, 3, 100.0, 24.0, "TIME", "hours");
    // One text for each T subscript. The empty third one leaves coordinate 148 without a date,
    // which the date test needs to see the number printed instead.
    v1.axes[T].dates = {"01-MAR-1996 12:30:45", "02-MAR-1996 12:30:45", ""};
    v1.bad_flag = -9.0f;
    v1.name = "TEMP";
    v1.title = "Sea temperature";
    v1.units = "deg C";
    v1.allocate();
    // Each value spells out its own subscripts, so a misplaced element can be recognised: (1, 3,
    // 2, 1) holds 1 + 30 + 200 + 1000 = 1231. The loops cover exactly the bounds set above, as
    // at() aborts outside them.
    for (int l = 1; l <= 3; ++l)
        for (int k = 2; k <= 3; ++k)
            for (int j = 3; j <= 5; ++j)
                for (int i = 1; i <= 4; ++i)
                    v1.at(i, j, k, l) = static_cast<float>(i + 10 * j + 100 * k + 1000 * l);

    Argument &v2 = args[1];
    v2.present = true;
    // Subscripts 5 to 6, so a host that wrongly assumes axes start at 1 is noticed. Both the axis
    // name and its units are left at their defaults, which must come out as blanks.
    v2.axes[X] = regular_axis(5, 2, 0.0, 1.0);
    v2.bad_flag = 7.5f;
    // 37 characters, more than the widest name field the tests use (24), so that the cut is
    // exercised.
    v2.name = "A_VARIABLE_NAME_LONGER_THAN_ITS_FIELD";
    v2.data = {1.5f, 2.5f};

    // The text argument has neither axes nor data. The host accepts that and gives compute a
    // single element holding the default bad flag.
    Argument &f = args[8];
    f.present = true;
    f.name = "FILENAME";
    f.text = "out.mrv";
    return args;
}

// Fixture that shares the probe's state with the test. It opens the probe module itself, and since
// dlopen returns the same loaded object for the same file, the ProbeState reached through st is
// the one used by the plug-in that load() creates. Tests set wishes in *st, run evaluate, then
// read back what the probe recorded. Wishes that concern init must be set before load().
class HostProbe : public ::testing::Test {
protected:
    // The state is reset here because it lives in the module, not in the fixture. Work array 1
    // then has 10 elements, and work array 2 runs over -2 to 3, 0 to 1, 1 to 1 and 5 to 6, which
    // makes 6 x 2 x 1 x 2 = 24. The negative and zero lower bounds check that the host does not
    // assume bounds from 1.
    void SetUp() override {
        own = dlopen(PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(own, nullptr) << dlerror();
        auto get = reinterpret_cast<ProbeState *(*)()>(dlsym(own, "probe_state"));
        ASSERT_NE(get, nullptr);
        st = get();
        *st = ProbeState{};
        st->work_hi[0] = {10, 1, 1, 1};
        st->work_lo[1] = {-2, 0, 1, 5};
        st->work_hi[1] = {3, 1, 1, 6};
    }
    // The plug-ins go first and the fixture's own handle last, so the module that st points into
    // stays mapped until they are all unloaded. The null test covers a SetUp that failed in
    // dlopen.
    void TearDown() override {
        for (Plugin *p : plugins) unload_plugin(p);
        if (own) dlclose(own);
    }
    // Loads the probe; most tests run it with the host's checks, which see
    // what compute does to the arguments.
    Plugin *load(bool check_arguments = true) {
        // Starts non-empty so that the check below proves a successful load clears the error text.
        std::string err = "stale";
        Plugin *p = load_plugin(PROBE_PATH, "probe", &err);
        EXPECT_NE(p, nullptr) << err;
        EXPECT_EQ(err, "");
        // Registered for TearDown, which unloads whatever is in the list. The checks above are
        // EXPECT and not ASSERT because ASSERT needs a function returning void; callers therefore
        // test the pointer themselves.
        if (p) {
            plugins.push_back(p);
            if (check_arguments) set_options(p, {.check_arguments = true});
        }
        return p;
    }
    // Handle of the fixture's own dlopen, separate from the ones the host holds.
    void *own = nullptr;
    // Points into the probe module; it is not owned here and is valid only while the module stays
    // loaded.
    ProbeState *st = nullptr;
    // Plug-ins still to be unloaded. A test that unloads one itself has to remove it from here, or
    // TearDown would unload it a second time.
    std::vector<Plugin *> plugins;
};

// Compares the lower, upper and increment tables with ones built by hand, both as work_size saw
// them and as compute saw them.
TEST_F(HostProbe, SubscriptTablesAndBadFlagsFollowTheModel) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    Result r = evaluate(p, model());
    EXPECT_FALSE(r.bailed_out);
    EXPECT_FALSE(r.host_refused);
    EXPECT_EQ(r.message, "");
    // Asserted first, since the recorded tables only mean something if each entry point ran
    // exactly once.
    ASSERT_EQ(st->work_size_calls, 1);
    ASSERT_EQ(st->compute_calls, 1);

    // 9 arguments x 4 axes, with the axis running fastest: argument a, axis x (both from 0) sits
    // at 4 * a + x. Entries for an absent argument or an axis without subscripts hold -111, so the
    // arrays start filled with that and only V1 and V2 are overwritten.
    std::array<int, 36> lo, hi, incr;
    lo.fill(-111);
    hi.fill(-111);
    incr.fill(-111);
    const int v1_lo[4] = {1, 3, 2, 1}, v1_hi[4] = {4, 5, 3, 3};
    for (int x = 0; x < 4; ++x) {
        lo[x] = v1_lo[x];
        hi[x] = v1_hi[x];
        incr[x] = 1;
    }
    // Argument 2 begins at entry 4 * 1 + 0 = 4. Entries 5 to 7, its Y, Z and T, stay at -111.
    lo[4] = 5;  // V2: X only
    hi[4] = 6;
    incr[4] = 1;
    EXPECT_EQ(st->lo, lo);
    EXPECT_EQ(st->hi, hi);
    EXPECT_EQ(st->incr, incr);
    // work_size must see the same tables as compute, because a plug-in sizes its work arrays from
    // them.
    EXPECT_EQ(st->ws_lo, lo);
    EXPECT_EQ(st->ws_hi, hi);
    EXPECT_EQ(st->ws_incr, incr);

    // Arguments that set no flag of their own, including the absent ones, report -1.0e34, which is
    // also the flag for the result.
    std::array<float, 9> bad;
    bad.fill(-1.0e34f);
    bad[0] = -9.0f;
    bad[1] = 7.5f;
    EXPECT_EQ(st->bad, bad);
    EXPECT_EQ(st->bad_result, -1.0e34f);
}

// An increment is passed on as the axis states it, even 0, and is not replaced by 1. Entry 3 is
// V1's T and entry 4 is V2's X.
TEST_F(HostProbe, IncrementsComeFromTheAxes) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    auto args = model();
    args[0].axes[T].incr = 2;
    args[1].axes[X].incr = 0;
    ASSERT_FALSE(evaluate(p, args).bailed_out);
    EXPECT_EQ(st->incr[3], 2);
    EXPECT_EQ(st->incr[4], 0);
    EXPECT_EQ(st->incr[0], 1);
}

// Checks the block of bounds from which a plug-in declares its arrays. Each group holds four axes
// of 12 words: argument lower bounds from word 0, argument upper bounds from 52, work lower bounds
// from 104 and work upper bounds from 152. The result's bounds take four words each, at 48 and
// 100.
TEST_F(HostProbe, MemSubscBlockDescribesEveryArray) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    auto args = model();
    Result r = evaluate(p, args);
    ASSERT_FALSE(r.bailed_out) << r.message;

    // A few words by hand, then the whole block from the layout.
    const auto &m = st->mem;
    // These literal indexes guard against a mistake in the formula used further down. For example,
    // V1's T upper bound is word 52 + 3 * 12 + 0 = 88.
    EXPECT_EQ(m[0], 1);      // V1 X lower
    EXPECT_EQ(m[12], 3);     // V1 Y lower
    EXPECT_EQ(m[24], 2);     // V1 Z lower
    EXPECT_EQ(m[36], 1);     // V1 T lower
    EXPECT_EQ(m[1], 5);      // V2 X lower
    EXPECT_EQ(m[13], -111);  // V2 Y lower: no axis
    EXPECT_EQ(m[8], -111);   // the text argument
    EXPECT_EQ(m[52], 4);     // V1 X upper
    EXPECT_EQ(m[53], 6);     // V2 X upper
    EXPECT_EQ(m[88], 3);     // V1 T upper
    EXPECT_EQ(m[48], 1);     // result X lower
    EXPECT_EQ(m[103], 1);    // result T upper
    EXPECT_EQ(m[104], 1);    // work 1 X lower
    EXPECT_EQ(m[105], -2);   // work 2 X lower
    EXPECT_EQ(m[117], 0);    // work 2 Y lower
    EXPECT_EQ(m[152], 10);   // work 1 X upper
    EXPECT_EQ(m[153], 3);    // work 2 X upper
    EXPECT_EQ(m[189], 6);    // work 2 T upper

    // Starts at zero, so words that belong to no array must be zero too: of the 12 words per axis,
    // arguments use 9 and work arrays 2. Words for a missing axis are different, they hold -111.
    std::array<int, 200> want{};
    for (int x = 0; x < 4; ++x) {
        for (int a = 0; a < 9; ++a) {
            const Axis &ax = args[a].axes[x];
            bool has = args[a].present && ax.present;
            want[x * 12 + a] = has ? ax.lo : -111;
            want[52 + x * 12 + a] = has ? ax.hi : -111;
        }
        // The result is a single element, so its bounds are 1 to 1 on all four axes.
        want[48 + x] = 1;
        want[100 + x] = 1;
        for (int w = 0; w < 2; ++w) {
            want[104 + x * 12 + w] = st->work_lo[w][x];
            want[152 + x * 12 + w] = st->work_hi[w][x];
        }
    }
    EXPECT_EQ(m, want);
    // The caller is told the work array bounds as well, and they must be those the probe asked
    // for.
    EXPECT_EQ(r.work_lo, st->work_lo);
    EXPECT_EQ(r.work_hi, st->work_hi);
}

// Shows that compute can index the data with the bounds from the block and that the order is X, Y,
// Z, T with X fastest. With V1's extents of 4, 3, 2 and 3, one step in Y moves 4 elements, one in
// Z moves 12 and one in T moves 24.
TEST_F(HostProbe, ComputeGetsTheArgumentDataXFastest) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    auto args = model();
    ASSERT_FALSE(evaluate(p, args).bailed_out);
    // The probe read each argument whole by the block's bounds.
    ASSERT_EQ(st->data[0].size(), 72u);
    EXPECT_EQ(st->data[0], args[0].data);
    EXPECT_EQ(st->data[0][0], 1231.0f);   // (1, 3, 2, 1)
    EXPECT_EQ(st->data[0][1], 1232.0f);   // X next
    EXPECT_EQ(st->data[0][4], 1241.0f);   // then Y
    EXPECT_EQ(st->data[0][12], 1331.0f);  // then Z
    EXPECT_EQ(st->data[0][24], 2231.0f);  // then T
    EXPECT_EQ(st->data[0][71], 3354.0f);  // (4, 5, 3, 3)
    EXPECT_EQ(st->data[1], (std::vector<float>{1.5f, 2.5f}));
    // Absent arguments and the text argument: one element, the bad flag.
    for (int a = 2; a < 9; ++a) EXPECT_EQ(st->data[a], std::vector<float>{-1.0e34f}) << a;
    // Work arrays written whole (a short allocation shows under ASan).
    EXPECT_EQ(st->work_written[0], 10u);
    // 6 x 2 x 1 x 2 elements, from the bounds set in SetUp.
    EXPECT_EQ(st->work_written[1], 24u);
    EXPECT_TRUE(st->pointers_distinct);
}

// Compares addresses as well as values, because both modes have to give the same data and only the
// address tells a copy from the caller's own array.
TEST_F(HostProbe, ComputeGetsTheDataInPlaceOrAsCopiesByTheOption) {
    // With set false the options are not touched, so that row pins down the default, which is no
    // checking.
    struct Case {
        const char *what;
        bool set, check;
    };
    const Case cases[] = {
        {"as loaded", false, false},
        {"checking off", true, false},
        {"checking on", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *st = ProbeState{};
        // The reset above also dropped the sizes from SetUp. Only work array 1 is set again; the
        // second keeps the probe's default.
        st->work_hi[0] = {10, 1, 1, 1};
        Plugin *p = load(false);
        ASSERT_NE(p, nullptr);
        if (c.set) set_options(p, {.check_arguments = c.check});
        // Kept in a named variable because its data addresses are compared after evaluate returns.
        const auto args = model();
        Result r = evaluate(p, args);
        ASSERT_FALSE(r.bailed_out) << r.message;
        // The same values either way, and no array overlaps another.
        EXPECT_EQ(st->data[0], args[0].data);
        EXPECT_EQ(st->data[1], args[1].data);
        for (int a = 2; a < 9; ++a) EXPECT_EQ(st->data[a], std::vector<float>{-1.0e34f}) << a;
        EXPECT_TRUE(st->pointers_distinct);
        // Without checking the arrays are the caller's own; with it, copies.
        for (int a : {0, 1}) EXPECT_EQ(st->arg_pointers[a] == args[a].data.data(), !c.check) << a;
    }
}

// The counterpart of the misuse test further down: without the check, a plug-in that writes to its
// argument changes the caller's array, and no line in the log says so.
TEST_F(HostProbe, WithoutCheckingComputeWorksOnTheCallersData) {
    Plugin *p = load(false);
    ASSERT_NE(p, nullptr);
    // Makes the probe add 1 to the first element of argument 1, so 1231 becomes 1232.
    st->write_argument = true;
    st->write_result = true;
    auto args = model();
    Result r = evaluate(p, args);
    EXPECT_FALSE(r.bailed_out);
    // The write reaches the caller's data and no copy is there to notice it;
    // the result, the host's own, is still watched.
    EXPECT_EQ(args[0].data[0], 1232.0f);
    const auto &log = call_log(p);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "host: result array written by compute");
    // Searches all lines and not just the last, since the note about the argument would come
    // before the one about the result.
    for (const auto &line : log) EXPECT_NE(line, "host: argument 1 data changed by compute");

    // The option belongs to the plug-in and holds until changed.
    set_options(p, {.check_arguments = true});
    // Without this, lines from the first evaluation could satisfy the checks below.
    clear_call_log(p);
    evaluate(p, args);
    // Still 1232: this time the probe changed a copy, so the value left by the first evaluation
    // was not raised again.
    EXPECT_EQ(args[0].data[0], 1232.0f);
    ASSERT_GE(call_log(p).size(), 2u);
    // The host reports the argument before the result, so the line wanted is the last but one.
    EXPECT_EQ(call_log(p)[call_log(p).size() - 2], "host: argument 1 data changed by compute");
}

// Tests the index functions of the contract without a plug-in. Their argument, work array and axis
// numbers count from 1 and the words they return from 0: ef_mem_work_hi(2, 4) is 152 + 3 * 12 + 1
// = 189, and ef_subscript_entry(2, 1) is 4.
TEST(HostContract, MemSubscWordsFollowTheBlocksLayout) {
    struct Case {
        int word, want;
    };
    // The first and last word of every range of the block.
    const Case cases[] = {
        {ef_mem_arg_lo(1, 1), 0},
        {ef_mem_arg_lo(9, 1), 8},
        {ef_mem_arg_lo(1, 2), 12},
        {ef_mem_arg_lo(9, 4), 44},
        {ef_mem_result_lo(1), 48},
        {ef_mem_result_lo(4), 51},
        {ef_mem_arg_hi(1, 1), 52},
        {ef_mem_arg_hi(9, 4), 96},
        {ef_mem_result_hi(1), 100},
        {ef_mem_result_hi(4), 103},
        {ef_mem_work_lo(1, 1), 104},
        {ef_mem_work_lo(2, 3), 129},
        {ef_mem_work_hi(1, 1), 152},
        {ef_mem_work_hi(2, 4), 189},
        {ef_subscript_entry(1, 1), 0},
        {ef_subscript_entry(2, 1), 4},
        {ef_subscript_entry(9, 4), EF_SUBSCRIPT_ENTRIES - 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.word, c.want);
    // No two arrays share a word, and every word lies in the block.
    std::vector<int> used;
    // Gathers each word the functions can give, 4 x (9 x 2 + 2 + 2 x 2) = 96 in all. The rest of
    // the block is padding.
    for (int axis = 1; axis <= EF_NUM_AXES; ++axis) {
        for (int a = 1; a <= EF_MAX_ARGS; ++a) {
            used.push_back(ef_mem_arg_lo(a, axis));
            used.push_back(ef_mem_arg_hi(a, axis));
        }
        used.push_back(ef_mem_result_lo(axis));
        used.push_back(ef_mem_result_hi(axis));
        for (int w = 1; w <= kWorkArrays; ++w) {
            used.push_back(ef_mem_work_lo(w, axis));
            used.push_back(ef_mem_work_hi(w, axis));
        }
    }
    // Sorting puts equal words next to each other, so adjacent_find finds any word used twice, and
    // it makes the first and last entries the smallest and largest for the range checks.
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end());
    EXPECT_GE(used.front(), 0);
    EXPECT_LT(used.back(), EF_MEM_SUBSC_WORDS);
}

// The probe asks for coordinates over a range of subscripts and gets one value for each. NaN
// stands wherever the host has none: outside the axis, past the given coords, or for an absent
// axis or argument.
TEST_F(HostProbe, CoordinatesByArgumentAxisAndSubscripts) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    auto args = model();
    // Subscript 6 of V2 now has no coordinate, so it must give NaN and not a read past the vector.
    args[1].axes[X].coords = {0.0};          // shorter than its range
    // The extra value would belong to subscript 6, beyond the axis's upper bound of 5. It must not
    // show up, which the query for 5 to 6 checks.
    args[0].axes[Y].coords.push_back(99.0);  // longer than its range
    struct Case {
        int iarg, axis, lo, hi;
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, 4, {10.0, 12.5, 15.0, 17.5}},
        {1, 1, 0, 5, {NaN, 10.0, 12.5, 15.0, 17.5, NaN}},  // outside the range
        {1, 1, 3, 3, {15.0}},
        {1, 2, 3, 5, {-10.0, -5.0, 0.0}},
        {1, 2, 5, 6, {0.0, NaN}},  // a coordinate beyond the range is not used
        {1, 3, 2, 3, {0.0, 10.0}},
        {1, 4, 1, 3, {100.0, 124.0, 148.0}},
        {2, 1, 5, 6, {0.0, NaN}},  // beyond the coords given
        {2, 2, 1, 2, {NaN, NaN}},  // an axis without subscripts
        {3, 1, 1, 1, {NaN}},       // an absent argument
        {1, 1, 4, 3, {}},          // an empty range writes nothing
        {10, 1, 1, 1, {NaN}},      // no such argument
        {1, 5, 1, 1, {NaN}},       // no such axis
    };
    // Query i belongs to case i; the probe fills in the last member, got, during compute.
    for (const Case &c : cases) st->coord_queries.push_back({c.iarg, c.axis, c.lo, c.hi, {}});
    ASSERT_FALSE(evaluate(p, args).bailed_out);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(same(st->coord_queries[i].got, cases[i].want))
            << "case " << i << ": " << show(st->coord_queries[i].got);

    const auto &log = call_log(p);
    // Returns the log line that follows the first one equal to the given text. The host logs a
    // call before its complaint about it, so the complaint is expected on the next line.
    auto after = [&](const std::string &line) {
        for (size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i] == line) return log[i + 1];
        // Names the line that was not found, so a failed comparison explains itself.
        return std::string("<no line " + line + ">");
    };
    EXPECT_EQ(after("ef_get_coordinates_ 10 1 1 1"),
              "host: argument number 10 out of range 1 to 9");
    EXPECT_EQ(after("ef_get_coordinates_ 1 5 1 1"), "host: axis number 5 out of range 1 to 4");
}

// Uses field widths that fit, cut and vanish. At width 0 only the guard may remain, which shows
// that the host writes nothing at all into an empty field.
TEST_F(HostProbe, AxisInfoTextsFillTheirFieldsAndNoMore) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    struct Case {
        size_t names_width, units_width;
    };
    for (Case c : {Case{16, 16}, Case{3, 20}, Case{0, 1}}) {
        // The probe reads the widths when it runs, so they have to be set before evaluate.
        st->axis_name_width = c.names_width;
        st->axis_units_width = c.units_width;
        ASSERT_FALSE(evaluate(p, model()).bailed_out);
        const size_t nw = c.names_width, uw = c.units_width;
        SCOPED_TRACE(nw);
        // The four texts lie end to end in the order X, Y, Z, T with no separator: at width 3 the
        // names read LONLATDEPTIM, and at width 1 the units read ddmh.
        EXPECT_EQ(st->axis_names[0],
                  pad("LON", nw) + pad("LAT", nw) + pad("DEPTH", nw) + pad("TIME", nw) + guard());
        EXPECT_EQ(st->axis_units[0], pad("degrees_east", uw) + pad("degrees_north", uw) +
                                         pad("m", uw) + pad("hours", uw) + guard());
        // V2's X axis exists but has no name, and its other axes are missing. Both give blanks,
        // just like the absent V3 on the next line.
        EXPECT_EQ(st->axis_names[1], std::string(4 * nw, ' ') + guard());
        EXPECT_EQ(st->axis_names[2], std::string(4 * nw, ' ') + guard());
        EXPECT_EQ(st->axis_units[2], std::string(4 * uw, ' ') + guard());
    }
    using F = std::array<int, 4>;
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    // Entries run X, Y, Z, T, so the single 1 is the hand-built DEPTH axis.
    EXPECT_EQ(st->backward[0], (F{0, 0, 1, 0}));
    EXPECT_EQ(st->modulo[0], (F{1, 0, 0, 0}));
    EXPECT_EQ(st->regular[0], (F{1, 1, 0, 1}));
    // A present argument's axes report their flags, subscripts or not; an
    // absent argument reports none.
    EXPECT_EQ(st->regular[1], (F{1, 1, 1, 1}));
    EXPECT_EQ(st->regular[2], (F{0, 0, 0, 0}));
    EXPECT_EQ(st->modulo[2], (F{0, 0, 0, 0}));
    EXPECT_EQ(st->backward[2], (F{0, 0, 0, 0}));
}

// The same check for the texts of an argument: the second set of widths cuts them (TEMP becomes
// TE, out.mrv becomes out.), the third leaves no room for any.
TEST_F(HostProbe, ArgumentInfoAndStringFillTheirFieldsAndNoMore) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    struct Case {
        size_t name, title, units, text;
    };
    for (Case c : {Case{24, 128, 32, 160}, Case{2, 5, 1, 4}, Case{0, 0, 0, 0}}) {
        st->name_width = c.name;
        st->title_width = c.title;
        st->units_width = c.units;
        st->string_width = c.text;
        ASSERT_FALSE(evaluate(p, model()).bailed_out);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st->arg_name[0], pad("TEMP", c.name) + guard());
        EXPECT_EQ(st->arg_title[0], pad("Sea temperature", c.title) + guard());
        EXPECT_EQ(st->arg_units[0], pad("deg C", c.units) + guard());
        // An argument without text gives a blank field, not an error and not leftover bytes.
        EXPECT_EQ(st->arg_string[0], pad("", c.text) + guard());
        EXPECT_EQ(st->arg_name[1], pad("A_VARIABLE_NAME_LONGER_THAN_ITS_FIELD", c.name) + guard());
        EXPECT_EQ(st->arg_name[2], pad("", c.name) + guard());
        EXPECT_EQ(st->arg_name[8], pad("FILENAME", c.name) + guard());
        EXPECT_EQ(st->arg_string[8], pad("out.mrv", c.text) + guard());
    }
}

// A time gets its date text only if it equals the coordinate of a subscript in the axis's range
// and that subscript has a text. Otherwise the field holds the number, left-justified, in a
// shorter form if 15 digits do not fit: 1/3 is 0.333333333333333 at width 20 and 0.333333 at width
// 10.
TEST_F(HostProbe, AxisDatesByExactCoordinateElseTheNumber) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    struct Case {
        int iarg;
        std::vector<double> t;
        size_t width;
        std::string want;
    };
    const std::vector<Case> cases = {
        {1,
         {124.0, 100.0},
         20,
         "02-MAR-1996 12:30:45"
         "01-MAR-1996 12:30:45"},
        // A subscript without a date text, and coordinates on no subscript.
        {1,
         {148.0, 50.0, 1.0e6, 0.5, -3.25},
         20,
         pad("148", 20) + pad("50", 20) + pad("1000000", 20) + pad("0.5", 20) + pad("-3.25", 20)},
        {1, {100.0 + 1e-9}, 20, pad("100.000000001", 20)},  // exact match only
        {2, {100.0}, 20, pad("100", 20)},                   // no T axis
        {1, {172.0}, 20, pad("172", 20)},                   // beyond the range
        {1, {124.0}, 11, "02-MAR-1996"},                    // the field cuts the text
        {1, {1.0 / 3.0}, 20, pad("0.333333333333333", 20)},
        {1, {1.0 / 3.0}, 10, pad("0.333333", 10)},  // shorter form to fit
        {1, {}, 20, ""},
    };
    // One query can ask for several times; their fields of the given width follow one another in
    // the answer, with no separator.
    for (const Case &c : cases) st->date_queries.push_back({c.iarg, c.t, c.width, {}});
    auto args = model();
    // A coordinate and date beyond the axis's range belong to no subscript.
    args[0].axes[T].coords.push_back(172.0);
    // Would belong to subscript 4, while the T axis ends at 3. The query for 172 must therefore
    // print the number, although both the coordinate and the text are there to be found.
    args[0].axes[T].dates.push_back("04-MAR-1996 12:30:45");
    ASSERT_FALSE(evaluate(p, args).bailed_out);
    // The wanted texts leave out the guard, so it is added here. For the query with no times, the
    // guard alone must remain.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(st->date_queries[i].got, cases[i].want + guard()) << "case " << i;
}

// Checks both records of what init registered: the log, with the calls in order, and the
// Registration, with the values they left behind.
TEST_F(HostProbe, RegistrationIsRecordedAndLoggedAsReceived) {
    // Set before load() because init runs during the load.
    st->desc = "Probe function  V1.0  ";  // trailing blanks are part of the text
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    std::vector<std::string> want = {
        "ef_set_desc_ \"Probe function  V1.0  \"",
        "ef_set_num_args_ 9",
        "ef_set_axis_reduction_ 202 202 202 202",
        "ef_set_axis_inheritance_ 102 102 102 102",
        "ef_set_piecemeal_ok_ 0 0 0 0",
        "ef_set_num_work_arrays_ 2",
    };
    // V1 to V8 register in the same way, each with its name first and its axis influence second.
    for (int a = 1; a <= 8; ++a) {
        want.push_back("ef_set_arg_name_ " + std::to_string(a) + " \"V" + std::to_string(a) + "\"");
        want.push_back("ef_set_axis_influence_ " + std::to_string(a) + " 1 1 1 1");
    }
    for (const char *line :
         {"ef_set_arg_type_ 9 2", "ef_set_arg_name_ 9 \"FILENAME\"", "ef_set_arg_unit_ 9 \"none\"",
          "ef_set_arg_desc_ 9 \"Name of the Morvane file to write\"",
          "ef_set_axis_influence_ 9 0 0 0 0"})
        want.push_back(line);
    EXPECT_EQ(call_log(p), want);

    const Registration &reg = registration(p);
    EXPECT_EQ(reg.desc, "Probe function  V1.0  ");
    EXPECT_EQ(reg.num_args, 9);
    EXPECT_EQ(reg.num_work_arrays, 2);
    EXPECT_EQ(reg.reduction, (std::array<int, 4>{202, 202, 202, 202}));
    EXPECT_EQ(reg.inheritance, (std::array<int, 4>{102, 102, 102, 102}));
    EXPECT_EQ(reg.piecemeal, (std::array<int, 4>{0, 0, 0, 0}));
    // Type 0 and the empty unit are the defaults that remain, as the probe makes no type or unit
    // call for these eight; compare the log above.
    for (int a = 0; a < 8; ++a) {
        EXPECT_EQ(reg.args[a].name, "V" + std::to_string(a + 1));
        EXPECT_EQ(reg.args[a].type, 0);
        EXPECT_EQ(reg.args[a].unit, "");
        EXPECT_EQ(reg.args[a].influence, (std::array<int, 4>{1, 1, 1, 1}));
    }
    EXPECT_EQ(reg.args[8].name, "FILENAME");
    EXPECT_EQ(reg.args[8].type, 2);
    EXPECT_EQ(reg.args[8].unit, "none");
    EXPECT_EQ(reg.args[8].desc, "Name of the Morvane file to write");
    EXPECT_EQ(reg.args[8].influence, (std::array<int, 4>{0, 0, 0, 0}));
}

// Pins down the order of the calls over one evaluation: work_size first, with the subscripts and
// two work array requests, then compute with the rest.
TEST_F(HostProbe, EvaluationCallsAreLoggedInOrder) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    // Drops the lines that init left, so the list below can be compared from its start.
    clear_call_log(p);
    EXPECT_TRUE(call_log(p).empty());
    st->coord_queries.push_back({1, 1, 1, 4, {}});
    st->date_queries.push_back({1, {100.0, 124.0}, 20, {}});
    st->bail_in_compute = true;
    st->bail_text = "stop  ";
    evaluate(p, model());
    // A work array line shows its number, the four lower bounds and then the four upper bounds, so
    // array 2 reads -2 0 1 5 and then 3 1 1 6. The second request for subscripts already comes
    // from compute.
    std::vector<std::string> want = {
        "ef_get_arg_subscripts_",
        "ef_set_work_array_dims_ 1 1 1 1 1 10 1 1 1",
        "ef_set_work_array_dims_ 2 -2 0 1 5 3 1 1 6",
        "ef_get_arg_subscripts_",
        "ef_get_bad_flags_",
        "ef_get_coordinates_ 1 1 1 4",
    };
    for (int a = 1; a <= 9; ++a) {
        want.push_back("ef_get_axis_info_ " + std::to_string(a));
        want.push_back("ef_get_arg_info_ " + std::to_string(a));
        want.push_back("ef_get_arg_string_ " + std::to_string(a));
    }
    // Argument number and count of times. The bail-out that follows is logged with its trailing
    // blanks.
    want.push_back("ef_get_axis_dates_ 1 2");
    want.push_back("ef_bail_out_ \"stop  \"");
    EXPECT_EQ(call_log(p), want);
}

// A bail-out is the plug-in's own decision to stop, so bailed_out is set while host_refused stays
// false. The message arrives unchanged, trailing blanks included.
TEST_F(HostProbe, BailOutEndsTheEvaluationWithItsText) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    // Blanks up to 255 characters, to show that the message is neither trimmed nor shortened on
    // its way.
    const std::string long_text = pad("The grid is too large", 255);
    struct Case {
        bool in_work_size, twice;
        std::string text, second, want;
        int computes;
    };
    // The row with the empty text shows that bailing out is a state of its own and cannot be told
    // from the message being empty or not. In the row with two calls, the later text replaces the
    // first.
    const std::vector<Case> cases = {
        {false, false, long_text, "", long_text, 1},
        {false, false, "", "", "", 1},
        {false, true, "first", "second  ", "second  ", 1},
        {true, false, "no room", "", "no room", 0},  // compute is not called
    };
    for (const Case &c : cases) {
        *st = ProbeState{};
        st->bail_in_work_size = c.in_work_size;
        st->bail_in_compute = !c.in_work_size;
        st->bail_twice = c.twice;
        st->bail_text = c.text;
        st->second_text = c.second;
        // The log grows over evaluations, so a note from an earlier case would otherwise be
        // counted in this one.
        clear_call_log(p);
        Result r = evaluate(p, model());
        EXPECT_TRUE(r.bailed_out);
        EXPECT_FALSE(r.host_refused);
        EXPECT_EQ(r.message, c.want);
        EXPECT_EQ(st->compute_calls, c.computes);
        EXPECT_EQ(st->work_size_calls, 1);
        bool noted = false;
        for (const auto &line : call_log(p))
            noted |= line == "host: second bail-out; the last text stands";
        // The note must be there after two bail-outs and must be missing after one.
        EXPECT_EQ(noted, c.twice);
    }
    // trimmed() is tried on a Result made by hand, since evaluate keeps the padding in message.
    Result full;
    full.message = long_text;
    EXPECT_EQ(full.trimmed(), "The grid is too large");

    // The next evaluation starts clean.
    *st = ProbeState{};
    Result r = evaluate(p, model());
    EXPECT_FALSE(r.bailed_out);
    EXPECT_EQ(r.message, "");
}

// Each case spoils one thing in a sound model and expects the host to stop before compute. Here
// both flags are set, which sets a refusal by the host apart from a bail-out by the plug-in.
TEST_F(HostProbe, HostRefusesUnsoundArgumentsAndWorkSizes) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    using Edit = std::function<void(std::array<Argument, kMaxArgs> &, ProbeState &)>;
    // edit may change the arguments or the sizes the probe will ask for. work_size_calls tells
    // when the fault is found: 0 for arguments, checked before the plug-in is called, and 1 for
    // work arrays, whose bounds are only known once work_size has run.
    struct Case {
        const char *what;
        Edit edit;
        std::string message;
        int work_size_calls;
    };
    const std::vector<Case> cases = {
        {"data one short", [](auto &a, auto &) { a[0].data.pop_back(); },
         "host: argument 1 data holds 71 elements, its axes need 72", 0},
        {"data one long", [](auto &a, auto &) { a[1].data.push_back(0.0f); },
         "host: argument 2 data holds 3 elements, its axes need 2", 0},
        {"reversed axis", [](auto &a, auto &) { a[1].axes[X].hi = 4; },
         "host: argument 2 axis X: upper subscript 4 below lower subscript 5", 0},
        {"text argument with data",
         [](auto &a, auto &) {
             // A text argument may come without data, as in the model, but if it has some there
             // must be exactly one element. The same count of 1 applies to the absent argument in
             // the next case.
             a[8].data = {1.0f, 2.0f};
         },
         "host: argument 9 data holds 2 elements, its axes need 1", 0},
        {"absent argument with data",
         [](auto &a, auto &) {
             a[4].data = {1.0f, 2.0f, 3.0f};
         },
         "host: argument 5 data holds 3 elements, its axes need 1", 0},
        {"present argument without data",
         [](auto &a, auto &) {
             // Unlike a text argument, one with an axis must bring its data: T runs from 1 to 2,
             // so two elements are needed and none is there.
             a[2].present = true;
             a[2].axes[T] = regular_axis(1, 2, 0.0, 1.0);
         },
         "host: argument 3 data holds 0 elements, its axes need 2", 0},
        {"huge argument",
         [](auto &a, auto &) {
             // 100000 x 100000 is 10^10 elements, far over the limit of 268435456. The size
             // message must win over the one about missing data, so the limit is checked first.
             a[2].present = true;
             a[2].axes[X] = regular_axis(1, 100000, 0.0, 1.0);
             a[2].axes[Y] = regular_axis(1, 100000, 0.0, 1.0);
         },
         "host: argument 3 has more than 268435456 elements", 0},
        {"reversed work array", [](auto &, auto &s) { s.work_hi[0][X] = 0; },
         "host: work array 1 has an upper bound below its lower bound", 1},
        {"reversed work array T", [](auto &, auto &s) { s.work_lo[1][T] = 7; },
         "host: work array 2 has an upper bound below its lower bound", 1},
        {"huge work array",
         [](auto &, auto &s) {
             // Both bounds are replaced so that the array is well formed and only its size can be
             // the reason for the refusal.
             s.work_hi[1] = {100000, 100000, 1, 1};
             s.work_lo[1] = {1, 1, 1, 1};
         },
         "host: work array 2 of more than 268435456 elements refused", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *st = ProbeState{};
        st->work_hi[0] = {10, 1, 1, 1};
        // Built anew for each case, after the state has been reset, so no edit carries over into
        // the next one.
        auto args = model();
        c.edit(args, *st);
        Result r = evaluate(p, args);
        EXPECT_TRUE(r.bailed_out);
        EXPECT_TRUE(r.host_refused);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(st->work_size_calls, c.work_size_calls);
        EXPECT_EQ(st->compute_calls, 0);
    }
}

// The size cap is the host's option: at the cap an argument passes, one
// element more is refused before the plug-in sees it.
TEST_F(HostProbe, TheLargestArrayFollowsTheOption) {
    // V1 with its 72 elements is the largest array here, so 72 is the smallest cap the model
    // passes. The work arrays are much smaller and do not decide the outcome.
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    for (const size_t cap : {size_t(72), size_t(71)}) {
        SCOPED_TRACE(cap);
        *st = ProbeState{};
        st->work_hi[0] = {10, 1, 1, 1};
        HostOptions options;
        options.max_elements = cap;
        set_options(p, options);
        Result r = evaluate(p, model());
        EXPECT_EQ(r.host_refused, cap == 71);
        // With the cap at 71, compute must not run at all, not even with a shortened argument.
        EXPECT_EQ(st->compute_calls, cap == 71 ? 0 : 1);
        if (cap == 71) {
            EXPECT_EQ(r.message, "host: argument 1 has more than 71 elements");
        }
    }
}

// A plug-in may announce work arrays and never give their bounds. Each then has bounds 1 to 1 on
// all axes, and the Result, the block and the memory handed out have to agree on that.
TEST_F(HostProbe, UnsetWorkArraysGetOneElement) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    // Stops the probe from sending the bounds that SetUp prepared, so those must have no effect.
    st->set_work = {false, false};
    Result r = evaluate(p, model());
    ASSERT_FALSE(r.bailed_out) << r.message;
    const std::array<int, 4> ones{1, 1, 1, 1};
    for (int w = 0; w < 2; ++w) {
        EXPECT_EQ(r.work_lo[w], ones);
        EXPECT_EQ(r.work_hi[w], ones);
        EXPECT_EQ(st->work_written[w], 1u);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(st->mem[104 + x * 12 + w], 1);
            EXPECT_EQ(st->mem[152 + x * 12 + w], 1);
        }
    }
}

// The option hands out work arrays at addresses that suit a float but not an 8-byte value, which
// brings out plug-ins that rely on more alignment than they were promised.
TEST_F(HostProbe, NarrowAlignmentHandsOutWorkArraysAtFourNotEightBytes) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow" : "default");
        HostOptions options;
        options.narrow_work_alignment = narrow;
        set_options(p, options);
        Result r = evaluate(p, model());
        ASSERT_FALSE(r.bailed_out) << r.message;
        for (int w = 0; w < 2; ++w) {
            // Both modes must be sound for float. The next check then tells them apart: a multiple
            // of 4 that is not a multiple of 8 is expected exactly when the option is on.
            EXPECT_EQ(st->work_address[w] % alignof(float), 0u);
            EXPECT_EQ(st->work_address[w] % 8 != 0, narrow) << "work array " << w + 1;
            // Every announced element is there to be written, whatever the start.
            EXPECT_EQ(st->work_written[w], w == 0 ? 10u : 6u * 2u * 1u * 2u);
        }
    }
}

// Runs two different models through one plug-in to show that nothing from the first evaluation
// remains in the block or the tables.
TEST_F(HostProbe, EachEvaluationRefillsTheBlock) {
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(evaluate(p, model()).bailed_out);
    ASSERT_EQ(st->mem[1], 5);
    auto args = model();
    // V2's words held 5 and 6 and must go back to -111. A host that only writes the words of
    // present arguments would leave the old bounds in place.
    args[1] = Argument{};  // V2 now absent
    st->work_hi[0] = {6, 1, 1, 1};
    ASSERT_FALSE(evaluate(p, args).bailed_out);
    EXPECT_EQ(st->mem[1], -111);
    EXPECT_EQ(st->mem[53], -111);
    EXPECT_EQ(st->mem[152], 6);
    EXPECT_EQ(st->lo[4], -111);
    EXPECT_EQ(st->work_written[0], 6u);
    // The state is not reset between the two runs here, so the count adds up.
    EXPECT_EQ(st->compute_calls, 2);
}

// Out-of-range numbers and foreign ids are noted in the log and otherwise ignored: the load
// succeeds and the evaluation runs to its end.
TEST_F(HostProbe, MisusesAreNotedInTheLog) {
    // Must come before load(), because the faulty calls are made from init.
    st->bad_registration = true;
    Plugin *p = load();
    ASSERT_NE(p, nullptr);
    const auto &init_log = call_log(p);
    // Guards the iterator arithmetic below, which would start before the vector if the log were
    // shorter.
    ASSERT_GE(init_log.size(), 10u);
    const std::vector<std::string> tail(init_log.end() - 10, init_log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "ef_set_arg_name_ 0 \"ZERO\"",
                        "host: argument number 0 out of range 1 to 9",
                        "ef_set_arg_type_ 10 2",
                        "host: argument number 10 out of range 1 to 9",
                        "ef_set_num_work_arrays_ 3",
                        "host: number of work arrays 3 out of range 0 to 2",
                        "ef_set_num_args_ 10",
                        "host: number of arguments 10 out of range 0 to 9",
                        "ef_set_work_array_dims_ 3 1 1 1 1 1 1 1 1",
                        "host: work array number 3 out of range 1 to 2",
                    }));
    // Argument 9 keeps its type, so the call for argument 10 did not touch its neighbour.
    EXPECT_EQ(registration(p).args[8].type, 2);

    clear_call_log(p);
    st->wrong_id = true;
    st->write_argument = true;
    st->write_result = true;
    auto args = model();
    Result r = evaluate(p, args);
    EXPECT_FALSE(r.bailed_out);
    // Checking is on, so compute changed a copy. Without it this would be 1232, as an earlier test
    // shows.
    EXPECT_EQ(args[0].data[0], 1231.0f);  // the caller's data stay as they were
    const auto &log = call_log(p);
    ASSERT_GE(log.size(), 4u);
    const std::vector<std::string> last(log.end() - 4, log.end());
    // The call with the foreign id still shows in this plug-in's log, followed by its note. The
    // two notes on changed arrays come last because the host can only compare after compute has
    // returned.
    EXPECT_EQ(last, (std::vector<std::string>{
                        "ef_get_bad_flags_",
                        "host: ef_get_bad_flags_ called with id " +
                            std::to_string(st->init_id + 100) + ", not a loaded plug-in's",
                        "host: argument 1 data changed by compute",
                        "host: result array written by compute",
                    }));
}

// During init there is no model yet, so a request for subscripts must be answered with -111
// throughout and not with data from some evaluation.
TEST_F(HostProbe, InitSeesNoArguments) {
    st->query_in_init = true;
    ASSERT_NE(load(), nullptr);
    std::array<int, 36> none;
    none.fill(-111);
    EXPECT_EQ(st->init_lo, none);
    EXPECT_EQ(st->init_hi, none);
    EXPECT_EQ(st->init_incr, none);
}

// Calls load_plugin directly, since load() treats a null result as a failure. The error text names
// the entry point and has the trailing blanks removed, unlike the message of a bail-out in an
// evaluation.
TEST_F(HostProbe, BailOutInInitFailsTheLoad) {
    st->bail_in_init = true;
    st->bail_text = "cannot start   ";
    std::string err;
    EXPECT_EQ(load_plugin(PROBE_PATH, "probe", &err), nullptr);
    EXPECT_EQ(err, "host: probe_init_ bailed out: cannot start");
    EXPECT_EQ(st->init_calls, 1);
}

// Loads one module twice. Both plug-ins run the same code on the same state, so only the id passed
// with each call can lead it to the right log.
TEST_F(HostProbe, CallsReachThePluginWhoseIdTheyCarry) {
    Plugin *first = load();
    // Copied at once, because the second load overwrites init_id in the shared state.
    const int first_id = st->init_id;
    Plugin *second = load();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(st->init_id, first_id);
    const size_t first_lines = call_log(first).size();
    // Both registered the same things, so their logs are equally long. After an evaluation of the
    // second, only its own log may have grown.
    EXPECT_EQ(call_log(second).size(), first_lines);
    ASSERT_FALSE(evaluate(second, model()).bailed_out);
    EXPECT_EQ(call_log(first).size(), first_lines);
    EXPECT_GT(call_log(second).size(), first_lines);
    // A slot freed by unloading is used again.
    unload_plugin(first);
    // Already unloaded by hand, so it must leave the list before TearDown goes through it.
    plugins.erase(plugins.begin());
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(st->init_id, first_id);
}

// A failed load returns null and an error that names the file and, where the module did load, the
// entry point it lacks.
TEST(HostLoad, FailuresSayWhatIsMissing) {
    mrvtest::TempDir dir;
    const std::string missing = dir.file("none.so");
    const std::string junk = dir.file("junk.so");
    // An existing file that is not a shared object, so the loader fails for another reason than
    // with the missing file.
    mrvtest::write_file(junk, {'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'});
    struct Case {
        std::string path, fn, want;
        bool prefix_only;
    };
    // Entry points are looked up as the function name plus a suffix. The partial module is asked
    // for under several names, each of which lacks a different entry point, and ef_mem_subsc_ is
    // required from the module itself without a prefix.
    const std::string partial = PARTIAL_PATH, probe = PROBE_PATH;
    const std::vector<Case> cases = {
        {missing, "probe", "host: cannot load " + missing + ": ", true},
        {junk, "probe", "host: cannot load " + junk + ": ", true},
        {probe, "nosuch", "host: " + probe + " has no entry point nosuch_init_", false},
        {partial, "nowork", "host: " + partial + " has no entry point nowork_work_size_", false},
        {partial, "nocompute", "host: " + partial + " has no entry point nocompute_compute_",
         false},
        {partial, "nomem", "host: " + partial + " has no entry point ef_mem_subsc_", false},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(load_plugin(c.path, c.fn, &err), nullptr) << c.fn;
        // The end of the message comes from the system's loader and its wording can differ, so
        // only the host's part is compared, along with the fact that something follows it.
        if (c.prefix_only) {
            EXPECT_EQ(err.substr(0, c.want.size()), c.want);
            EXPECT_GT(err.size(), c.want.size()) << "the loader's reason follows";
        } else {
            EXPECT_EQ(err, c.want);
        }
    }
    // The error pointer is optional; a failure without one must simply return null.
    EXPECT_EQ(load_plugin(missing, "probe", nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// The argument model on its own.

TEST(HostModel, ElementCountFollowsThePresentAxes) {
    struct Case {
        const char *what;
        std::function<void(Argument &)> edit;
        size_t want;
    };
    const std::vector<Case> cases = {
        {"absent", [](Argument &) {}, 1},
        {"absent with axes", [](Argument &a) { a.axes[X] = regular_axis(1, 5, 0, 1); }, 1},
        {"present, no axes", [](Argument &a) { a.present = true; }, 1},
        {"X only",
         [](Argument &a) {
             a.present = true;
             a.axes[X] = regular_axis(1, 4, 0, 1);
         },
         4},
        {"Y and T",
         [](Argument &a) {
             a.present = true;
             // A range of -3 to -1 has 3 subscripts, which with 7 on T makes 21; negative bounds
             // must not upset the count.
             a.axes[Y] = regular_axis(-3, 3, 0, 1);
             a.axes[T] = regular_axis(10, 7, 0, 1);
         },
         21},
        {"reversed",
         [](Argument &a) {
             a.present = true;
             // A count of 0 from 5 gives an upper bound of 4, one below the lower bound.
             a.axes[Z] = regular_axis(5, 0, 0, 1);
         },
         0},
        {"overflow",
         [](Argument &a) {
             a.present = true;
             for (auto &ax : a.axes) {
                 // Only the bounds matter for the count, so they are set directly and no
                 // coordinates are made. 100000 to the fourth power is 10^20, more than 64 bits
                 // can hold.
                 ax.present = true;
                 ax.lo = 1;
                 ax.hi = 100000;
             }
         },
         SIZE_MAX},
    };
    for (const Case &c : cases) {
        Argument a;
        c.edit(a);
        EXPECT_EQ(a.element_count(), c.want) << c.what;
    }
}

TEST(HostModel, AllocateFillsOrRefusesAbsurdSizes) {
    Argument a;
    a.present = true;
    a.axes[X] = regular_axis(1, 3, 0, 1);
    a.axes[Z] = regular_axis(1, 2, 0, 1);
    a.allocate(4.5f);
    EXPECT_EQ(a.data, std::vector<float>(6, 4.5f));
    // The argument would now need 3 x 100000 x 2 x 100000 = 6 x 10^10 elements. allocate must
    // leave data empty, so that the six old elements are not taken for the new shape.
    a.axes[Y] = regular_axis(1, 100000, 0, 1);
    a.axes[T] = regular_axis(1, 100000, 0, 1);
    a.allocate();
    EXPECT_TRUE(a.data.empty());
}

// The value of each element is its own index, so at() reveals the position it computed. With two
// subscripts on X and two on Z, (3, 6) is 1 + 2 * 1 = 3.
TEST(HostModel, AtIndexesXFastestAndIgnoresAbsentAxes) {
    Argument a;
    a.present = true;
    a.axes[X] = regular_axis(2, 2, 0, 1);
    a.axes[Z] = regular_axis(5, 2, 0, 1);
    a.allocate();
    for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<float>(i);
    EXPECT_EQ(a.at(2, 0, 5, 0), 0.0f);
    EXPECT_EQ(a.at(3, 0, 5, 0), 1.0f);
    EXPECT_EQ(a.at(2, 0, 6, 0), 2.0f);
    // Subscripts on absent axes are ignored, even absurd ones, so callers can pass anything for
    // them.
    EXPECT_EQ(a.at(3, 77, 6, -9), 3.0f);
    // Reaches the const overload of at(), which must find the same element.
    const Argument &c = a;
    EXPECT_EQ(c.at(3, 0, 6, 0), 3.0f);
    // The statement runs in a child process that is expected to end with this message, so the
    // argument is unchanged for the checks that follow.
    EXPECT_DEATH(a.at(4, 0, 5, 0), "X subscript 4 outside 2 to 3");
    EXPECT_DEATH(a.at(2, 0, 4, 0), "Z subscript 4 outside 5 to 6");
    // Leaves three elements where the axes need four. The subscripts used next are valid, so it is
    // the size of data that at() must object to.
    a.data.pop_back();
    EXPECT_DEATH(a.at(2, 0, 5, 0), "data holds 3 elements, not 4");
}

TEST(HostModel, RegularAxisAndTrimmedText) {
    // Arguments are the first subscript, the count, the first coordinate and the step. From 0 with
    // 3 points the upper bound is 2, and the step of -0.5 gives falling coordinates.
    Axis ax = regular_axis(0, 3, 1.5, -0.5, "N", "U");
    EXPECT_TRUE(ax.present);
    EXPECT_EQ(ax.lo, 0);
    EXPECT_EQ(ax.hi, 2);
    EXPECT_EQ(ax.incr, 1);
    EXPECT_EQ(ax.coords, (std::vector<double>{1.5, 1.0, 0.5}));
    EXPECT_EQ(ax.name, "N");
    EXPECT_EQ(ax.units, "U");
    EXPECT_TRUE(ax.regular);
    EXPECT_TRUE(ax.dates.empty());

    struct Case {
        std::string message, want;
    };
    // Only blanks at the end are dropped: those in front and between words stay, and a text of
    // nothing but blanks becomes empty.
    for (const Case &c : {Case{"abc  ", "abc"}, Case{"  a b ", "  a b"}, Case{"   ", ""},
                          Case{"", ""}, Case{"x", "x"}}) {
        Result r;
        r.message = c.message;
        EXPECT_EQ(r.trimmed(), c.want) << '"' << c.message << '"';
    }
}

}  // namespace
