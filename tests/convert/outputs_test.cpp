// outputs_test.cpp - where the converters and mrvview write, and what they
// refuse before writing anything: an output that is the input (by any
// name, through symbolic and hard links), standard output, a folder that
// does not exist; a symbolic link as the output is written through.  And
// the option checks that belong with them: a variable named twice, and the
// defaults the help shows against what a run does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

const char small_cdl[] =
    "netcdf f {\ndimensions:\n lon = 3 ; lat = 3 ; time = 2 ;\n"
    "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
    " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
    " double time(time) ; time:units = \"hours since 2000-01-01\" ;\n"
    " float ta(time, lat, lon) ; ta:units = \"K\" ;\n"
    "data:\n lon = 0, 1, 2 ;\n lat = 0, 1, 2 ;\n time = 0, 6 ;\n"
    " ta = 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19 ;\n}\n";

bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string in_dir(const mrvtest::TempDir &dir, const std::string &name) {
    return dir.path() + "/" + name;
}

}  // namespace

// The output named as the input, through another spelling of its path, a
// symbolic link or a hard link: refused, the input left byte for byte,
// nothing else left in the folder.
TEST(Nc2mrvOutput, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    const std::string before = nctest::slurp(in);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(symlink("in.nc", dir.file("soft.nc").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), dir.file("hard.nc").c_str()), 0);
    for (const std::string &out :
         {in, dir.path() + "/./in.nc", dir.file("soft.nc"), dir.file("hard.nc")}) {
        const run_result r = nctest::nc2mrv({in, "-o", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "nc2mrv: " + out +
                             ": is the input file; nothing was written (give another output "
                             "name)\n");
        EXPECT_EQ(nctest::slurp(in), before) << out;
    }
    EXPECT_EQ(nctest::files_in(dir.path()),
              (std::vector<std::string>{"hard.nc", "in.nc", "soft.nc"}));
}

// A symbolic link as the output stays a link; the file it names (in another
// folder, by a relative path, dangling at first) is what is written, and
// nothing is left beside either.
TEST(Nc2mrvOutput, ASymlinkedOutputIsWrittenThroughTheLink) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    ASSERT_EQ(mkdir(dir.file("store").c_str(), 0777), 0);
    ASSERT_EQ(symlink("store/real.mrv", dir.file("out.mrv").c_str()), 0);
    for (int run = 0; run < 2; ++run) {  // the link dangling, then naming a file
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("out.mrv")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_link(dir.file("out.mrv"))) << run;
        mrv_file f(in_dir(dir, "store/real.mrv"));
        ASSERT_NE(f.v, nullptr) << run;
        EXPECT_EQ(f.v->NumTimes, 2);
        EXPECT_NEAR(f.at(f.grid(1, 0), 2, 0, 0), 11.0f, 0.04);  // lat 0, lon 0
        EXPECT_EQ(nctest::files_in(dir.path()),
                  (std::vector<std::string>{"in.nc", "out.mrv", "store"}));
        EXPECT_EQ(nctest::files_in(dir.file("store")), std::vector<std::string>{"real.mrv"});
    }
    // Links that name one another, and a link to a folder, are refused with
    // the system's reason; the links stay.
    ASSERT_EQ(symlink("loop2.mrv", dir.file("loop1.mrv").c_str()), 0);
    ASSERT_EQ(symlink("loop1.mrv", dir.file("loop2.mrv").c_str()), 0);
    ASSERT_EQ(symlink("store", dir.file("folder.mrv").c_str()), 0);
    const struct {
        const char *out, *reason;
    } refused[] = {{"loop1.mrv", "Too many levels of symbolic links"},
                   {"folder.mrv", "Is a directory"}};
    for (const auto &c : refused) {
        const run_result r = nctest::nc2mrv({in, "-o", dir.file(c.out)});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.err, "nc2mrv: " + dir.file(c.out) + ": " + c.reason + "\n");
        EXPECT_TRUE(is_link(dir.file(c.out)));
    }
    EXPECT_EQ(nctest::files_in(dir.file("store")), std::vector<std::string>{"real.mrv"});
}

