// The dataset descriptor: initial state, grid size, Quarn numbers and the
// verification messages.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace {

using mrvtest::capture_stdout;

// Clears the whole field first, so no bytes of an earlier name stay behind a shorter new one. At
// most 10 bytes are copied and no NUL is added, so a ten-letter name such as ABCDEFGHIJ is stored
// without a terminator.
void set_name(mrvstruct &v, int i, const char *name) {
    std::memset(v.VarName[i], 0, sizeof v.VarName[i]);
    std::memcpy(v.VarName[i], name, std::strlen(name) < 10 ? std::strlen(name) : 10);
}

// A small valid dataset: two variables, three steps, a 10 x 20 cylindrical
// grid and equally spaced levels.
void make_valid(mrvstruct &v) {
    // Must come first, because it resets the whole record. What is not set below keeps its initial
    // value, such as CompressMode 1, LowLev[0] 0 and the empty entries after the second variable.
    mrvInitStruct(&v);
    v.NumVars = 2;
    v.NumTimes = 3;
    v.Nr = 10;
    v.Nc = 20;
    set_name(v, 0, "U");
    set_name(v, 1, "TEMP");
    v.Nl[0] = 5;
    v.Nl[1] = 3;
    // Raises the top of TEMP to 2 + 3 = 5, the same as U with 0 + 5. The level cases below count
    // on both the offset of 2 and the common top of 5.
    v.LowLev[1] = 2;
    // The steps cross the century: noon on 31 December 1999, then midnight and 06:00 on 1 January
    // 2000. The raw stamps fall from 99365 to 1 while the day numbers rise from 36524 to 36525, so
    // the record passes only if dates are converted before they are compared.
    const int dates[] = {99365, 1, 1};
    const int times[] = {120000, 0, 60000};
    for (int i = 0; i < 3; ++i) {
        v.DateStamp[i] = dates[i];
        v.TimeStamp[i] = times[i];
    }
    v.VerticalSystem = 1;
    v.VertArgs[0] = 0.0f;
    v.VertArgs[1] = 0.5f;
    v.Projection = 1;
    // Elements 2 and 3 are the row and column increments. Both are positive, as the cylindrical
    // cases need for a record that passes.
    const float pa[] = {60.0f, -30.0f, 1.0f, 1.5f};
    std::memcpy(v.ProjArgs, pa, sizeof pa);
}

// Return value and printed text of one verification, kept together so a test can check that they
// agree.
struct Verified {
    int result;
    std::string out;
};

// Runs mrvVerifyStruct inside the capture, so its messages land in out instead of on the terminal.
// The lambda stores the return value by reference; the starting -1 matches neither the 0 nor the 1
// the tests expect, so a call that never ran would show.
Verified verify(const mrvstruct &v) {
    Verified r{-1, ""};
    r.out = capture_stdout([&] { r.result = mrvVerifyStruct(&v); });
    return r;
}

TEST(Descriptor, InitialState) {
    mrvstruct v;
    // Fills the record with a nonzero pattern, so a field that mrvInitStruct forgot would keep
    // 0x5A bytes and fail a check below.
    std::memset(&v, 0x5A, sizeof v);
    mrvInitStruct(&v);
    EXPECT_EQ(v.NumTimes, 0);
    EXPECT_EQ(v.NumVars, 0);
    EXPECT_EQ(v.Nr, 0);
    EXPECT_EQ(v.Nc, 0);
    EXPECT_EQ(v.Projection, -1);
    EXPECT_EQ(v.VerticalSystem, -1);
    EXPECT_EQ(v.CompressMode, 1);
    EXPECT_EQ(v.FileDesc, -1);
    EXPECT_EQ(v.Mode, 0);
    EXPECT_EQ(v.FileFormat, 0);
    EXPECT_EQ(v.CurPos, 0);
    EXPECT_EQ(v.FirstGridPos, 0);
    EXPECT_EQ(v.SumGridSizes, 0);
    // Compares all ten bytes, three of text and seven zeros, so leftovers after the version text
    // are caught too.
    EXPECT_EQ(std::memcmp(v.FileVersion, "4.3\0\0\0\0\0\0\0", 10), 0);
    for (int i = 0; i < MAXVARS; ++i) {
        // The minimum starts far above the maximum, which marks a range that holds no values yet.
        EXPECT_EQ(v.MinVal[i], 1.0e35f);
        EXPECT_EQ(v.MaxVal[i], -1.0e35f);
        EXPECT_EQ(v.LowLev[i], 0);
        EXPECT_EQ(v.Nl[i], 0);
        EXPECT_EQ(v.GridSize[i], 0);
        EXPECT_EQ(v.VarName[i][0], '\0');
    }
    // Everything else is cleared: compare with a record built field by field.
    mrvstruct expect;
    // Cleared with memset because the memcmp at the end also compares padding bytes. It passes
    // only if mrvInitStruct clears the whole block and not just the named fields. A new field with
    // a nonzero initial value has to be set here as well.
    std::memset(&expect, 0, sizeof expect);
    expect.Projection = -1;
    expect.VerticalSystem = -1;
    for (int i = 0; i < MAXVARS; ++i) {
        expect.MinVal[i] = 1.0e35f;
        expect.MaxVal[i] = -1.0e35f;
    }
    std::memcpy(expect.FileVersion, "4.3", 3);
    expect.CompressMode = 1;
    expect.FileDesc = -1;
    EXPECT_EQ(std::memcmp(&v, &expect, sizeof v), 0);
}

