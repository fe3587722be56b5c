// out_of_memory_test.cpp - grid buffers that cannot be had.  This program
// replaces the array forms of operator new and delete (the library allocates
// its grid buffers with new (std::nothrow) ...[]) by versions over malloc and
// free that refuse on demand: the grid operations must then print their
// out-of-memory message with the byte count and return 0, without touching
// the file, and work again once memory is back.
#include <cstdlib>
#include <new>

#include "fault_support.h"
#include "host.h"

namespace {

// Array allocations of exactly this many bytes fail while armed (the host's
// own arrays are of other sizes, so they are not refused).
size_t refuse_size = 0;
bool armed = false;
int refused = 0;

void *allocate(size_t n) {
    if (armed && n == refuse_size) {
        ++refused;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}

}  // namespace

// Visible, so that the plug-in loaded with dlopen allocates through them too.
#define MRV_REPLACED __attribute__((visibility("default")))
MRV_REPLACED void *operator new[](size_t n) {
    void *p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
MRV_REPLACED void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
MRV_REPLACED void operator delete[](void *p) noexcept { std::free(p); }
MRV_REPLACED void operator delete[](void *p, size_t) noexcept { std::free(p); }
MRV_REPLACED void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

struct Armed {
    explicit Armed(size_t size) {
        refuse_size = size;
        refused = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

// A dataset of one step and two variables; the grid of variable var holds
// Nr * Nc * Nl[var] * CompressMode packed bytes.
struct Dataset {
    mrvtest::TempDir dir;
    std::string path = dir.file("mem.mrv");
    mrvstruct *v = mrvNewStruct();
    explicit Dataset(int compress) {
        faults::fill_descriptor(v);
        v->CompressMode = compress;
        EXPECT_EQ(mrvtest::capture_stdout([&] { EXPECT_EQ(mrvCreateFile(path.c_str(), v), 1); }),
                  "");
    }
    ~Dataset() {
        if (v->Mode) mrvtest::capture_stdout([&] { mrvCloseFile(v); });
        mrvFreeStruct(v);
    }
    Dataset(const Dataset &) = delete;
    Dataset &operator=(const Dataset &) = delete;
    long long bytes(int var) const {
        return static_cast<long long>(v->Nr) * v->Nc * v->Nl[var] * v->CompressMode;
    }
};

TEST(OutOfMemory, GridWritesAndReadsReportTheBytesTheyNeeded) {
    for (int compress : {1, 2, 4}) {
        SCOPED_TRACE(compress);
        Dataset d(compress);
        for (int var = 0; var < faults::kVars; ++var) {
            SCOPED_TRACE(var);
            const std::vector<float> g = faults::grid_values(0, var);
            const std::vector<unsigned char> before = mrvtest::read_file(d.path);
            const float min_before = d.v->MinVal[var], max_before = d.v->MaxVal[var];
            int r = -1;
            std::string out;
            {
                Armed a(static_cast<size_t>(d.bytes(var)));
                out = mrvtest::capture_stdout([&] { r = mrvWriteGrid(d.v, 0, var, g.data()); });
                EXPECT_EQ(refused, 1);
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "Error in mrvWriteGrid: out of memory (needed " +
                               std::to_string(d.bytes(var)) + " bytes)\n");
            EXPECT_TRUE(mrvtest::read_file(d.path) == before) << "a refused write changed the file";
            EXPECT_EQ(d.v->MinVal[var], min_before);
            EXPECT_EQ(d.v->MaxVal[var], max_before);

            // With memory back the same grid goes in.
            EXPECT_EQ(mrvtest::capture_stdout([&] { r = mrvWriteGrid(d.v, 0, var, g.data()); }),
                      "");
            EXPECT_EQ(r, 1);
        }
        // A created file is open for writing only: read it opened for reading.
        EXPECT_EQ(mrvtest::capture_stdout([&] { EXPECT_EQ(mrvCloseFile(d.v), 1); }), "");
        ASSERT_EQ(mrvOpenFile(d.path.c_str(), d.v), d.v);
        for (int var = 0; var < faults::kVars; ++var) {
            SCOPED_TRACE(var);
            std::vector<float> back(faults::grid_values(0, var).size(), -7.0f);
            int r = -1;
            std::string out;
            {
                Armed a(static_cast<size_t>(d.bytes(var)));
                out = mrvtest::capture_stdout([&] { r = mrvReadGrid(d.v, 0, var, back.data()); });
                EXPECT_EQ(refused, 1);
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "Error in mrvReadGrid: out of memory (needed " +
                               std::to_string(d.bytes(var)) + " bytes)\n");
            for (float x : back)
                ASSERT_EQ(x, -7.0f) << "a refused read wrote into the caller's array";
            // With memory back the grid comes out.
            EXPECT_EQ(mrvtest::capture_stdout([&] { r = mrvReadGrid(d.v, 0, var, back.data()); }),
                      "");
            EXPECT_EQ(r, 1);
            EXPECT_NE(back[0], -7.0f);
        }
    }
}

TEST(OutOfMemory, TheSimpleWriterPassesTheMessageOn) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("simple.mrv");
    mrvstruct d;
    mrvInitStruct(&d);
    faults::fill_descriptor(&d);
    char names[faults::kVars * 10] = {};
    std::memcpy(names, d.VarName, sizeof names);
    int r = 0;
    ASSERT_EQ(mrvtest::capture_stdout([&] {
                  r = mrvCreate(path.c_str(), faults::kTimes, faults::kVars, faults::kRows,
                                faults::kCols, d.Nl, names, d.TimeStamp, d.DateStamp,
                                faults::kCompress, d.Projection, d.ProjArgs, d.VerticalSystem,
                                d.VertArgs);
              }),
              "");
    ASSERT_EQ(r, 1);
    const long long need = static_cast<long long>(faults::kRows) * faults::kCols *
                           faults::kLevels[0] * faults::kCompress;
    std::string out;
    {
        Armed a(static_cast<size_t>(need));
        out =
            mrvtest::capture_stdout([&] { r = mrvWrite(1, 1, faults::grid_values(0, 0).data()); });
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out,
              "Error in mrvWriteGrid: out of memory (needed " + std::to_string(need) + " bytes)\n");
    // The dataset stays open: the next grid goes in and the file closes.
    EXPECT_EQ(
        mrvtest::capture_stdout([&] { r = mrvWrite(1, 2, faults::grid_values(0, 1).data()); }), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(mrvtest::capture_stdout([&] { r = mrvClose_(); }), "");
    EXPECT_EQ(r, 1);
}

// The plug-in writes every grid through the library: a grid buffer it cannot
// have fails the export with the time-step writer's message, the library's
// line printed above it, and no file left open.
TEST(OutOfMemory, ThePlugInFailsTheExportWithTheLibrarysMessage) {
    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
    ASSERT_NE(p, nullptr) << error;
    mrvhost::set_options(p, {.check_arguments = true});
    mrvtest::TempDir dir;
    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    mrvhost::Argument &a = args[0];
    a.present = true;
    a.axes[0] = mrvhost::regular_axis(1, 50, 0.0, 1.0, "LON", "degrees_east");
    a.axes[1] = mrvhost::regular_axis(1, 40, 0.0, 1.0, "LAT", "degrees_north");
    a.axes[3] = mrvhost::regular_axis(1, 2, 1.0, 1.0, "TIME", "days");
    a.axes[3].dates = {"01-JAN-1990 00:00:00", "02-JAN-1990 00:00:00"};
    a.name = "T";
    a.allocate(3.0f);
    args[8].present = true;
    args[8].text = dir.file("out.mrv");

    mrvhost::Result r;
    std::string out;
    {
        // One byte per point: the buffer of a 40 x 50 grid of one level.
        Armed armed(40 * 50);
        out = mrvtest::capture_stdout([&] { r = mrvhost::evaluate(p, args); });
    }
    EXPECT_TRUE(r.bailed_out);
    EXPECT_FALSE(r.host_refused) << r.trimmed();
    EXPECT_NE(r.trimmed().find("Error during mrv file write."), std::string::npos) << r.trimmed();
    EXPECT_EQ(out, "Error in mrvWriteGrid: out of memory (needed 2000 bytes)\n");

    // Memory back: the same export succeeds.
    out = mrvtest::capture_stdout([&] { r = mrvhost::evaluate(p, args); });
    EXPECT_FALSE(r.bailed_out) << r.trimmed();
    EXPECT_EQ(out, "");
    mrvhost::unload_plugin(p);
}

}  // namespace
