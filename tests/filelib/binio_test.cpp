// binio_test.cpp - big-endian element I/O: byte layouts on disk, short and
// failed transfers, the caller's arrays after writes, one system call per
// transfer, and the fatal bad element size.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "binio.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the elements' bytes as they lie in memory. Comparing such copies is a bitwise test: equal
// NaN patterns match, which == on floats would deny, and 0.0 differs from -0.0.
template <class T>
Bytes raw(const T *p, size_t n) {
    const unsigned char *c = reinterpret_cast<const unsigned char *>(p);
    return Bytes(c, c + n * sizeof(T));
}

// A file in a scratch folder, and descriptors on it.
class BinioFile : public ::testing::Test {
protected:
    // Must stay ahead of path: members are initialised in the order of their declaration, and path
    // calls dir.file().
    mrvtest::TempDir dir;
    std::string path = dir.file("data.bin");

    // O_TRUNC empties the file, so a test can call this once per case and compare contents() with
    // that case's bytes alone. The caller checks and closes the descriptor.
    int create() { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666); }
    // Replaces the whole file before opening it, so the descriptor starts at offset 0 of exactly
    // these bytes. The caller checks and closes it.
    int open_with(const Bytes &content) {
        mrvtest::write_file(path, content);
        return ::open(path.c_str(), O_RDONLY);
    }
    Bytes contents() { return mrvtest::read_file(path); }
};

// ---- conversion -------------------------------------------------------------

TEST(Flip, ReversesTheBytesOfEveryElement) {
    const uint32_t src4[3] = {0x01020304u, 0xA0B0C0D0u, 0x3F800000u};
    uint32_t dst4[3] = {0, 0, 0};
    flip4(src4, dst4, 3);
    EXPECT_EQ(dst4[0], 0x04030201u);
    EXPECT_EQ(dst4[1], 0xD0C0B0A0u);
    EXPECT_EQ(dst4[2], 0x0000803Fu);
    EXPECT_EQ(src4[0], 0x01020304u);  // the source is only read

    flip4(dst4, dst4, 3);  // in place, the way every caller uses it
    // Swapping twice gives the first bytes back, which is what lets an array be converted for a
    // write and restored afterwards.
    EXPECT_EQ(raw(dst4, 3), raw(src4, 3));

    const uint16_t src2[3] = {0x0102u, 0xFFFEu, 0x00ABu};
    uint16_t dst2[3] = {0, 0, 0};
    flip2(src2, dst2, 3);
    EXPECT_EQ(dst2[0], 0x0201u);
    EXPECT_EQ(dst2[1], 0xFEFFu);
    EXPECT_EQ(dst2[2], 0xAB00u);
    flip2(dst2, dst2, 3);
    EXPECT_EQ(raw(dst2, 3), raw(src2, 3));
}

// The targets are filled with patterns that no swap of src could produce: swapping 0x01020304
// would leave 0x04030201. A single converted element would therefore show.
TEST(Flip, CountOfZeroOrLessDoesNothing) {
    const uint32_t src[2] = {0x01020304u, 0x05060708u};
    for (int n : {0, -1, -100}) {
        uint32_t dst4[2] = {0xDEADBEEFu, 0xDEADBEEFu};
        flip4(src, dst4, n);
        EXPECT_EQ(dst4[0], 0xDEADBEEFu) << n;
        EXPECT_EQ(dst4[1], 0xDEADBEEFu) << n;
        uint16_t dst2[2] = {0xBEEFu, 0xBEEFu};
        flip2(src, dst2, n);
        EXPECT_EQ(dst2[0], 0xBEEFu) << n;
    }
}

// ---- writing ----------------------------------------------------------------

struct WriteCase {
    const char *what;
    std::function<int(int)> write;
    // Counted in elements for the arrays and blocks, but in bytes for write_bytes.
    int result;
    Bytes file;
};