// Compares the heap record byte for byte with one set up by mrvInitStruct, so a caller of
// mrvNewStruct needs no separate init call. The null check is an ASSERT because the lines after it
// read through the pointer.
TEST(Descriptor, NewStructIsInitialised) {
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    mrvstruct expect;
    mrvInitStruct(&expect);
    EXPECT_EQ(std::memcmp(v, &expect, sizeof expect), 0);
    mrvFreeStruct(v);
}

// The size is Nr * Nc * Nl[var] * CompressMode, here 10 * 20 * 5 * 2 = 2000. The second part takes
// every factor to its maximum: 400 * 800 * 100 * 4 = 128000000, which still fits an int.
TEST(SizeofGrid, ProductOfDimensionsAndMode) {
    mrvstruct v;
    mrvInitStruct(&v);
    v.Nr = 10;
    v.Nc = 20;
    v.Nl[3] = 5;
    v.CompressMode = 2;
    EXPECT_EQ(mrvSizeofGrid(&v, 0, 3), 2000);
    EXPECT_EQ(mrvSizeofGrid(&v, 399, 3), 2000);  // every step the same
    v.CompressMode = 4;
    v.Nl[MAXVARS - 1] = 100;
    v.Nr = 400;
    v.Nc = 800;
    EXPECT_EQ(mrvSizeofGrid(&v, 0, MAXVARS - 1), 400 * 800 * 100 * 4);
}

// Zero is the answer for a variable index outside 0..MAXVARS-1, for a null record, for a product
// that does not fit an int and for negative counts.
TEST(SizeofGrid, NonsenseGivesZero) {
    mrvstruct v;
    mrvInitStruct(&v);
    v.Nr = 10;
    v.Nc = 20;
    v.Nl[0] = 5;
    EXPECT_EQ(mrvSizeofGrid(&v, 0, -1), 0);
    EXPECT_EQ(mrvSizeofGrid(&v, 0, MAXVARS), 0);
    EXPECT_EQ(mrvSizeofGrid(nullptr, 0, 0), 0);
    v.Nr = INT_MAX;  // does not fit an int
    EXPECT_EQ(mrvSizeofGrid(&v, 0, 0), 0);
    v.Nr = 10;
    // With these values the product is about 9.9e28, too large even for 64 bits. Multiplying
    // everything in int64_t and checking once at the end would therefore overflow as well.
    v.Nc = INT_MAX;
    v.Nl[0] = INT_MAX;
    v.CompressMode = INT_MAX;
    EXPECT_EQ(mrvSizeofGrid(&v, 0, 0), 0);
    v.Nc = -20;  // negative counts
    // Two negative factors cancel: 10 * -20 * -5 * 1 = 1000. The expected 0 shows that the sign of
    // each count matters and not only the sign of the product.
    v.Nl[0] = -5;
    v.CompressMode = 1;
    EXPECT_EQ(mrvSizeofGrid(&v, 0, 0), 0);
}

// Zero variables and zero steps are allowed and the initial CompressMode of 1 is valid, so only
// the grid size and the two unset system codes are reported.
TEST(Verify, FreshRecordGivesExactlyFourMessages) {
    mrvstruct v;
    mrvInitStruct(&v);
    const Verified r = verify(v);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Too few rows: 0 (2 is minimum)\n"
                     "Too few columns: 0 (2 is minimum)\n"
                     "VerticalSystem = -1, must be in 0..3\n"
                     "Projection = -1, must be in 0..4\n");
}

TEST(Verify, ValidRecordPassesSilentlyAndUnchanged) {
    mrvstruct v;
    make_valid(v);
    mrvstruct before;
    // Copied with memcpy so that padding bytes match as well; the memcmp below would otherwise be
    // able to fail on bytes that no field uses.
    std::memcpy(&before, &v, sizeof v);
    const Verified r = verify(v);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);
}

