// The NetCDF reader's refusals: each carries the code of what went wrong
// (and the system's errno when the system refused) beside its text, on
// small files made here: junk, a missing file, a folder, classic files cut
// short, and files whose grids, times or axes the reader or an mrv file
// cannot take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "nc_read.h"
#include "nc_source.h"
#include "nc_test_support.h"

namespace {

// A plain grid: 4 longitudes, 3 latitudes, 2 records of time.
const char *const plain_cdl = R"(netcdf plain {
dimensions:
  lon = 4 ; lat = 3 ; time = UNLIMITED ;
variables:
  float lon(lon) ; lon:units = "degrees_east" ;
  float lat(lat) ; lat:units = "degrees_north" ;
  double time(time) ; time:units = "hours since 2000-01-01" ; time:calendar = "CALENDAR" ;
  float v(time, lat, lon) ; v:units = "K" ;
  float series(time) ;
  float twice(lon, lat, lon) ;
data:
  lon = 0, 10, 20, 30 ;
  lat = 0, 10, 20 ;
  time = TIMES ;
  v = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24 ;
  series = 1, 2 ;
}
)";

// Fills the two placeholders of the CDL text. The lengths 8 and 5 are those of "CALENDAR" and
// "TIMES", and find takes the first match, so neither word may appear earlier in the text; with a
// placeholder missing, replace would throw. The times must stay two in number, because v lists 24
// values, 2 records of 3 by 4. For example plain("standard", "0, 1e9") gives "time = 0, 1e9 ;".
std::string plain(const std::string &calendar = "standard", const std::string &times = "0, 6") {
    std::string text = plain_cdl;
    text.replace(text.find("CALENDAR"), 8, calendar);
    text.replace(text.find("TIMES"), 5, times);
    return text;
}

// 2-D latitudes and longitudes, no axes of degrees and no grid mapping.
const char *const curvilinear_cdl = R"(netcdf curvi {
dimensions:
  x = 3 ; y = 2 ;
variables:
  float lat(y, x) ; lat:units = "degrees_north" ;
  float lon(y, x) ; lon:units = "degrees_east" ;
  float sst(y, x) ; sst:coordinates = "lat lon" ;
data:
  lat = 1, 1, 1, 2, 2, 2 ;
  lon = 1, 2, 3, 1, 2, 3 ;
  sst = 1, 2, 3, 4, 5, 6 ;
}
)";

// A longitude axis longer than any axis the reader reads whole (NetCDF-4:
// nothing of it is stored, so the file stays small).
const std::string long_axis_cdl =
    "netcdf long {\ndimensions:\n  lon = " + std::to_string(ncb::max_axis_points + 1) +
    " ; lat = 2 ;\n"
    "variables:\n"
    "  float lon(lon) ; lon:units = \"degrees_east\" ;\n"
    "  float lat(lat) ; lat:units = \"degrees_north\" ;\n"
    "  float v(lat, lon) ;\n}\n";

// The first n bytes of the file at from, written to to.
void cut(const std::string &from, const std::string &to, size_t n) {
    std::vector<unsigned char> b = mrvtest::read_file(from);
    // Strictly greater, so the copy is always shorter than its source. A failure here returns from
    // this helper alone: the caller goes on, with no file written at `to`.
    ASSERT_GT(b.size(), n);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the reader opens it.
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(n));
}

// Gives 0 when stat fails. The caller's size - 8 then wraps to a huge count, which the check in
// cut() turns into a test failure.
size_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// One row of the table: how to make an input, and the refusal it must lead to. `make` runs inside
// the test, in that case's own folder, so expected texts can hold sizes known only once the file
// exists.
struct refusal_case {
    const char *name;
    // Makes the input in dir and gives its path and the request; `group`
    // the NetCDF-4 group to read; the text expected (from the input made).
    std::function<std::string(const mrvtest::TempDir &, ncb::source_request *, std::string *group,
                              std::string *text)>
        make;
    // Picks the call that has to fail: open_netcdf_source returning null, or describe returning
    // false on a reader that did open.
    bool at_open;  // refused when opened, else when described
    ncb::problem code;
    int error;  // the errno expected beside a system refusal, else 0
};

