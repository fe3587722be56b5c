// damaged_file_test.cpp - files that were cut short or mangled.  Every
// truncation of a small valid file (each length from 0 to its full size), of
// the current format and of the four older ones, opens and gives back the
// grids it still holds whole, or is refused with the message of where it
// ends.  Every byte of a header changed in turn never crashes: the file is
// refused with a message, or opens, reports and reads within its buffers.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

faults::Capture capture;

const std::string kNotMrv = "Error: not a mrv file\n";
const std::string kPrematureEof = "Error while reading header, premature EOF\n";
const std::string kReadFailed = "Error in mrvReadGrid: read failed, bad file?\n";
const std::string kCompEof = "Error:  Unexpected end of file, file may be corrupted.\n";

// A small dataset: 2 steps of 2 variables (2 and 1 levels) on 3 x 4 points,
// two bytes per point, written through the library.
Bytes small_mrv_file(const std::string &path) {
    mrvstruct *v = mrvNewStruct();
    EXPECT_NE(v, nullptr);
    if (!v) return {};
    faults::fill_descriptor(v);
    v->NumTimes = 2;
    v->Nr = 3;
    v->Nc = 4;
    v->Nl[0] = 2;
    v->Nl[1] = 1;
    std::string out = mrvtest::capture_stdout([&] {
        EXPECT_EQ(mrvCreateFile(path.c_str(), v), 1);
        for (int t = 0; t < 2; ++t) {
            for (int var = 0; var < 2; ++var) {
                std::vector<float> g(static_cast<size_t>(12 * v->Nl[var]));
                for (size_t i = 0; i < g.size(); ++i)
                    g[i] = i == 5 ? 1.0e35f : static_cast<float>(i) * 1.25f - t - 3.0f * var;
                EXPECT_EQ(mrvWriteGrid(v, t, var, g.data()), 1);
            }
        }
        EXPECT_EQ(mrvCloseFile(v), 1);
    });
    EXPECT_EQ(out, "");
    mrvFreeStruct(v);
    return mrvtest::read_file(path);
}

// Every grid of an open dataset, each read with buffers of exactly its size
// (or one element when its shape is out of range or larger than the file,
// when the read must fail): the results and what each read printed.
struct Grid {
    int result;
    std::string out;
    std::vector<float> values;
};

std::vector<Grid> read_grids(mrvstruct *v, int64_t file_size) {
    std::vector<Grid> grids;
    for (int t = 0; t < v->NumTimes && t < MAXTIMES; ++t) {
        for (int var = 0; var < v->NumVars && var < MAXVARS; ++var) {
            const bool sane = v->Nr >= 1 && v->Nr <= MAXROWS && v->Nc >= 1 && v->Nc <= MAXCOLUMNS &&
                              v->Nl[var] >= 1 && v->Nl[var] <= MAXLEVELS;
            const int64_t points = sane ? int64_t(v->Nr) * v->Nc * v->Nl[var] : -1;
            const bool fits = points > 0 && points <= file_size;
            Grid g;
            g.values.assign(fits ? static_cast<size_t>(points) : 1, 0.0f);
            g.out = capture([&] { g.result = mrvReadGrid(v, t, var, g.values.data()); });
            if (g.result == 1) {
                EXPECT_TRUE(fits) << "a grid larger than its file was read";
            }
            grids.push_back(g);
        }
    }
    return grids;
}

