// make_seeds.cpp - writes the seed corpora of the fuzz targets into a folder:
//   open/ update/  mrv files written through the library (several shapes,
//                  packings, projections and vertical systems), the same with
//                  the reserved space removed, hand-built headers with the
//                  older items, truncations and junk;
//   compmrv/       small files of all four older-format variants;
//   plugin/        encoded exports for the plug-in target;
//   packing/       grids for the packing target;
//   descriptor/    descriptors of valid datasets, as the library holds them;
//   grib/          GRIB files of the reader's tests: both editions, every
//                  grid type it converts and one it refuses, scanning modes,
//                  a bitmap, messages in both orders, cut and junk copies.
// Usage: make_seeds FOLDER
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mrv.h"
#include "friends/format.h"
#include "plugin_case.h"
#if MRV_SEEDS_GRIB
#include "grib_maker.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the bytes of a hand-made file. Each method appends and returns the builder, so calls
// chain in file order. Nothing checks that the parts fit together: the caller must match lengths
// and payloads.
struct Builder {
    Bytes b;
    Builder &i4(int32_t v) {
        // Shifting an unsigned value is well defined for negative input too. The high byte goes
        // first whatever the machine's own order, so 9999 becomes 00 00 27 0F.
        const uint32_t u = static_cast<uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(u >> s));
        return *this;
    }
    Builder &u4(uint32_t u) { return i4(static_cast<int32_t>(u)); }
    Builder &f4(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u4(u);
    }
    // Writes exactly width bytes: shorter text is filled up with zeros, longer text is cut, and
    // text that fills the width has no terminator.
    Builder &text(const char *s, size_t width) {
        const size_t n = std::strlen(s);
        for (size_t i = 0; i < width; ++i) b.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    Builder &zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Writes only the 8-byte head of an item. The length counts what follows the head, and the
    // caller must append just that many bytes: an item of length 14 takes a 4-byte number and 10
    // characters.
    Builder &item(int32_t tag, int32_t length) { return i4(tag).i4(length); }
};

std::string out_dir;
int written = 0;

void put(const std::string &sub, const std::string &name, const Bytes &bytes) {
    const std::string dir = out_dir + "/" + sub;
    // The result is not looked at, because the folder exists from the second seed on. If it could
    // not be made, the stream fails to open and the check below ends the program.
    mkdir(dir.c_str(), 0777);
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
    ++written;
}