TEST(Verify, NullRecordIsRefusedSilently) {
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = mrvVerifyStruct(nullptr); }), "");
    EXPECT_EQ(result, 0);
}

// One change to a valid record and the exact text it must produce. The expected text also decides
// the expected return value, so there is no separate field for it.
struct RuleCase {
    const char *label;
    std::function<void(mrvstruct &)> change;
    const char *expected;  // "" when the changed record is still valid
};

void run_cases(const RuleCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const RuleCase &c = cases[i];
        SCOPED_TRACE(c.label);
        // A fresh valid record is built for each case, so changes do not add up and a case can be
        // moved or removed without affecting the others.
        mrvstruct v;
        make_valid(v);
        c.change(v);
        const Verified r = verify(v);
        EXPECT_EQ(r.out, c.expected);
        // An empty text means the record is valid and the result must be 1; any message means 0.
        // The pointer is dereferenced here, so a case with a null expected text has to be
        // completed before it reaches this function.
        EXPECT_EQ(r.result, c.expected[0] == '\0' ? 1 : 0);
    }
}

// Fill variables 2..n-1 so that n variables are valid.
void add_vars(mrvstruct &v, int n) {
    // Starts at the current NumVars, which is 2 after make_valid, and stops at MAXVARS whatever n
    // is. With n = 31 the 30 real entries are valid and only the count itself is wrong, so exactly
    // one message follows.
    for (int i = v.NumVars; i < n && i < MAXVARS; ++i) {
        set_name(v, i, ("V" + std::to_string(i)).c_str());
        v.Nl[i] = 1;
    }
    v.NumVars = n;
}

// Fill steps so that n steps are valid, one hour apart from 1 January 2000.
void add_steps(mrvstruct &v, int n) {
    for (int i = 0; i < n && i < MAXTIMES; ++i) {
        // The date moves on every 24 steps and the time is the hour: step 25 becomes date 2, time
        // 10000, and step 399 becomes date 17, time 150000. Filling stops at the array end, but
        // NumTimes is still set to n.
        v.DateStamp[i] = 1 + i / 24;
        v.TimeStamp[i] = 10000 * (i % 24);
    }
    v.NumTimes = n;
}

