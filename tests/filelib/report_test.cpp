// report_test.cpp - the printed description of a descriptor, compared whole.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "mrv.h"
#include "test_support.h"

namespace {

// Takes a finished descriptor and returns the text mrvPrintStruct writes to standard output as one
// string. The tests compare that whole string, so a change to a single space, heading or blank
// line in the printer fails nearly all of them.
std::string report(const mrvstruct &v) {
    return mrvtest::capture_stdout([&] { mrvPrintStruct(&v); });
}

// The size depends on the build, so this line is computed, where the other expected lines are
// spelled out. It must stay above one_var_head along with the two headings: constants at namespace
// scope in one source file are initialised in the order they are defined, and one_var_head is
// built from all three.
const std::string size_line = "sizeof(mrvstruct)=" + std::to_string(sizeof(mrvstruct)) + "\n";

const std::string var_heading =
    "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n";
const std::string step_heading = "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n";

// Text right-aligned in a field of the given width.
std::string right(const std::string &s, size_t width) {
    // The length test comes first because width - s.size() is unsigned and would wrap to a huge
    // count for long text. right("7", 3) gives two spaces and 7, while right("2147483647", 3)
    // comes back whole, just as a printf minimum width never cuts a number.
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Copies the text with its closing NUL and leaves the bytes after it as they were. Nothing checks
// the size of the field, so the caller must pass text that fits, NUL included.
void set_text(char *field, const char *text) { std::memcpy(field, text, std::strlen(text) + 1); }

TEST(Report, FreshDescriptor) {
    mrvstruct v;
    mrvInitStruct(&v);
    // Pins the defaults of mrvInitStruct as the report shows them: version 4.3, 1 byte per
    // gridpoint, no variables, no times. Both -1 codes fall through to the "Bad" lines, so a
    // descriptor that is not filled in still prints every section.
    const std::string expected = "File format: mrv  version: 4.3\n"
                                 "Compression:  1 byte per gridpoint.\n"
                                 "header size=0\n" +
                                 size_line +
                                 "\n"
                                 "NumVars = 0\n" +
                                 var_heading +
                                 "\n"
                                 "NumTimes = 0\n" +
                                 step_heading +
                                 "\n"
                                 "Bad VerticalSystem value: -1\n"
                                 "\n"
                                 "Bad projection number: -1\n";
    EXPECT_EQ(report(v), expected);
}

// Fills each section with values chosen for the formatting: short and longer names, a variable
// without a value range, odd times and unevenly spaced heights. The report is then compared in one
// piece, so column alignment between rows is covered too.
TEST(Report, DescribedDataset) {
    mrvstruct v;
    mrvInitStruct(&v);
    set_text(v.FileVersion, "4.2");
    v.CompressMode = 2;
    v.FirstGridPos = 11278;
    v.NumVars = 3;
    v.Nr = 10;
    v.Nc = 20;
    set_text(v.VarName[0], "T");
    set_text(v.Units[0], "K");
    v.Nl[0] = 5;
    v.MinVal[0] = -5.0f;
    v.MaxVal[0] = 7.25f;
    set_text(v.VarName[1], "WIND_SPD");
    set_text(v.Units[1], "m/s");
    v.Nl[1] = 3;
    v.LowLev[1] = 2;  // no value written: MISSING
    set_text(v.VarName[2], "Q");
    set_text(v.Units[2], "g/kg");
    v.Nl[2] = 1;
    v.LowLev[2] = 4;
    // These two limits sit on either side of the switch to exponent form that printf's %g makes at
    // six significant digits. 0.000125 is 1.25e-4, still within the fixed range, and prints in
    // full; 1.5e7 has exponent 7, not below 6, and prints as 1.5e+07.
    v.MinVal[2] = 0.000125f;
    v.MaxVal[2] = 1.5e7f;
    v.NumTimes = 7;
    // Times are packed as HHMMSS in one integer: 10203 prints as 1:02:03 and 5 as 0:00:05. Hours
    // are padded with spaces, minutes and seconds with zeros. 1000000 gives 100 hours, which shows
    // that the hour part may pass two digits and still line up on the right.
    const int times[7] = {123456, 0, 5, 235959, 1000000, 10203, 90000};
    for (int i = 0; i < 7; ++i) {
        v.DateStamp[i] = i + 1;  // 1 to 7 January 2000, a Saturday first
        v.TimeStamp[i] = times[i];
    }
    v.VerticalSystem = 2;
    const float heights[5] = {0.1f, 0.5f, 1.0f, 2.5f, 10.0f};
    // Five heights are expected because the largest LowLev + Nl decides how many levels are
    // listed. All three variables reach the same sum: 0 + 5, 2 + 3 and 4 + 1. Changing one of them
    // upward would bring VertArgs[5] into the output.
    for (int k = 0; k < 5; ++k) v.VertArgs[k] = heights[k];
    v.VertArgs[5] = 99.0f;  // beyond the levels in use
    v.Projection = 1;
    v.ProjArgs[0] = 60.0f;
    v.ProjArgs[1] = -30.5f;
    v.ProjArgs[2] = 0.25f;
    v.ProjArgs[3] = 0.5f;

    const std::string expected =
        "File format: mrv  version: 4.2\n"
        "Compression:  2 bytes per gridpoint.\n"
        "header size=11278\n" +
        size_line +
        "\n"
        "NumVars = 3\n" +
        var_heading +
        "  1  T          K           10    20     5      0     -5           7.25        \n"
        "  2  WIND_SPD   m/s         10    20     3      2     MISSING      MISSING\n"
        "  3  Q          g/kg        10    20     1      4     0.000125     1.5e+07     \n"
        "\n"
        "NumTimes = 7\n" +
        step_heading +
        "  1        00001          12:34:56     Saturday\n"
        "  2        00002           0:00:00     Sunday\n"
        "  3        00003           0:00:05     Monday\n"
        "  4        00004          23:59:59     Tuesday\n"
        "  5        00005         100:00:00     Wednesday\n"
        "  6        00006           1:02:03     Thursday\n"
        "  7        00007           9:00:00     Friday\n"
        "\n"
        "Unequally spaced levels in km:\n"
        "Level\tHeight(km)\n"
        "  1          0.100\n"
        "  2          0.500\n"
        "  3          1.000\n"
        "  4          2.500\n"
        "  5         10.000\n"
        "\n"
        "Cylindrical Equidistant projection:\n"
        "\tNorth Boundary: 60.000000 degrees\n"
        "\tWest Boundary: -30.500000 degrees\n"
        "\tRow Increment: 0.250000 degrees\n"
        "\tColumn Increment: 0.500000 degrees\n";
    EXPECT_EQ(report(v), expected);
}

// One variation of the top of the report. Despite its name, line holds the first two lines, format
// and compression, since some cases change both. label is shown by SCOPED_TRACE when the case
// fails.
struct FormatCase {
    const char *label;
    std::function<void(mrvstruct &)> set;
    std::string line;
};

TEST(Report, FormatAndCompressionLines) {
    const FormatCase cases[] = {
        {"compmrv", [](mrvstruct &v) { v.FileFormat = static_cast<int32_t>(0x80808082u); },
         "File format: compmrv  (Morvane 3.3 or older)\n"
         "Compression:  1 byte per gridpoint.\n"},
        {"any other format number",
         [](mrvstruct &v) {
             // A second nonzero number gives the same compmrv heading as the first case, and the
             // version text set by mrvInitStruct is not printed with it. The mode of 4 shows that
             // the compression line does not depend on the format.
             v.FileFormat = 1;
             v.CompressMode = 4;
         },
         "File format: compmrv  (Morvane 3.3 or older)\n"
         "Compression:  4 bytes per gridpoint.\n"},
        {"no version text", [](mrvstruct &v) { std::memset(v.FileVersion, 0, 10); },
         "File format: mrv  version: (4.0 or 4.1)\n"
         "Compression:  1 byte per gridpoint.\n"},
        {"newer version",
         [](mrvstruct &v) {
             set_text(v.FileVersion, "5.0");
             // Zero takes the plural, as do 2, 4 and -3 in the other cases; 1 is the one tested
             // mode printed as "byte". The mode is printed as stored, with no check of its range.
             v.CompressMode = 0;
         },
         "File format: mrv  version: 5.0\n"
         "Compression:  0 bytes per gridpoint.\n"},
        {"odd compression", [](mrvstruct &v) { v.CompressMode = -3; },
         "File format: mrv  version: 4.3\n"
         "Compression:  -3 bytes per gridpoint.\n"},
    };
    // The part of the report that the cases leave alone. It can be shared because each set
    // function touches just FileFormat, FileVersion or CompressMode; a case that changed a count
    // or a code would need its own ending.
    const std::string rest = "header size=0\n" + size_line + "\nNumVars = 0\n" + var_heading +
                             "\nNumTimes = 0\n" + step_heading +
                             "\nBad VerticalSystem value: -1\n\nBad projection number: -1\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new descriptor for each case keeps the settings of one from leaking into the next. set
        // must run after mrvInitStruct, which would otherwise overwrite what the case has just
        // stored.
        mrvstruct v;
        mrvInitStruct(&v);
        c.set(v);
        EXPECT_EQ(report(v), c.line + rest);
    }
}

// Everything before the vertical section for a descriptor with one variable
// of 3 levels from level 1.
const std::string one_var_head = "File format: mrv  version: 4.3\n"
                                 "Compression:  1 byte per gridpoint.\n"
                                 "header size=0\n" +
                                 size_line +
                                 "\n"
                                 "NumVars = 1\n" +
                                 var_heading +
                                 "  1  P          mb           2     3     3      1"
                                 "     MISSING      MISSING\n"
                                 "\n"
                                 "NumTimes = 0\n" +
                                 step_heading + "\n";

// Resets the descriptor and gives it the single variable that one_var_head describes, so the two
// must be changed together. VerticalSystem and Projection keep their initial -1 here, and callers
// set them afterwards. LowLev 1 and Nl 3 make four levels, one more than Nl alone, so a printer
// that ignored LowLev would come out a row short.
void one_var(mrvstruct &v) {
    mrvInitStruct(&v);
    v.NumVars = 1;
    v.Nr = 2;
    v.Nc = 3;
    set_text(v.VarName[0], "P");
    set_text(v.Units[0], "mb");
    v.Nl[0] = 3;
    v.LowLev[0] = 1;
}

// Used for two sections: code is a VerticalSystem value in one test and a Projection value in the
// other. set may be empty, as in the Projections table, but calling an empty std::function throws,
// so a loop that calls it needs one in every case.
struct SectionCase {
    int code;
    std::function<void(mrvstruct &)> set;
    std::string section;
};

TEST(Report, VerticalSystems) {
    const SectionCase cases[] = {
        {0,
         [](mrvstruct &v) {
             // The second argument is a step and may be negative, as for a coordinate that falls
             // with height. From 100 the next level would be 74.5, but the report prints just the
             // two stored numbers and does not work out levels.
             v.VertArgs[0] = 100.0f;
             v.VertArgs[1] = -25.5f;
         },
         "Generic linear vertical coordinate system:\n"
         "\tBottom Bound: 100.000000\n"
         "\tIncrement between levels:  -25.500000\n"},
        {1,
         [](mrvstruct &v) {
             v.VertArgs[0] = 0.5f;
             v.VertArgs[1] = 0.25f;
         },
         "Equally spaced levels in km:\n"
         "\tBottom Bound: 0.500000\n"
         "\tIncrement: 0.250000\n"},
        {2,
         [](mrvstruct &v) {
             // Sets five heights, 1.5 to 7.5, though four are in use. The last must not appear in
             // the expected table, so a count that is one too high shows up as an extra row.
             for (int k = 0; k < 5; ++k) v.VertArgs[k] = 1.5f * static_cast<float>(k + 1);
         },
         "Unequally spaced levels in km:\n"
         "Level\tHeight(km)\n"
         "  1          1.500\n"
         "  2          3.000\n"
         "  3          4.500\n"
         "  4          6.000\n"},  // LowLev 1 + Nl 3: four levels in use
        {3,
         [](mrvstruct &v) {
             const float mb[4] = {1000.0f, 850.0f, 500.0f, 10.0f};
             // VertArgs holds heights for system 3 as well, so the pressures are converted on the
             // way in and the report has to turn them back into mb. 850 must survive the trip
             // through a float height and still print as 850.000, which ties the printer to the
             // inverse of pressure_to_height.
             for (int k = 0; k < 4; ++k) v.VertArgs[k] = pressure_to_height(mb[k]);
         },
         "Unequally spaced levels in mb:\n"
         "Level\tPressure(mb)\n"
         "  1       1000.000\n"
         "  2        850.000\n"
         "  3        500.000\n"
         "  4         10.000\n"},
        {4, [](mrvstruct &) {}, "Bad VerticalSystem value: 4\n"},
        {-7, [](mrvstruct &) {}, "Bad VerticalSystem value: -7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        mrvstruct v;
        one_var(v);
        v.VerticalSystem = c.code;
        // Projection 0 is valid, so the report ends in a normal section and not in a "Bad" line.
        // The four zeros expected below come from the ProjArgs that one_var leaves as
        // mrvInitStruct set them.
        v.Projection = 0;
        // Runs after one_var because that call resets the whole descriptor, VertArgs included.
        c.set(v);
        const std::string projection = "Generic linear projection:\n"
                                       "\tNorth Boundary: 0.000000\n"
                                       "\tWest Boundary: 0.000000\n"
                                       "\tRow Increment: 0.000000\n"
                                       "\tColumn Increment: 0.000000\n";
        EXPECT_EQ(report(v), one_var_head + c.section + "\n" + projection);
    }
}

TEST(Report, UnequalLevelsWithoutVariablesPrintOnlyTheHeadings) {
    // Systems 2 and 3 list one row per level and take the number of levels from the variables.
    // With no variables that number is 0, so the table stops after its column headings.
    for (int system : {2, 3}) {
        mrvstruct v;
        mrvInitStruct(&v);
        v.VerticalSystem = system;
        // A height is stored although no variable uses it. If the printer took its row count from
        // the arguments and not from the variables, this value would show up as a row.
        v.VertArgs[0] = 1.0f;
        v.Projection = 9;
        const std::string expected = "File format: mrv  version: 4.3\n"
                                     "Compression:  1 byte per gridpoint.\n"
                                     "header size=0\n" +
                                     size_line + "\nNumVars = 0\n" + var_heading +
                                     "\nNumTimes = 0\n" + step_heading + "\n" +
                                     (system == 2 ? "Unequally spaced levels in km:\n"
                                                    "Level\tHeight(km)\n"
                                                  : "Unequally spaced levels in mb:\n"
                                                    "Level\tPressure(mb)\n") +
                                     "\nBad projection number: 9\n";
        // The streamed number tells which of the two systems failed, since this loop has no
        // SCOPED_TRACE.
        EXPECT_EQ(report(v), expected) << system;
    }
}

TEST(Report, Projections) {
    // set is nullptr throughout because every case gets the same arguments; the loop below must
    // therefore not call it.
    const SectionCase cases[] = {
        {0, nullptr,
         "Generic linear projection:\n"
         "\tNorth Boundary: 1.000000\n"
         "\tWest Boundary: 2.000000\n"
         "\tRow Increment: 3.000000\n"
         "\tColumn Increment: 4.000000\n"},
        {1, nullptr,
         "Cylindrical Equidistant projection:\n"
         "\tNorth Boundary: 1.000000 degrees\n"
         "\tWest Boundary: 2.000000 degrees\n"
         "\tRow Increment: 3.000000 degrees\n"
         "\tColumn Increment: 4.000000 degrees\n"},
        {2, nullptr,
         "Lambert Conformal projection:\n"
         "\tStandard Latitude 1: 1.000000\n"
         "\tStandard Latitude 2: 2.000000\n"
         "\tNorth/South Pole Row: 3.000000\n"
         "\tNorth/South Pole Column: 4.000000\n"
         "\tCentral Longitude: 5.000000\n"
         "\tColumn Increment: 6.000000 km\n"},
        {3, nullptr,
         "Stereographic:\n"
         "\tCenter Latitude: 1.000000\n"
         "\tCenter Longitude: 2.000000\n"
         "\tCenter Row: 3.000000\n"
         "\tCenter Column: 4.000000\n"
         "\tColumn Spacing: 5.000000\n"},
        {4, nullptr,
         "Rotated equidistant projection:\n"
         "\tLatitude of grid(0,0): 1.000000\n"
         "\tLongitude of grid(0,0): 2.000000\n"
         "\tRow Increment: 3.000000 degress\n"
         "\tColumn Increment: 4.000000 degrees\n"
         "\tCenter Latitude: 5.000000\n"
         "\tCenter Longitude: 6.000000\n"
         "\tRotation: 7.000000 degrees\n"},
        {5, nullptr, "Bad projection number: 5\n"},
        {-2, nullptr, "Bad projection number: -2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        mrvstruct v;
        one_var(v);
        v.VerticalSystem = 1;
        v.VertArgs[1] = 1.0f;
        v.Projection = c.code;
        // Argument i gets the value i + 1, so each printed number names its own place in ProjArgs:
        // 5.000000 after "Central Longitude" means ProjArgs[4]. Two swapped arguments would be
        // seen at once, which equal values would hide.
        for (int i = 0; i < MAXPROJARGS; ++i) v.ProjArgs[i] = static_cast<float>(i + 1);
        const std::string vertical = "Equally spaced levels in km:\n"
                                     "\tBottom Bound: 0.000000\n"
                                     "\tIncrement: 1.000000\n";
        EXPECT_EQ(report(v), one_var_head + vertical + "\n" + c.section);
    }
}

struct DayCase {
    int32_t date;
    std::string date_text;
    std::string day;
};

// Dates are YYDDD, and the cases fix where the century turns: 50001 is read as 1950 and 49365 as
// 2049. For the negative ones, -100000 splits into year -100 and day 0; counted from 2000 that is
// day 0 of 1900, or 31 December 1899. One day lower has no weekday and prints "?".
TEST(Report, WeekdaysOfTheSteps) {
    const DayCase cases[] = {
        {1, "00001", "Saturday"},        // 1 January 2000
        {70001, "70001", "Thursday"},    // 1 January 1970
        {99365, "99365", "Friday"},      // 31 December 1999
        {50001, "50001", "Sunday"},      // 1 January 1950
        {49365, "49365", "Friday"},      // 31 December 2049
        {-100000, "-100000", "Sunday"},  // day 0, 31 December 1899
        {-100001, "-100001", "?"},       // before the day count starts: no weekday
        {-200000, "-200000", "?"},
    };
    mrvstruct v;
    mrvInitStruct(&v);
    v.NumTimes = static_cast<int32_t>(std::size(cases));
    std::string steps;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Step i takes case i, so NumTimes, the stamps and the expected rows all follow the table,
        // and a new case needs no other change as long as the table stays within MAXTIMES.
        v.DateStamp[i] = cases[i].date;
        v.TimeStamp[i] = 120000;
        // The date is padded with zeros to five characters but not cut to five. -100000 takes
        // seven, which moves the time and weekday two columns to the right; the fixed run of
        // spaces after date_text copies that shift.
        steps += right(std::to_string(i + 1), 3) + "        " + cases[i].date_text +
                 "          12:00:00     " + cases[i].day + "\n";
    }
    const std::string expected = "File format: mrv  version: 4.3\n"
                                 "Compression:  1 byte per gridpoint.\n"
                                 "header size=0\n" +
                                 size_line + "\nNumVars = 0\n" + var_heading +
                                 "\nNumTimes = " + std::to_string(std::size(cases)) + "\n" +
                                 step_heading + steps +
                                 "\nBad VerticalSystem value: -1\n\nBad projection number: -1\n";
    EXPECT_EQ(report(v), expected);
}

TEST(Report, TimesPrintTheirPartsAsTheyStand) {
    mrvstruct v;
    mrvInitStruct(&v);
    v.NumTimes = 3;
    v.DateStamp[0] = v.DateStamp[1] = v.DateStamp[2] = 1;
    // The value is split by division alone: 999999 gives 99, 99 and 99, with no carry into the
    // next part.
    v.TimeStamp[0] = 999999;  // no check on minutes and seconds
    // Integer division in C++ rounds toward zero, so -10203 splits into -1, -2 and -3. Each part
    // is printed with its own minus sign, which fills the place of the padding zero.
    v.TimeStamp[1] = -10203;  // each part keeps the sign
    // The largest 32-bit value leaves 214748 hours, 36 minutes and 47 seconds. The hour part
    // outgrows its usual width and is printed in full.
    v.TimeStamp[2] = 2147483647;
    const std::string expected = "File format: mrv  version: 4.3\n"
                                 "Compression:  1 byte per gridpoint.\n"
                                 "header size=0\n" +
                                 size_line + "\nNumVars = 0\n" + var_heading + "\nNumTimes = 3\n" +
                                 step_heading +
                                 "  1        00001          99:99:99     Saturday\n"
                                 "  2        00001          -1:-2:-3     Saturday\n"
                                 "  3        00001       214748:36:47     Saturday\n"
                                 "\nBad VerticalSystem value: -1\n\nBad projection number: -1\n";
    EXPECT_EQ(report(v), expected);
}

TEST(Report, TextFieldsThatFillTheirWidth) {
    // Every byte not set below is 'x', so a text field without a NUL runs
    // straight into its neighbours.
    mrvstruct v;
    // mrvInitStruct is not called here, so every number the report reads must be set by hand
    // below. One left out would hold the byte pattern of four x characters and print as a large,
    // meaningless number.
    std::memset(&v, 'x', sizeof v);
    // Zero selects the mrv heading, the one that prints FileVersion; the compmrv heading would
    // leave the version text untested.
    v.FileFormat = 0;
    v.CompressMode = 4;
    v.FirstGridPos = 2000;
    v.NumVars = 2;
    v.Nr = 4;
    v.Nc = 5;
    // Two variables are needed to show that a name without a NUL does not run on into the next
    // name. Entries from index 2 up keep their x bytes, which is harmless while NumVars is 2.
    for (int i = 0; i < 2; ++i) {
        v.Nl[i] = 6;
        v.LowLev[i] = 0;
        v.MinVal[i] = 1.0f;
        v.MaxVal[i] = 2.0f;
    }
    v.NumTimes = 0;
    v.VerticalSystem = 1;
    v.VertArgs[0] = 0.0f;
    v.VertArgs[1] = 1.0f;
    v.Projection = 3;
    // Projection 3 prints five arguments, so five are enough. A projection that prints more would
    // reach the x bytes.
    for (int i = 0; i < 5; ++i) v.ProjArgs[i] = 0.0f;
    const std::string line_tail = "   4     5     6      0     1            2           \n";
    // The lengths of the x runs are the field widths: 10 for the version, 10 for a name and 20 for
    // units. Units text is padded to 10 columns but may run to 20, so the numbers in these rows
    // stand further right than their headings.
    const std::string expected = "File format: mrv  version: xxxxxxxxxx\n"
                                 "Compression:  4 bytes per gridpoint.\n"
                                 "header size=2000\n" +
                                 size_line + "\nNumVars = 2\n" + var_heading +
                                 "  1  xxxxxxxxxx xxxxxxxxxxxxxxxxxxxx" + line_tail +
                                 "  2  xxxxxxxxxx xxxxxxxxxxxxxxxxxxxx" + line_tail +
                                 "\nNumTimes = 0\n" + step_heading +
                                 "\n"
                                 "Equally spaced levels in km:\n"
                                 "\tBottom Bound: 0.000000\n"
                                 "\tIncrement: 1.000000\n"
                                 "\n"
                                 "Stereographic:\n"
                                 "\tCenter Latitude: 0.000000\n"
                                 "\tCenter Longitude: 0.000000\n"
                                 "\tCenter Row: 0.000000\n"
                                 "\tCenter Column: 0.000000\n"
                                 "\tColumn Spacing: 0.000000\n";
    EXPECT_EQ(report(v), expected);
}

TEST(Report, DamagedCountsPrintOnlyTheEntriesThatExist) {
    mrvstruct v;
    mrvInitStruct(&v);
    // The counts are printed as stored while the rows stop at the size of the arrays. The expected
    // text spells out 35 and 450, which holds for a MAXVARS of 30 and a MAXTIMES of 400; changing
    // either constant means changing those literals.
    v.NumVars = MAXVARS + 5;
    v.NumTimes = MAXTIMES + 50;
    v.Nr = 2;
    v.Nc = 2;
    for (int i = 0; i < MAXVARS; ++i) {
        set_text(v.VarName[i], "V");
        v.Nl[i] = 1;
    }
    // Nl is 1 here, so LowLev + Nl would pass the largest int32_t. If the sum wrapped to a
    // negative number, the other variables would set the level count to 1; the expected table has
    // all MAXVERTARGS rows, so the sum has to be kept from wrapping and then limited.
    v.LowLev[7] = INT32_MAX;  // a level count far beyond the arguments
    for (int i = 0; i < MAXTIMES; ++i) {
        v.DateStamp[i] = 1;
        v.TimeStamp[i] = 0;
    }
    v.VerticalSystem = 2;
    // Each argument equals its index, so row k shows k - 1: row 1 is 0.000 and row 2 is 1.000. A
    // skipped or repeated entry is then visible.
    for (int k = 0; k < MAXVERTARGS; ++k) v.VertArgs[k] = static_cast<float>(k);
    v.Projection = 1;

    std::string vars;
    // i counts from 1 like the printed row numbers, so row 8 is index 7, the variable with the
    // huge LowLev. Its ten digits overrun the column of three and push the rest of that row to the
    // right.
    for (int i = 1; i <= MAXVARS; ++i)
        vars += right(std::to_string(i), 3) + "  V                       2     2     1    " +
                right(std::to_string(i == 8 ? INT32_MAX : 0), 3) + "     MISSING      MISSING\n";
    std::string steps;
    for (int i = 1; i <= MAXTIMES; ++i)
        steps += right(std::to_string(i), 3) + "        00001           0:00:00     Saturday\n";
    std::string levels;
    for (int k = 1; k <= MAXVERTARGS; ++k)
        levels += right(std::to_string(k), 3) + "     " +
                  right(std::to_string(k - 1) + ".000", 10) + "\n";
    const std::string expected = "File format: mrv  version: 4.3\n"
                                 "Compression:  1 byte per gridpoint.\n"
                                 "header size=0\n" +
                                 size_line + "\nNumVars = 35\n" + var_heading + vars +
                                 "\nNumTimes = 450\n" + step_heading + steps +
                                 "\nUnequally spaced levels in km:\nLevel\tHeight(km)\n" + levels +
                                 "\nCylindrical Equidistant projection:\n"
                                 "\tNorth Boundary: 0.000000 degrees\n"
                                 "\tWest Boundary: 0.000000 degrees\n"
                                 "\tRow Increment: 0.000000 degrees\n"
                                 "\tColumn Increment: 0.000000 degrees\n";
    EXPECT_EQ(report(v), expected);

    // Negative counts print no entries at all.
    v.NumVars = -3;
    // The descriptor still holds the full arrays from the first half, so rows would appear if a
    // negative count were taken for a large one. The level table is empty as well: with no
    // variables counted, the huge LowLev no longer matters.
    v.NumTimes = -1;
    const std::string none = "File format: mrv  version: 4.3\n"
                             "Compression:  1 byte per gridpoint.\n"
                             "header size=0\n" +
                             size_line + "\nNumVars = -3\n" + var_heading + "\nNumTimes = -1\n" +
                             step_heading +
                             "\nUnequally spaced levels in km:\nLevel\tHeight(km)\n"
                             "\nCylindrical Equidistant projection:\n"
                             "\tNorth Boundary: 0.000000 degrees\n"
                             "\tWest Boundary: 0.000000 degrees\n"
                             "\tRow Increment: 0.000000 degrees\n"
                             "\tColumn Increment: 0.000000 degrees\n";
    EXPECT_EQ(report(v), none);
}

// A null pointer is accepted and gives empty output, without even the first heading.
TEST(Report, NullDescriptorPrintsNothing) {
    EXPECT_EQ(mrvtest::capture_stdout([] { mrvPrintStruct(nullptr); }), "");
}

}  // namespace