const std::vector<refusal_case> &cases() {
    using ncb::problem;
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid.
    static const std::vector<refusal_case> table = {
        {"a missing file",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             *text = std::strerror(ENOENT);
             // The path is handed over without the file being created, which is what brings
             // ENOENT.
             return d.file("nothing.nc");
         },
         true, problem::system, ENOENT},
        {"junk",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             std::ofstream(d.file("junk.nc")) << "this is a text file, not a NetCDF file\n";
             *text = nc_strerror(NC_ENOTNC);
             return d.file("junk.nc");
         },
         true, problem::not_this_format, 0},
        {"a folder",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             // A folder counts as a file of another format, with errno 0, and not as a refusal by
             // the system.
             mkdir(d.file("folder.nc").c_str(), 0755);
             *text = nc_strerror(NC_ENOTNC);
             return d.file("folder.nc");
         },
         true, problem::not_this_format, 0},
        {"a classic header cut short",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             const std::string whole = nctest::cdl_to_nc(d, plain(), "whole.nc", "classic");
             // 40 bytes keep the magic number, so the file is still known as classic, but end
             // inside the dimension list: 16 bytes lead up to it and lon and lat take 12 each,
             // leaving time cut off.
             cut(whole, d.file("head.nc"), 40);
             *text = "damaged classic NetCDF header: the file ends within its header";
             return d.file("head.nc");
         },
         true, problem::damaged, 0},
        {"a classic file cut within its records",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             const std::string whole = nctest::cdl_to_nc(d, plain(), "whole.nc", "classic");
             // Records lie at the end of a classic file, each holding time (8 bytes), v (48) and
             // series (4). Dropping 8 bytes loses the second value of series and the last value of
             // v's second step, hence "step 2 of 2 of 'v'". Dropping only 4 would leave v whole.
             const size_t size = size_of(whole), kept = size - 8;
             cut(whole, d.file("cut.nc"), kept);
             *text = "the file ends early, at byte " + std::to_string(kept) +
                     ": step 2 of 2 of 'v' lies past it (the header describes " +
                     std::to_string(size) + " bytes; an interrupted download?)";
             return d.file("cut.nc");
         },
         true, problem::damaged, 0},
        {"a group the file does not have",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *group,
            std::string *text) {
             *group = "/deep/er";
             *text = "no group '/deep/er' in the file";
             // Made as NetCDF-4, the format that can have groups. The group is an argument of the
             // open call, so the refusal comes there and not from describe.
             return nctest::cdl_to_nc(d, plain(), "plain.nc", "nc4");
         },
         true, problem::usage, 0},
        {"a variable the file does not have",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"nosuch"};
             *text = "no such variable 'nosuch'";
             return nctest::cdl_to_nc(d, plain(), "plain.nc");
         },
         false, problem::usage, 0},
        {"a range beyond an axis",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"v"};
             // Starts inside the 4 points of lon and ends beyond them: a range partly off the axis
             // is refused, not clipped.
             req->range[0] = {true, 2, 9};
             *text = "the range 2:9 lies outside the 4 points of 'lon'";
             return nctest::cdl_to_nc(d, plain(), "plain.nc");
         },
         false, problem::usage, 0},
        {"a curvilinear grid named",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"sst"};
             *text =
                 "'sst' lies on a curvilinear grid (2-D 'lat' and 'lon' without a grid mapping), "
                 "which an mrv file cannot describe; regrid it first onto a regular "
                 "longitude-latitude grid, e.g. cdo remapbil,r360x180 IN.nc OUT.nc";
             return nctest::cdl_to_nc(d, curvilinear_cdl, "curvi.nc");
         },
         false, problem::cannot_represent, 0},
        {"a curvilinear grid found",
         [](const mrvtest::TempDir &d, ncb::source_request *, std::string *, std::string *text) {
             *text =
                 "'sst' lies on a curvilinear grid (2-D 'lat' and 'lon' without a grid mapping), "
                 "which an mrv file cannot describe; regrid it first onto a regular "
                 "longitude-latitude grid, e.g. cdo remapbil,r360x180 IN.nc OUT.nc";
             // The request names nothing here, yet the text is the same as when sst is named: with
             // no other grid in the file to export, the reason for passing over sst becomes the
             // refusal.
             return nctest::cdl_to_nc(d, curvilinear_cdl, "curvi.nc");
         },
         false, problem::cannot_represent, 0},
        {"a variable with two longitude axes named",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             // Has to be named to be refused. Unnamed, it would only be listed as skipped, since v
             // in the same file can be exported.
             req->names = {"twice"};
             *text = "'twice' is not a grid: it has two longitude axes ('lon' and 'lon')";
             return nctest::cdl_to_nc(d, plain(), "plain.nc");
         },
         false, problem::cannot_represent, 0},
        {"an unknown calendar",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"v"};
             *text = "unknown calendar 'martian' of time axis 'time'";
             return nctest::cdl_to_nc(d, plain("martian"), "plain.nc");
         },
         false, problem::cannot_represent, 0},
        {"a time beyond the year 9999",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"v"};
             *text = "time axis 'time': step 2 lies outside the years 1 to 9999";
             // 1e9 hours are about 114,000 years after 2000, while the first time, 0, is valid; so
             // the text names step 2, counted from 1.
             return nctest::cdl_to_nc(d, plain("standard", "0, 1e9"), "plain.nc");
         },
         false, problem::limit, 0},
        {"an axis longer than the reader takes",
         [](const mrvtest::TempDir &d, ncb::source_request *req, std::string *, std::string *text) {
             req->names = {"v"};
             *text = "coordinate variable 'lon' has " + std::to_string(ncb::max_axis_points + 1) +
                     " points, more than the " + std::to_string(ncb::max_axis_points) +
                     " an axis may have";
             // One point over the limit, the shortest axis that must be refused. The expected text
             // is built from the same constant, so the case follows a change of the limit.
             return nctest::cdl_to_nc(d, long_axis_cdl, "long.nc", "nc4");
         },
         false, problem::limit, 0},
    };
    return table;
}