// Bitwise equality, so that missing points and NaNs compare too.
bool same_values(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Where each record of an open dataset ends.  A record of the fixed older
// variants has one scale and one offset; the others have them per level,
// after the Quarn numbers in the variant that keeps them.
std::vector<int64_t> record_ends(const mrvstruct *v, int64_t quarn_bytes, bool one_scale) {
    std::vector<int64_t> ends;
    for (int t = 0; t < v->NumTimes; ++t) {
        int64_t pos = v->FirstGridPos + int64_t(t) * v->SumGridSizes;
        for (int var = 0; var < v->NumVars; ++var) {
            // The record's last transfer is its codes; padding is never read.
            const int64_t codes = int64_t(v->Nr) * v->Nc * v->Nl[var] * v->CompressMode;
            ends.push_back(pos + quarn_bytes + (one_scale ? 8 : 8 * v->Nl[var]) + codes);
            pos += v->GridSize[var];
        }
    }
    return ends;
}

// The end of the header: behind the end item's 8 bytes.
int64_t header_end(const Bytes &file) {
    size_t at = 8;
    while (at + 8 <= file.size()) {
        const uint32_t tag = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                             uint32_t(file[at + 2]) << 8 | file[at + 3];
        const uint32_t length = uint32_t(file[at + 4]) << 24 | uint32_t(file[at + 5]) << 16 |
                                uint32_t(file[at + 6]) << 8 | file[at + 7];
        if (tag == 9999) return static_cast<int64_t>(at + 8);
        at += 8 + length;
    }
    return -1;
}

struct Reference {
    std::vector<Grid> grids;
    std::vector<int64_t> ends;
};

Reference read_reference(const std::string &path, int64_t size, int64_t quarn_bytes = 0,
                         bool one_scale = false) {
    Reference ref;
    mrvstruct *v = nullptr;
    std::string out = mrvtest::capture_stdout([&] { v = mrvOpenFile(path.c_str(), nullptr); });
    EXPECT_NE(v, nullptr) << out;
    if (!v) return ref;
    ref.grids = read_grids(v, size);
    ref.ends = record_ends(v, quarn_bytes, one_scale);
    for (const Grid &g : ref.grids) EXPECT_EQ(g.result, 1);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    return ref;
}

// Cuts the file at path to every length from its full size down to 0 and
// checks each with expect(length, opened dataset or null, printed lines).
template <class F>
void every_truncation(const std::string &path, int64_t size, F &&expect) {
    for (int64_t len = size; len >= 0; --len) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(len)), 0);
        mrvstruct *v = nullptr;
        const std::string out = capture([&] { v = mrvOpenFile(path.c_str(), nullptr); });
        expect(len, v, out);
        if (v) {
            int closed = 0;
            EXPECT_EQ(capture([&] { closed = mrvCloseFile(v); }), "");
            EXPECT_EQ(closed, 1);
            mrvFreeStruct(v);
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing length: " << len;
            return;
        }
    }
}

TEST(Truncation, EveryLengthOfAnMrvFileOpensCleanlyOrIsRefused) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("small.mrv");
    const Bytes file = small_mrv_file(path);
    const int64_t size = static_cast<int64_t>(file.size());
    const int64_t hdr = header_end(file);
    ASSERT_GT(hdr, 8);
    const Reference ref = read_reference(path, size);
    ASSERT_EQ(ref.grids.size(), 4u);
    ASSERT_EQ(ref.ends.back(), size);

    every_truncation(path, size, [&](int64_t len, mrvstruct *v, const std::string &out) {
        SCOPED_TRACE("length " + std::to_string(len));
        if (len < 8) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(out, kNotMrv);
            return;
        }
        if (len < hdr) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(out, kPrematureEof);
            return;
        }
        ASSERT_NE(v, nullptr) << out;
        EXPECT_EQ(out, "");
        const std::vector<Grid> grids = read_grids(v, len);
        ASSERT_EQ(grids.size(), ref.grids.size());
        for (size_t i = 0; i < grids.size(); ++i) {
            SCOPED_TRACE("grid " + std::to_string(i));
            if (ref.ends[i] <= len) {
                EXPECT_EQ(grids[i].result, 1);
                EXPECT_EQ(grids[i].out, "");
                EXPECT_TRUE(same_values(grids[i].values, ref.grids[i].values));
            } else {
                EXPECT_EQ(grids[i].result, 0);
                EXPECT_EQ(grids[i].out, kReadFailed);
            }
        }
    });
}

// ---- the older format --------------------------------------------------------

struct Builder {
    Bytes b;
    Builder &i4(int32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(uint32_t(v) >> s));
        return *this;
    }
    Builder &f4(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return i4(static_cast<int32_t>(u));
    }
    Builder &text(const char *s, size_t width) {
        for (size_t i = 0; i < width; ++i)
            b.push_back(i < std::strlen(s) ? static_cast<unsigned char>(s[i]) : 0);
        return *this;
    }
};