// Tests each count on both sides of its limit. The helpers fill the arrays for the large counts,
// because entries left at zero would add messages about names, levels or time stamps to the
// expected text.
TEST(Verify, CountsAndGridSizeAtTheirLimits) {
    const RuleCase cases[] = {
        {"no variables", [](mrvstruct &v) { v.NumVars = 0; }, ""},
        {"30 variables", [](mrvstruct &v) { add_vars(v, 30); }, ""},
        {"31 variables", [](mrvstruct &v) { add_vars(v, 31); },
         "Too many variables: 31  (Maximum is 30)\n"},
        {"negative variables", [](mrvstruct &v) { v.NumVars = -1; },
         "Invalid number of variables: -1\n"},
        {"no steps", [](mrvstruct &v) { v.NumTimes = 0; }, ""},
        {"one step", [](mrvstruct &v) { v.NumTimes = 1; }, ""},
        {"400 steps", [](mrvstruct &v) { add_steps(v, 400); }, ""},
        {"401 steps", [](mrvstruct &v) { add_steps(v, 401); },
         "Too many timesteps: 401  (Maximum is 400)\n"},
        {"negative steps", [](mrvstruct &v) { v.NumTimes = -7; },
         "Invalid number of timesteps: -7\n"},
        {"1 row", [](mrvstruct &v) { v.Nr = 1; }, "Too few rows: 1 (2 is minimum)\n"},
        {"2 rows", [](mrvstruct &v) { v.Nr = 2; }, ""},
        {"400 rows", [](mrvstruct &v) { v.Nr = 400; }, ""},
        {"401 rows", [](mrvstruct &v) { v.Nr = 401; }, "Too many rows: 401 (400 is maximum)\n"},
        {"negative rows", [](mrvstruct &v) { v.Nr = -3; }, "Too few rows: -3 (2 is minimum)\n"},
        {"1 column", [](mrvstruct &v) { v.Nc = 1; }, "Too few columns: 1 (2 is minimum)\n"},
        {"2 columns", [](mrvstruct &v) { v.Nc = 2; }, ""},
        {"800 columns", [](mrvstruct &v) { v.Nc = 800; }, ""},
        {"801 columns", [](mrvstruct &v) { v.Nc = 801; },
         "Too many columns: 801 (800 is maximum)\n"},
        {"mode 2", [](mrvstruct &v) { v.CompressMode = 2; }, ""},
        {"mode 4", [](mrvstruct &v) { v.CompressMode = 4; }, ""},
        {"mode 3", [](mrvstruct &v) { v.CompressMode = 3; },
         "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
        {"mode 0", [](mrvstruct &v) { v.CompressMode = 0; },
         "Bad CompressMode: 0 (must be 1, 2 or 4)\n"},
    };
    run_cases(cases, std::size(cases));
}

TEST(Verify, NamesAndLevels) {
    // The maximum applies to LowLev + Nl, not to Nl alone. TEMP starts at level 2, so 98 levels
    // give 100 and pass, while 99 give 101 and fail. The sum is also the number that the message
    // prints.
    const RuleCase cases[] = {
        {"empty name", [](mrvstruct &v) { v.VarName[1][0] = '\0'; },
         "Missing variable name: VarName[1]=\"\"\n"},
        {"name beyond NumVars",
         [](mrvstruct &v) {
             v.VarName[1][0] = '\0';
             v.NumVars = 1;
         },
         ""},
        {"levels 100", [](mrvstruct &v) { v.Nl[1] = 98; }, ""},
        {"levels 101", [](mrvstruct &v) { v.Nl[1] = 99; },
         "Too many levels for var TEMP: 101 (100 is maximum)\n"},
        {"levels 101 from low level",
         [](mrvstruct &v) {
             v.Nl[0] = 1;
             v.LowLev[0] = 100;
         },
         "Too many levels for var U: 101 (100 is maximum)\n"},
        {"no levels", [](mrvstruct &v) { v.Nl[0] = 0; },
         "Too few levels for var U: 0 (1 is minimum)\n"},
        {"negative low level", [](mrvstruct &v) { v.LowLev[1] = -2; },
         "Low level cannot be negative for var TEMP: -2\n"},
        {"all three level checks, in order",
         [](mrvstruct &v) {
             // The low level check does not end the checks for this variable: the sum -1 + 200 =
             // 199 is still tested and reported after it.
             v.LowLev[0] = -1;
             v.Nl[0] = 200;
         },
         "Low level cannot be negative for var U: -1\n"
         "Too many levels for var U: 199 (100 is maximum)\n"},
        {"negative low level and no levels",
         [](mrvstruct &v) {
             // The too-few message prints Nl itself, -1, and not the sum of -2.
             v.LowLev[0] = -1;
             v.Nl[0] = -1;
         },
         "Low level cannot be negative for var U: -1\n"
         "Too few levels for var U: -1 (1 is minimum)\n"},
        {"sum beyond an int",
         [](mrvstruct &v) {
             // INT_MAX + 5 = 2147483652 does not fit an int, so the sum has to be formed and
             // printed in a wider type.
             v.Nl[1] = INT_MAX;
             v.LowLev[1] = 5;
         },
         "Too many levels for var TEMP: 2147483652 (100 is maximum)\n"},
        {"name without NUL",
         [](mrvstruct &v) {
             // The name fills ten bytes with no NUL, and the next name is changed to XEMP. A print
             // that ran on past the tenth letter into that name would show it in the message. The
             // negative low level is there only to trigger a message that quotes the name.
             set_name(v, 0, "ABCDEFGHIJ");
             v.VarName[1][0] = 'X';
             v.LowLev[0] = -1;
         },
         "Low level cannot be negative for var ABCDEFGHIJ: -1\n"},
    };
    run_cases(cases, std::size(cases));
}

TEST(Verify, TimeStampsMustIncrease) {
    const RuleCase cases[] = {
        {"equal stamps",
         [](mrvstruct &v) {
             v.DateStamp[2] = 1;
             v.TimeStamp[2] = 0;
         },
         "Timestamp for step 2 must be later than step 1\n"},
        {"later date, earlier time",
         [](mrvstruct &v) {
             v.DateStamp[2] = 2;
             v.TimeStamp[2] = 0;
         },
         ""},
        {"earlier date, later time",
         [](mrvstruct &v) {
             // The time of day is later than that of step 0 but the date is a day earlier. The
             // date has to win, so comparing times alone would miss this.
             v.DateStamp[1] = 99364;
             v.TimeStamp[1] = 130000;
         },
         // step 1 is earlier than step 0; step 2 is later than step 1
         "Timestamp for step 1 must be later than step 0\n"},
        {"one second later", [](mrvstruct &v) { v.TimeStamp[2] = 1; }, ""},
        {"every step is checked",
         [](mrvstruct &v) {
             for (int i = 0; i < 3; ++i) {
                 // All three stamps are equal, which gives one message for each neighbouring pair.
                 // The walk goes on after the first fault, unlike the check of level heights.
                 v.DateStamp[i] = 5;
                 v.TimeStamp[i] = 0;
             }
         },
         "Timestamp for step 1 must be later than step 0\n"
         "Timestamp for step 2 must be later than step 1\n"},
        {"day 366 of 1999 equals 1 January 2000",
         [](mrvstruct &v) {
             // Day 366 of 1999 converts to 36159 + 366 = 36525, the same day number as date 1.
             // Both times are 0, so the two steps are equal although their stamps differ.
             v.DateStamp[0] = 99366;
             v.TimeStamp[0] = 0;
         },
         "Timestamp for step 1 must be later than step 0\n"},
        {"steps past NumTimes are not checked",
         [](mrvstruct &v) {
             v.NumTimes = 2;
             // Date 0 converts to day 36524, before step 1 on day 36525, so a walk that included
             // step 2 would report it.
             v.DateStamp[2] = 0;
         },
         ""},
    };
    run_cases(cases, std::size(cases));
}

TEST(Verify, VerticalSystems) {
    const RuleCase cases[] = {
        {"generic, zero increment",
         [](mrvstruct &v) {
             v.VerticalSystem = 0;
             v.VertArgs[1] = 0.0f;
         },
         "Vertical level increment is zero, must be non-zero\n"},
        {"km, zero increment", [](mrvstruct &v) { v.VertArgs[1] = 0.0f; },
         "Vertical level increment is zero, must be non-zero\n"},
        {"negative increment passes", [](mrvstruct &v) { v.VertArgs[1] = -1.0f; }, ""},
        {"unequal km, one message for the first fault",
         [](mrvstruct &v) {
             v.VerticalSystem = 2;
             v.Nl[0] = 5;
             // There are two faults, 2.0 after 2.0 and 1.0 after 3.0. Only the first is expected,
             // so the height check stops there.
             const float h[] = {1.0f, 2.0f, 2.0f, 3.0f, 1.0f};
             std::memcpy(v.VertArgs, h, sizeof h);
         },
         "Height[2]=2.000000 <= Height[1]=2.000000, level heights must increase\n"},
        {"unequal km, only levels in use are checked",
         [](mrvstruct &v) {
             v.VerticalSystem = 2;
             // Sets heights 0 to 2 in entries 0..4 and leaves entry 5 at 0. A walk one level too
             // far would compare 0 with 2 and print a message.
             for (int k = 0; k < 5; ++k) v.VertArgs[k] = 0.5f * k;  // maxnl is 5
         },
         ""},
        {"unequal km, the top level in use",
         [](mrvstruct &v) {
             v.VerticalSystem = 2;
             for (int k = 0; k < 5; ++k) v.VertArgs[k] = 0.5f * k;
             v.VertArgs[4] = 1.25f;
         },
         "Height[4]=1.250000 <= Height[3]=1.500000, level heights must increase\n"},
        {"unequal mb, one message",
         [](mrvstruct &v) {
             v.VerticalSystem = 3;
             const float p[] = {1000.0f, 850.0f, 850.0f, 500.0f, 300.0f};
             for (int k = 0; k < 5; ++k) v.VertArgs[k] = pressure_to_height(p[k]);
             // Puts level 3 half a kilometre below level 2, so its pressure is higher and makes a
             // second fault. The single expected message shows that the walk ends at the first
             // one.
             v.VertArgs[3] = v.VertArgs[2] - 0.5f;
         },
         nullptr},  // filled in below: the pressures are converted back
        {"system 4", [](mrvstruct &v) { v.VerticalSystem = 4; },
         "VerticalSystem = 4, must be in 0..3\n"},
    };
    // The mb message prints the pressures converted back from the heights.
    RuleCase fixed[std::size(cases)];
    // Lives outside the loop because the completed case keeps a pointer into this string until
    // run_cases has finished. It can serve one case only: a second null entry would overwrite the
    // text that the first one points to.
    std::string mb;
    for (size_t i = 0; i < std::size(cases); ++i) {
        fixed[i] = cases[i];
        if (!cases[i].expected) {
            mrvstruct v;
            make_valid(v);
            cases[i].change(v);
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease\n", 2,
                          static_cast<double>(height_to_pressure(v.VertArgs[2])), 1,
                          static_cast<double>(height_to_pressure(v.VertArgs[1])));
            mb = buf;
            fixed[i].expected = mb.c_str();
        }
    }
    // Pins the computed text to a literal. Without this, an error in the pressure conversions
    // would change the expected text and the printed message alike and go unnoticed.
    EXPECT_EQ(mb,
              "Pressure[2]=850.000000 >= Pressure[1]=850.000000, level pressures must decrease\n");
    run_cases(fixed, std::size(fixed));
}