// The open and update targets both take a whole mrv file as input, so each gets the same bytes.
// One call adds two to the count of seeds.
void put_files(const std::string &name, const Bytes &bytes) {
    put("open", name, bytes);
    put("update", name, bytes);
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The caller must make sure that at + 3 lies inside the vector. The casts come before the shifts
// because a byte is otherwise widened to a signed int, which a shift by 24 can overflow.
uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// A deterministic stream of bytes for the junk seeds.
uint32_t lcg_state = 12345;
uint8_t junk_byte() {
    // The arithmetic wraps at 32 bits. The byte is taken from bits 16 to 23, since the lowest bits
    // of such a generator repeat after a few steps. The first byte is 220. The state runs on
    // between calls, so changing the order or size of one junk seed changes those after it.
    lcg_state = lcg_state * 1103515245u + 12345u;
    return static_cast<uint8_t>(lcg_state >> 16);
}

// One row of the table below. Numbers left out of an array are zero. A shape may have at most four
// steps and three variables, the room write_dataset has for dates, times, names and level counts.
struct Shape {
    const char *name;
    int numtimes, numvars, nr, nc;
    int nl[3];
    int compress, projection, vertical;
    float proj[8];
    float vert[4];
};

// Valid datasets of several kinds, each written through the library with a
// grid in every record (a few points missing).
const Shape kShapes[] = {
    {"tiny", 1, 1, 2, 2, {1}, 1, 1, 1, {50, 10, 1, 1}, {0, 1}},
    {"two_vars_mode2", 3, 2, 3, 4, {2, 3}, 2, 0, 2, {50, 10, 1, 2}, {0.5f, 1, 2.5f, 4}},
    {"mode4_lambert", 2, 1, 3, 3, {3}, 4, 2, 3, {30, 60, 1, 1, 90, 5}, {1000, 850, 500}},
    {"stereo", 1, 3, 2, 3, {1, 2, 1}, 1, 3, 0, {45, 10, 1, 1, 20}, {0, 2}},
    {"rotated", 2, 1, 4, 2, {2}, 2, 4, 1, {50, 10, 1, 1, 40, 20, 15}, {1, 0.5f}},
};

// Writes one shape through the library calls that take no descriptor and number steps and
// variables from 1. Returns the path of a temporary file in the output folder itself, which the
// caller removes. Any failure ends the program.
std::string write_dataset(const Shape &s) {
    const std::string path = out_dir + "/tmp_" + s.name + ".mrv";
    char names[3 * 10] = {};
    const char *const base[3] = {"U", "TEMPERATUR", "Q"};
    // Each name has a field of 10 bytes. TEMPERATUR fills its field, so strncpy adds no terminator
    // there, and the next line cuts it to TEMPERATU.
    for (int i = 0; i < 3; ++i) std::strncpy(names + 10 * i, base[i], 10);
    names[19] = 0;  // at most 9 characters
    int times[4] = {0, 60000, 120000, 235959};
    int dates[4] = {99001, 99032, 1, 49365};
    float proj[MAXPROJARGS] = {};
    // The table holds fewer arguments than the library's arrays, so they are copied to the front
    // of zeroed arrays of full size.
    std::memcpy(proj, s.proj, sizeof s.proj);
    float vert[MAXVERTARGS] = {};
    std::memcpy(vert, s.vert, sizeof s.vert);
    if (!mrvCreate(path.c_str(), s.numtimes, s.numvars, s.nr, s.nc, s.nl, names, times, dates,
                   s.compress, s.projection, proj, s.vertical, vert)) {
        std::fprintf(stderr, "make_seeds: cannot create %s\n", s.name);
        std::exit(1);
    }
    int low[3] = {0, 1, 0};
    mrvSetLowLev(low);
    mrvSetUnits(1, "K");
    for (int t = 1; t <= s.numtimes; ++t) {
        for (int var = 1; var <= s.numvars; ++var) {
            std::vector<float> g(static_cast<size_t>(s.nr) * s.nc * s.nl[var - 1]);
            // Points 3, 8, 13 and so on are missing, so even the smallest grid, 4 points, has one.
            // For step 1 of variable 1 the values start 0, 0.75, 1.5, missing.
            for (size_t i = 0; i < g.size(); ++i)
                g[i] = i % 5 == 3 ? MRV_MISSING_VALUE : static_cast<float>(i) * 0.75f - t + var;
            if (!mrvWrite(t, var, g.data())) {
                std::fprintf(stderr, "make_seeds: cannot write %s\n", s.name);
                std::exit(1);
            }
        }
    }
    // The file must be closed before library_files reads it back as bytes.
    if (!mrvClose_()) {
        std::fprintf(stderr, "make_seeds: cannot close %s\n", s.name);
        std::exit(1);
    }
    return path;
}

// The same file without its reserved space: TAG_END says 0 and the grids
// follow the header at once, so the seed is small.
Bytes compact(const Bytes &file) {
    // The walk starts behind the 8-byte identifying item and goes from head to head by 8 plus the
    // item's length. With the end tag at offset 500 and a length of 1000, the result is bytes 0 to
    // 503, a zero length, then everything from offset 1508. The file must be complete, so that
    // this offset lies within it. Without an end tag the file comes back unchanged.
    size_t at = 8;
    while (at + 8 <= file.size()) {
        const uint32_t tag = be32(file, at), length = be32(file, at + 4);
        if (tag == 9999) {
            Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at + 4));
            Builder z;
            z.i4(0);
            out.insert(out.end(), z.b.begin(), z.b.end());
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length),
                       file.end());
            return out;
        }
        at += 8 + length;
    }
    return file;
}