// A file of one of the four variants: 2 steps of 2 variables on 3 x 3 points
// and 2 levels (18 codes, padded to 20), each code byte different.
Bytes comp_file(uint32_t format) {
    const int nt = 2, nv = 2, nr = 3, nc = 3, nl = 2, n = nr * nc * nl, area = 20;
    Builder h;
    if (format <= 0x80808081u) {
        const int steps = format == 0x80808080u ? 300 : 400,
                  names = format == 0x80808080u ? 20 : 30;
        h.i4(int32_t(format)).i4(nt).i4(nv).i4(nr).i4(nc).i4(nl);
        h.f4(60.0f).f4(-10.0f).f4(3.0f).f4(0.5f).f4(0.5f).f4(1.0f);
        for (int i = 0; i < steps; ++i) h.i4(36525 + i);
        for (int i = 0; i < steps; ++i) h.i4(60 * i);
        for (int i = 0; i < names; ++i) h.text(i == 0 ? "T   " : "U V ", 4);
    } else {
        const int capacity = 3;
        h.i4(int32_t(format)).i4(capacity).i4(nv).i4(nt).i4(nr).i4(nc).i4(nl);
        h.f4(0.5f).f4(0.25f).f4(1.0f).f4(3.0f);
        h.text("TEMP    ", 8).text("W       ", 8);
        h.f4(-3.0f).f4(0.0f).f4(30.0f).f4(12.5f);
        for (int i = 0; i < capacity; ++i) h.i4(45296 + i);
        for (int i = 0; i < capacity; ++i) h.i4(36525 + i);
        for (int i = 0; i < capacity; ++i) h.f4(60.0f + float(i));
        for (int i = 0; i < capacity; ++i) h.f4(-20.0f - float(i));
    }
    for (int r = 0; r < nt * nv; ++r) {
        if (format == 0x80808083u) h.i4(70000 + r).i4(r);
        if (format <= 0x80808081u) {
            h.f4(2.0f + float(r)).f4(10.0f);
        } else {
            for (int k = 0; k < nl; ++k) h.f4(2.0f + float(k + r));
            for (int k = 0; k < nl; ++k) h.f4(-1.0f - float(r));
        }
        for (int i = 0; i < area; ++i)
            h.b.push_back(static_cast<unsigned char>(i < n ? 100 + 7 * i + r : 0));
    }
    return h.b;
}

struct CompCase {
    uint32_t format;
    int64_t header;  // bytes in front of the first record
};

TEST(Truncation, EveryLengthOfAnOlderFormatFileOpensCleanlyOrIsRefused) {
    const CompCase cases[] = {{0x80808080u, 2528},
                              {0x80808081u, 3368},
                              {0x80808082u, 36 + 8 + 32 + 48},
                              {0x80808083u, 36 + 8 + 32 + 48}};
    for (const CompCase &c : cases) {
        SCOPED_TRACE(c.format);
        mrvtest::TempDir dir;
        const std::string path = dir.file("old.comp");
        const Bytes file = comp_file(c.format);
        mrvtest::write_file(path, file);
        const int64_t size = static_cast<int64_t>(file.size());
        const bool fixed = c.format <= 0x80808081u;
        const Reference ref = read_reference(path, size, c.format == 0x80808083u ? 8 : 0, fixed);
        ASSERT_EQ(ref.grids.size(), 4u);
        ASSERT_EQ(ref.ends.back(), size - 2);  // the last two bytes are padding
        if (!fixed) {
            // The sized header is read as laid out: the first record right behind it.
            ASSERT_EQ(ref.ends.front(), c.header + (c.format == 0x80808083u ? 8 : 0) + 16 + 18);
        }

        every_truncation(path, size, [&](int64_t len, mrvstruct *v, const std::string &out) {
            SCOPED_TRACE("length " + std::to_string(len));
            if (len < 4) {
                EXPECT_EQ(v, nullptr);
                EXPECT_EQ(out, kNotMrv);
                return;
            }
            // A header cut short, or (fixed variants, whose value ranges come
            // from every record's scale and offset) records cut short.
            if (len < c.header || (fixed && len < ref.ends.back())) {
                EXPECT_EQ(v, nullptr);
                EXPECT_EQ(out, kCompEof);
                return;
            }
            ASSERT_NE(v, nullptr) << out;
            EXPECT_EQ(out, "");
            const std::vector<Grid> grids = read_grids(v, len);
            ASSERT_EQ(grids.size(), ref.grids.size());
            for (size_t i = 0; i < grids.size(); ++i) {
                SCOPED_TRACE("grid " + std::to_string(i));
                // A record cut short fails without a message in this format.
                EXPECT_EQ(grids[i].out, "");
                if (ref.ends[i] <= len) {
                    EXPECT_EQ(grids[i].result, 1);
                    EXPECT_TRUE(same_values(grids[i].values, ref.grids[i].values));
                } else {
                    EXPECT_EQ(grids[i].result, 0);
                }
            }
        });
    }
}

