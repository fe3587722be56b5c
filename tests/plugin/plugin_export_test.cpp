// plugin_export_test.cpp - whole exports through the module, read back with
// the library: grid orientation, projection, names and units, missing
// values, time stamps, the variable count and the file name.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "plugin_fixture.h"

using namespace plugtest;

namespace {

// Reads a fixed-width header field. strnlen stops at the terminator or at width, whichever comes
// first, so a field with no terminator is still read within its bounds.
std::string text_of(const char *field, size_t width) {
    return std::string(field, strnlen(field, width));
}

TEST(PluginExport, RowsRunNorthToSouthAndColumnsKeepTheHostOrder) {
    // A square grid alone would hide swapped row and column counts. With 5 x 4 a swap shows in Nr
    // and Nc as well as in the cell positions.
    for (const auto &[nx, ny] : {std::pair{3, 3}, std::pair{5, 4}}) {
        SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
        Export e;
        e.v(1) = gridded(nx, ny);
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        // rfind with start 0 can match only at the beginning of the line, so this is a prefix
        // test: no logged call may be a bail-out.
        for (const std::string &line : mrvhost::call_log(plugin()))
            EXPECT_NE(line.rfind("ef_bail_out_", 0), 0u) << line;
        EXPECT_EQ(r.out, "");

        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->NumVars, 1);
        EXPECT_EQ(f.v->NumTimes, 1);
        EXPECT_EQ(f.v->Nr, ny);
        EXPECT_EQ(f.v->Nc, nx);
        EXPECT_EQ(f.v->Nl[0], 1);
        EXPECT_EQ(f.v->CompressMode, 1);
        EXPECT_EQ(f.v->Projection, 0);
        EXPECT_EQ(f.v->VerticalSystem, 0);
        EXPECT_EQ(f.v->VertArgs[0], 0.0f);
        EXPECT_EQ(f.v->VertArgs[1], 1.0f);
        // The file is addressed by row, column and level from 1, while pattern counts from 0. With
        // ny = 4, j = 0 is looked up in row 4 and j = 3 in row 1. The tolerance is there because
        // packed grids do not give back exact values.
        const std::vector<float> g = f.grid(0, 0);
        // First Y point in the last row, last Y point in row 1.
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                EXPECT_NEAR(f.at(g, ny - j, i + 1, 1), pattern(i, j, 0, 0, nx, ny), 0.5)
                    << "x " << i << " y " << j;
    }
}

TEST(PluginExport, ProjectionComesFromV1sCoordinates) {
    // The first four numbers describe V1's axes, the last four are the projection arguments
    // expected from them, in the order of ProjArgs.
    struct Case {
        double x0, dx, y0, dy;
        float north, west, rowinc, colinc;
    };
    // West is 360 minus the first X: 20 gives 340 and -20 gives 380, with no wrapping back below
    // 360. North is the last Y: -5 + 2 * 2 = -1 and 40 + 2 * 1.5 = 43. In the last case Y runs 10,
    // 8, 6, so north is 6 while the row increment turns positive.
    const Case cases[] = {
        {20.0, 2.5, -5.0, 2.0, -1.0f, 340.0f, 2.0f, 2.5f},
        {-20.0, 0.5, 40.0, 1.5, 43.0f, 380.0f, 1.5f, 0.5f},
        // Y listed southward: north is still V1's last Y point.
        {0.0, 1.0, 10.0, -2.0, 6.0f, 360.0f, 2.0f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x0);
        Export e;
        e.v(1) = gridded(4, 3);
        // The new axes keep the 4 and 3 points of the grid above, so its data still fits them.
        e.v(1).axes[0] = mrvhost::regular_axis(1, 4, c.x0, c.dx);
        e.v(1).axes[1] = mrvhost::regular_axis(1, 3, c.y0, c.dy);
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->ProjArgs[0], c.north);
        EXPECT_EQ(f.v->ProjArgs[1], c.west);
        EXPECT_EQ(f.v->ProjArgs[2], c.rowinc);
        EXPECT_EQ(f.v->ProjArgs[3], c.colinc);
    }
}

// One character of each field is left for the terminator: 9 of 10 for names, 19 of 20 for units.
// Short names end at their last letter, but short units keep the padding, so "K" comes back with
// 18 blanks.
TEST(PluginExport, NamesKeepNineCharactersAndUnitsNineteenWithBlanks) {
    Export e;
    e.v(1) = gridded(3, 3);
    e.v(1).name = "ABCDEFGHIJKL";
    e.v(1).units = "K";
    e.v(2) = gridded(3, 3);
    e.v(2).name = "sst";
    e.v(2).units = "meters per second squared";
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumVars, 2);
    EXPECT_EQ(text_of(f.v->VarName[0], 10), "ABCDEFGHI");
    EXPECT_EQ(text_of(f.v->VarName[1], 10), "sst");
    EXPECT_EQ(text_of(f.v->Units[0], 20), "K" + std::string(18, ' '));
    EXPECT_EQ(text_of(f.v->Units[1], 20), "meters per second s");
}

