// plugin_registration_test.cpp - what the module tells the host before an
// evaluation: its registration, its work-array sizes, and what it exports.
#include <cstdio>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>

#include "plugin_fixture.h"

using namespace plugtest;

namespace {

// The expected log is built in full, 27 entries, and compared with the recorded one as a whole, so
// a missing, extra, reordered or reworded call fails. The wording is part of what is tested: a
// changed description or argument name must be changed here too.
TEST(PluginRegistration, InitMakesTheCallsInOrderWithExactTexts) {
    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
    ASSERT_NE(p, nullptr) << error;
    std::vector<std::string> expected = {
        "ef_set_desc_ \"Write up to 8 variables to a Morvane-formatted file  V5.1\"",
        "ef_set_num_args_ 9",
        "ef_set_axis_reduction_ 202 202 202 202",
        "ef_set_axis_inheritance_ 102 102 102 102",
        "ef_set_piecemeal_ok_ 0 0 0 0",
        "ef_set_num_work_arrays_ 2",
    };
    // Arguments count from 1 here, as in the logged calls. Each of the eight adds its name and
    // then its axis influence, so m = 3 gives the name "V3" followed by influences 1 1 1 1.
    for (int m = 1; m <= 8; ++m) {
        expected.push_back("ef_set_arg_name_ " + std::to_string(m) + " \"V" + std::to_string(m) +
                           "\"");
        expected.push_back("ef_set_axis_influence_ " + std::to_string(m) + " 1 1 1 1");
    }
    // Argument 9 is the odd one out: it gets a type, a unit and a description, and no influence on
    // any of the four axes.
    expected.push_back("ef_set_arg_type_ 9 2");
    expected.push_back("ef_set_arg_name_ 9 \"FILENAME\"");
    expected.push_back("ef_set_arg_unit_ 9 \"none\"");
    expected.push_back("ef_set_arg_desc_ 9 \"Name of the Morvane file to write\"");
    expected.push_back("ef_set_axis_influence_ 9 0 0 0 0");
    EXPECT_EQ(mrvhost::call_log(p), expected);

    // The second half looks at what the host kept from those calls. Its args array counts from 0,
    // so args[8] is argument 9. The reference came from p, so these checks stay ahead of the
    // unload.
    const mrvhost::Registration &r = mrvhost::registration(p);
    EXPECT_EQ(r.num_args, 9);
    EXPECT_EQ(r.num_work_arrays, 2);
    EXPECT_EQ(r.args[8].type, 2);
    EXPECT_EQ(r.args[8].name, "FILENAME");
    EXPECT_EQ(r.args[0].unit, "");  // V1 to V8 have no unit or description
    EXPECT_EQ(r.args[7].desc, "");
    mrvhost::unload_plugin(p);
}

// Names exported by the public headers of the library: every declaration
// that starts with MRV_API, the name being the word before its "(".
std::set<std::string> library_operations() {
    // A line scanner, not a parser: a declaration counts when MRV_API is the first word on its
    // line and the opening parenthesis stands on that same line. A name declared in both headers
    // is kept once.
    std::set<std::string> names;
    for (const char *header : {"/filelib/mrv.h", "/filelib/binio.h"}) {
        std::ifstream in(std::string(MRV_SOURCE_DIR) + header);
        std::string line;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(' ');
            // The npos test must come first, because compare throws when its start lies beyond the
            // end of the line, as it would for an empty line.
            if (start == std::string::npos || line.compare(start, 8, "MRV_API ") != 0) continue;
            const size_t paren = line.find('(');
            if (paren == std::string::npos) continue;
            // The name is found by walking back from the parenthesis. For "MRV_API int f(int x);"
            // the parenthesis is at 13, begin stops at 12, and substr(12, 1) gives "f".
            size_t end = paren;
            while (end > 0 && line[end - 1] == ' ') --end;
            size_t begin = end;
            // The walk stops at the first character that cannot belong to an identifier, so a
            // pointer star is left out while a trailing underscore stays. The cast is needed
            // because isalnum is undefined for negative char values.
            while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) ||
                                 line[begin - 1] == '_'))
                --begin;
            names.insert(line.substr(begin, end - begin));
        }
    }
    return names;
}

