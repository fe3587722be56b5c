// misuse_test.cpp - the library under careless or unlucky use: grid writes
// without data or without a created file, files opened for update whose
// layout is changed, refused creations over existing files, and descriptors
// reused for a new file.  Every case runs on real files on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mrv.h"
#include "private/internal.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::capture_stdout;
using mrvtest::read_file;
using mrvtest::TempDir;
using mrvtest::write_file;

using mrvtest::Desc;

// The file tests' dataset, one byte per point.
Desc make_desc(int nr, int nc, const std::vector<int> &levels, int numtimes) {
    return mrvtest::make_desc(nr, nc, 1, levels, numtimes);
}

std::vector<float> ramp(size_t n, float start) {
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = start + static_cast<float>(i);
    return g;
}

size_t points(const mrvstruct *v, int var) {
    return static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var];
}

// Writes a complete file of the descriptor, every grid a ramp of its own.
void write_whole_file(const std::string &path, mrvstruct *v) {
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v));
    for (int t = 0; t < v->NumTimes; ++t)
        for (int var = 0; var < v->NumVars; ++var)
            ASSERT_EQ(1, mrvWriteGrid(v, t, var, ramp(points(v, var), 10.0f * t + var).data()));
    ASSERT_EQ(1, mrvCloseFile(v));
}

// The simple writer's arguments for a small dataset of two variables.
struct SimpleArgs {
    int numtimes = 2, numvars = 2, nr = 3, nc = 4;
    std::vector<int> nl{2, 1};
    std::string names =
        std::string("ta\0\0\0\0\0\0\0\0", 10) + std::string("rh\0\0\0\0\0\0\0\0", 10);
    std::vector<int> times{0, 60000};
    std::vector<int> dates{99001, 99001};
    int vertical = 1;
    std::vector<float> proj = std::vector<float>(MAXPROJARGS, 0.0f);
    std::vector<float> vert = std::vector<float>(MAXVERTARGS, 0.0f);
    SimpleArgs() {
        proj[0] = 50.0f;
        proj[1] = 10.0f;
        proj[2] = 1.0f;
        proj[3] = 2.0f;
        vert[1] = 0.5f;
    }
    int create(const std::string &path) const {
        return mrvCreate(path.c_str(), numtimes, numvars, nr, nc, nl.data(), names.data(),
                         times.data(), dates.data(), 1, 1, proj.data(), vertical, vert.data());
    }
};

// ---- A grid write without data ---------------------------------------------