TEST(Verify, Projections) {
    // Builds a change that sets the projection and the leading arguments. The list is copied into
    // a vector because the array behind an initializer_list is gone by the time the case runs.
    // Arguments not given keep their values from make_valid: 60, -30, 1, 1.5 and then zeros.
    auto proj = [](int p, std::initializer_list<float> list) {
        return [p, args = std::vector<float>(list)](mrvstruct &v) {
            v.Projection = p;
            int i = 0;
            for (float a : args) v.ProjArgs[i++] = a;
        };
    };
    // A NaN compares false with both limits, so a check written as below -90 or above 90 would let
    // it through. The case using it requires a test that accepts only values proven to be in
    // range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Limits are tested from both sides: 90 and -180 pass, 90.25 and -180.5 do not. The fractions
    // used are exact in binary, so they print without rounding digits. The generic projection
    // refuses only zero increments, which is why -1 passes there.
    const RuleCase cases[] = {
        {"generic ok", proj(0, {0, 0, -1, -1}), ""},
        {"generic zero increments", proj(0, {0, 0, 0, 0}),
         "Row Increment (ProjArgs[2]) can't be zero\n"
         "Column increment (ProjArgs[3]) can't be zero\n"},
        {"cylindrical zero row increment passes", proj(1, {0, 0, 0, 1}), ""},
        {"cylindrical zero column increment fails", proj(1, {0, 0, 1, 0}),
         "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
        {"cylindrical negative increments", proj(1, {0, 0, -0.5f, -2}),
         "Row Increment (ProjArgs[2]) = -0.5  (must be >=0.0)\n"
         "Column Increment (ProjArgs[3]) = -2  (must be >=0.0)\n"},
        {"lambert ok at the poles", proj(2, {90, -90, 7, 7, 500, 10}), ""},
        {"lambert all three", proj(2, {90.5f, -91, 0, 0, 0, 0}),
         "Lat1 (ProjArgs[0]) out of range: 90.5\n"
         "Lat2 (ProjArgs[1] out of range: -91\n"
         "ColInc (ProjArgs[5]) = 0  (must be >=0.0)\n"},
        {"stereographic ok, zero spacing passes", proj(3, {-90, 180, 5, 5, 0}), ""},
        {"stereographic all three", proj(3, {-95, 181, 0, 0, -1}),
         "Central Latitude (ProjArgs[0]) out of range: -95  (must be in +/-90)\n"
         "Central Longitude (ProjArgs[1]) out of range: 181  (must be in +/-180)\n"
         "Column spacing (ProjArgs[4]) = -1  (must be positive)\n"},
        {"rotated ok", proj(4, {100, 400, 0.5f, 0.5f, 90, -180, 180}), ""},
        {"rotated all five", proj(4, {0, 0, 0, -1, 90.25f, -180.5f, 200}),
         "Row Increment (ProjArgs[2]) = 0  (must be >=0.0)\n"
         "Column Increment = (ProjArgs[3]) -1  (must be >=0.0)\n"
         "Central Latitude (ProjArgs[4]) out of range: 90.25  (must be in +/-90)\n"
         "Central Longitude (ProjArgs[5]) out of range: -180.5  (must be in +/-180)\n"
         "Central Longitude (ProjArgs[6]) out of range: 200  (must be in +/-180)\n"},
        {"a NaN latitude is out of range", proj(3, {nan, 0, 0, 0, 1}),
         "Central Latitude (ProjArgs[0]) out of range: nan  (must be in +/-90)\n"},
        {"projection 5", proj(5, {}), "Projection = 5, must be in 0..4\n"},
        {"projection -2", proj(-2, {}), "Projection = -2, must be in 0..4\n"},
    };
    run_cases(cases, std::size(cases));
}

// Breaks rules in every group at once and fixes the order of the messages: names, time stamps,
// rows, columns, levels, compress mode, vertical system, projection. No group may be skipped
// because an earlier one failed, and moving a check in mrvVerifyStruct changes this text.
TEST(Verify, EveryBrokenRuleIsReportedInOrder) {
    mrvstruct v;
    make_valid(v);
    v.NumVars = 3;  // variable 2 has no name and no levels
    v.DateStamp[2] = 1;
    v.TimeStamp[2] = 0;
    v.Nr = 401;
    v.Nc = 1;
    // U now reaches 99 + 5 = 104 levels, over the maximum of 100.
    v.LowLev[0] = 99;
    v.CompressMode = 8;
    v.VertArgs[1] = 0.0f;
    v.ProjArgs[3] = -1.0f;
    const Verified r = verify(v);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Missing variable name: VarName[2]=\"\"\n"
                     "Timestamp for step 2 must be later than step 1\n"
                     "Too many rows: 401 (400 is maximum)\n"
                     "Too few columns: 1 (2 is minimum)\n"
                     "Too many levels for var U: 104 (100 is maximum)\n"
                     "Too few levels for var : 0 (1 is minimum)\n"
                     "Bad CompressMode: 8 (must be 1, 2 or 4)\n"
                     "Vertical level increment is zero, must be non-zero\n"
                     "Column Increment (ProjArgs[3]) = -1  (must be >=0.0)\n");
}

