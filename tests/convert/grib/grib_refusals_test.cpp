// The GRIB reader's refusals: each carries the code of what went wrong
// (and the system's errno when the system refused) beside its text, on
// small files made here from ecCodes' samples: junk, a missing file, a
// folder, messages cut short or without their end mark, grids and fields
// an mrv file cannot hold, and requests the file cannot answer.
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
#include "grib_maker.h"
#include "grib_source.h"
#include "test_support.h"

namespace {

using gribmake::bytes;

// Without arguments this gives the default 8 by 5 latitude-longitude grid with `t` at 500 hPa,
// which the cases below damage or ask about. The check does not stop the test: if ecCodes refuses,
// an empty message is still returned, so callers that index into it rely on the default fields
// being accepted.
bytes message(const gribmake::grid &g = {}, const gribmake::field &f = {}) {
    bytes m = gribmake::make(g, f);
    EXPECT_FALSE(m.empty());
    return m;
}

// Messages are written back to back in the order given, so the second one starts at byte
// `ms[0].size()`. An empty message makes the write fail, which is reported here while the path is
// still returned.
std::string put(const mrvtest::TempDir &d, const std::string &name, const std::vector<bytes> &ms) {
    const std::string path = d.file(name);
    EXPECT_TRUE(gribmake::write(path, ms));
    return path;
}

// One row of the table: how to build the input, and the step, code, errno and text the refusal
// must have.
struct refusal_case {
    const char *name;
    // Makes the input in dir and gives its path; sets the request and the
    // member asked for, and the text expected (from the input made).
    std::function<std::string(const mrvtest::TempDir &, ncb::source_request *, long *member,
                              std::string *text)>
        make;
    // When false, the test requires the open to succeed first, so the row also proves that the
    // file itself is readable.
    bool at_open;  // refused when opened, else when described
    ncb::problem code;
    int error;  // the errno expected beside a system refusal, else 0
};

// The table is built once, on the first call; its lambdas run later, each with a directory of its
// own, so several rows can reuse a name such as `t.grib`.
const std::vector<refusal_case> &cases() {
    using ncb::problem;
    static const std::vector<refusal_case> table = {
        {"a missing file",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             *text = std::strerror(ENOENT);
             // Nothing is created under this name, so the system's own ENOENT and its strerror
             // text are what the reader must pass on.
             return d.file("nothing.grib");
         },
         true, problem::system, ENOENT},
        {"junk",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             // The temporary stream is destroyed at the end of this statement, so the text is on
             // disk before the path is handed back.
             std::ofstream(d.file("junk.grib")) << "this is a text file, no message in it\n";
             *text = "holds no GRIB message";
             return d.file("junk.grib");
         },
         true, problem::not_this_format, 0},
        {"an empty file",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             // Opening the stream is enough to create the file; nothing is written, so it stays at
             // zero bytes.
             std::ofstream(d.file("empty.grib")).flush();
             *text = "holds no GRIB message";
             return d.file("empty.grib");
         },
         true, problem::not_this_format, 0},
        {"a folder",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             mkdir(d.file("folder.grib").c_str(), 0755);
             *text = "is not a regular file";
             return d.file("folder.grib");
         },
         true, problem::not_this_format, 0},
        {"a message cut short",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             bytes m = message();
             const size_t whole = m.size();
             // Only the tail goes. The total length stored at the start of the message still says
             // `whole`, which is why the expected text names both sizes.
             m.resize(whole - 30);
             *text = "message 1 (byte 0) cannot be read: it claims " + std::to_string(whole) +
                     " bytes, and the input ends after " + std::to_string(m.size());
             return put(d, "cut.grib", {m});
         },
         true, problem::damaged, 0},
        {"a second message cut short",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             const bytes first = message();
             bytes second = message();
             const size_t whole = second.size();
             // Forty bytes keep the 16-byte indicator section of GRIB2, where the total length
             // stands, so the claimed size can still be read. The intact first message does not
             // save the file.
             second.resize(40);
             *text = "message 2 (byte " + std::to_string(first.size()) +
                     ") cannot be read: it claims " + std::to_string(whole) +
                     " bytes, and the input ends after 40";
             return put(d, "cut2.grib", {first, second});
         },
         true, problem::damaged, 0},
        {"a message without its end mark",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             bytes m = message();
             // Overwriting the four closing bytes in place keeps the length right, so the end mark
             // is the only thing wrong.
             std::memcpy(&m[m.size() - 4], "6666", 4);
             *text = "message 1 (byte 0) cannot be read: it does not end in 7777";
             return put(d, "mark.grib", {m});
         },
         true, problem::damaged, 0},
        {"a variable the file does not have",
         [](const mrvtest::TempDir &d, ncb::source_request *req, long *, std::string *text) {
             req->names = {"nosuch"};
             *text = "no variable 'nosuch' (its shortNames are 't')";
             return put(d, "t.grib", {message()});
         },
         false, problem::usage, 0},
        {"a member the file does not have",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *member, std::string *text) {
             *member = 3;
             *text = "--member 3: the file holds no ensemble member";
             return put(d, "t.grib", {message()});
         },
         false, problem::usage, 0},
        {"a range beyond the rows",
         [](const mrvtest::TempDir &d, ncb::source_request *req, long *, std::string *text) {
             // Entry 1 is the row axis. The default grid has nj = 5, so an end of 6 is past it.
             req->range[1] = {true, 1, 6};
             *text = "the range 1:6 lies outside the 5 rows";
             return put(d, "t.grib", {message()});
         },
         false, problem::usage, 0},
        {"a Gaussian grid",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             gribmake::grid g;
             // `make` skips `shape` for a sample with `reduced_gg` in its name, so the grid's
             // other shape fields have no effect and the sample's own points are filled.
             g.sample = "reduced_gg_pl_32_grib2";
             *text =
                 "'t' lies on a Gaussian grid (reduced_gg, latitudes not evenly spaced): regrid "
                 "it onto a regular latitude-longitude grid first (e.g. cdo remapbil,r360x180)";
             return put(d, "gauss.grib", {message(g)});
         },
         false, problem::cannot_represent, 0},
        {"a rotated grid turned about its pole",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             gribmake::grid g;
             g.type = "rotated_ll";
             gribmake::field f;
             // The grid struct has no angle, so it is set as an extra key. These keys are applied
             // after `shape` has switched the message to the rotated grid template.
             f.after = {{"angleOfRotationInDegrees", 15}};
             *text = "'t': its rotated grid is turned by 15 degrees about the pole; only rotated "
                     "grids without an angle of rotation can be converted";
             return put(d, "turned.grib", {message(g, f)});
         },
         false, problem::cannot_represent, 0},
        {"one field twice",
         [](const mrvtest::TempDir &d, ncb::source_request *, long *, std::string *text) {
             *text = "'t' has two messages (1 and 2) for 500 hPa at 2020-01-01 00:00; a file of "
                     "repeated fields cannot be converted as one";
             return put(d, "twice.grib", {message(), message()});
         },
         false, problem::cannot_represent, 0},
    };
    return table;
}