void library_files() {
    for (const Shape &s : kShapes) {
        const std::string path = write_dataset(s);
        const Bytes full = slurp(path);
        // The descriptor as the library reads it back, for the descriptor target.
        if (mrvstruct *v = mrvOpenFile(path.c_str(), nullptr)) {
            mrvCloseFile(v);
            const uint8_t *raw = reinterpret_cast<const uint8_t *>(v);
            // The copy is taken after the close, so it shows a closed descriptor, and before the
            // free, because raw points into v. It is the struct's memory as this build lays it
            // out, so these seeds suit only a target built with the same layout.
            put("descriptor", s.name, Bytes(raw, raw + sizeof *v));
            mrvFreeStruct(v);
        }
        // Both uses of the file on disk, the plain read and the library's, are over by now. What
        // follows works on the bytes in memory.
        unlink(path.c_str());
        const Bytes small = compact(full);
        put_files(std::string(s.name) + "_full", full);
        put_files(std::string(s.name) + "_compact", small);
        // Cuts inside the first items, at the end of the header and inside the grids.
        const size_t cuts[] = {0, 3, 4, 8, 12, 26, small.size() / 2, small.size() - 1};
        for (size_t cut : cuts) {
            // A cut keeps that many leading bytes: 0 gives an empty file, 4 ends within the
            // identifying item and 8 just behind it. A cut that would keep the whole file is
            // skipped.
            if (cut >= small.size()) continue;
            put_files(std::string(s.name) + "_cut" + std::to_string(cut),
                      Bytes(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut)));
        }
        // A few damaged bytes in the header.
        for (size_t at : {size_t(8), size_t(30), size_t(47), size_t(100), size_t(400)}) {
            if (at >= small.size()) continue;
            Bytes b = small;
            // Every bit of one byte is turned over, in a fresh copy each time, so a seed has a
            // single damaged byte. Offset 8 is the high byte of the first tag after the
            // identifying item: a tag of 1000 would become 0xFF0003E8.
            b[at] ^= 0xFF;
            put_files(std::string(s.name) + "_flip" + std::to_string(at), b);
        }
    }
}

