// plugin_case.h - the shape of one export that the plug-in fuzz target runs,
// and its byte encoding.  The fields are listed once, in visit(), which both
// reads a case from the fuzzer's bytes and writes the seed files, so seeds and
// target always agree.  Bytes missing at the end read as zeros.
#ifndef MRV_FUZZ_PLUGIN_CASE_H
#define MRV_FUZZ_PLUGIN_CASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mrvfuzz {

// Sizes are kept small so that each run is quick.
constexpr int kMaxXY = 8;     // points on X and on Y
constexpr int kMaxZ = 6;      // points on Z
constexpr int kMaxT = 48;     // points on T: more steps than X and Y points,
                              // so the time checks need more scratch space
constexpr int kMaxText = 40;  // bytes of a name or unit text taken from the input
constexpr int kMaxFileName = 120;

struct DateCase {
    uint8_t mode = 0;  // even: built from the numbers below; odd: raw text
    uint16_t year = 1990;
    uint8_t month = 0;  // 0..11 name a month, others a bad name
    uint8_t day = 1, hour = 0, minute = 0, second = 0;
    std::string raw;  // up to 20 bytes
};

struct AxisCase {
    // bit 0 present, 1 backward, 2 modulo, 3 not regular, 4 coordinates
    // given one by one, 5 odd increment
    uint8_t flags = 0;
    int8_t lo = 1;
    uint8_t n = 0;    // points: 1 + n % limit
    int8_t incr = 1;  // used when flag 5 is set
    float first = 0.0f, step = 1.0f;
    std::vector<float> coords;    // flag 4: one per point
    uint8_t units = 0;            // index into unit_names()
    uint8_t name = 0;             // index into axis_names()
    std::vector<DateCase> dates;  // T only, one per point
};

struct VarCase {
    uint8_t kind = 0;  // 0 absent, 1 gridded, 2 one value without axes
    AxisCase axes[4];
    uint8_t bad_mode = 0;  // 0 -1e34, 1 given, 2 NaN, 3 1e35
    float bad = 0.0f;
    std::string name, units;
    uint8_t fill = 0;           // 0 pattern, 1 constant, 2 pattern with missing points,
                                // 3 with NaN and infinities, 4 values given
    float value = 0.0f;         // fill 1
    uint8_t count = 0;          // fills 2 and 3: every (2 + count % 7)-th point;
                                // fill 4: 1 + count % 16 values
    std::vector<float> values;  // fill 4: repeated over the data
};

struct PluginCase {
    uint8_t nargs = 0;  // V1..V(1 + nargs % 8) are described
    VarCase vars[8];
    uint8_t name_mode = 0;  // 0 plain, 1 blank, 2 given text, 3 blanks around,
                            // 4 FILENAME absent, 5 FILENAME with the axes of V1
    std::string file;       // safe characters only once decoded
};

inline const char *const *unit_names(size_t *count) {
    static const char *const names[] = {"",
                                        "degrees_east",
                                        "degrees_north",
                                        "km",
                                        "m",
                                        "meters",
                                        "mb",
                                        "hPa",
                                        "millibars",
                                        "days",
                                        "hours",
                                        "seconds",
                                        "METERS",
                                        "KM",
                                        "decibars",
                                        "layer",
                                        "0123456789abcdef",
                                        "minutes"};
    *count = sizeof names / sizeof names[0];
    return names;
}

inline const char *const *axis_names(size_t *count) {
    static const char *const names[] = {"",       "LON",  "LAT",      "DEPTH",
                                        "HEIGHT", "TIME", "PRESSURE", "XAX_LONG_NAME16!"};
    *count = sizeof names / sizeof names[0];
    return names;
}