// Runs each writer on a freshly emptied file and compares both its result and the bytes left on
// disk. For example -2.5 is -1.25 * 2, so its sign bit is 1, its exponent field 128 and its
// fraction 0.25, giving 0xC0200000 and the bytes C0 20 00 00.
TEST_F(BinioFile, WritesElementsMostSignificantByteFirst) {
    const std::vector<WriteCase> cases = {
        {"int4 258", [](int fd) { return write_int4(fd, 258); }, 1, {0x00, 0x00, 0x01, 0x02}},
        {"int4 -2", [](int fd) { return write_int4(fd, -2); }, 1, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"float4 1.0", [](int fd) { return write_float4(fd, 1.0f); }, 1, {0x3F, 0x80, 0x00, 0x00}},
        {"float4 -2.5",
         [](int fd) { return write_float4(fd, -2.5f); },
         1,
         {0xC0, 0x20, 0x00, 0x00}},
        {"int2 array",
         [](int fd) {
             // The array is a modifiable local because the writer swaps the elements in place for
             // the duration of the call.
             int16_t a[2] = {258, -2};
             return write_int2_array(fd, a, 2);
         },
         2,
         {0x01, 0x02, 0xFF, 0xFE}},
        {"uint2 array",
         [](int fd) {
             uint16_t a[2] = {0xABCD, 1};
             return write_uint2_array(fd, a, 2);
         },
         2,
         {0xAB, 0xCD, 0x00, 0x01}},
        {"int4 array",
         [](int fd) {
             int32_t a[2] = {1, -1};
             return write_int4_array(fd, a, 2);
         },
         2,
         {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float4 array",
         [](int fd) {
             float a[2] = {1.0f, 0.5f};
             return write_float4_array(fd, a, 2);
         },
         2,
         {0x3F, 0x80, 0, 0, 0x3F, 0, 0, 0}},
        {"bytes", [](int fd) { return write_bytes(fd, "MRV\n", 4); }, 4, {'M', 'R', 'V', '\n'}},
        {"block of 1",
         [](int fd) {
             char a[3] = {'a', 'b', 'c'};
             return write_block(fd, a, 3, 1);
         },
         3,
         {'a', 'b', 'c'}},
        {"block of 2",
         [](int fd) {
             uint16_t a[2] = {0x0102, 0xA0B0};
             return write_block(fd, a, 2, 2);
         },
         2,
         {0x01, 0x02, 0xA0, 0xB0}},
        {"block of 4",
         [](int fd) {
             uint32_t a[1] = {0x01020304u};
             return write_block(fd, a, 1, 4);
         },
         1,
         {0x01, 0x02, 0x03, 0x04}},
    };
    for (const WriteCase &c : cases) {
        const int fd = create();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.write(fd), c.result) << c.what;
        ::close(fd);
        EXPECT_EQ(contents(), c.file) << c.what;
    }
}

TEST_F(BinioFile, ZeroElementsTransferNothing) {
    // A negative count is treated like 0: nothing may reach the system call.
    for (int n : {0, -1}) {
        // Distinct starting values, checked at the end of the loop, show whether one of the reads
        // stored something.
        int16_t s[2] = {1, 2};
        uint16_t u[2] = {3, 4};
        int32_t i[2] = {5, 6};
        float f[2] = {7.0f, 8.0f};
        int fd = create();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write_int2_array(fd, s, n), 0);
        EXPECT_EQ(write_uint2_array(fd, u, n), 0);
        EXPECT_EQ(write_int4_array(fd, i, n), 0);
        EXPECT_EQ(write_float4_array(fd, f, n), 0);
        EXPECT_EQ(write_block(fd, i, n, 1), 0);
        EXPECT_EQ(write_block(fd, i, n, 2), 0);
        EXPECT_EQ(write_block(fd, i, n, 4), 0);
        EXPECT_EQ(write_bytes(fd, i, n), 0);
        ::close(fd);
        EXPECT_TRUE(contents().empty());

        // Eight bytes are ready to be read, so a read that did reach the file would succeed and
        // give itself away by a result, a changed array or a moved offset.
        fd = open_with({1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_int2_array(fd, s, n), 0);
        EXPECT_EQ(read_uint2_array(fd, u, n), 0);
        EXPECT_EQ(read_int4_array(fd, i, n), 0);
        EXPECT_EQ(read_float4_array(fd, f, n), 0);
        EXPECT_EQ(read_block(fd, i, n, 1), 0);
        EXPECT_EQ(read_block(fd, i, n, 4), 0);
        EXPECT_EQ(read_bytes(fd, i, n), 0);
        // Still at the start of the file: none of the seven reads consumed a byte.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
        ::close(fd);
        EXPECT_EQ(s[0], 1);
        EXPECT_EQ(s[1], 2);
        EXPECT_EQ(u[0], 3);
        EXPECT_EQ(i[0], 5);
        EXPECT_EQ(i[1], 6);
        EXPECT_EQ(f[0], 7.0f);
    }
}