TEST(PluginExport, ExactMissingMarkBecomesTheLibrarysMissingValue) {
    Export e;
    e.v(1) = gridded(3, 3);
    Argument &v = e.v(1);
    v.bad_flag = -9.0f;
    // Subscripts of at start at 1 in X and Y here, so this point is row 3, column 1 in the file,
    // and the mark at X 3, Y 3 is row 1, column 3.
    v.at(1, 1, 0, 0) = -9.0f;                        // the mark: missing
    v.at(2, 1, 0, 0) = std::nextafter(-9.0f, 0.0f);  // one bit off: a value
    v.at(3, 3, 0, 0) = -9.0f;
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    const std::vector<float> g = f.grid(0, 0);
    EXPECT_EQ(f.at(g, 3, 1, 1), 1.0e35f);
    EXPECT_EQ(f.at(g, 1, 3, 1), 1.0e35f);
    EXPECT_NEAR(f.at(g, 3, 2, 1), -9.0f, 0.1f);
    EXPECT_NEAR(f.at(g, 2, 2, 1), pattern(1, 1, 0, 0, 3, 3), 0.1f);
    // The range in the header must leave out missing points. The minimum is the value one bit away
    // from the mark, compared exactly, and the maximum comes from X 2, Y 3 because X 3, Y 3 was
    // marked missing.
    EXPECT_EQ(f.v->MinVal[0], std::nextafter(-9.0f, 0.0f));
    EXPECT_EQ(f.v->MaxVal[0], pattern(1, 2, 0, 0, 3, 3));
}

TEST(PluginExport, EveryStepOfEveryVariableIsWritten) {
    Export e;
    e.v(1) = gridded(4, 3, 2, 3);
    e.v(2) = gridded(4, 3, 2, 3);
    // Negating the second variable gives the two different data, so a grid stored under the wrong
    // variable fails the comparison by its sign.
    for (float &x : e.v(2).data) x = -x;
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumTimes, 3);
    ASSERT_EQ(f.v->NumVars, 2);
    for (int var = 0; var < 2; ++var)
        for (int t = 0; t < 3; ++t) {
            const std::vector<float> g = f.grid(t, var);
            const float sign = var == 0 ? 1.0f : -1.0f;
            // Two opposite corners are checked: the first X, Y and Z point in the last row of
            // level 1, then the last X, Y and Z point in row 1, column 4 of level 2.
            EXPECT_NEAR(f.at(g, 3, 1, 1), sign * pattern(0, 0, 0, t, 4, 3), 0.5);
            EXPECT_NEAR(f.at(g, 1, 4, 2), sign * pattern(3, 2, 1, t, 4, 3), 0.5);
        }
}

// Time stamps from the host's date texts.
struct TimeCase {
    const char *what;
    std::vector<std::string> dates;  // empty texts: the host writes the number
    // Date stamps are two-digit year times 1000 plus day of the year, and time stamps are HHMMSS,
    // both as plain integers without leading zeros. Each list has one entry for each date text.
    std::vector<int> datestamps, timestamps;
};

TEST(PluginExport, TimeStampsComeFromTheDateTexts) {
    // 1 March 1996 is day 31 + 29 + 1 = 61, hence 96061, and a year later it is day 60, hence
    // 97060. Year 2000 leaves only the day, so 1 January 2000 is 1. An unrecognized month adds no
    // days, which turns 15-Mar-1990 into 90015.
    const TimeCase cases[] = {
        {"calendar date and time",
         {"01-MAR-1996 12:30:45", "01-MAR-1997 00:00:00"},
         {96061, 97060},
         {123045, 0}},
        {"1900 is a leap year of two-digit year 0",
         {"01-MAR-1900 00:00:00", "15-MAR-2005 06:00:00"},
         {61, 5074},
         {0, 60000}},
        {"lower-case month counts the day of the month only",
         {"15-Mar-1990 00:00:00"},
         {90015},
         {0}},
        {"century rollover",
         {"31-DEC-1999 23:00:00", "01-JAN-2000 01:00:00"},
         {99365, 1},
         {230000, 10000}},
        {"date without a time", {"01-MAR-1996", "02-MAR-1996"}, {96061, 96062}, {0, 0}},
        {"same day an hour apart",
         {"05-JUN-2001 10:00:00", "05-JUN-2001 11:00:00"},
         {1156, 1156},
         {100000, 110000}},
        {"numbers instead of dates", {"", ""}, {0, 0}, {1, 2}},
        {"fields are not range-checked", {"40-JAN-1990 25:61:75"}, {90040}, {256175}},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        e.v(1) = gridded(3, 3);
        // The time axis is replaced after gridded has filled the data, so the pattern must be
        // written again for the new number of steps.
        e.v(1).axes[3] = time_axis(c.dates);
        fill_pattern(e.v(1));
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->NumTimes, static_cast<int>(c.dates.size()));
        for (size_t i = 0; i < c.dates.size(); ++i) {
            EXPECT_EQ(f.v->DateStamp[i], c.datestamps[i]) << i;
            EXPECT_EQ(f.v->TimeStamp[i], c.timestamps[i]) << i;
        }
    }
}