TEST(Verify, BothCountsBadTogether) {
    mrvstruct v;
    make_valid(v);
    // A negative count leaves no variables to walk, so the names and levels add no messages of
    // their own.
    v.NumVars = -4;
    v.NumTimes = 1000;
    v.Projection = 7;
    const Verified r = verify(v);
    EXPECT_EQ(r.result, 0);
    // 1000 steps: the walk stops at the 400 entries of the arrays.
    std::string want =
        "Invalid number of variables: -4\nToo many timesteps: 1000  (Maximum is 400)\n";
    // Steps 0..2 increase; step 3 (date 0, time 0) is earlier than step 2
    // and every later zero stamp equals its predecessor.
    for (int i = 3; i < MAXTIMES; ++i)
        want += "Timestamp for step " + std::to_string(i) + " must be later than step " +
                std::to_string(i - 1) + "\n";
    want += "Projection = 7, must be in 0..4\n";
    EXPECT_EQ(r.out, want);
}

// A header read from a damaged file can hold counts far beyond the arrays.
// The record sits in a heap block of its own size, so a walk past any array
// end either reads a neighbouring field (and prints a message the expected
// text does not have) or leaves the block (which the address sanitizer sees).
TEST(Verify, DamagedCountsStopAtTheArrayEnds) {
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    make_valid(*v);
    // The entries are filled up to the array ends before the counts are damaged, because the
    // helpers set the counts themselves. Every entry in range is then valid apart from the levels
    // changed below.
    add_vars(*v, MAXVARS);
    add_steps(*v, MAXTIMES);
    v->NumVars = 1000;
    v->NumTimes = INT_MAX;
    // Levels 0..100 in use by the last variable; the heights increase over
    // all 101 entries, so only reading past VertArgs could find a fault.
    v->VerticalSystem = 2;
    // Gives 1 + 100000 = 100001 levels in the last variable. Taken as it is, that number would
    // drive the height comparison far past the end of VertArgs.
    v->LowLev[MAXVARS - 1] = 1;
    v->Nl[MAXVARS - 1] = 100000;
    for (int k = 0; k < MAXVERTARGS; ++k) v->VertArgs[k] = 1.0f + k;
    v->Projection = 1;  // the field after VertArgs, far below VertArgs[100]
    const Verified r = verify(*v);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Too many variables: 1000  (Maximum is 30)\n"
                     "Too many timesteps: 2147483647  (Maximum is 400)\n"
                     "Too many levels for var V29: 100001 (100 is maximum)\n");
    mrvFreeStruct(v);
}

