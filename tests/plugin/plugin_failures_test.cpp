// plugin_failures_test.cpp - every way an export fails, as the host sees it:
// one message, blank-padded to 255 characters, from the first check that
// fails; what the library printed on the way; nothing left open.
#include <cmath>

#include "plugin_fixture.h"

using namespace plugtest;

namespace {

// Gives the argument a time axis of plain numbers in days, optionally with date texts. The pattern
// is filled last because the new axis changes how many points the data must hold.
Argument with_time(Argument a, const std::vector<double> &t,
                   const std::vector<std::string> &dates = {}) {
    a.axes[3] = axis_of(t, "days");
    // The assignment above replaces the whole axis, so the dates have to be set after it.
    a.axes[3].dates = dates;
    fill_pattern(a);
    return a;
}

// Builds the time axis from the texts themselves, one step per text, for cases that turn on how a
// date is read.
Argument with_dates(Argument a, const std::vector<std::string> &dates) {
    a.axes[3] = time_axis(dates);
    fill_pattern(a);
    return a;
}

// Replaces the Z axis and refills the data to match. The values are taken in the order given, so a
// falling list with backward left false is a deliberate fault.
Argument with_z(Argument a, const std::vector<double> &z, const char *units = "km",
                bool backward = false) {
    a.axes[2] = axis_of(z, units);
    a.axes[2].backward = backward;
    fill_pattern(a);
    return a;
}

// Returns n values in steps of 1: counting(61, 40) runs from 61 to 100.
std::vector<double> counting(double first, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

// Common start of the level messages; a case appends the number of the argument at fault and "not
// sequential".
const std::string kSequence =
    " IF levels for different variables intersect they must be in sequence with no "
    "skips.  Levels for argument ";

// One failing export and all that must be seen of it. The last two fields have defaults, so a case
// that leaves them out still demands that the library printed nothing.
struct FailureCase {
    const char *what;
    // Runs on an export whose first variable is already a valid 4 x 3 grid, so a case need only
    // spoil the part it is about.
    std::function<void(Export &)> setup;
    // Leading blanks belong to the text: several messages start with one, and only the padding at
    // the end is cut before the comparison.
    std::string message;                // as the host receives it, without trailing blanks
    const char *out = nullptr;          // a line the library printed; null: it printed nothing
    // Written as the call log shows it: the name of the query, the argument, then its numbers. It
    // proves that a check came before the fetch it should spare.
    const char *not_fetched = nullptr;  // a query that must not have been made
};

// Runs one case from a fresh export. An ASSERT that fails here leaves only this function, so the
// remaining cases of the calling loop still run.
void check_failure(const FailureCase &c) {
    // All cases share the checks below, so the trace is what tells which one failed.
    SCOPED_TRACE(c.what);
    Export e;
    e.v(1) = gridded(4, 3);
    c.setup(e);
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.host_refused) << r.result.message;
    ASSERT_TRUE(r.result.bailed_out);
    EXPECT_EQ(r.result.message.size(), 255u);
    EXPECT_EQ(r.result.trimmed(), c.message);
    if (c.out) {
        // Only a part of the output has to match, as the library may print more around the line.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
        // A refusal before the library was called leaves no file.
        EXPECT_NE(access(e.path.c_str(), F_OK), 0) << "a file was left";
    }
    if (c.not_fetched) {
        EXPECT_FALSE(logged(c.not_fetched));
    }
    // Counts the log lines that begin with the prefix; rfind with position 0 can match only at the
    // start. More than one would mean that the export went on after its first refusal.
    int bail_outs = 0;
    for (const std::string &line : mrvhost::call_log(plugin()))
        if (line.rfind("ef_bail_out_", 0) == 0) ++bail_outs;
    EXPECT_EQ(bail_outs, 1);
}

// Beside the single faults, several cases hold two at once; the one message expected then fixes
// which check runs first.
TEST(PluginFailures, HorizontalChecks) {
    const FailureCase cases[] = {
        {"irregular X, even with 1000 points",
         [](Export &e) {
             // 1000 columns also exceed the limit of 800, yet the spacing is reported, and the
             // 1000 coordinates are never asked for.
             e.v(1) = gridded(1000, 3);
             e.v(1).axes[0].regular = false;
         },
         "Morvane uses only equally spaced X-axis.  Regrid the data in x.", nullptr,
         "ef_get_coordinates_ 1 1 1 1000"},
        {"irregular Y", [](Export &e) { e.v(1).axes[1].regular = false; },
         "Morvane uses only equally spaced Y-axis.  Regrid the data in y."},
        {"irregular X before irregular Y",
         [](Export &e) {
             // With both axes irregular, only X may be named.
             e.v(1).axes[0].regular = false;
             e.v(1).axes[1].regular = false;
         },
         "Morvane uses only equally spaced X-axis.  Regrid the data in x."},
        {"401 rows and 900 columns: rows first", [](Export &e) { e.v(1) = gridded(900, 401); },
         "401 Too many rows. Morvane Max is 400", nullptr, "ef_get_coordinates_ 1 2 1 401"},
        {"801 columns", [](Export &e) { e.v(1) = gridded(801, 3); },
         "801 Too many columns. Morvane Max is 800", nullptr, "ef_get_coordinates_ 1 1 1 801"},
        {"V1 on one X point",
         [](Export &e) {
             // The second variable is a sound grid, so the refusal has to come from the first one
             // alone.
             e.v(1) = gridded(1, 3);
             e.v(2) = gridded(4, 3);
         },
         "The grid for all variables must have two or more grid points in x and y directions"},
        {"V1 with X increment 0", [](Export &e) { e.v(1).axes[0].incr = 0; },
         "The grid for all variables must have two or more grid points in x and y directions"},
        {"a further X axis off in the last bit",
         [](Export &e) {
             // The next double above 10: the axes are compared exactly, with no tolerance for
             // rounding.
             e.v(2) = gridded(4, 3);
             e.v(2).axes[0].coords[0] = std::nextafter(10.0, 11.0);
         },
         "Morvane X axes for all variables must  be the same."},
        {"a further X axis one point longer", [](Export &e) { e.v(2) = gridded(5, 3); },
         "Morvane X axes for all variables must  be the same."},
        {"further X and Y axes both differ: X only",
         [](Export &e) {
             // The second variable differs from the first in both directions, the third in
             // neither; the X message must come alone.
             e.v(2) = gridded(5, 4);
             e.v(3) = gridded(4, 3);
         },
         "Morvane X axes for all variables must  be the same."},
        {"a further Y axis differs",
         [](Export &e) {
             // The number of points stays the same, so only comparing the coordinates one by one
             // can find this.
             e.v(2) = gridded(4, 3);
             e.v(2).axes[1].coords[2] += 0.5;
         },
         "Morvane Y axes for all variables must  be the same."},
        {"a further X increment of 0 counts one point",
         [](Export &e) {
             // An increment of 0 makes the axis count as 1 point against the 4 of the first
             // variable, which is reported as a different axis.
             e.v(2) = gridded(4, 3);
             e.v(2).axes[0].incr = 0;
             e.v(3) = gridded(4, 3);
         },
         "Morvane X axes for all variables must  be the same."},
        {"a single value between two variables is a variable",
         [](Export &e) {
             // Standing between two grids, the single value is not passed over as an unused
             // argument, so its axes are held against those of the first variable and fail.
             e.v(2) = single_value(1.0f);
             e.v(3) = gridded(4, 3);
         },
         "Morvane X axes for all variables must  be the same."},
        {"horizontal before time",
         [](Export &e) {
             // 401 steps break the time limit as well, but the horizontal checks come first.
             e.v(1) = gridded(4, 3, 0, 401);
             e.v(1).axes[1].regular = false;
         },
         "Morvane uses only equally spaced Y-axis.  Regrid the data in y."},
    };
    for (const FailureCase &c : cases) check_failure(c);
}

// Covers the limit on steps, agreement between variables, the sign of the coordinates, reading the
// dates and their order. Cases with two faults pin which of these is reported.
TEST(PluginFailures, TimeChecks) {
    const FailureCase cases[] = {
        {"401 steps", [](Export &e) { e.v(1) = gridded(4, 3, 0, 401); },
         " Morvane has a limit of 400 timesteps. DATA region has 401", nullptr,
         "ef_get_coordinates_ 1 4 1 401"},
        {"500 subscripts at increment 2",
         [](Export &e) {
             // At increment 2 this range would give only 250 steps, but the limit is applied to
             // the 500 subscripts.
             e.v(1) = gridded(4, 3, 0, 500);
             e.v(1).axes[3].incr = 2;
         },
         " Morvane has a limit of 400 timesteps. DATA region has 500", nullptr,
         "ef_get_coordinates_ 1 4 1 500"},
        {"400 steps pass the limit, then fail the order",
         [](Export &e) {
             // Exactly 400 steps are allowed. Copying date 398 over date 399, counted from 0,
             // makes the last two equal, so the failure must come from the order, with the same
             // text shown twice.
             e.v(1) = gridded(3, 3, 0, 400);
             e.v(1).axes[3].dates[399] = e.v(1).axes[3].dates[398];
         },
         "Times must be strictly increasing " + day_text(398) + " " + day_text(398)},
        {"a further variable with another step count",
         [](Export &e) {
             // 12 steps against 11: the counts differ before any coordinate needs comparing.
             e.v(1) = gridded(4, 3, 0, 12);
             e.v(2) = gridded(4, 3, 0, 11);
         },
         " Morvane: All variables must have same # time steps"},
        {"a further variable at other times",
         [](Export &e) {
             // Equal counts, but one coordinate in the middle is a quarter off.
             e.v(1) = gridded(4, 3, 0, 12);
             e.v(2) = gridded(4, 3, 0, 12);
             e.v(2).axes[3].coords[5] += 0.25;
         },
         " Morvane: All variables must have same time coordinates as V1"},
        {"step count before negative times",
         [](Export &e) {
             // The first variable has 2 steps, one of them negative, and the second has 3. The
             // count is reported, so the sign is checked later.
             e.v(1) = with_time(gridded(4, 3), {-1.0, 0.0});
             e.v(2) = gridded(4, 3, 0, 3);
         },
         " Morvane: All variables must have same # time steps"},
        {"negative time coordinate",
         [](Export &e) {
             // The sign is judged from the coordinates alone, before the two date texts are asked
             // for.
             e.v(1) = with_time(gridded(4, 3), {-1.0, 0.0});
         },
         " Morvane does not allow negative values on time axis.", nullptr,
         "ef_get_axis_dates_ 1 2"},
        {"letters in the year",
         [](Export &e) {
             // The message takes the offending text directly after its last word, with no blank
             // between.
             e.v(1) = with_dates(gridded(4, 3), {"01-JAN-1990 00:00:00", "01-JAN-19X0 00:00:00"});
         },
         "Error assigning dates/times to timestamp for Morvane01-JAN-19X0 00:00:00"},
        {"a text that is no number", [](Export &e) { e.v(1) = with_dates(gridded(4, 3), {"abc"}); },
         "Error assigning dates/times to timestamp for Morvaneabc"},
        {"unreadable text before the order",
         [](Export &e) {
             // The first two dates already fall, but the third cannot be read. Its message wins,
             // so all texts are read before any two are compared.
             e.v(1) = with_dates(gridded(4, 3), {"02-JAN-1990", "01-JAN-1990", "x"});
         },
         "Error assigning dates/times to timestamp for Morvanex"},
        {"the same text twice",
         [](Export &e) {
             // Strictly increasing: equal times are refused just like falling ones.
             e.v(1) = with_dates(gridded(4, 3), {"01-JAN-1990 06:00:00", "01-JAN-1990 06:00:00"});
         },
         "Times must be strictly increasing 01-JAN-1990 06:00:00 01-JAN-1990 06:00:00"},
        {"2049 to 2050 goes back to 1950",
         [](Export &e) {
             // The year is kept in two digits with 50 standing for 1950, so the later date turns
             // into the earlier one. The message still shows the texts as given.
             e.v(1) = with_dates(gridded(4, 3), {"31-DEC-2049 00:00:00", "01-JAN-2050 00:00:00"});
         },
         "Times must be strictly increasing 31-DEC-2049 00:00:00 01-JAN-2050 00:00:00"},
        {"numbers that fall",
         [](Export &e) {
             // Plain numbers are accepted as times, so it is their order that fails. The first
             // text is padded to 20 characters, the length of a full date and time, which explains
             // the 19 blanks in the message.
             e.v(1) = with_dates(gridded(4, 3), {"2", "1"});
         },
         "Times must be strictly increasing 2" + std::string(19, ' ') + " 1"},
        {"time before levels",
         [](Export &e) { e.v(1) = with_z(gridded(4, 3, 0, 401), counting(0, 101)); },
         " Morvane has a limit of 400 timesteps. DATA region has 401"},
    };
    for (const FailureCase &c : cases) check_failure(c);
}

// The levels of all variables are merged into one list, and each variable must cover an unbroken
// run of it. The cases break the size of that list or one of the runs.
TEST(PluginFailures, LevelChecks) {
    const std::string too_many = "Too many levels, all variables together. Max is 100";
    const FailureCase cases[] = {
        {"a Z range of 101 subscripts",
         [](Export &e) { e.v(1) = with_z(gridded(3, 3), counting(0, 101)); }, too_many, nullptr,
         "ef_get_coordinates_ 1 3 1 101"},
        {"101 distinct levels over two variables",
         [](Export &e) {
             // 61 levels from 0 to 60 and 40 from 61 to 100 make 101 together, though neither
             // variable is over the limit by itself.
             e.v(1) = with_z(gridded(3, 3), counting(0, 61));
             e.v(2) = with_z(gridded(3, 3), counting(61, 40));
         },
         too_many},
        {"a run with a skip",
         [](Export &e) {
             // The merged list is 0, 1, 2, 3; the second variable goes from 0 to 2 and misses 1,
             // so argument 2 is named.
             e.v(1) = with_z(gridded(3, 3), {0, 1, 2, 3});
             e.v(2) = with_z(gridded(3, 3), {0, 2});
         },
         kSequence + "2 not sequential"},
        {"interleaved levels: the first variable",
         [](Export &e) {
             // Merged to 0, 1, 2, 3, both variables have a gap. Only the first is reported.
             e.v(1) = with_z(gridded(3, 3), {0, 2});
             e.v(2) = with_z(gridded(3, 3), {1, 3});
         },
         kSequence + "1 not sequential"},
        {"falling levels, not backward",
         [](Export &e) {
             // The axis is not flagged backward, so the falling values are taken as they stand and
             // are out of sequence.
             e.v(1) = with_z(gridded(3, 3), {3, 2, 1});
         },
         kSequence + "1 not sequential"},
        {"a single level at 0 splits a run",
         [](Export &e) {
             // A grid without a Z axis counts as one level at 0. That falls between -1 and 1, and
             // so the first variable, not the second, now has the gap.
             e.v(1) = with_z(gridded(3, 3), {-1, 1});
             e.v(2) = gridded(3, 3);
         },
         kSequence + "1 not sequential"},
        {"pressure runs with a skip",
         [](Export &e) {
             // The same rule holds for pressures, whose values fall: 850 lies between 1000 and
             // 700.
             e.v(1) = with_z(gridded(3, 3), {1000, 850, 700, 500}, "mb");
             e.v(2) = with_z(gridded(3, 3), {1000, 700}, "mb");
         },
         kSequence + "2 not sequential"},
        {"levels before creation",
         [](Export &e) {
             // The folder does not exist either, but no library line is expected: the levels are
             // refused before any attempt to create the file.
             e.v(1) = with_z(gridded(3, 3), {3, 2, 1});
             e.set_filename("/nonexistent/folder/out.mrv");
         },
         kSequence + "1 not sequential"},
    };
    for (const FailureCase &c : cases) check_failure(c);
}

// This text only points to what the library printed before it, so a case using it also names the
// library's own line, which holds the real reason.
const char *const kCreate = "(Above are mrvcreate error msgs.) Error during mrv file create.";

TEST(PluginFailures, CreateWriteAndDataChecks) {
    const FailureCase cases[] = {
        {"no variable at all", [](Export &e) { e.v(1) = gridded(2, 3); }, kCreate,
         "Error: numvars invalid\n"},
        {"a blank variable name",
         [](Export &e) {
             // Only the second name is blank, and the library counts variables from 1 in its
             // message.
             e.v(2) = gridded(4, 3);
             e.v(2).name = "";
         },
         kCreate, "Error: unitialized varname(2)\n"},
        {"a negative year",
         [](Export &e) { e.v(1) = with_dates(gridded(4, 3), {"01-JAN--001 00:00:00"}); }, kCreate,
         "Error: dates(1) invalid\n"},
        {"a folder that does not exist",
         [](Export &e) { e.set_filename("/nonexistent/folder/out.mrv"); }, kCreate,
         "Error in mrvCreateSimpleFile: unable to create /nonexistent/folder/out.mrv\n"},
        {"equal instants refused by the header",
         [](Export &e) {
             // 00:59:60 and 01:00:00 differ as HHMMSS but not in seconds.
             e.v(1) = with_dates(gridded(4, 3), {"01-JAN-1990 00:59:60", "01-JAN-1990 01:00:00"});
         },
         kCreate, "Timestamp for step 1 must be later than step 0\n"},
        // Refused before the file is created, as every refusal the arguments decide.
        {"more T subscripts than steps",
         [](Export &e) {
             // Subscripts 1 to 4 at increment 2 select 2 steps, so the two counts disagree.
             e.v(1) = gridded(4, 3, 0, 4);
             e.v(1).axes[3].incr = 2;
         },
         "Morvane: argument 1 has 4 T subscripts but 2 time steps"},
    };
    for (const FailureCase &c : cases) check_failure(c);
}

// A write that fails midway must report the step and leave the earlier grids readable.
TEST(PluginFailures, GridsBeforeAWriteFailureStayInTheFile) {
    Export e;
    e.v(1) = gridded(4, 3, 0, 4);
    // Room for the header, its reserve and two grids of 8 + 12 bytes: the
    // third grid's write fails.
    const long first_grid = 946 + 118 + 32 * 4 + 10000;
    Outcome r;
    {
        // 11192 bytes up to the first grid and 40 for two grids make 11232. The limit lives only
        // in this block, so reading the file back is not subject to it.
        FileSizeLimit limit(first_grid + 2 * 20);
        r = e.run();
    }
    ASSERT_TRUE(r.result.bailed_out);
    // Steps are counted from 1 in the message: steps 1 and 2 fit, the third does not.
    EXPECT_EQ(r.result.trimmed(), " Error during mrv file write.  Time step 3");
    // A size limit is not a full disk: the system's own reason is given.
    EXPECT_NE(r.out.find("Error in mrvWrite[Compressed]Grid: write failed: " +
                         std::string(std::strerror(EFBIG)) + "\n"),
              std::string::npos)
        << r.out;
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    // The header was written before the grids and still declares 4 steps, although only two grids
    // were stored; the loop below therefore reads just those two.
    EXPECT_EQ(f.v->NumTimes, 4);
    for (int t = 0; t < 2; ++t)
        EXPECT_NEAR(f.at(f.grid(t, 0), 3, 1, 1), pattern(0, 0, 0, t, 4, 3), 0.5) << t;
}

// Makes exports fail at different stages and compares the number of open descriptors before and
// after.
TEST(PluginFailures, AFailedRunLeavesNoFileOpen) {
    const std::function<void(Export &)> setups[] = {
        [](Export &e) {  // before creation, a T increment above 1
            e.v(1) = gridded(4, 3, 0, 4);
            e.v(1).axes[3].incr = 2;
        },
        [](Export &e) {  // at creation, the file opened and its header refused
            e.v(1) = with_dates(gridded(4, 3), {"01-JAN-1990 00:59:60", "01-JAN-1990 01:00:00"});
        },
        [](Export &e) { e.v(1).axes[0].regular = false; },  // before creation
    };
    for (const auto &setup : setups) {
        Export e;
        e.v(1) = gridded(4, 3);
        setup(e);
        // Counted after the setup, so that only what the runs open can change the number.
        const int before = open_descriptors();
        // Three runs in a row, each of which must fail, also show that one failure does not block
        // the next attempt.
        for (int run = 0; run < 3; ++run) ASSERT_TRUE(e.run().result.bailed_out);
        EXPECT_EQ(open_descriptors(), before);
    }
    // After creation, in the grids: the disk is full after the header.
    {
        Export e;
        e.v(1) = gridded(4, 3, 0, 4);
        const int before = open_descriptors();
        {
            // The limit ends exactly where the first grid would begin, at 11192 bytes: creation
            // succeeds and the very first grid fails, with the file already open.
            FileSizeLimit limit(946 + 118 + 32 * 4 + 10000);
            for (int run = 0; run < 3; ++run) ASSERT_TRUE(e.run().result.bailed_out);
        }
        EXPECT_EQ(open_descriptors(), before);
    }
    // And the writer is free for the next export.
    Export ok;
    // A sound export in the same process, which would fail if an earlier failure had left the
    // writer occupied.
    ok.v(1) = gridded(3, 3);
    const Outcome r = ok.run();
    EXPECT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
    File f(ok.path);
    EXPECT_NE(f.v, nullptr);
}

}  // namespace