// The caller's array is converted for the write and back afterwards, whatever
// the write returned: bit for bit, NaN patterns included.
TEST_F(BinioFile, ArraysAreRestoredAfterEveryWrite) {
    mrvtest::write_file(path, {});
    struct Target {
        const char *what;
        int fd;
        bool succeeds;
    };
    // A braced list is evaluated from left to right, so create() has emptied the file before the
    // third target opens the same path. That descriptor refuses writes because it is read-only;
    // /dev/full refuses them as if the disk had no room left.
    std::vector<Target> targets = {
        {"regular file", create(), true},
        {"/dev/full", ::open("/dev/full", O_WRONLY), false},
        {"read-only descriptor", ::open(path.c_str(), O_RDONLY), false},
    };
    for (const Target &t : targets) {
        ASSERT_GE(t.fd, 0) << t.what;
        int16_t s[3] = {258, -2, 0x7F00};
        uint16_t u[3] = {0xABCD, 1, 0xFF00};
        int32_t i[3] = {258, -2, INT32_MIN};
        uint32_t nan_bits[3] = {0x7FC00001u, 0xFFFFFFFFu, 0x3F800000u};
        float f[3];
        // Copying the bits keeps the NaN payloads exact. Assigning the integers to floats would
        // convert their numeric values instead.
        std::memcpy(f, nan_bits, sizeof f);
        uint16_t b2[3] = {0x0102, 0x0304, 0x0506};
        uint32_t b4[3] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
        // These copies have to be taken before the first write, since each write swaps its array
        // for a while.
        const Bytes s0 = raw(s, 3), u0 = raw(u, 3), i0 = raw(i, 3), f0 = raw(f, 3),
                    b20 = raw(b2, 3), b40 = raw(b4, 3);
        // A failed write counts as 0 elements here, not as -1, because the system call's -1 is
        // divided by the element size.
        const int want = t.succeeds ? 3 : 0;

        EXPECT_EQ(write_int2_array(t.fd, s, 3), want) << t.what;
        EXPECT_EQ(write_uint2_array(t.fd, u, 3), want) << t.what;
        EXPECT_EQ(write_int4_array(t.fd, i, 3), want) << t.what;
        EXPECT_EQ(write_float4_array(t.fd, f, 3), want) << t.what;
        EXPECT_EQ(write_block(t.fd, b2, 3, 2), want) << t.what;
        EXPECT_EQ(write_block(t.fd, b4, 3, 4), want) << t.what;
        EXPECT_EQ(raw(s, 3), s0) << t.what;
        EXPECT_EQ(raw(u, 3), u0) << t.what;
        EXPECT_EQ(raw(i, 3), i0) << t.what;
        EXPECT_EQ(raw(f, 3), f0) << t.what;
        EXPECT_EQ(raw(b2, 3), b20) << t.what;
        EXPECT_EQ(raw(b4, 3), b40) << t.what;
        ::close(t.fd);
    }
    // What reached the regular file is the big-endian form of each array.
    const Bytes file = mrvtest::read_file(path);
    // The six arrays follow one another in the order of the calls above, 54 bytes in all. The
    // float array starts at 6 + 6 + 12 = 24, and the last 12 bytes are b4. A fatal check is needed
    // because the ranges below would run outside a shorter file.
    ASSERT_EQ(file.size(), 6u + 6u + 12u + 12u + 6u + 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0x01, 0x02, 0xFF, 0xFE, 0x7F, 0x00}));
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 28), (Bytes{0x7F, 0xC0, 0x00, 0x01}));
    EXPECT_EQ(Bytes(file.end() - 12, file.end() - 8), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST(BinioFailedWrite, ResultsFollowTheSystemCall) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    char buf[4] = {1, 2, 3, 4};
    // Every write to /dev/full fails with -1. The single-element writers turn that into 0, meaning
    // that no whole element was written.
    EXPECT_EQ(write_int4(fd, 258), 0);
    EXPECT_EQ(write_float4(fd, 1.0f), 0);
    EXPECT_EQ(write_bytes(fd, buf, 4), -1);  // passed through unchanged
    EXPECT_EQ(write_block(fd, buf, 4, 1), -1);
    EXPECT_EQ(write_block(fd, buf, 2, 2), 0);  // -1 / 2 truncates to 0
    EXPECT_EQ(write_block(fd, buf, 1, 4), 0);
    ::close(fd);
}