// A single step at -1 is neither refused as negative nor stamped from its date text, even though
// the axis has one. Both loops must end with the same zero stamps.
TEST(PluginExport, OneStepWithoutDateGetsZeroStamps) {
    for (const bool has_axis : {true, false}) {
        SCOPED_TRACE(has_axis ? "one step at -1" : "no time axis");
        Export e;
        e.v(1) = gridded(3, 3);
        if (has_axis) {
            e.v(1).axes[3] = axis_of({-1.0});
            e.v(1).axes[3].dates = {"01-JAN-1990 00:00:00"};
            fill_pattern(e.v(1));
        }
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        // Zero stamps alone would not show whether the text was ignored or never asked for; the
        // log shows that no date query was made.
        for (const std::string &line : mrvhost::call_log(plugin()))
            EXPECT_NE(line.rfind("ef_get_axis_dates_", 0), 0u) << line;
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->NumTimes, 1);
        EXPECT_EQ(f.v->DateStamp[0], 0);
        EXPECT_EQ(f.v->TimeStamp[0], 0);
    }
}

// V1 has one dated step and V2 one step at 7. With a single step the time coordinates are not
// compared, and the stamp is V1's: 90001, day 1 of 1990.
TEST(PluginExport, OneStepVariablesNeedNotShareTheirTime) {
    Export e;
    e.v(1) = gridded(3, 3, 0, 1);
    e.v(2) = gridded(3, 3);
    e.v(2).axes[3] = axis_of({7.0});
    fill_pattern(e.v(2));
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->NumVars, 2);
    EXPECT_EQ(f.v->DateStamp[0], 90001);
}

// Arguments after the last usable grid are left out without an error, though V5 holds data. The
// same kind of argument placed before a later grid would count as a variable.
TEST(PluginExport, VariablesEndAtTheLastGriddedArgument) {
    Export e;
    e.v(1) = gridded(4, 3);
    e.v(2) = gridded(4, 3);
    e.v(2).name = "SECOND";
    e.v(3) = gridded(2, 3);  // one step in X: not a variable, nor are those after it
    e.v(5) = single_value(7.0f);
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->NumVars, 2);
    EXPECT_EQ(text_of(f.v->VarName[1], 10), "SECOND");
}

// Runs fn with the working folder set to dir, then restores it.
template <class F>
void in_folder(const std::string &dir, F &&fn) {
    // The working folder belongs to the whole process, so it has to be put back before other tests
    // use relative paths.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    fn();
    std::filesystem::current_path(before);
}

TEST(PluginExport, BlankFileNameWritesTheDefaultFileInTheWorkingFolder) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "blank FILENAME" : "no FILENAME text");
        Export e;
        e.v(1) = gridded(3, 3);
        // FILENAME is the ninth argument, at index 8 of args but numbered 9 in the call log. An
        // empty Argument stands for text that was not given at all.
        if (present)
            e.set_filename("   ");
        else
            e.args[8] = Argument();
        Outcome r;
        // Running inside the export's own folder makes the default file, which has no path, land
        // there instead of in the folder the tests were started from.
        in_folder(e.dir.path(), [&] { r = e.run(); });
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        EXPECT_TRUE(logged("ef_get_arg_string_ 9"));
        File f(e.dir.file("mrv_pelorn_file.mrv"));
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->Nr, 3);
        EXPECT_FALSE(std::filesystem::exists(e.path));
    }
}

// The name is cut at the blank even though more text follows, so the file is called "first". This
// holds only while the path of the export's folder has no blank itself.
TEST(PluginExport, FileNameEndsAtItsFirstBlank) {
    Export e;
    e.v(1) = gridded(3, 3);
    e.set_filename(e.dir.file("first part.mrv"));
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.dir.file("first"));
    EXPECT_NE(f.v, nullptr);
}

// The two exports differ in steps and columns, so a header that kept values from the first run
// would show up in the second file. Both files are opened only after both runs.
TEST(PluginExport, SuccessiveEvaluationsWriteTheirOwnFiles) {
    Export a, b;
    a.v(1) = gridded(3, 3, 0, 2);
    b.v(1) = gridded(5, 4);
    ASSERT_FALSE(a.run().result.bailed_out);
    ASSERT_FALSE(b.run().result.bailed_out);
    File fa(a.path), fb(b.path);
    ASSERT_NE(fa.v, nullptr);
    ASSERT_NE(fb.v, nullptr);
    EXPECT_EQ(fa.v->NumTimes, 2);
    EXPECT_EQ(fb.v->NumTimes, 1);
    EXPECT_EQ(fb.v->Nc, 5);
}

}  // namespace