// Headers built item by item, with the items only older files carry.
void hand_built() {
    // The common front of the hand-built headers, a new copy at each call. It leaves out the level
    // counts, because the callers give them in different items: 1006 once for both variables, 1007
    // for each variable.
    auto start = [] {
        Builder h;
        h.u4(0x4D52560A).i4(0);
        h.item(1000, 10).text("4.2", 10);
        h.item(1001, 4).i4(1);
        h.item(1002, 4).i4(2);
        h.item(1003, 14).i4(0).text("A", 10);
        h.item(1003, 14).i4(1).text("B", 10);
        h.item(1004, 4).i4(2);
        h.item(1005, 4).i4(2);
        return h;
    };
    // Appends one record for each of the two variables: a pair of float arrays with one entry a
    // level, then one byte for each of 2 x 2 points a level. With two levels that is 8 + 8 + 8 =
    // 24 bytes. The byte values wrap at 256, so the eighth is 280 - 256 = 24.
    auto grids = [](Builder &h, int nl) {
        for (int var = 0; var < 2; ++var) {
            for (int k = 0; k < nl; ++k) h.f4(0.5f);
            for (int k = 0; k < nl; ++k) h.f4(-1.0f);
            for (int i = 0; i < 4 * nl; ++i) h.b.push_back(static_cast<uint8_t>(i * 40));
        }
    };
    for (int projection = 0; projection <= 4; ++projection) {
        Builder h = start();
        h.item(1006, 4).i4(2);
        h.item(1010, 8).i4(0).i4(120000);
        h.item(1011, 8).i4(0).i4(95123);
        h.item(2000, 4).i4(projection % 3 + 1);
        h.item(2001, 4).f4(0.0f);
        h.item(2002, 4).f4(1.5f);
        h.item(2003, 8).i4(1).f4(2.0f);
        h.item(3001, 4).f4(1.0f);  // ahead of the projection: skipped
        h.item(3000, 4).i4(projection);
        // All thirteen arguments follow each projection number, whichever of them that projection
        // needs, with values 1 to 13 that tell them apart.
        for (int tag = 3001; tag <= 3013; ++tag) h.item(tag, 4).f4(static_cast<float>(tag - 3000));
        h.item(1009, 12).zeros(12);  // an unknown tag
        // A length of 0 means no reserved space, so the grids must come next.
        h.item(9999, 0);
        grids(h, 2);
        put_files("older_items_proj" + std::to_string(projection), h.b);
    }
    // Version, vertical system and argument items near their limits.
    Builder v = start();
    // Offset 18 is 8 bytes of identifying item, 8 bytes of item head and two characters of the
    // text. It moves if anything is put ahead of the version item in start.
    v.b[18] = '4';  // "4.2" becomes "4.4", newer than the library
    v.item(1007, 8).i4(0).i4(1).item(1007, 8).i4(1).i4(1);
    v.item(1014, 4).i4(2);
    v.item(2000, 4).i4(7);
    // The length covers the count as well as the values: 4 + 4 * 101 = 408 bytes.
    v.item(2100, 4 + 4 * 101).i4(101);
    for (int i = 0; i < 101; ++i) v.f4(static_cast<float>(i));
    v.item(3000, 4).i4(1);
    v.item(3100, 4 + 4 * 100).i4(100);
    for (int i = 0; i < 100; ++i) v.f4(1.0f);
    v.item(1012, 8).i4(1).f4(-2.0f).item(1013, 8).i4(1).f4(2.0f);
    // The text has 22 characters for a field of 20, so it is cut and the field ends without a
    // terminator.
    v.item(1015, 24).i4(0).text("0123456789012345678901", 20);
    v.item(9999, 0);
    for (int var = 0; var < 2; ++var) {
        v.f4(1.0f).f4(0.0f);
        for (int i = 0; i < 4; ++i) v.i4(i * 1000);  // 2-byte codes, two per word
    }
    put_files("limits_and_mode2", v.b);

    // Junk: random bytes, and the identifying item followed by random bytes.
    for (size_t n : {size_t(1), size_t(7), size_t(64), size_t(1024)}) {
        Bytes j(n);
        for (uint8_t &c : j) c = junk_byte();
        put_files("junk" + std::to_string(n), j);
        Builder h;
        // The valid first 8 bytes take the reader past its check of the file's kind, so the junk
        // is read as items.
        h.u4(0x4D52560A).i4(0);
        for (size_t i = 0; i < n; ++i) h.b.push_back(junk_byte());
        put_files("id_then_junk" + std::to_string(n), h.b);
    }
    // The identifying value in the other byte order is not an mrv file.
    put_files("swapped_id", Builder().u4(0x0A56524D).i4(0).b);
}

