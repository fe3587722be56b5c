// bench_eccodes.cpp - a peer on the same field: ecCodes encoding and
// decoding GRIB2 with simple packing at 8 and 16 bits per value.
//
// A GRIB2 message holds one 2-D field, so the 360 x 180 x 10 grid goes as
// ten consecutive messages, one per level, each 360 x 180 on a regular
// latitude-longitude grid with a bitmap for the missing points; mrv packs
// the same ten levels as one grid.  ecCodes takes and gives doubles, its
// own interface: the field is converted to doubles once, before timing, and
// decoding delivers doubles.  Encoding reuses one handle made from ecCodes'
// installed GRIB2 sample, so only the packing of values and the copy of the
// finished message into the caller's buffer are timed; decoding makes a
// handle on each message in place and fetches its values.  Rates count the
// bytes of the grid as 32-bit reals, as for mrvCompressGrid.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench.h"

#if MRV_BENCH_ECCODES
#include <eccodes.h>
#endif

namespace mrvbench {

#if MRV_BENCH_ECCODES
namespace {

constexpr int NR = 180, NC = 360, NL = 10;

// The field as GRIB wants it: per level, rows from north to south, each row
// west to east (points along a row consecutive), in doubles.
const std::vector<double> &grib_values() {
    static std::vector<double> v;
    if (v.empty()) {
        const Field &f = shared_field(NR, NC, NL);
        v.resize(f.points());
        const size_t plane = static_cast<size_t>(NR) * NC;
        for (int m = 0; m < NL; ++m)
            for (int row = 0; row < NR; ++row)
                for (int col = 0; col < NC; ++col)
                    v[m * plane + static_cast<size_t>(row) * NC + col] =
                        f.data[m * plane + static_cast<size_t>(row) +
                               static_cast<size_t>(NR) * col];
    }
    return v;
}

codes_handle *level_template(long bits) {
    codes_handle *h = codes_grib_handle_new_from_samples(nullptr, "GRIB2");
    if (!h) return nullptr;
    size_t len = 0;
    bool ok = codes_set_long(h, "Ni", NC) == 0 && codes_set_long(h, "Nj", NR) == 0;
    ok = ok && codes_set_double(h, "latitudeOfFirstGridPointInDegrees", 89.5) == 0;
    ok = ok && codes_set_double(h, "longitudeOfFirstGridPointInDegrees", 0.5) == 0;
    ok = ok && codes_set_double(h, "latitudeOfLastGridPointInDegrees", -89.5) == 0;
    ok = ok && codes_set_double(h, "longitudeOfLastGridPointInDegrees", 359.5) == 0;
    ok = ok && codes_set_double(h, "iDirectionIncrementInDegrees", 1.0) == 0;
    ok = ok && codes_set_double(h, "jDirectionIncrementInDegrees", 1.0) == 0;
    len = std::strlen("grid_simple");
    ok = ok && codes_set_string(h, "packingType", "grid_simple", &len) == 0;
    ok = ok && codes_set_long(h, "bitmapPresent", 1) == 0;
    ok = ok && codes_set_double(h, "missingValue", MISSING) == 0;
    ok = ok && codes_set_long(h, "bitsPerValue", bits) == 0;
    if (!ok) {
        codes_handle_delete(h);
        return nullptr;
    }
    return h;
}

// Encodes the ten levels into out (grown as needed), one message after the
// other; offsets[m] is where message m starts, offsets[NL] the end.
bool encode_levels(codes_handle *h, const std::vector<double> &values,
                   std::vector<unsigned char> &out, size_t *offsets) {
    const size_t plane = static_cast<size_t>(NR) * NC;
    size_t at = 0;
    for (int m = 0; m < NL; ++m) {
        if (codes_set_double_array(h, "values", values.data() + m * plane, plane) != 0)
            return false;
        const void *msg = nullptr;
        size_t size = 0;
        if (codes_get_message(h, &msg, &size) != 0) return false;
        if (out.size() < at + size) out.resize(at + size);
        std::memcpy(out.data() + at, msg, size);
        offsets[m] = at;
        at += size;
    }
    offsets[NL] = at;
    return true;
}

void bm_encode(benchmark::State &state, long bits) {
    const std::vector<double> &values = grib_values();
    codes_handle *h = level_template(bits);
    if (!h) {
        state.SkipWithError("ecCodes: cannot prepare a GRIB2 handle");
        for (auto _ : state) {}
        return;
    }
    std::vector<unsigned char> out(values.size() * 2 + 4096 * NL);
    size_t offsets[NL + 1];
    for (auto _ : state) {
        if (!encode_levels(h, values, out, offsets)) {
            state.SkipWithError("ecCodes: encoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["message_bytes"] = static_cast<double>(offsets[NL]);
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * values.size() * sizeof(float)));
    codes_handle_delete(h);
}

void bm_decode(benchmark::State &state, long bits) {
    const std::vector<double> &values = grib_values();
    codes_handle *h = level_template(bits);
    std::vector<unsigned char> msgs(values.size() * 2 + 4096 * NL);
    size_t offsets[NL + 1];
    const bool ready = h && encode_levels(h, values, msgs, offsets);
    if (h) codes_handle_delete(h);
    if (!ready) {
        state.SkipWithError("ecCodes: cannot prepare the messages");
        for (auto _ : state) {}
        return;
    }
    const size_t plane = static_cast<size_t>(NR) * NC;
    std::vector<double> out(values.size(), 0.0);
    for (auto _ : state) {
        for (int m = 0; m < NL; ++m) {
            codes_handle *d = codes_handle_new_from_message(nullptr, msgs.data() + offsets[m],
                                                            offsets[m + 1] - offsets[m]);
            size_t n = plane;
            const bool ok = d &&
                            codes_get_double_array(d, "values", out.data() + m * plane, &n) == 0 &&
                            n == plane;
            if (d) codes_handle_delete(d);
            if (!ok) {
                state.SkipWithError("ecCodes: decoding failed");
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * values.size() * sizeof(float)));
}

}  // namespace

void register_eccodes() {
    // The same grid as the packing group's 180 rows x 360 columns x 10 levels.
    const std::string shape = shape_name(NR, NC, NL);
    for (long bits : {8L, 16L}) {
        const std::string b = std::to_string(bits) + "bit/" + shape;
        benchmark::RegisterBenchmark(("grib2_encode/" + b).c_str(), bm_encode, bits)
            ->UseRealTime()
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(("grib2_decode/" + b).c_str(), bm_decode, bits)
            ->UseRealTime()
            ->MinTime(0.5);
        const int mode = bits == 8 ? 1 : 2;
        const std::string m = "mode" + std::to_string(mode) + "/" + shape;
        compare("pack/" + m, "grib2_encode/" + b, "grib" + std::to_string(bits),
                bits == 8 ? 1.0 : 0.0);
        compare("unpack/" + m, "grib2_decode/" + b, "grib" + std::to_string(bits));
    }
}
#else
void register_eccodes() {}
#endif

}  // namespace mrvbench