TEST(Misuse, AGridWriteWithoutDataIsRefusedAndChangesNothing) {
    struct Case {
        const char *entry;
        std::function<int()> write;
        const char *message;
    };
    const int one = 1;
    const Case cases[] = {
        {"mrvWriteGrid", [] { return mrvWriteGrid(simple_dataset(), 0, 0, nullptr); },
         "Error in mrvWriteGrid: no grid data (null pointer)\n"},
        {"mrvWrite", [] { return mrvWrite(1, 1, nullptr); },
         "Error in mrvWriteGrid: no grid data (null pointer)\n"},
        {"mrvwrite_", [&] { return mrvwrite_(&one, &one, nullptr); },
         "Error in mrvWriteGrid: no grid data (null pointer)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir dir;
        const std::string path = dir.file("null.mrv");
        SimpleArgs a;
        ASSERT_EQ(1, a.create(path));
        const std::vector<unsigned char> before = read_file(path);
        const float minval = simple_dataset()->MinVal[0], maxval = simple_dataset()->MaxVal[0];
        int ok = 1;
        EXPECT_EQ(c.message, capture_stdout([&] { ok = c.write(); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(before, read_file(path));
        EXPECT_EQ(minval, simple_dataset()->MinVal[0]);
        EXPECT_EQ(maxval, simple_dataset()->MaxVal[0]);
        EXPECT_EQ(1, mrvClose_());
    }
}

// ---- Grid writes after a failed creation -----------------------------------

TEST(Misuse, NoGridIsWrittenAfterARefusedCreation) {
    TempDir dir;
    // The simple writer: two equal time stamps are refused by verification.
    {
        const std::string path = dir.file("simple.mrv");
        SimpleArgs a;
        a.times[1] = a.times[0];
        capture_stdout([&] { EXPECT_EQ(0, a.create(path)); });
        const std::vector<unsigned char> before = read_file(path);
        const std::vector<float> grid = ramp(3 * 4 * 2, 1.0f);
        for (int t = 1; t <= 2; ++t) {
            int ok = 1;
            EXPECT_EQ("Error in mrvWrite: no file to write to (mrvCreate failed)\n",
                      capture_stdout([&] { ok = mrvWrite(t, 1, grid.data()); }));
            EXPECT_EQ(0, ok);
        }
        EXPECT_EQ(before, read_file(path)) << "nothing reached the file";
        capture_stdout([] { mrvClose_(); });
    }
    // The direct path: a refused mrvCreateFile leaves a descriptor in mode
    // 'w' whose file has no header.
    {
        const std::string path = dir.file("direct.mrv");
        Desc v = make_desc(3, 4, {2}, 2);
        v->ProjArgs[2] = -1.0f;  // a negative row increment
        capture_stdout([&] { EXPECT_EQ(0, mrvCreateFile(path.c_str(), v.get())); });
        const std::vector<float> grid = ramp(points(v.get(), 0), 1.0f);
        std::vector<float> ga(2, 1.0f), gb(2, 0.0f);
        std::vector<unsigned char> codes(points(v.get(), 0), 7);
        int ok = 1;
        EXPECT_EQ("Error in mrvWriteGrid: the file has no header (its creation failed), grid not "
                  "written\n",
                  capture_stdout([&] { ok = mrvWriteGrid(v.get(), 0, 0, grid.data()); }));
        EXPECT_EQ(0, ok);
        ok = 1;
        EXPECT_EQ("Error in mrvWriteCompressedGrid: the file has no header (its creation failed), "
                  "grid not written\n",
                  capture_stdout([&] {
                      ok =
                          mrvWriteCompressedGrid(v.get(), 1, 0, ga.data(), gb.data(), codes.data());
                  }));
        EXPECT_EQ(0, ok);
        EXPECT_TRUE(read_file(path).empty());
        capture_stdout([&] { mrvCloseFile(v.get()); });
    }
}

// ---- A refused creation over an existing file -------------------------------

TEST(Misuse, ARefusedCreationLeavesAnExistingFileAsItWas) {
    struct Case {
        const char *what;
        std::function<void(mrvstruct *)> spoil;
    };
    const Case cases[] = {
        {"negative row increment", [](mrvstruct *v) { v->ProjArgs[2] = -1.0f; }},
        {"zero level increment", [](mrvstruct *v) { v->VertArgs[1] = 0.0f; }},
        {"steps out of order", [](mrvstruct *v) { v->DateStamp[1] = v->DateStamp[0] - 1; }},
        {"dataset too large",
         [](mrvstruct *v) {
             v->Nr = MAXROWS;
             v->Nc = MAXCOLUMNS;
             v->CompressMode = 4;
             v->NumVars = MAXVARS;
             for (int i = 0; i < MAXVARS; ++i) {
                 v->Nl[i] = MAXLEVELS;
                 std::memcpy(v->VarName[i], "x", 2);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("kept.mrv");
        const std::vector<unsigned char> old = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
        write_file(path, old);
        Desc v = make_desc(3, 4, {2}, 2);
        c.spoil(v.get());
        int ok = 1;
        const std::string out = capture_stdout([&] { ok = mrvCreateFile(path.c_str(), v.get()); });
        EXPECT_EQ(0, ok);
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(old, read_file(path));
        // The caller's close of the refused dataset does not touch it either.
        capture_stdout([&] { mrvCloseFile(v.get()); });
        EXPECT_EQ(old, read_file(path));
    }
    // Through the simple writer, with its messages in their order: the
    // verification's line, then the creation line.
    TempDir dir;
    const std::string path = dir.file("kept.mrv");
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    write_file(path, old);
    SimpleArgs a;
    a.vertical = 3;  // pressures that rise with the level are refused
    a.vert[0] = 500.0f;
    a.vert[1] = 1000.0f;
    int ok = 1;
    const std::string out = capture_stdout([&] { ok = a.create(path); });
    EXPECT_EQ(0, ok);
    EXPECT_NE(std::string::npos, out.find("level pressures must decrease"));
    EXPECT_EQ(out.size() - out.find("Error in mrvCreateSimpleFile: unable to create"),
              std::string("Error in mrvCreateSimpleFile: unable to create ").size() + path.size() +
                  1);
    EXPECT_EQ(old, read_file(path));
    capture_stdout([] { mrvClose_(); });
    EXPECT_EQ(old, read_file(path));
}

// Grids are placed by seeking: a device or a pipe cannot hold them, so the
// creation is refused at once (before, /dev/null took the header and then
// refused every grid), and the descriptor is left with no file.
TEST(Misuse, ACreationOntoADeviceOrAPipeIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string &name : {std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(name);
        Desc v = make_desc(3, 4, {2}, 2);
        int ok = 1;
        // A pipe without a reader does not hold the call up.
        EXPECT_EQ("Error in mrvCreateFile: not a regular file, nothing written\n",
                  capture_stdout([&] { ok = mrvCreateFile(name.c_str(), v.get()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(-1, v->FileDesc);
        EXPECT_EQ(0, v->Mode);
        const std::vector<float> grid = ramp(points(v.get(), 0), 1.0f);
        EXPECT_EQ("Error in mrvWriteGrid: file opened for reading, not writing.\n",
                  capture_stdout([&] { ok = mrvWriteGrid(v.get(), 0, 0, grid.data()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ("Error in mrvCloseFile: bad mrvstruct argument\n",
                  capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
        EXPECT_EQ(0, ok);

        // The simple writer says which file it could not create.
        SimpleArgs a;
        EXPECT_EQ("Error in mrvCreateFile: not a regular file, nothing written\n"
                  "Error in mrvCreateSimpleFile: unable to create " +
                      name + "\n",
                  capture_stdout([&] { ok = a.create(name); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ("Error in mrvWrite: no file to write to (mrvCreate failed)\n",
                  capture_stdout([&] { ok = mrvWrite(1, 1, grid.data()); }));
        EXPECT_EQ(0, ok);
        capture_stdout([&] { ok = mrvClose_(); });
        EXPECT_EQ(0, ok);
    }
    // A directory cannot be opened for writing at all.
    Desc v = make_desc(3, 4, {2}, 2);
    int ok = 1;
    EXPECT_EQ("Error in mrvCreateFile: open failed: " + std::string(strerror(EISDIR)) + "\n",
              capture_stdout([&] { ok = mrvCreateFile(dir.path().c_str(), v.get()); }));
    EXPECT_EQ(0, ok);
}

// A refused creation leaves the file of that name as it was, and so does the
// close that the caller makes afterwards, even once the descriptor has been
// put right: without a header the close writes nothing and says so.
TEST(Misuse, ACloseAfterARefusedCreationWritesNothing) {
    struct Case {
        const char *what;
        std::function<void(mrvstruct *)> spoil, mend;
    };
    const Case cases[] = {
        {"negative row increment", [](mrvstruct *v) { v->ProjArgs[2] = -1.0f; },
         [](mrvstruct *v) { v->ProjArgs[2] = 1.0f; }},
        {"steps out of order", [](mrvstruct *v) { v->DateStamp[1] = v->DateStamp[0] - 1; },
         [](mrvstruct *v) { v->DateStamp[1] = v->DateStamp[0] + 1; }},
        {"spoiled and left so", [](mrvstruct *v) { v->Nr = 1; }, [](mrvstruct *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("kept.mrv");
        // An earlier mrv file of that name, longer than a header.
        Desc earlier = make_desc(5, 6, {3}, 2);
        write_whole_file(path, earlier.get());
        const std::vector<unsigned char> old = read_file(path);
        ASSERT_GT(old.size(), 11200u);

        Desc v = make_desc(3, 4, {2}, 2);
        c.spoil(v.get());
        int ok = 1;
        capture_stdout([&] { ok = mrvCreateFile(path.c_str(), v.get()); });
        EXPECT_EQ(0, ok);
        c.mend(v.get());
        EXPECT_EQ("Error in mrvCloseFile: the file has no header (its creation failed), nothing "
                  "written\n",
                  capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(-1, v->FileDesc);
        EXPECT_EQ(0, v->Mode);
        EXPECT_EQ(old, read_file(path));
        // The earlier file still reads as itself.
        Desc r(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_TRUE(r);
        EXPECT_EQ(5, r->Nr);
        EXPECT_EQ(1, mrvCloseFile(r.get()));
        // A creation repeated with the mended descriptor makes the new file.
        Desc again = make_desc(3, 4, {2}, 2);
        write_whole_file(path, again.get());
        Desc n(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_TRUE(n);
        EXPECT_EQ(3, n->Nr);
        EXPECT_EQ(1, mrvCloseFile(n.get()));
    }
}

// ---- A descriptor reused for a new file ---------------------------------------

TEST(Misuse, AReusedDescriptorCreatesAFreshFile) {
    TempDir dir;
    const std::string small = dir.file("small.mrv"), big = dir.file("big.mrv");
    Desc first = make_desc(3, 4, {1}, 1);
    write_whole_file(small, first.get());

    // The descriptor of the opened small file, grown to a larger dataset.
    Desc v(mrvOpenFile(small.c_str(), nullptr));
    ASSERT_TRUE(v);
    ASSERT_EQ(1, mrvCloseFile(v.get()));
    ASSERT_NE(0, v->FirstGridPos);
    v->NumVars = 3;
    v->NumTimes = 4;
    for (int i = 0; i < 3; ++i) {
        v->Nl[i] = 2;
        std::memcpy(v->VarName[i], "W", 2);
        v->MinVal[i] = 1.0e35f;
        v->MaxVal[i] = -1.0e35f;
    }
    for (int t = 0; t < 4; ++t) {
        v->DateStamp[t] = 97001 + t;
        v->TimeStamp[t] = 0;
    }
    int ok = 0;
    EXPECT_EQ("", capture_stdout([&] { ok = mrvCreateFile(big.c_str(), v.get()); }));
    ASSERT_EQ(1, ok);
    // A fresh header of 946 + 118 per variable + 32 per step, then the reserve.
    EXPECT_EQ(946 + 118 * 3 + 32 * 4 + 10000, v->FirstGridPos);
    for (int t = 0; t < 4; ++t)
        for (int var = 0; var < 3; ++var)
            ASSERT_EQ(1, mrvWriteGrid(v.get(), t, var, ramp(24, 1.0f * t + var).data()));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    Desc r(mrvOpenFile(big.c_str(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(3, r->NumVars);
    std::vector<float> back(24);
    ASSERT_EQ(1, mrvReadGrid(r.get(), 3, 2, back.data()));
    EXPECT_NEAR(5.0f, back[0], 0.1f);
    EXPECT_NEAR(28.0f, back[23], 0.1f);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

// ---- A file opened for update keeps its layout ------------------------------

TEST(Misuse, ChangingTheLayoutOfAnUpdatedFileIsRefused) {
    struct Case {
        const char *what;
        int mode;  // of the file
        std::function<void(mrvstruct *)> change;
        const char *field;  // as the message names it, with the new and the file's value
    };
    // Every count that places the records, also where the records keep
    // their sizes (the last four: each grid would be read in another order
    // or with another width, as garbage).
    const Case cases[] = {
        {"NumVars 2 to 3", 1,
         [](mrvstruct *v) {
             v->NumVars = 3;
             v->Nl[2] = 1;
             std::memcpy(v->VarName[2], "new", 4);
         },
         "NumVars no longer matches the file's layout (3, the file has 2)"},
        {"NumVars 2 to 1", 1, [](mrvstruct *v) { v->NumVars = 1; },
         "NumVars no longer matches the file's layout (1, the file has 2)"},
        {"a level count", 1, [](mrvstruct *v) { v->Nl[0] = 3; },
         "Nl[0] no longer matches the file's layout (3, the file has 2)"},
        {"CompressMode 1 to 2", 1, [](mrvstruct *v) { v->CompressMode = 2; },
         "CompressMode no longer matches the file's layout (2, the file has 1)"},
        {"Nr", 1, [](mrvstruct *v) { v->Nr = 4; },
         "Nr no longer matches the file's layout (4, the file has 3)"},
        {"Nc", 1, [](mrvstruct *v) { v->Nc = 5; },
         "Nc no longer matches the file's layout (5, the file has 4)"},
        {"CompressMode 4 to 1 with Nr times 4", 4,
         [](mrvstruct *v) {
             v->CompressMode = 1;
             v->Nr *= 4;
         },
         "Nr no longer matches the file's layout (12, the file has 3)"},
        {"CompressMode 2 to 1 with Nc times 2", 2,
         [](mrvstruct *v) {
             v->CompressMode = 1;
             v->Nc *= 2;
         },
         "Nc no longer matches the file's layout (8, the file has 4)"},
        {"Nr and Nc swapped", 1, [](mrvstruct *v) { std::swap(v->Nr, v->Nc); },
         "Nr no longer matches the file's layout (4, the file has 3)"},
        {"level counts swapped", 1, [](mrvstruct *v) { std::swap(v->Nl[0], v->Nl[1]); },
         "Nl[0] no longer matches the file's layout (1, the file has 2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("update.mrv");
        Desc w = mrvtest::make_desc(3, 4, c.mode, {2, 1}, 2);
        write_whole_file(path, w.get());
        const std::vector<unsigned char> before = read_file(path);

        Desc v(mrvUpdateFile(path.c_str(), nullptr));
        ASSERT_TRUE(v);
        c.change(v.get());
        const std::vector<float> grid = ramp(12 * 8 * 3, 100.0f);
        int ok = 1;
        EXPECT_EQ(std::string("Error in mrvWriteGrid: ") + c.field + ", grid not written\n",
                  capture_stdout([&] { ok = mrvWriteGrid(v.get(), 1, 0, grid.data()); }));
        EXPECT_EQ(0, ok);
        std::vector<float> ga(3, 1.0f), gb(3, 0.0f);
        std::vector<unsigned char> codes(12 * 8 * 3 * 4, 9);
        ok = 1;
        EXPECT_EQ(
            std::string("Error in mrvWriteCompressedGrid: ") + c.field + ", grid not written\n",
            capture_stdout([&] {
                ok = mrvWriteCompressedGrid(v.get(), 0, 0, ga.data(), gb.data(), codes.data());
            }));
        EXPECT_EQ(0, ok);
        ok = 1;
        EXPECT_EQ(std::string("Error in mrvCloseFile: ") + c.field + ", header not rewritten\n",
                  capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(-1, v->FileDesc);
        EXPECT_EQ(0, v->Mode);
        EXPECT_EQ(before, read_file(path));
    }
}

TEST(Misuse, ChangingTheLayoutOfACreatedFileIsRefused) {
    // The header written at creation fixes the layout just as one read for
    // an update does: a grid of another width in the same record size is
    // refused, and the close leaves the header that describes the grids.
    TempDir dir;
    const std::string path = dir.file("created.mrv");
    Desc v = mrvtest::make_desc(3, 4, 4, {2}, 2);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    ASSERT_EQ(1, mrvWriteGrid(v.get(), 0, 0, ramp(24, 5.0f).data()));
    v->CompressMode = 1;
    v->Nr = 12;
    const std::vector<float> grid = ramp(96, 1.0f);
    int ok = 1;
    EXPECT_EQ("Error in mrvWriteGrid: Nr no longer matches the file's layout (12, the file has "
              "3), grid not written\n",
              capture_stdout([&] { ok = mrvWriteGrid(v.get(), 1, 0, grid.data()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ("Error in mrvCloseFile: Nr no longer matches the file's layout (12, the file has "
              "3), header not rewritten\n",
              capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
    EXPECT_EQ(0, ok);
    // The file reads as it was written: 4-byte reals on 3 rows.
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(4, r->CompressMode);
    EXPECT_EQ(3, r->Nr);
    std::vector<float> back(24);
    ASSERT_EQ(1, mrvReadGrid(r.get(), 0, 0, back.data()));
    EXPECT_EQ(ramp(24, 5.0f), back);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(Misuse, AHeaderChangedOnDiskStopsTheWrites) {
    // Another program overwrites the header of a file open for update: its
    // layout can no longer be known, so neither grids nor the header go in.
    TempDir dir;
    const std::string path = dir.file("spoiled.mrv");
    Desc w = make_desc(3, 4, {2, 1}, 2);
    write_whole_file(path, w.get());
    Desc v(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_TRUE(v);
    std::vector<unsigned char> spoiled = read_file(path);
    spoiled[0] = 'X';
    write_file(path, spoiled);
    const std::vector<float> grid = ramp(points(v.get(), 0), 1.0f);
    int ok = 1;
    EXPECT_EQ("Error in mrvWriteGrid: the file's header can no longer be read, grid not "
              "written\n",
              capture_stdout([&] { ok = mrvWriteGrid(v.get(), 0, 0, grid.data()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ("Error in mrvCloseFile: the file's header can no longer be read, header not "
              "rewritten\n",
              capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(spoiled, read_file(path));
}

TEST(Misuse, AFileThatMayOnlyBeWrittenIsCreatedAndFilled) {
    // Without read permission the file is opened write-only: its grids are
    // written and its header rewritten, the record sizes still checked.
    if (geteuid() == 0) GTEST_SKIP() << "skipped: permissions do not bind the superuser";
    TempDir dir;
    const std::string path = dir.file("writeonly.mrv");
    write_file(path, {'x'});
    ASSERT_EQ(0, chmod(path.c_str(), 0200));
    Desc v = make_desc(3, 4, {2}, 2);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    EXPECT_EQ(1, mrvWriteGrid(v.get(), 1, 0, ramp(24, 3.0f).data()));
    v->Nl[0] = 3;
    int ok = 1;
    EXPECT_EQ("Error in mrvWriteGrid: NumVars, Nr, Nc, Nl or CompressMode no longer match the "
              "file's layout, grid not written\n",
              capture_stdout([&] { ok = mrvWriteGrid(v.get(), 0, 0, ramp(36, 3.0f).data()); }));
    EXPECT_EQ(0, ok);
    v->Nl[0] = 2;
    EXPECT_EQ(1, mrvCloseFile(v.get()));
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_TRUE(r);
    std::vector<float> back(24);
    ASSERT_EQ(1, mrvReadGrid(r.get(), 1, 0, back.data()));
    EXPECT_NEAR(26.0f, back[23], 0.1f);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(Misuse, AnUpdatedFileGainsNoMoreStepsThanItsHeaderSpaceHolds) {
    TempDir dir;
    const std::string path = dir.file("full.mrv");
    Desc w = make_desc(3, 4, {2, 1}, 2);
    write_whole_file(path, w.get());
    const std::vector<unsigned char> before = read_file(path);

    // The reserve of 10000 bytes holds 312 more steps of 32 header bytes.
    Desc v(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_TRUE(v);
    v->NumTimes = 2 + 313;
    for (int t = 2; t < v->NumTimes; ++t) {
        v->DateStamp[t] = v->DateStamp[t - 1] + 1;
        v->TimeStamp[t] = 0;
    }
    const std::vector<float> grid = ramp(points(v.get(), 0), 1.0f);
    int ok = 1;
    EXPECT_EQ("Error in mrvWriteGrid: a header of 315 steps and 2 variables no longer fits in "
              "front of the grids, grid not written\n",
              capture_stdout([&] { ok = mrvWriteGrid(v.get(), 314, 0, grid.data()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ("Error: out of header space!\n", capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(before, read_file(path));

    // One step fewer fits.
    Desc u(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_TRUE(u);
    u->NumTimes = 2 + 312;
    for (int t = 2; t < u->NumTimes; ++t) {
        u->DateStamp[t] = u->DateStamp[t - 1] + 1;
        u->TimeStamp[t] = 0;
    }
    EXPECT_EQ(1, mrvWriteGrid(u.get(), 313, 0, grid.data()));
    EXPECT_EQ(1, mrvCloseFile(u.get()));
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(314, r->NumTimes);
    std::vector<float> back(grid.size());
    ASSERT_EQ(1, mrvReadGrid(r.get(), 313, 0, back.data()));
    EXPECT_NEAR(grid.back(), back.back(), 0.1f);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(Misuse, AnUpdatedFileMayGainStepsAndNewNames) {
    TempDir dir;
    const std::string path = dir.file("grow.mrv");
    Desc w = make_desc(3, 4, {2, 1}, 2);
    write_whole_file(path, w.get());

    // Records of a later step follow the last one; names, units and low
    // levels place nothing.
    Desc v(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_TRUE(v);
    v->NumTimes = 3;
    v->DateStamp[2] = v->DateStamp[1] + 1;
    v->TimeStamp[2] = 0;
    std::memcpy(v->VarName[1], "renamed", 8);
    std::memcpy(v->Units[0], "K", 2);
    v->LowLev[1] = 1;
    for (int var = 0; var < 2; ++var)
        ASSERT_EQ(1, mrvWriteGrid(v.get(), 2, var, ramp(points(v.get(), var), 50.0f + var).data()));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(3, r->NumTimes);
    EXPECT_STREQ("renamed", r->VarName[1]);
    std::vector<float> back(24);
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(1, mrvReadGrid(r.get(), t, 1, back.data()));
        const float start = t < 2 ? 10.0f * t + 1 : 51.0f;
        EXPECT_NEAR(start, back[0], 0.1f) << t;
        EXPECT_NEAR(start + 11.0f, back[11], 0.1f) << t;
    }
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

}  // namespace