TEST(Verify, DamagedLevelsWithoutVariablesLeaveTheVerticalWalkAlone) {
    mrvstruct v;
    make_valid(v);
    v.NumVars = INT_MIN;
    v.VerticalSystem = 2;  // maxnl is 0 with no variables: nothing to compare
    // The heights fall from 5 to 1, so comparing even the first two levels would print a message.
    // The level counts of U and TEMP are still in the record but must not be used when NumVars is
    // negative.
    v.VertArgs[0] = 5.0f;
    v.VertArgs[1] = 1.0f;
    const Verified r = verify(v);
    EXPECT_EQ(r.out, "Invalid number of variables: -2147483648\n");
}

// Checks the round trip through 16-bit storage, both through the getter and in the arrays
// themselves. Values outside -32768..32767 are accepted without a message and come back changed.
TEST(Quarngrid, StoresLow16BitsAndReadsThemBackWithSign) {
    mrvstruct v;
    make_valid(v);
    struct Case {
        int file_in, grid_in, file_out, grid_out;
    };
    // 65535 has all 16 low bits set and reads back as -1; 70000 - 65536 = 4464; 32768 has only the
    // top bit set and becomes -32768; -65536 has no low bits set and gives 0.
    const Case cases[] = {
        {65535, 7, -1, 7},
        {70000, -3, 4464, -3},
        {32767, 32768, 32767, -32768},
        {0, -65536, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file_in);
        int rc = 0;
        EXPECT_EQ(capture_stdout([&] { rc = mrvSetQuarngrid(&v, 2, 1, c.file_in, c.grid_in); }),
                  "");
        EXPECT_EQ(rc, 1);
        // 99 is not an expected result of any case, so a getter that left its outputs alone would
        // fail.
        int f = 99, g = 99;
        EXPECT_EQ(capture_stdout([&] { rc = mrvGetQuarngrid(&v, 2, 1, &f, &g); }), "");
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(f, c.file_out);
        EXPECT_EQ(g, c.grid_out);
        EXPECT_EQ(v.QuarnFile[2][1], static_cast<int16_t>(c.file_out));
        EXPECT_EQ(v.QuarnGrid[2][1], static_cast<int16_t>(c.grid_out));
    }
    // Other grids are untouched; indexing is [time][var].
    EXPECT_EQ(v.QuarnFile[1][2], 0);
    EXPECT_EQ(v.QuarnFile[2][0], 0);
}