TEST(PluginRegistration, ExportsExactlyEntryPointsBlockAndLibraryOperations) {
    std::set<std::string> expected = library_operations();
    // The headers are read correctly: a few operations of each are there.
    for (const char *name : {"mrvCreate", "mrvcreate_", "mrvOpenFile", "pressure_to_height",
                             "read_int4", "write_float4_array"})
        ASSERT_EQ(expected.count(name), 1u) << name;
    // The coded message handler's setter is the library's only operation the
    // plug-in keeps hidden: the host has no use for it, and the plug-in's
    // list stays what it was.
    ASSERT_EQ(expected.erase("mrvSetMessageCodeHandler"), 1u);
    expected.insert(
        {"writemrv_init_", "writemrv_work_size_", "writemrv_compute_", "ef_mem_subsc_"});

    FILE *nm = popen("nm -D --defined-only '" WRITEMRV_PATH "'", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        // Markers some linkers define in every shared object, and the
        // indicators AddressSanitizer adds beside every exported variable.
        if (name == "_init" || name == "_fini" || name == "_edata" || name == "_end" ||
            name == "__bss_start" || name.rfind("__odr_asan.", 0) == 0)
            continue;
        exported.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(exported, expected);
}

// The bounds requested for the work arrays.
struct WorkCase {
    const char *what;
    std::function<void(Export &)> setup;
    int hi1, hi2;  // X upper bounds of work arrays 1 and 2
};

// In this table array 1 holds X times Y times the levels summed over the variables, and array 2 is
// 4 times the largest X, Y or Z extent, or twice the steps plus one if that is more. For 4 x 3
// points and 300 steps that is 12, and 601 instead of 16.
TEST(PluginWorkSize, RequestsCoverTheGridsAndCoordinates) {
    const WorkCase cases[] = {
        {"360 x 180 x 10 levels x 12 steps",
         [](Export &e) {
             Argument &v = e.v(1);
             v.present = true;
             v.axes[0] = mrvhost::regular_axis(1, 360, 0.0, 1.0);
             v.axes[0].regular = false;  // ends the evaluation at once
             v.axes[1] = mrvhost::regular_axis(1, 180, -89.5, 1.0);
             v.axes[2] = mrvhost::regular_axis(1, 10, 0.0, 1.0);
             v.axes[3] = mrvhost::regular_axis(1, 12, 1.0, 1.0);
             v.allocate();
         },
         648000, 1440},
        {"Z 1 to 5 then 1 to 3: running maxima summed",
         [](Export &e) {
             e.v(1) = gridded(10, 10, 5);
             e.v(2) = gridded(10, 10, 3);
         },
         10 * 10 * 10, 40},
        {"X 500 to 600 measured from 400",
         [](Export &e) {
             e.v(1) = gridded(3, 3);
             e.v(1).axes[0] = mrvhost::regular_axis(500, 101, 0.0, 1.0);
             fill_pattern(e.v(1));
         },
         201 * 3, 4 * 201},
        {"no Z axis anywhere", [](Export &e) { e.v(1) = gridded(4, 3); }, 12, 16},
        {"Z subscripts from -4 store 10 levels",
         [](Export &e) {
             e.v(1) = gridded(4, 3);
             e.v(1).axes[2] = mrvhost::regular_axis(-4, 10, 0.0, 1.0, "Z", "km");
             fill_pattern(e.v(1));
         },
         4 * 3 * 10, 20},
        // One element more, skipped when the host aligns work array 2 to 4 bytes only.
        {"300 steps need 300 doubles", [](Export &e) { e.v(1) = gridded(4, 3, 0, 300); }, 12, 601},
        {"100 levels high up a Z axis: the levels stored, not the upper subscript",
         [](Export &e) {
             e.v(1) = gridded(4, 3);
             e.v(1).axes[2] = mrvhost::regular_axis(901, 100, 0.0, 1.0, "Z", "km");
             fill_pattern(e.v(1));
         },
         4 * 3 * 100, 4 * 1000},
    };
    for (const WorkCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new Export for each case keeps arguments set by one case out of the next.
        Export e;
        c.setup(e);
        const Outcome r = e.run();
        // Only a refusal by the host is excluded here, not a bail-out: the first case ends its
        // evaluation on purpose with an irregular axis, and its sizes must have been requested by
        // then.
        EXPECT_FALSE(r.result.host_refused) << r.result.message;
        EXPECT_EQ(r.result.work_lo[0], (std::array<int, 4>{1, 1, 1, 1}));
        EXPECT_EQ(r.result.work_hi[0], (std::array<int, 4>{c.hi1, 1, 1, 1}));
        EXPECT_EQ(r.result.work_lo[1], (std::array<int, 4>{1, 1, 1, 1}));
        EXPECT_EQ(r.result.work_hi[1], (std::array<int, 4>{c.hi2, 1, 1, 1}));
        // In the log the array number comes first, then four lower bounds, then four upper bounds.
        EXPECT_TRUE(
            logged("ef_set_work_array_dims_ 1 1 1 1 1 " + std::to_string(c.hi1) + " 1 1 1"));
    }
}

// What the enlarged requests are for: runs that need them succeed.
TEST(PluginWorkSize, GridsBelowZOneAndLongTimeAxesAreWritten) {
    {
        SCOPED_TRACE("Z from -4");
        Export e;
        e.v(1) = gridded(4, 3);
        e.v(1).axes[2] = mrvhost::regular_axis(-4, 10, 0.0, 1.0, "Z", "km");
        fill_pattern(e.v(1));
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        ASSERT_EQ(f.v->Nl[0], 10);
        const std::vector<float> g = f.grid(0, 0);
        for (int lev = 1; lev <= 10; ++lev)  // level lev holds Z subscript lev - 5
            EXPECT_NEAR(f.at(g, 3, 1, lev), pattern(0, 0, lev - 1, 0, 4, 3), 0.5) << lev;
    }
    {
        // Reads back the last step, index 299, of the second variable, index 1. Both variables
        // were filled alike, so the same pattern applies.
        SCOPED_TRACE("two variables on 300 steps");
        Export e;
        e.v(1) = gridded(4, 3, 0, 300);
        e.v(2) = gridded(4, 3, 0, 300);
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->NumTimes, 300);
        EXPECT_NEAR(f.at(f.grid(299, 1), 3, 1, 1), pattern(0, 0, 0, 299, 4, 3), 0.5);
    }
}

}  // namespace