// ---- reading ----------------------------------------------------------------

TEST_F(BinioFile, ReadsWhatTheWritersWrote) {
    // One stream of 50 bytes is read from front to back by different readers. A reader that
    // consumed too much or too little would shift the values seen by those after it.
    mrvtest::Bytes b;
    b.i4(258).i4(-2).f4(1.0f).f4(-2.5f).i2(-2).i2(0x1234).i2(-32768).i2(-1);
    b.i4(7).i4(-8).f4(0.25f).f4(1.0e35f).i2(0x0102).i2(-3).i4(0x0A0B0C0D);
    b.u1('x').u1('y');
    const int fd = open_with(b.b);
    ASSERT_GE(fd, 0);
    int32_t i = 0;
    float f = 0;
    EXPECT_EQ(read_int4(fd, &i), 1);
    EXPECT_EQ(i, 258);
    EXPECT_EQ(read_int4(fd, &i), 1);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(read_float4(fd, &f), 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(read_float4(fd, &f), 1);
    EXPECT_EQ(f, -2.5f);
    int16_t s[2];
    EXPECT_EQ(read_int2_array(fd, s, 2), 2);
    EXPECT_EQ(s[0], -2);
    EXPECT_EQ(s[1], 0x1234);
    uint16_t u[2];
    EXPECT_EQ(read_uint2_array(fd, u, 2), 2);
    // Written as the signed numbers -32768 and -1: the same 16 bits read as unsigned are 0x8000
    // and 0xFFFF.
    EXPECT_EQ(u[0], 0x8000);
    EXPECT_EQ(u[1], 0xFFFF);
    int32_t ia[2];
    EXPECT_EQ(read_int4_array(fd, ia, 2), 2);
    EXPECT_EQ(ia[0], 7);
    EXPECT_EQ(ia[1], -8);
    float fa[2];
    EXPECT_EQ(read_float4_array(fd, fa, 2), 2);
    EXPECT_EQ(fa[0], 0.25f);
    EXPECT_EQ(fa[1], 1.0e35f);
    int16_t b2[2];
    EXPECT_EQ(read_block(fd, b2, 2, 2), 2);
    EXPECT_EQ(b2[0], 0x0102);
    EXPECT_EQ(b2[1], -3);
    int32_t b4;
    EXPECT_EQ(read_block(fd, &b4, 1, 4), 1);
    EXPECT_EQ(b4, 0x0A0B0C0D);
    char c[4] = {0, 0, 0, 0};
    // Four bytes are asked for and two are left. With an element size of 1 the count needs no
    // division.
    EXPECT_EQ(read_block(fd, c, 4, 1), 2);  // the system call's byte count
    EXPECT_EQ(std::string(c, 2), "xy");
    EXPECT_EQ(read_bytes(fd, c, 4), 0);  // end of file
    ::close(fd);
}

TEST_F(BinioFile, SingleElementReadNeedsAWholeElement) {
    // Covers each length too short for a 4-byte element, from an empty file to one byte less than
    // needed. The result must be 0 and the caller's variable must keep its value, even though some
    // bytes did arrive.
    for (size_t left = 0; left < 4; ++left) {
        const int fd = open_with(Bytes(left, 0x11));
        ASSERT_GE(fd, 0);
        int32_t i = 12345;
        EXPECT_EQ(read_int4(fd, &i), 0) << left << " bytes left";
        EXPECT_EQ(i, 12345) << left << " bytes left";
        ::lseek(fd, 0, SEEK_SET);
        // The rewind matters: the integer read has already consumed the leftover bytes, and
        // without it the float read would just meet the end of the file.
        float f = 6.5f;
        EXPECT_EQ(read_float4(fd, &f), 0) << left << " bytes left";
        EXPECT_EQ(f, 6.5f) << left << " bytes left";
        ::close(fd);
    }
}

TEST_F(BinioFile, ShortArrayReadConvertsTheWholeElementsThatArrived) {
    mrvtest::Bytes b;
    for (int32_t k = 1; k <= 5; ++k) b.i4(k * 1000 + k);
    b.u1(0xAA).u1(0xBB);  // 22 bytes: five elements and half of a sixth
    int fd = open_with(b.b);
    ASSERT_GE(fd, 0);
    int32_t a[10];
    // The filler marks elements that no byte reached. The read asks for 40 bytes and gets 22, and
    // 22 / 4 gives the five elements reported.
    std::fill(a, a + 10, -7);
    EXPECT_EQ(read_int4_array(fd, a, 10), 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(a[k], (k + 1) * 1000 + (k + 1));
    const unsigned char *sixth = reinterpret_cast<const unsigned char *>(&a[5]);
    EXPECT_EQ(sixth[0], 0xAA);  // the partial element stands as read
    EXPECT_EQ(sixth[1], 0xBB);
    // Starts at 6 because a[5] is half overwritten: two of its bytes come from the file and two
    // from the filler.
    for (int k = 6; k < 10; ++k) EXPECT_EQ(a[k], -7);
    ::close(fd);

    mrvtest::Bytes fb;
    fb.f4(1.5f).f4(-3.0f).u1(0x40);
    fd = open_with(fb.b);
    float f[4] = {0, 0, 0, 0};
    // Nine bytes hold two whole floats, and the ninth byte is not counted.
    EXPECT_EQ(read_float4_array(fd, f, 4), 2);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -3.0f);
    ::close(fd);

    fd = open_with({0x01, 0x02, 0xFF, 0xFE, 0x33});  // two and a half int2
    int16_t s[4] = {9, 9, 9, 9};
    EXPECT_EQ(read_int2_array(fd, s, 4), 2);
    EXPECT_EQ(s[0], 0x0102);
    EXPECT_EQ(s[1], -2);
    // The odd byte lands in the third element just as it was read, unswapped.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&s[2])[0], 0x33);
    EXPECT_EQ(s[3], 9);
    ::close(fd);
}

TEST_F(BinioFile, ShortBlockReadConvertsNothing) {
    // Unlike the array readers, read_block swaps only when the full count arrives. A caller that
    // accepts a short count therefore holds big-endian elements and must convert them itself.
    mrvtest::Bytes b;
    for (int32_t k = 1; k <= 5; ++k) b.i4(k);
    b.u1(0xAA).u1(0xBB);
    int fd = open_with(b.b);
    ASSERT_GE(fd, 0);
    unsigned char buf[40];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(read_block(fd, buf, 10, 4), 5);
    EXPECT_EQ(Bytes(buf, buf + 22), b.b);  // file order, unconverted
    // The read stored 22 bytes, indexes 0 to 21, so this is the first byte it must not touch.
    EXPECT_EQ(buf[22], 0x5A);
    ::close(fd);

    fd = open_with({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    std::memset(buf, 0x5A, sizeof buf);
    // Seven bytes make three whole 2-byte elements. The seventh byte is in the buffer but not in
    // the count.
    EXPECT_EQ(read_block(fd, buf, 4, 2), 3);
    EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
    ::close(fd);
}

TEST(BinioBadDescriptor, ReadsReportErrorsByTheirResultRules) {
    // Opening a pipe and closing both ends yields a descriptor number that was valid a moment ago
    // and is closed now. Nothing may be opened before the reads, or the number could be handed out
    // again.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    const int bad = p[0];  // closed: every read fails with -1
    ::close(p[1]);
    char buf[16];
    int32_t i = 4;
    EXPECT_EQ(read_bytes(bad, buf, 4), -1);
    EXPECT_EQ(read_block(bad, buf, 4, 1), -1);
    // The -1 of the failed call is divided by the element size, and -1 / 2 truncates to 0. With 2-
    // or 4-byte elements an error thus looks the same as the end of the file.
    EXPECT_EQ(read_block(bad, buf, 2, 2), 0);
    EXPECT_EQ(read_block(bad, buf, 1, 4), 0);
    EXPECT_EQ(read_int4_array(bad, &i, 1), 0);
    EXPECT_EQ(read_int2_array(bad, reinterpret_cast<int16_t *>(buf), 2), 0);
    EXPECT_EQ(read_int4(bad, &i), 0);
    // i was the target of both read_int4_array and read_int4, so the value 4 shows that neither
    // stored anything.
    EXPECT_EQ(i, 4);
}

// ---- one system call per transfer -------------------------------------------
// A sequenced-packet socket hands out one packet per read call and makes one
// packet of each write call, so it shows how many calls a transfer made.

class Packets : public ::testing::Test {
protected:
    // s[0] goes to the functions under test and s[1] is the peer that feeds or inspects them. The
    // -1 values keep TearDown, which also runs after a failed SetUp, from closing descriptors that
    // were never opened.
    int s[2] = {-1, -1};
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, s), 0); }
    void TearDown() override {
        for (int fd : s)
            if (fd >= 0) ::close(fd);
    }
    void send_packet(const mrvtest::Bytes &b) {
        ASSERT_EQ(::write(s[1], b.b.data(), b.b.size()), static_cast<ssize_t>(b.b.size()));
    }
    // The buffer exceeds the largest packet of these tests, 24 bytes. It has to, because whatever
    // does not fit is dropped from a packet and the size returned would be too small.
    ssize_t next_packet_size() {
        unsigned char buf[256];
        return ::read(s[1], buf, sizeof buf);
    }
};