// Standard output cannot take an mrv file (the file is written with
// seeks): a usage error with the reason.  A folder that does not exist is
// named with the system's reason, not the input.
TEST(Nc2mrvOutput, StandardOutputAndAMissingFolderAreRefusedByName) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    const run_result dash = nctest::nc2mrv({in, "-o", "-"});
    EXPECT_EQ(dash.status, 2);
    EXPECT_EQ(dash.err,
              "nc2mrv: -o -: an mrv file cannot be written to standard output (it is written "
              "with seeks); give a file name\nTry 'nc2mrv --help' for more information.\n");
    EXPECT_EQ(dash.out, "");
    const std::string nodir = dir.file("nodir") + "/x.mrv";
    const run_result missing = nctest::nc2mrv({in, "-o", nodir});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nc2mrv: " + nodir + ": No such file or directory\n");
    const run_result file_as_folder = nctest::nc2mrv({in, "-o", in + "/x.mrv"});
    EXPECT_EQ(file_as_folder.status, 1);
    EXPECT_EQ(file_as_folder.err, "nc2mrv: " + in + "/x.mrv: Not a directory\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"in.nc"});
}

// The same variable named twice would be written twice: a usage error.
TEST(Nc2mrvOutput, AVariableNamedTwiceIsAUsageError) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("out.mrv"), "-v", "ta", "-v", "ta"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "nc2mrv: -v ta: the variable is named twice\n"
                     "Try 'nc2mrv --help' for more information.\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"in.nc"});
}

// The storage mode --help gives as the default is the one a run without
// --bytes writes.
TEST(Nc2mrvOutput, TheHelpShowsTheDefaultARunUses) {
    const run_result help = nctest::run(NC2MRV_PATH, {"--help"});
    ASSERT_EQ(help.status, 0);
    const size_t at = help.out.find("--bytes 1|2|4    bytes per stored point (default ");
    ASSERT_NE(at, std::string::npos) << help.out;
    const int shown = std::atoi(help.out.c_str() + help.out.find("(default ", at) + 9);
    EXPECT_NE(help.out.find("--threads N      packing threads (default "), std::string::npos);
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("out.mrv")});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file f(dir.file("out.mrv"));
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->CompressMode, shown);
}

// mrv2nc and mrvview refuse to write over their input as nc2mrv does;
// mrv2nc writes through a symbolic link and names a missing folder.
TEST(Mrv2ncOutput, AnOutputThatIsTheInputIsRefusedAndALinkIsWrittenThrough) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, small_cdl, "in.nc");
    const std::string mrv = dir.file("x.mrv");
    ASSERT_EQ(nctest::nc2mrv_on(false, {in, "-o", mrv}).status, 0);
    const std::string before = nctest::slurp(mrv);
    ASSERT_EQ(symlink("x.mrv", dir.file("soft.mrv").c_str()), 0);
    for (const std::string &out : {mrv, dir.file("soft.mrv")}) {
        const run_result r = nctest::mrv2nc({mrv, "-o", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "mrv2nc: " + out +
                             ": is the input file; nothing was written (give another output "
                             "name)\n");
        EXPECT_EQ(nctest::slurp(mrv), before);
    }
#ifdef MRVVIEW_PATH
    const run_result view = nctest::run(MRVVIEW_PATH, {mrv, "-v", "ta", "-o", mrv});
    EXPECT_EQ(view.status, 1);
    EXPECT_EQ(view.err, "mrvview: " + mrv +
                            ": is the input file; nothing was written (give another output "
                            "name)\n");
    EXPECT_EQ(nctest::slurp(mrv), before);
#endif
    const run_result dash = nctest::mrv2nc({mrv, "-o", "-"});
    EXPECT_EQ(dash.status, 2);
    EXPECT_NE(dash.err.find("-o -: a NetCDF file cannot be written to standard output"),
              std::string::npos)
        << dash.err;
    const std::string nodir = dir.file("nodir") + "/x.nc";
    const run_result missing = nctest::mrv2nc({mrv, "-o", nodir});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mrv2nc: " + nodir + ": No such file or directory\n");
    ASSERT_EQ(symlink("back.nc", dir.file("link.nc").c_str()), 0);
    const run_result through = nctest::mrv2nc({mrv, "-o", dir.file("link.nc")});
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_TRUE(is_link(dir.file("link.nc")));
    nctest::nc_reader back(dir.file("back.nc"));
    EXPECT_TRUE(back.has_var("ta"));
    EXPECT_EQ(nctest::files_in(dir.path()),
              (std::vector<std::string>{"back.nc", "in.nc", "link.nc", "soft.mrv", "x.mrv"}));
}