// Older-format files: one of each variant, holding real grids.
void compmrv_files() {
    const int nt = 2, nv = 2, nr = 3, nc = 3, nl = 2;
    // The codes of a grid are filled up to whole 4-byte words: 3 * 3 * 2 = 18 points take 4 * (21
    // / 4) = 20 bytes.
    const int n = nr * nc * nl, area = 4 * ((n + 3) / 4);
    for (uint32_t format : {mrvformat::compmrv_fixed_300, mrvformat::compmrv_fixed_400}) {
        // These two variants have tables of fixed size. Every slot must be written, the unused
        // ones as zeros, or all that follows would sit at the wrong offset.
        const int ntimes = format == mrvformat::compmrv_fixed_300 ? 300 : 400;
        const int nnames = format == mrvformat::compmrv_fixed_300 ? 20 : 30;
        Builder h;
        h.u4(format).i4(nt).i4(nv).i4(nr).i4(nc).i4(nl);
        h.f4(60.0f).f4(-10.0f).f4(3.0f).f4(0.5f).f4(0.5f).f4(1.0f);
        for (int i = 0; i < ntimes; ++i) h.i4(i < nt ? 36525 + i : 0);
        for (int i = 0; i < ntimes; ++i) h.i4(i < nt ? 3600 * i : 0);
        for (int i = 0; i < nnames; ++i) h.text(i == 0 ? "T   " : i == 1 ? "U V " : "", 4);
        for (int r = 0; r < nt * nv; ++r) {
            h.f4(2.0f).f4(10.0f);
            // Only the byte at index 3 is 127, as the others are multiples of nine, up to 171.
            for (int i = 0; i < area; ++i)
                h.b.push_back(static_cast<uint8_t>(i == 3 ? 127 : i * 9));
        }
        put("compmrv", "fixed_" + std::to_string(format & 0xFF), h.b);
        // A record is 8 bytes of floats and 20 of codes. Taking off 20 + 4 bytes leaves just the
        // first float of the last record.
        put("compmrv", "fixed_" + std::to_string(format & 0xFF) + "_short",
            Bytes(h.b.begin(), h.b.end() - area - 4));
    }
    for (uint32_t format : {mrvformat::compmrv_sized, mrvformat::compmrv_sized_quarn}) {
        // One slot more than the two steps in use, so a reader that sizes the tables by the number
        // of steps would lose its place.
        const int capacity = 3;
        Builder h;
        h.u4(format).i4(capacity).i4(nv).i4(nt).i4(nr).i4(nc).i4(nl);
        h.f4(0.5f).f4(0.25f);
        h.f4(1.0f).f4(format == mrvformat::compmrv_sized ? 2.0f : 4.0f);
        h.text("TEMP    ", 8).text("W       ", 8);
        h.f4(-3.0f).f4(0.0f).f4(30.0f).f4(12.5f);
        // These two tables come in the opposite order to the fixed variants, where the one
        // starting at 36525 is first.
        for (int i = 0; i < capacity; ++i) h.i4(45296 + i);
        for (int i = 0; i < capacity; ++i) h.i4(36525 + i);
        for (int i = 0; i < capacity; ++i) h.f4(60.0f + static_cast<float>(i));
        for (int i = 0; i < capacity; ++i) h.f4(-20.0f - static_cast<float>(i));
        for (int r = 0; r < nt * nv; ++r) {
            // Only this variant has two extra words ahead of each record.
            if (format == mrvformat::compmrv_sized_quarn) h.i4(70000 + r).i4(r);
            for (int k = 0; k < nl; ++k) h.f4(2.0f + static_cast<float>(k));
            for (int k = 0; k < nl; ++k) h.f4(-1.0f);
            for (int i = 0; i < area; ++i) h.b.push_back(static_cast<uint8_t>(200 + i));
        }
        put("compmrv", "sized_" + std::to_string(format & 0xFF), h.b);
        // Five bytes less end the file inside the codes of the last grid.
        put("compmrv", "sized_" + std::to_string(format & 0xFF) + "_short",
            Bytes(h.b.begin(), h.b.end() - 5));
    }
}