// The valid range comes from the counts in the record, so time 3 and variable 2 are refused here
// although the arrays are larger. A refused call returns 0, prints one message and writes neither
// to the record nor to the caller's outputs.
TEST(Quarngrid, BadArgumentsAreReportedAndChangeNothing) {
    mrvstruct v;
    make_valid(v);  // 3 steps, 2 variables
    v.QuarnFile[0][0] = 11;
    v.QuarnGrid[0][0] = 12;
    struct Case {
        int time, var;
        const char *get_msg, *set_msg;
    };
    const Case cases[] = {
        {3, 0, "Bad time argument to mrvGetQuarngrid: 3\n",
         "Bad time argument to mrvSetQuarngrid: 3\n"},
        {-1, 0, "Bad time argument to mrvGetQuarngrid: -1\n",
         "Bad time argument to mrvSetQuarngrid: -1\n"},
        {0, 2, "Bad var argument to mrvGetQuarngrid: 2\n",
         "Bad var argument to mrvSetQuarngrid: 2\n"},
        {0, -5, "Bad var argument to mrvGetQuarngrid: -5\n",
         "Bad var argument to mrvSetQuarngrid: -5\n"},
        // A bad time is reported without looking at the var.
        {7, 9, "Bad time argument to mrvGetQuarngrid: 7\n",
         "Bad time argument to mrvSetQuarngrid: 7\n"},
    };
    // Taken after the two values are stored, so the comparison in the loop also covers nonzero
    // data.
    mrvstruct before;
    std::memcpy(&before, &v, sizeof v);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + "," + std::to_string(c.var));
        int rc = -1, f = 77, g = 78;
        EXPECT_EQ(capture_stdout([&] { rc = mrvGetQuarngrid(&v, c.time, c.var, &f, &g); }),
                  c.get_msg);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(f, 77);
        EXPECT_EQ(g, 78);
        EXPECT_EQ(capture_stdout([&] { rc = mrvSetQuarngrid(&v, c.time, c.var, 1, 2); }),
                  c.set_msg);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);
    }
}

// With both counts at 100000, a check against NumTimes and NumVars alone would accept indices
// beyond the arrays. The indices must also stay below MAXTIMES and MAXVARS, while the last real
// cell, [399][29], stays usable.
TEST(Quarngrid, DamagedCountsDoNotReachPastTheArrays) {
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    v->NumTimes = 100000;
    v->NumVars = 100000;
    int rc = -1, f = 0, g = 0;
    EXPECT_EQ(capture_stdout([&] { rc = mrvGetQuarngrid(v, MAXTIMES, 0, &f, &g); }),
              "Bad time argument to mrvGetQuarngrid: 400\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(capture_stdout([&] { rc = mrvSetQuarngrid(v, 0, MAXVARS, 1, 1); }),
              "Bad var argument to mrvSetQuarngrid: 30\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(capture_stdout([&] { rc = mrvSetQuarngrid(v, MAXTIMES - 1, MAXVARS - 1, 5, 6); }),
              "");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(v->QuarnFile[MAXTIMES - 1][MAXVARS - 1], 5);
    EXPECT_EQ(v->QuarnGrid[MAXTIMES - 1][MAXVARS - 1], 6);
    mrvFreeStruct(v);
}

}  // namespace