// ---- damaged header bytes -------------------------------------------------

// Opens the file as it stands: a refusal must say why; an open dataset is
// reported and read, every failing read says why, and it closes.
void open_damaged(const std::string &path, int64_t size) {
    mrvstruct *v = nullptr;
    const std::string out = capture([&] { v = mrvOpenFile(path.c_str(), nullptr); });
    if (!v) {
        EXPECT_FALSE(out.empty()) << "a refused file without a message";
        return;
    }
    const std::string report = capture([&] { mrvPrintStruct(v); });
    EXPECT_FALSE(report.empty());
    for (const Grid &g : read_grids(v, size)) {
        if (g.result == 1) {
            EXPECT_EQ(g.out, "");
        } else if (v->FileFormat == 0) {
            EXPECT_FALSE(g.out.empty()) << "a grid read failed without a message";
        }
    }
    int closed = 0;
    EXPECT_EQ(capture([&] { closed = mrvCloseFile(v); }), "");
    EXPECT_EQ(closed, 1);
    mrvFreeStruct(v);
}

// Changes each byte in [0, end) in turn by each pattern, opens the file, and
// restores the byte.
void flip_each_byte(const std::string &path, const Bytes &file, int64_t end) {
    const unsigned char patterns[] = {0xFF, 0x80, 0x01, 0x7F};
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (int64_t at = 0; at < end; ++at) {
        for (unsigned char p : patterns) {
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(p));
            const unsigned char changed = file[static_cast<size_t>(at)] ^ p;
            ASSERT_EQ(pwrite(fd, &changed, 1, at), 1);
            open_damaged(path, static_cast<int64_t>(file.size()));
            ASSERT_EQ(pwrite(fd, &file[static_cast<size_t>(at)], 1, at), 1);
            if (::testing::Test::HasFailure()) {
                close(fd);
                return;
            }
        }
    }
    close(fd);
}

TEST(DamagedHeader, EveryByteOfAnMrvHeaderChangedInTurn) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("small.mrv");
    const Bytes file = small_mrv_file(path);
    const int64_t hdr = header_end(file);
    ASSERT_GT(hdr, 8);
    flip_each_byte(path, file, hdr);
}

TEST(DamagedHeader, EveryByteOfAnOlderFormatHeaderChangedInTurn) {
    // The fixed variants' headers are mostly dates and times: their first
    // 48 bytes hold every count, boundary and increment.
    const CompCase cases[] = {{0x80808080u, 48},
                              {0x80808081u, 48},
                              {0x80808082u, 36 + 8 + 32 + 48},
                              {0x80808083u, 36 + 8 + 32 + 48}};
    for (const CompCase &c : cases) {
        SCOPED_TRACE(c.format);
        mrvtest::TempDir dir;
        const std::string path = dir.file("old.comp");
        const Bytes file = comp_file(c.format);
        mrvtest::write_file(path, file);
        flip_each_byte(path, file, c.header);
    }
}

}  // namespace
