// decode.cpp - CF value rules and the library's point order (decode.h).
#include "decode.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "mrv.h"

namespace ncb {

namespace {

// A stored value of a signed type read as the unsigned type of its width.
template <class T>
double as_unsigned(T stored) {
    if constexpr (std::is_signed_v<T> && std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<double>(static_cast<U>(stored));
    } else {
        return static_cast<double>(stored);
    }
}

// The first missing marks (the first _FillValue and a few missing_value
// entries) are checked in a fixed loop, unused ones being NaN, which no
// value equals; any further ones after them.
constexpr size_t max_marks = 4;

// Every point of the grid through convert, in the library's order.  Rows
// are the inner loop of the output; the stored values are walked in tiles
// so that both sides stay in cache whichever way they run.
template <class T, class Convert>
void place(const T *raw, const grid_placement &p, float *out, Convert convert) {
    constexpr int tile = 32;
    const size_t nr = static_cast<size_t>(p.nr), nc = static_cast<size_t>(p.nc);
    for (size_t l = 0; l < p.level_offset.size(); ++l) {
        const T *base = raw + p.origin + p.level_offset[l];
        float *plane = out + l * nr * nc;
        for (int c0 = 0; c0 < p.nc; c0 += tile) {
            const int c1 = c0 + tile < p.nc ? c0 + tile : p.nc;
            for (int r0 = 0; r0 < p.nr; r0 += tile) {
                const int r1 = r0 + tile < p.nr ? r0 + tile : p.nr;
                for (int c = c0; c < c1; ++c) {
                    const T *col = base + static_cast<ptrdiff_t>(c) * p.col_stride;
                    float *o = plane + static_cast<size_t>(c) * nr;
                    for (int r = r0; r < r1; ++r)
                        o[r] = convert(col[static_cast<ptrdiff_t>(r) * p.row_stride]);
                }
            }
        }
    }
}

// The format's missing mark as the decoded values are compared with it.
constexpr double mark = MRV_MISSING_MARK;

// The rule for one stored value (marks, range, NaN, scale and offset);
// *huge tells whether a value the rules keep is at or above the format's
// missing mark, and so stored as missing all the same.
template <class T>
float decode_one(T stored, const value_rules &r, bool *huge) {
    const double x = r.is_unsigned ? as_unsigned(stored) : static_cast<double>(stored);
    bool bad = !(x >= r.valid_min) || !(x <= r.valid_max);
    for (double m : r.marks) bad = bad || x == m;
    const double u = x * r.scale + r.offset;
    *huge = !bad && u >= mark;
    bad = bad || !(std::fabs(u) <= static_cast<double>(std::numeric_limits<float>::max()));
    return bad ? MRV_MISSING_VALUE : static_cast<float>(u);
}

// A table holds the decoded values of every stored value, then one entry
// per stored value that is 1 when that value is at or above the mark, then
// one that is 1 when any is.
template <class T>
std::vector<float> table_of(const value_rules &r) {
    using U = std::make_unsigned_t<T>;
    const size_t n = size_t(1) << (8 * sizeof(T));
    std::vector<float> t(2 * n + 1);
    for (size_t i = 0; i < n; ++i) {
        bool huge = false;
        t[i] = decode_one(static_cast<T>(static_cast<U>(i)), r, &huge);
        t[n + i] = huge ? 1.0f : 0.0f;
        if (huge) t[2 * n] = 1.0f;
    }
    return t;
}

template <class T>
size_t decode_by_table(const T *raw, const std::vector<float> &table, const grid_placement &p,
                       float *out) {
    using U = std::make_unsigned_t<T>;
    const size_t n = table.size() / 2;
    const float *t = table.data();
    if (t[2 * n] == 0.0f) {
        place(raw, p, out, [t](T stored) { return t[static_cast<U>(stored)]; });
        return 0;
    }
    // Values at or above the mark are counted (rare: a separate walk).
    const float *h = t + n;
    size_t huge = 0;
    place(raw, p, out, [t, h, &huge](T stored) {
        huge += h[static_cast<U>(stored)] != 0.0f;
        return t[static_cast<U>(stored)];
    });
    return huge;
}

template <class T>
size_t decode_typed(const T *raw, const value_rules &r, const grid_placement &p, float *out) {
    const float missing = MRV_MISSING_VALUE;
    double marks[max_marks];
    for (size_t m = 0; m < max_marks; ++m)
        marks[m] = m < r.marks.size() ? r.marks[m] : std::numeric_limits<double>::quiet_NaN();
    const double lo = r.valid_min, hi = r.valid_max, scale = r.scale, offset = r.offset;
    const double top = std::numeric_limits<float>::max();
    const bool uns = r.is_unsigned;
    // Plain float32 values with at most one mark, the commonest case, are
    // compared in single precision (the same results as the general rule).
    if constexpr (std::is_same_v<T, float>) {
        const bool plain = !uns && scale == 1.0 && offset == 0.0 && r.marks.size() <= 1 &&
                           lo == -HUGE_VAL && hi == HUGE_VAL;
        if (plain) {
            const double m0 =
                r.marks.empty() ? std::numeric_limits<double>::quiet_NaN() : r.marks[0];
            // A mark no float equals is no mark.
            const float given = static_cast<double>(static_cast<float>(m0)) == m0
                                    ? static_cast<float>(m0)
                                    : std::numeric_limits<float>::quiet_NaN();
            const float fmark = MRV_MISSING_MARK;
            const float ftop = std::numeric_limits<float>::max();
            size_t huge = 0;
            place(raw, p, out, [&](float x) {
                const bool marked = x == given;
                huge += static_cast<size_t>(!marked & (x >= fmark));
                const bool bad = marked | !(std::fabs(x) <= ftop);
                return bad ? missing : x;
            });
            return huge;
        }
    }
    // Without branches on the data, so that runs convert several at a time.
    size_t huge = 0;
    place(raw, p, out, [&](T stored) {
        const double x = uns ? as_unsigned(stored) : static_cast<double>(stored);
        bool bad = !(x >= lo) | !(x <= hi);  // NaN too
        for (size_t m = 0; m < max_marks; ++m) bad |= x == marks[m];
        for (size_t m = max_marks; m < r.marks.size(); ++m) bad |= x == r.marks[m];
        const double u = x * scale + offset;
        huge += static_cast<size_t>(!bad & (u >= mark));
        bad |= !(std::fabs(u) <= top);
        return bad ? missing : static_cast<float>(u);
    });
    return huge;
}

}  // namespace

std::vector<float> decode_table(value_type t, const value_rules &rules) {
    switch (t) {
        case value_type::i8: return table_of<int8_t>(rules);
        case value_type::u8: return table_of<uint8_t>(rules);
        case value_type::i16: return table_of<int16_t>(rules);
        case value_type::u16: return table_of<uint16_t>(rules);
        default: return {};
    }
}

size_t decode_grid(value_type t, const void *raw, const value_rules &rules, const grid_placement &p,
                   float *out, const std::vector<float> &table) {
    if (!table.empty()) {
        switch (t) {
            case value_type::i8:
                return decode_by_table(static_cast<const int8_t *>(raw), table, p, out);
            case value_type::u8:
                return decode_by_table(static_cast<const uint8_t *>(raw), table, p, out);
            case value_type::i16:
                return decode_by_table(static_cast<const int16_t *>(raw), table, p, out);
            case value_type::u16:
                return decode_by_table(static_cast<const uint16_t *>(raw), table, p, out);
            default: break;
        }
    }
    switch (t) {
        case value_type::i8: return decode_typed(static_cast<const int8_t *>(raw), rules, p, out);
        case value_type::u8: return decode_typed(static_cast<const uint8_t *>(raw), rules, p, out);
        case value_type::i16: return decode_typed(static_cast<const int16_t *>(raw), rules, p, out);
        case value_type::u16:
            return decode_typed(static_cast<const uint16_t *>(raw), rules, p, out);
        case value_type::i32: return decode_typed(static_cast<const int32_t *>(raw), rules, p, out);
        case value_type::u32:
            return decode_typed(static_cast<const uint32_t *>(raw), rules, p, out);
        case value_type::i64: return decode_typed(static_cast<const int64_t *>(raw), rules, p, out);
        case value_type::u64:
            return decode_typed(static_cast<const uint64_t *>(raw), rules, p, out);
        case value_type::f32: return decode_typed(static_cast<const float *>(raw), rules, p, out);
        case value_type::f64: return decode_typed(static_cast<const double *>(raw), rules, p, out);
    }
    return 0;
}

}  // namespace ncb
