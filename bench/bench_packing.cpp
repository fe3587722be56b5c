// bench_packing.cpp - mrvCompressGrid and mrvDecompressGrid in modes 1, 2
// and 4, each beside memcpy of the same grid of reals.  Every rate counts
// the bytes of the grid as 32-bit reals, whichever way they travel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench.h"
#include "mrv.h"

namespace mrvbench {

namespace {

struct Shape {
    int nr, nc, nl;
};
// Rows x columns x levels: the largest grid the format holds, and a global
// 1-degree grid (360 longitudes by 180 latitudes) of 10 levels.
constexpr Shape shapes[] = {{400, 800, 100}, {180, 360, 10}};

// Output buffers, written once before timing so that no page fault is timed.
std::vector<unsigned char> &scratch_bytes(size_t n) {
    static std::vector<unsigned char> b;
    if (b.size() < n) b.assign(n, 0);
    return b;
}

std::vector<float> &scratch_reals(size_t n) {
    static std::vector<float> r;
    if (r.size() < n) r.assign(n, 0.0f);
    return r;
}

void bm_memcpy(benchmark::State &state, Shape s) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    std::vector<float> &out = scratch_reals(f.points());
    for (auto _ : state) {
        std::memcpy(out.data(), f.data.data(), f.bytes());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_pack(benchmark::State &state, Shape s, int mode) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    std::vector<unsigned char> &comp = scratch_bytes(f.points() * 4);
    float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
    for (auto _ : state) {
        mrvCompressGrid(f.nr, f.nc, f.nl, mode, f.data.data(), comp.data(), ga, gb, &mn, &mx);
        benchmark::DoNotOptimize(comp.data());
        benchmark::ClobberMemory();
    }
    if (!(mn < mx)) state.SkipWithError("packing found no valid value");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_unpack(benchmark::State &state, Shape s, int mode) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    std::vector<unsigned char> &comp = scratch_bytes(f.points() * 4);
    std::vector<float> &out = scratch_reals(f.points());
    float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
    mrvCompressGrid(f.nr, f.nc, f.nl, mode, f.data.data(), comp.data(), ga, gb, &mn, &mx);
    for (auto _ : state) {
        mrvDecompressGrid(f.nr, f.nc, f.nl, mode, comp.data(), ga, gb, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

}  // namespace

void register_packing() {
    for (const Shape &s : shapes) {
        const std::string shape = shape_name(s.nr, s.nc, s.nl);
        const std::string base = "memcpy/" + shape;
        benchmark::RegisterBenchmark(base.c_str(), bm_memcpy, s)->UseRealTime()->MinTime(0.5);
        for (int mode : {1, 2, 4}) {
            const std::string m = "mode" + std::to_string(mode) + "/" + shape;
            benchmark::RegisterBenchmark(("pack/" + m).c_str(), bm_pack, s, mode)
                ->UseRealTime()
                ->MinTime(0.5);
            compare("pack/" + m, base, "memcpy", mode == 1 ? 0.5 : 0.0);
        }
        for (int mode : {1, 2, 4}) {
            const std::string m = "mode" + std::to_string(mode) + "/" + shape;
            benchmark::RegisterBenchmark(("unpack/" + m).c_str(), bm_unpack, s, mode)
                ->UseRealTime()
                ->MinTime(0.5);
            compare("unpack/" + m, base, "memcpy", mode == 1 ? 0.7 : 0.0);
        }
    }
}

}  // namespace mrvbench