// Runs each case through both forms of the interface, the one filling a refusal and the one
// filling a plain string. An ASSERT that fails ends the whole loop, leaving later cases unrun; an
// EXPECT lets them go on.
TEST(NcRefusals, EachCarriesTheCodeOfWhatWentWrongBesideItsText) {
    for (const refusal_case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, as several of them use the same file names, such as
        // plain.nc.
        mrvtest::TempDir dir;
        ncb::source_request req;
        std::string group = "/", text;
        // Must come before the open: it writes the input and also fills in the request, the group
        // and the expected text.
        const std::string path = c.make(dir, &req, &group, &text);
        ncb::refusal why;
        std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(path, group, &why);
        if (c.at_open) {
            ASSERT_EQ(reader, nullptr);
        } else {
            ASSERT_NE(reader, nullptr) << why.text;
            ncb::dataset d;
            ASSERT_FALSE(reader->describe(req, &d, &why));
        }
        EXPECT_EQ(why.text, text);
        // Compared by name, so that a failure prints words and not enum numbers.
        EXPECT_STREQ(ncb::problem_name(why.code), ncb::problem_name(c.code));
        EXPECT_EQ(why.error, c.error) << std::strerror(why.error);
        // Callers that only show the text get the same text.
        std::string plain_text;
        std::unique_ptr<ncb::source_reader> again =
            ncb::open_netcdf_source(path, group, &plain_text);
        // A null reader means the open has already put its text in plain_text; otherwise describe
        // has to fail and supply it. Either way the comparison below sees the refusal of the stage
        // that failed.
        if (again) {
            ncb::dataset d;
            EXPECT_FALSE(again->describe(req, &d, &plain_text));
        }
        EXPECT_EQ(plain_text, text);
    }
}

// Variables without a longitude and a latitude axis (a time series) are
// no grids and pass unnamed; a variable with both that cannot be exported
// is named among the skipped.
TEST(NcRefusals, OnlyVariablesWithBothAxesAreNamedAsSkipped) {
    mrvtest::TempDir dir;
    const std::string path = nctest::cdl_to_nc(dir, plain(), "plain.nc");
    ncb::refusal why;
    std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(path, &why);
    ASSERT_NE(reader, nullptr) << why.text;
    ncb::dataset d;
    // An empty request leaves the choice of variables to the reader.
    ASSERT_TRUE(reader->describe(ncb::source_request(), &d, &why)) << why.text;
    ASSERT_EQ(d.variables.size(), 1u);
    EXPECT_EQ(d.variables[0].name, "v");
    // The whole list is compared, so an entry for series or for a coordinate variable would fail
    // the test too.
    EXPECT_EQ(d.skipped, std::vector<std::string>{
                             "'twice' is not a grid: it has two longitude axes ('lon' and 'lon')"});
}

// A read that fails once the file was opened: the step's bytes are gone.
TEST(NcRefusals, AReadOfAFileCutAfterOpeningIsRefused) {
    mrvtest::TempDir dir;
    // Classic format, where the values lie uncompressed at fixed offsets, so that shortening the
    // file surely removes them.
    const std::string path = nctest::cdl_to_nc(dir, plain(), "plain.nc", "classic");
    ncb::refusal why;
    std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(path, &why);
    ASSERT_NE(reader, nullptr) << why.text;
    ncb::source_request req;
    req.names = {"v"};
    ncb::dataset d;
    ASSERT_TRUE(reader->describe(req, &d, &why)) << why.text;
    std::vector<float> step(d.variables[0].elements);
    // The first step is read while the file is whole, showing that the later failure comes from
    // the cut and not from the request or the buffer.
    ASSERT_TRUE(reader->read_step(0, 0, step.data(), &why)) << why.text;
    EXPECT_EQ(step[0], 1.0f);
    // A successful read leaves no code behind, so the one checked after the cut is from the second
    // read.
    EXPECT_EQ(why.code, ncb::problem::none);
    // The reader still holds the file open. 200 bytes end before the records, so nothing of the
    // second step remains, while the header was already read at opening.
    ASSERT_EQ(truncate(path.c_str(), 200), 0);
    const bool read = reader->read_step(0, 1, step.data(), &why);
    ASSERT_FALSE(read) << "read a step past the end of the file";
    EXPECT_STREQ(ncb::problem_name(why.code), "damaged") << why.text;
    EXPECT_EQ(why.text, "cannot read 'v': the file ends early");
    // Reading past the end gives too few bytes but no system error, so errno stays 0 beside
    // "damaged".
    EXPECT_EQ(why.error, 0);
}

}  // namespace