// Grids for the packing target: mode, rows, columns, levels, then values.
void packing_grids() {
    // The four bytes are stored as the target decodes them, not as plain sizes: mode is an index
    // into its table (0, 1, 2 give modes 1, 2, 4 and 6 gives 3), and rows, columns and levels are
    // one less than meant. levels_mode1 with 0, 2, 1 is 1 x 3 points on 2 levels, just its six
    // values. When there are fewer values than points, the target repeats them. A level byte of
    // 0xF8 gives a single point with MAXLEVELS levels.
    struct Grid {
        const char *name;
        uint8_t mode, nr, nc, nl;
        std::vector<float> values;
    };
    const float inf = __builtin_inff(), nan = __builtin_nanf("");
    const Grid grids[] = {
        {"levels_mode1", 0, 0, 2, 1, {0, 5, 10, 5, 15, 25}},
        {"missing_mode1", 0, 0, 2, 1, {0, MRV_MISSING_MARK, 10, 5, 15, 25}},
        {"constant_mode2", 1, 1, 1, 0, {5, 5, 5, 5}},
        {"small_spread_mode2", 1, 0, 2, 0, {0, 0.5f, 1.0f}},
        {"mode4_missing", 2, 1, 0, 0, {MRV_MISSING_MARK, -2.5f}},
        {"specials", 0, 2, 2, 1, {nan, inf, -inf, 3.0e38f, -3.0e38f, 1.0e-40f, 0, -0.0f, 7}},
        {"large_values", 1, 3, 1, 2, {1.0e29f, 1.0e29f * 1.0000001f, -1.0e29f, 4.0e29f}},
        {"many_levels", 0, 0, 0, 0xF8, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"bad_mode", 6, 1, 1, 0, {1, 2, 3, 4}},
    };
    for (const Grid &g : grids) {
        Builder b;
        // The order of these four bytes is the order in which the target reads them.
        b.b = {g.mode, g.nr, g.nc, g.nl};
        for (float f : g.values) {
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);  // values in memory order, as the target reads them
            b.b.insert(b.b.end(), raw, raw + 4);
        }
        put("packing", g.name, b.b);
    }
}

// ---- exports for the plug-in target ---------------------------------------

using mrvfuzz::AxisCase;
using mrvfuzz::DateCase;
using mrvfuzz::PluginCase;
using mrvfuzz::VarCase;

// An axis the target treats as present, which is what flag bit 1 says. The number of points is
// stored less one in a byte, so it must be 1 to 256. Units is an index into the list of unit
// names, not a text.
AxisCase axis(int points, float first, float step, uint8_t units, uint8_t flags = 0) {
    AxisCase a;
    a.flags = static_cast<uint8_t>(1 | flags);
    a.lo = 1;
    a.n = static_cast<uint8_t>(points - 1);
    a.first = first;
    a.step = step;
    a.units = units;
    return a;
}

AxisCase days(int points, int hour = 0) {
    AxisCase a = axis(points, 1.0f, 1.0f, 9);
    for (int i = 0; i < points; ++i) {
        DateCase d;
        d.year = 190;  // 1990
        // The month counts from 0 in the target, so 2 is MAR. Each month gets only 28 days, which
        // keeps every date real: point 27 is 28 March and point 28 is 1 April, while the
        // coordinates still go up by 1.
        d.month = static_cast<uint8_t>(2 + i / 28);
        d.day = static_cast<uint8_t>(1 + i % 28);
        d.hour = static_cast<uint8_t>(hour);
        d.minute = 30;
        a.dates.push_back(d);
    }
    return a;
}

// A count of 0 for nz or nt leaves that axis as a default AxisCase. Kind 1 makes the target build
// the axes at all.
VarCase gridded(int nx, int ny, int nz, int nt, uint8_t zunits = 3) {
    VarCase v;
    v.kind = 1;
    v.axes[0] = axis(nx, 10.0f, 2.5f, 1);
    v.axes[1] = axis(ny, -5.0f, 2.0f, 2);
    if (nz) v.axes[2] = axis(nz, 0.0f, 1.0f, zunits);
    if (nt) v.axes[3] = days(nt);
    v.name = "TEMP";
    v.units = "K";
    return v;
}