// Reads fields from the front of the input; past its end every field is 0.
struct Reader {
    const uint8_t *p;
    size_t left;
    static constexpr bool reading = true;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    void u8(uint8_t &x) { x = byte(); }
    void i8(int8_t &x) { x = static_cast<int8_t>(byte()); }
    void u16(uint16_t &x) {
        uint16_t hi = byte();
        x = static_cast<uint16_t>(hi << 8 | byte());
    }
    void f32(float &x) {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u = u << 8 | byte();
        std::memcpy(&x, &u, 4);
    }
    void text(std::string &s, size_t max) {
        size_t n = byte() % (max + 1);
        s.clear();
        for (size_t i = 0; i < n && left; ++i) s.push_back(static_cast<char>(byte()));
    }
    void floats(std::vector<float> &v, size_t n) {
        v.assign(n, 0.0f);
        for (float &f : v) f32(f);
    }
    void dates(std::vector<DateCase> &v, size_t n) { v.assign(n, DateCase()); }
};

// Writes the fields, for the seed generator.
struct Writer {
    std::vector<uint8_t> out;
    static constexpr bool reading = false;
    void u8(uint8_t &x) { out.push_back(x); }
    void i8(int8_t &x) { out.push_back(static_cast<uint8_t>(x)); }
    void u16(uint16_t &x) {
        out.push_back(static_cast<uint8_t>(x >> 8));
        out.push_back(static_cast<uint8_t>(x));
    }
    void f32(float &x) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(u >> s));
    }
    void text(std::string &s, size_t max) {
        size_t n = s.size() < max ? s.size() : max;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void floats(std::vector<float> &v, size_t n) {
        v.resize(n, 0.0f);
        for (float &f : v) f32(f);
    }
    void dates(std::vector<DateCase> &v, size_t n) { v.resize(n); }
};

inline int axis_points(const AxisCase &a, int axis) {
    return 1 + a.n % (axis < 2 ? kMaxXY : axis == 2 ? kMaxZ : kMaxT);
}

template <class S>
void visit(S &s, DateCase &d) {
    s.u8(d.mode);
    if (d.mode & 1) {
        s.text(d.raw, 20);
        return;
    }
    s.u16(d.year);
    s.u8(d.month);
    s.u8(d.day);
    s.u8(d.hour);
    s.u8(d.minute);
    s.u8(d.second);
}

template <class S>
void visit(S &s, AxisCase &a, int axis) {
    s.u8(a.flags);
    if (!(a.flags & 1)) return;
    s.i8(a.lo);
    s.u8(a.n);
    s.i8(a.incr);
    s.f32(a.first);
    s.f32(a.step);
    s.u8(a.units);
    s.u8(a.name);
    const size_t n = static_cast<size_t>(axis_points(a, axis));
    if (a.flags & 16) s.floats(a.coords, n);
    if (axis == 3) {
        s.dates(a.dates, n);
        for (DateCase &d : a.dates) visit(s, d);
    }
}

template <class S>
void visit(S &s, VarCase &v) {
    s.u8(v.kind);
    if (v.kind % 3 == 0) return;
    if (v.kind % 3 == 1)
        for (int x = 0; x < 4; ++x) visit(s, v.axes[x], x);
    s.u8(v.bad_mode);
    if (v.bad_mode % 4 == 1) s.f32(v.bad);
    s.text(v.name, kMaxText);
    s.text(v.units, kMaxText);
    s.u8(v.fill);
    s.f32(v.value);
    s.u8(v.count);
    if (v.fill % 5 == 4) s.floats(v.values, 1 + static_cast<size_t>(v.count) % 16);
}

template <class S>
void visit(S &s, PluginCase &c) {
    s.u8(c.nargs);
    const int n = 1 + c.nargs % 8;
    for (int m = 0; m < n; ++m) visit(s, c.vars[m]);
    s.u8(c.name_mode);
    s.text(c.file, kMaxFileName);
}

inline PluginCase decode(const uint8_t *data, size_t size) {
    PluginCase c;
    Reader r{data, size};
    visit(r, c);
    return c;
}

inline std::vector<uint8_t> encode(PluginCase c) {
    Writer w;
    visit(w, c);
    return w.out;
}

}  // namespace mrvfuzz

#endif