TEST_F(Packets, EachReadIsOneSystemCall) {
    // All three packets are queued first. A reader that kept calling read until its array was full
    // would take the second packet as well and return 4 instead of 2.
    send_packet(mrvtest::Bytes().i4(1).i4(2));
    send_packet(mrvtest::Bytes().i4(3).i4(4));
    send_packet(mrvtest::Bytes().i2(5).i2(6));
    int32_t a[4] = {0, 0, 0, 0};
    EXPECT_EQ(read_int4_array(s[0], a, 4), 2);  // the first packet only
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(read_block(s[0], a, 4, 4), 2);  // short: left unconverted
    EXPECT_EQ(raw(a, 2), (mrvtest::Bytes().i4(3).i4(4).b));
    int16_t h[4];
    EXPECT_EQ(read_int2_array(s[0], h, 4), 2);
    EXPECT_EQ(h[1], 6);
}

// Each packet must be the whole transfer, count times element size, such as 6 * 4 = 24 bytes. A
// writer that sent elements one by one would leave a first packet of just 4 or 2 bytes.
TEST_F(Packets, EachWriteIsOneSystemCall) {
    int32_t i[4] = {1, 2, 3, 4};
    float f[3] = {1, 2, 3};
    int16_t h[5] = {1, 2, 3, 4, 5};
    uint32_t b4[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(write_int4_array(s[0], i, 4), 4);
    EXPECT_EQ(next_packet_size(), 16);
    EXPECT_EQ(write_float4_array(s[0], f, 3), 3);
    EXPECT_EQ(next_packet_size(), 12);
    EXPECT_EQ(write_int2_array(s[0], h, 5), 5);
    EXPECT_EQ(next_packet_size(), 10);
    EXPECT_EQ(write_block(s[0], b4, 6, 4), 6);
    EXPECT_EQ(next_packet_size(), 24);
    EXPECT_EQ(write_block(s[0], h, 5, 2), 5);
    EXPECT_EQ(next_packet_size(), 10);
    EXPECT_EQ(write_int4(s[0], 9), 1);
    EXPECT_EQ(next_packet_size(), 4);
}

// ---- bad element size -------------------------------------------------------

TEST(BinioDeathTest, BadElementSizePrintsAndAborts) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buf[16] = {};
    // The accepted sizes are 1, 2 and 4. These values lie between, below and above them.
    for (int elsize : {3, 0, -1, 8}) {
        const std::string n = std::to_string(elsize);
        // The message goes to standard output; send it where the death test
        // looks.  It only arrives if it was flushed before the abort.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                ::dup2(STDERR_FILENO, STDOUT_FILENO);
                read_block(STDIN_FILENO, buf, 1, elsize);
            },
            ::testing::KilledBySignal(SIGABRT),
            "^Fatal error in read_block\\(\\): bad elsize \\(" + n + "\\)\n$");
        // The anchors in the pattern make the message the whole of the captured output, so
        // anything else printed before the abort fails the test.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                ::dup2(STDERR_FILENO, STDOUT_FILENO);
                write_block(STDOUT_FILENO, buf, 1, elsize);
            },
            ::testing::KilledBySignal(SIGABRT),
            "^Fatal error in write_block\\(\\): bad elsize \\(" + n + "\\)\n$");
    }
}

}  // namespace