void plugin_cases() {
    std::vector<std::pair<std::string, PluginCase>> cases;
    // The case is copied, so the variants below can start from an earlier one and change a field
    // or two.
    auto add = [&](const std::string &name, const PluginCase &c) { cases.emplace_back(name, c); };

    PluginCase one;
    // Holds the number of variables less one: the target builds 1 + nargs % 8 of them.
    one.nargs = 0;
    one.vars[0] = gridded(4, 3, 2, 2);
    add("one_var", one);

    PluginCase two;
    two.nargs = 1;
    two.vars[0] = gridded(5, 4, 3, 3);
    two.vars[1] = gridded(5, 4, 2, 3);  // levels 1 and 2 of the first's 0, 1, 2
    two.vars[1].axes[2].first = 1.0f;
    two.vars[1].fill = 2;  // some points missing
    // With fill 2 the target marks every (2 + count % 7)th point, here points 0, 5, 10 and so on.
    two.vars[1].count = 3;
    add("two_vars", two);

    PluginCase pressure;
    pressure.nargs = 1;
    for (int m = 0; m < 2; ++m) {
        // The first variable has levels 1000, 850 and 700, the second only 1000 and 850, so their
        // level counts differ on a common grid.
        pressure.vars[m] = gridded(4, 4, 3 - m, 2, 6);  // mb, from the ground up
        pressure.vars[m].axes[2].first = 1000.0f;
        pressure.vars[m].axes[2].step = -150.0f;
        pressure.vars[m].axes[2].flags |= 2;  // backward
    }
    add("pressure_levels", pressure);

    PluginCase three;
    three.nargs = 2;
    three.vars[0] = gridded(3, 3, 0, 1);
    three.vars[1].kind = 2;  // one value
    three.vars[1].value = 7.0f;
    three.vars[2] = gridded(3, 3, 0, 1);
    three.vars[2].fill = 3;  // NaN and infinities
    add("single_value_between", three);

    PluginCase blank = one;
    blank.name_mode = 1;
    // In this mode only the length counts: the target makes a name of 3 % 5 = 3 blanks.
    blank.file = "   ";
    add("blank_name", blank);

    PluginCase absent = one;
    // The target leaves the FILENAME argument out in this mode.
    absent.name_mode = 4;
    add("no_filename", absent);

    PluginCase gridded_name = one;
    // The target copies the first variable into the FILENAME argument before it sets the text, so
    // the name arrives with axes and data.
    gridded_name.name_mode = 5;
    add("gridded_filename", gridded_name);

    PluginCase named = one;
    named.name_mode = 2;
    // The target maps each character but a blank to one from its own list, so the word before the
    // blank becomes NP2LU. The blank stays, which is the point of this case.
    named.file = "given name.mrv";
    add("inner_blank", named);

    PluginCase hours = one;
    hours.vars[0].axes[3] = days(3, 6);
    // An odd mode makes the target pass raw on as it stands. The steps are then 1 March 06:30, 2
    // March 12:00 and 3 March 06:30, unevenly spaced.
    hours.vars[0].axes[3].dates[1].mode = 1;
    hours.vars[0].axes[3].dates[1].raw = "02-MAR-1990 12:00:00";
    hours.vars[0].axes[3].units = 10;
    add("dates_and_hours", hours);

    PluginCase irregular = one;
    // Flag 16 takes the coordinates from the list instead of first and step, and flag 8 tells the
    // plug-in that the axis is not regular, as the gaps 1, 2, 1 show.
    irregular.vars[0].axes[0].flags |= 16 | 8;
    irregular.vars[0].axes[0].coords = {0.0f, 1.0f, 3.0f, 4.0f};
    add("irregular_x", irregular);

    PluginCase given = one;
    given.vars[0].fill = 4;
    given.vars[0].count = 5;
    given.vars[0].values = {1.0f, -2.0f, 3.5f, MRV_MISSING_MARK, -1.0e34f, 0.0f};
    given.vars[0].bad_mode = 1;
    // Equal to the fifth value above, so the data hold both the variable's own bad flag and the
    // library's missing mark.
    given.vars[0].bad = -1.0e34f;
    add("values_given", given);

    PluginCase long_time = one;
    // Forty daily steps run over the end of March, so the dates change month within the file.
    long_time.vars[0] = gridded(3, 3, 1, 40);
    long_time.nargs = 1;
    long_time.vars[1] = long_time.vars[0];
    add("forty_steps", long_time);

    PluginCase modulo = two;
    modulo.vars[0].axes[0].flags |= 4;
    // Five points 2.5 apart from 350 end at 360, where a modulo axis comes round.
    modulo.vars[0].axes[0].first = 350.0f;
    modulo.vars[1].axes[0] = modulo.vars[0].axes[0];
    add("modulo_x", modulo);

    // Writes each case in the form that the plug-in target decodes.
    for (const auto &[name, c] : cases) put("plugin", name, mrvfuzz::encode(c));
}

}  // namespace

