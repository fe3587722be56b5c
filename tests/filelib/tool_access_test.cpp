// tool_access_test.cpp - what the tools ask of the library beyond the public
// contract: the kind of a file from its first words and the fields of a
// descriptor that no grid can have (grid_position is tested with the file
// access).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "mrv.h"
#include "friends/tool_access.h"
#include "test_support.h"

namespace {

// Every row's bytes go to a real file opened again read-only, because identify_file takes a
// descriptor and not a buffer. The rows sit on both sides of each rule: an mrv file needs its id
// and a zero in the second word, while a compmrv file is known by the first word alone.
TEST(ToolAccess, TheFirstWordsTellTheKindOfAFile) {
    using mrvtest::Bytes;
    struct row {
        const char *what;
        std::vector<unsigned char> start;
        file_kind kind;
        int32_t id;  // checked for the compmrv kind
    };
    // The compmrv ids run from 0x80808080 to 0x80808083, so the rows take both ends and the
    // neighbour beyond each. These values exceed the largest int32_t, hence the casts from
    // unsigned.
    const row rows[] = {
        {"mrv header", Bytes().i4(0x4D52560A).i4(0).i4(1000).b, file_kind::mrv, 0},
        {"mrv id with a length", Bytes().i4(0x4D52560A).i4(4).b, file_kind::other, 0},
        {"mrv id alone", Bytes().i4(0x4D52560A).b, file_kind::other, 0},
        {"first compmrv id", Bytes().i4(static_cast<int32_t>(0x80808080u)).i4(5).b,
         file_kind::compmrv, static_cast<int32_t>(0x80808080u)},
        {"last compmrv id, nothing behind", Bytes().i4(static_cast<int32_t>(0x80808083u)).b,
         file_kind::compmrv, static_cast<int32_t>(0x80808083u)},
        {"one past the compmrv ids", Bytes().i4(static_cast<int32_t>(0x80808084u)).i4(0).b,
         file_kind::other, 0},
        {"one before the compmrv ids", Bytes().i4(static_cast<int32_t>(0x8080807Fu)).i4(0).b,
         file_kind::other, 0},
        {"three bytes", {0x4D, 0x52, 0x56}, file_kind::other, 0},
        {"empty", {}, file_kind::other, 0},
    };
    mrvtest::TempDir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.file("start");
        mrvtest::write_file(path, r.start);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int32_t id = 0;
        EXPECT_EQ(identify_file(fd, &id), r.kind);
        // The id is compared for compmrv rows alone; the 0 in the other rows is filler and
        // promises nothing about what identify_file leaves there.
        if (r.kind == file_kind::compmrv) {
            EXPECT_EQ(id, r.id);
        }
        close(fd);
    }
}

// The result is a set of bits compared as a whole, so a row fails on a fault missed as well as on
// one reported too many.
TEST(ToolAccess, ShapeFaultsNameEveryFieldOutOfRange) {
    struct row {
        const char *what;
        int mode, nr, nc, nl, var;
        unsigned faults;
    };
    const row rows[] = {
        {"smallest grid", 1, 1, 1, 1, 0, 0},
        {"largest grid", 4, MAXROWS, MAXCOLUMNS, MAXLEVELS, MAXVARS - 1, 0},
        {"mode 3", 3, 2, 2, 1, 0, shape_bad_mode},
        {"mode 0", 0, 2, 2, 1, 0, shape_bad_mode},
        {"no rows", 2, 0, 2, 1, 0, shape_bad_rows},
        {"too many columns", 2, 2, MAXCOLUMNS + 1, 1, 0, shape_bad_columns},
        {"too many levels", 2, 2, 2, MAXLEVELS + 1, 0, shape_bad_levels},
        {"everything wrong", 5, MAXROWS + 1, -1, 0, 0,
         shape_bad_mode | shape_bad_rows | shape_bad_columns | shape_bad_levels},
        // Without a variable only the fields every grid shares count.
        {"no variable", 5, 2, 2, 0, -1, shape_bad_mode},
        {"var past the arrays", 1, 2, 2, 0, MAXVARS, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mrvstruct v;
        mrvInitStruct(&v);
        v.CompressMode = r.mode;
        v.Nr = r.nr;
        v.Nc = r.nc;
        // All variables get the same level count, so a row's var decides whether levels are judged
        // at all: with var -1 or MAXVARS a count of 0 is no fault.
        for (int &n : v.Nl) n = r.nl;
        EXPECT_EQ(grid_shape_faults(&v, r.var), r.faults);
    }
}

}  // namespace