TEST(GribRefusals, EachCarriesTheCodeOfWhatWentWrongBesideItsText) {
    for (const refusal_case &c : cases()) {
        SCOPED_TRACE(c.name);
        mrvtest::TempDir dir;
        ncb::source_request req;
        long member = -1;
        std::string text;
        // This has to run before the reader is set up, because it fills in the request, the member
        // and the expected text as well as the file.
        const std::string path = c.make(dir, &req, &member, &text);
        ncb::grib::grib_reader reader;
        reader.set_member(member);
        ncb::refusal why;
        const bool opened = reader.open(path, &why);
        // A failed ASSERT leaves the whole test, so the rows after this one are not run.
        ASSERT_EQ(opened, !c.at_open) << why.text;
        ncb::dataset d;
        if (opened) {
            ASSERT_FALSE(reader.describe(req, &d, &why));
        }
        EXPECT_EQ(why.text, text);
        // Comparing names instead of enum values makes a mismatch print readable words.
        EXPECT_STREQ(ncb::problem_name(why.code), ncb::problem_name(c.code));
        EXPECT_EQ(why.error, c.error) << std::strerror(why.error);
        // Callers that only show the text get the same text.
        ncb::grib::grib_reader again;
        again.set_member(member);
        std::string plain;
        // If the open fails, `plain` already holds the text; otherwise describing must fail and
        // fill it.
        if (again.open(path, &plain)) {
            EXPECT_FALSE(again.describe(req, &d, &plain));
        }
        EXPECT_EQ(plain, text);
    }
}

// A message that is gone when its step is read: the file was cut after it
// was indexed.
TEST(GribRefusals, AStepOfAFileCutAfterIndexingIsRefused) {
    mrvtest::TempDir dir;
    const bytes m = message();
    const std::string path = put(dir, "t.grib", {m});
    ncb::grib::grib_reader reader;
    ncb::refusal why;
    ASSERT_TRUE(reader.open(path, &why)) << why.text;
    ncb::dataset d;
    ASSERT_TRUE(reader.describe({}, &d, &why)) << why.text;
    // `read_step` gets a bare pointer, so the buffer takes its size from the described variable.
    std::vector<float> step(d.variables[0].elements);
    // Reading once while the file is whole shows that the later failure comes from the cut alone.
    ASSERT_TRUE(reader.read_step(0, 0, step.data(), &why)) << why.text;
    EXPECT_EQ(why.code, ncb::problem::none);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(m.size() / 2)), 0);
    EXPECT_FALSE(reader.read_step(0, 0, step.data(), &why));
    EXPECT_EQ(why.text, "the file is shorter than when it was indexed");
    EXPECT_STREQ(ncb::problem_name(why.code), "damaged");
    EXPECT_EQ(why.error, 0);
    // A variable the reader did not describe is the caller's mistake.
    EXPECT_FALSE(reader.read_step(5, 0, step.data(), &why));
    // The file is still cut, yet the answer is now about usage: the bad index is reported ahead of
    // the damage, and the same `why` is overwritten.
    EXPECT_EQ(why.text, "no such variable");
    EXPECT_STREQ(ncb::problem_name(why.code), "usage");
}

}  // namespace