#if MRV_SEEDS_GRIB
void grib_files() {
    using gribmake::make;
    std::vector<std::pair<std::string, std::vector<gribmake::bytes>>> files;
    auto grid_of = [](const char *sample, const char *type) {
        gribmake::grid g;
        g.sample = sample;
        g.type = type;
        return g;
    };
    const gribmake::grid ll = grid_of("regular_ll_pl_grib2", "regular_ll");
    gribmake::grid g1 = ll;
    g1.sample = "GRIB1";
    gribmake::field t, u;
    u.short_name = "u";
    gribmake::field later = t;
    later.step = 6;
    files.push_back({"two_editions", {make(g1, t), make(ll, u)}});
    // This file and the next hold the same three messages and differ only in order: both variables
    // of a step together, or both steps of a variable together.
    files.push_back({"time_major", {make(ll, t), make(ll, u), make(ll, later)}});
    files.push_back({"variable_major", {make(ll, t), make(ll, later), make(ll, u)}});
    gribmake::grid rot = grid_of("rotated_ll_pl_grib2", "rotated_ll");
    rot.lat_first = 10;
    rot.lat_last = -10;
    files.push_back({"rotated", {make(rot, t)}});
    files.push_back(
        {"polar", {make(grid_of("polar_stereographic_pl_grib2", "polar_stereographic"), t)}});
    files.push_back({"lambert", {make(grid_of("regular_ll_pl_grib2", "lambert"), t)}});
    files.push_back({"gaussian", {make(grid_of("reduced_gg_pl_32_grib2", "reduced_gg"), t)}});
    gribmake::grid scan = ll;
    // Both directions are reversed, so the first and last points are swapped to match; the grid
    // still covers the same area.
    scan.i_negative = scan.j_positive = scan.j_consecutive = true;
    std::swap(scan.lon_first, scan.lon_last);
    std::swap(scan.lat_first, scan.lat_last);
    files.push_back({"scanning", {make(scan, t)}});
    gribmake::field holes = t;
    // A point is missing where i + j is a multiple of 4, such as (0, 0) and (1, 3). All others
    // have the value i.
    holes.value = [](long i, long j) { return (i + j) % 4 ? 1.0 * i : gribmake::missing; };
    files.push_back({"bitmap", {make(ll, holes)}});
    gribmake::field levels = t;
    levels.level_type = "hybrid";
    levels.level = 3;
    files.push_back({"hybrid", {make(ll, levels), make(ll, t)}});
    for (const auto &[name, messages] : files) {
        Bytes all;
        for (const gribmake::bytes &m : messages) all.insert(all.end(), m.begin(), m.end());
        if (all.empty()) continue;
        put("grib", name, all);
        // Keeps two thirds of the bytes, so a file of a single message ends inside that message.
        put("grib", name + "_cut",
            Bytes(all.begin(), all.begin() + static_cast<ptrdiff_t>(all.size() * 2 / 3)));
        Bytes junk = all;  // behind 64 bytes of "GGGG..."
        // The filling is the letter a GRIB message begins with, so a search for the start meets 64
        // false beginnings before the true one.
        junk.insert(junk.begin(), 64, 0x47);
        put("grib", name + "_junk", junk);
    }
}
#endif

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    // Every function below builds its paths from this, so it must be set, and the folder made,
    // before any of them runs.
    out_dir = argv[1];
    mkdir(out_dir.c_str(), 0777);
    std::fflush(stdout);
    // The library's messages are of no use here.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    library_files();
    hand_built();
    compmrv_files();
    packing_grids();
    plugin_cases();
#if MRV_SEEDS_GRIB
    grib_files();
#endif
    // Goes to standard error because standard output now leads to /dev/null. The number counts
    // calls of put, so the temporary files are not in it.
    std::fprintf(stderr, "make_seeds: %d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
