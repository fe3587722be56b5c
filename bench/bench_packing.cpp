// bench_packing.cpp - mrvCompressGrid and mrvDecompressGrid in modes 1, 2
// and 4, each beside memcpy of the same grid of reals and beside the floor
// of its own memory traffic: packing reads the grid twice (the extremes,
// then the codes) and writes one or two bytes a point; unpacking reads one
// or two bytes a point and writes four.  Every rate counts the bytes of the
// grid as 32-bit reals, whichever way they travel.  Each result names the
// packing kernel it ran with; the large grid is also packed and unpacked
// with every other kernel the processor has.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "mrv.h"
#include "private/internal.h"
#include "private/packing_kernels.h"

namespace mrvbench {

namespace {

struct Shape {
    int nr, nc, nl;
};
// Rows x columns x levels: the largest grid the format holds, and a global
// 1-degree grid (360 longitudes by 180 latitudes) of 10 levels.
constexpr Shape shapes[] = {{400, 800, 100}, {180, 360, 10}};

// Outputs at least this large go straight to memory in the floors, as in
// the library's kernels.
constexpr size_t STREAM_BYTES = size_t(8) << 20;

// Output buffers, written once before timing so that no page fault is timed.
std::vector<unsigned char> &scratch_bytes(size_t n) {
    static std::vector<unsigned char> b;
    if (b.size() < n + 64) b.assign(n + 64, 0);
    return b;
}

std::vector<float> &scratch_reals(size_t n) {
    static std::vector<float> r;
    if (r.size() < n + 16) r.assign(n + 16, 0.0f);
    return r;
}

// Buffers start on a 64-byte boundary, as the library's own would.
unsigned char *line_start(void *p) {
    return reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(p) + 63) &
                                             ~uintptr_t(63));
}

}  // namespace

// The floors: bare loops that move exactly the bytes of each operation with
// the fewest instructions (AVX2, streaming stores for large outputs), no
// arithmetic beyond what keeps the compiler from dropping a pass.
__attribute__((target("avx2"))) uint32_t floor_scan(const float *x, size_t n) {
    const __m256i *p = reinterpret_cast<const __m256i *>(x);
    __m256i m0 = _mm256_setzero_si256(), m1 = m0, m2 = m0, m3 = m0;
    for (size_t i = 0; i + 32 <= n; i += 32, p += 4) {  // a maximum over the bits
        m0 = _mm256_max_epu32(m0, _mm256_loadu_si256(p));
        m1 = _mm256_max_epu32(m1, _mm256_loadu_si256(p + 1));
        m2 = _mm256_max_epu32(m2, _mm256_loadu_si256(p + 2));
        m3 = _mm256_max_epu32(m3, _mm256_loadu_si256(p + 3));
    }
    const __m256i m = _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3));
    return static_cast<uint32_t>(_mm256_extract_epi32(m, 0) ^ _mm256_extract_epi32(m, 7));
}

// Streaming stores need an aligned output; others take the plain stores.
bool aligned32(const void *p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }

__attribute__((target("avx2"))) void floor_narrow(const float *x, size_t n, unsigned char *out,
                                                  int width, bool stream) {
    stream = stream && aligned32(out);
    const __m256i *p = reinterpret_cast<const __m256i *>(x);
    for (size_t i = 0; i + 32 <= n; i += 32, p += 4) {  // a byte or two of each point
        const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(p), 16);
        const __m256i b = _mm256_srli_epi32(_mm256_loadu_si256(p + 1), 16);
        const __m256i c = _mm256_srli_epi32(_mm256_loadu_si256(p + 2), 16);
        const __m256i d = _mm256_srli_epi32(_mm256_loadu_si256(p + 3), 16);
        const __m256i ab = _mm256_packus_epi32(a, b), cd = _mm256_packus_epi32(c, d);
        if (width == 1) {
            const __m256i v =
                _mm256_packus_epi16(_mm256_srli_epi16(ab, 8), _mm256_srli_epi16(cd, 8));
            __m256i *q = reinterpret_cast<__m256i *>(out + i);
            stream ? _mm256_stream_si256(q, v) : _mm256_storeu_si256(q, v);
        } else {
            __m256i *q = reinterpret_cast<__m256i *>(out + 2 * i);
            if (stream) {
                _mm256_stream_si256(q, ab);
                _mm256_stream_si256(q + 1, cd);
            } else {
                _mm256_storeu_si256(q, ab);
                _mm256_storeu_si256(q + 1, cd);
            }
        }
    }
    if (stream) _mm_sfence();
}

uint32_t floor_pack(const float *x, size_t n, unsigned char *out, int width, bool stream) {
    const uint32_t m = floor_scan(x, n);  // the first pass: the extremes
    floor_narrow(x, n, out, width, stream);
    return m;
}

__attribute__((target("avx2"))) void floor_unpack(const unsigned char *c, size_t n, float *out,
                                                  int width, bool stream) {
    stream = stream && aligned32(out);
    for (size_t i = 0; i + 16 <= n; i += 16) {
        __m256i lo, hi;
        if (width == 1) {
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
            lo = _mm256_cvtepu8_epi32(k);
            hi = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(k, k));
        } else {
            lo = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 2 * i)));
            hi = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 2 * i + 16)));
        }
        __m256i *q = reinterpret_cast<__m256i *>(out + i);
        if (stream) {
            _mm256_stream_si256(q, lo);
            _mm256_stream_si256(q + 1, hi);
        } else {
            _mm256_storeu_si256(q, lo);
            _mm256_storeu_si256(q + 1, hi);
        }
    }
    if (stream) _mm_sfence();
}

__attribute__((target("avx2"))) void floor_copy(const void *from, size_t bytes, void *to,
                                                bool stream) {
    stream = stream && aligned32(to);
    const __m256i *p = static_cast<const __m256i *>(from);
    __m256i *q = static_cast<__m256i *>(to);
    for (size_t i = 0; i + 64 <= bytes; i += 64, p += 2, q += 2) {
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        if (stream) {
            _mm256_stream_si256(q, a);
            _mm256_stream_si256(q + 1, b);
        } else {
            _mm256_storeu_si256(q, a);
            _mm256_storeu_si256(q + 1, b);
        }
    }
    if (stream) _mm_sfence();
}

namespace {

// The kernel a benchmark runs with: kind, or the library's own choice for -1.
struct Kernel {
    int kind;
    int restore;
};

Kernel take_kernel(benchmark::State &state, int kind) {
    const mrvpack::Kernels *before = mrvpack::active_kernels();
    int restore = mrvpack::kind_scalar;
    for (int k = 0; k < mrvpack::kind_count; ++k)
        if (mrvpack::kernels_of(k) == before) restore = k;
    const int used = kind < 0 ? restore : mrvpack::use_kernels(kind);
    state.SetLabel(std::string("kernel ") + mrvpack::kind_name(used));
    return Kernel{kind, restore};
}

void give_back(const Kernel &k) {
    if (k.kind >= 0) mrvpack::use_kernels(k.restore);
}

void bm_memcpy(benchmark::State &state, Shape s) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    float *out = reinterpret_cast<float *>(line_start(scratch_reals(f.points()).data()));
    for (auto _ : state) {
        std::memcpy(out, f.data.data(), f.bytes());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_floor_pack(benchmark::State &state, Shape s, int width) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    unsigned char *out = line_start(scratch_bytes(f.points() * 4).data());
    const bool stream = f.points() * static_cast<size_t>(width) >= STREAM_BYTES;
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor_pack(f.data.data(), f.points(), out, width, stream));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_floor_unpack(benchmark::State &state, Shape s, int width) {
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    const unsigned char *in = line_start(scratch_bytes(f.points() * 4).data());
    float *out = reinterpret_cast<float *>(line_start(scratch_reals(f.points()).data()));
    const bool stream = f.bytes() >= STREAM_BYTES;
    for (auto _ : state) {
        floor_unpack(in, f.points(), out, width, stream);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_pack(benchmark::State &state, Shape s, int mode, int kind) {
    const Kernel k = take_kernel(state, kind);
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    unsigned char *comp = line_start(scratch_bytes(f.points() * 4).data());
    float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
    for (auto _ : state) {
        mrvCompressGrid(f.nr, f.nc, f.nl, mode, f.data.data(), comp, ga, gb, &mn, &mx);
        benchmark::DoNotOptimize(comp);
        benchmark::ClobberMemory();
    }
    give_back(k);
    if (!(mn < mx)) state.SkipWithError("packing found no valid value");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

// The first of packing's two passes alone: the extremes (and so ga and gb)
// of the grid, which is what packing costs beyond its code pass.
void bm_extremes(benchmark::State &state, Shape s) {
    const Kernel k = take_kernel(state, -1);
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
    for (auto _ : state) {
        compute_ga_gb(f.nr, f.nc, f.nl, f.data.data(), 1, ga, gb, &mn, &mx);
        benchmark::DoNotOptimize(ga);
        benchmark::ClobberMemory();
    }
    give_back(k);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_unpack(benchmark::State &state, Shape s, int mode, int kind) {
    const Kernel k = take_kernel(state, kind);
    const Field &f = shared_field(s.nr, s.nc, s.nl);
    unsigned char *comp = line_start(scratch_bytes(f.points() * 4).data());
    float *out = reinterpret_cast<float *>(line_start(scratch_reals(f.points()).data()));
    float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
    mrvCompressGrid(f.nr, f.nc, f.nl, mode, f.data.data(), comp, ga, gb, &mn, &mx);
    for (auto _ : state) {
        mrvDecompressGrid(f.nr, f.nc, f.nl, mode, comp, ga, gb, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    give_back(k);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void timed(benchmark::internal::Benchmark *b) { b->UseRealTime()->MinTime(0.5); }

}  // namespace

void register_packing() {
    for (const Shape &s : shapes) {
        const std::string shape = shape_name(s.nr, s.nc, s.nl);
        const bool large = s.nl == 100;
        const std::string base = "memcpy/" + shape;
        timed(benchmark::RegisterBenchmark(base.c_str(), bm_memcpy, s));
        // Targets: 0.9 of the bytes-moved floor in every mode on the large
        // grid; 0.8 (mode 1) and 0.6 (mode 2) of memcpy on the large grid,
        // 0.45 for mode 1 on the small one; unpacking 1.2 and 1.0, and 0.6 on
        // the small grid.
        const double pack_target[3] = {large ? 0.8 : 0.45, large ? 0.6 : 0.0, 0.0};
        const double unpack_target[3] = {large ? 1.2 : 0.6, large ? 1.0 : 0.0, 0.0};
        for (int width : {1, 2}) {
            const std::string fl = "floor/read_twice_write" + std::to_string(width) + "/" + shape;
            timed(benchmark::RegisterBenchmark(fl.c_str(), bm_floor_pack, s, width));
            compare(fl, base, "memcpy");
        }
        for (int width : {1, 2}) {
            const std::string fl = "floor/read" + std::to_string(width) + "_write4/" + shape;
            timed(benchmark::RegisterBenchmark(fl.c_str(), bm_floor_unpack, s, width));
            compare(fl, base, "memcpy");
        }
        const std::string ext = "pack_pass/extremes/" + shape;
        timed(benchmark::RegisterBenchmark(ext.c_str(), bm_extremes, s));
        compare(ext, base, "memcpy");
        for (int mode : {1, 2, 4}) {
            const std::string m = "mode" + std::to_string(mode) + "/" + shape;
            const std::string name = "pack/" + m;
            timed(benchmark::RegisterBenchmark(name.c_str(), bm_pack, s, mode, -1));
            compare(name, base, "memcpy", pack_target[mode == 4 ? 2 : mode - 1]);
            // Mode 4 copies the reals in its one pass: memcpy is its floor.
            compare(name,
                    mode == 4 ? base
                              : "floor/read_twice_write" + std::to_string(mode) + "/" + shape,
                    "floor", large ? 0.9 : 0.0);
        }
        for (int mode : {1, 2, 4}) {
            const std::string m = "mode" + std::to_string(mode) + "/" + shape;
            const std::string name = "unpack/" + m;
            timed(benchmark::RegisterBenchmark(name.c_str(), bm_unpack, s, mode, -1));
            compare(name, base, "memcpy", unpack_target[mode == 4 ? 2 : mode - 1]);
            compare(name,
                    mode == 4 ? base : "floor/read" + std::to_string(mode) + "_write4/" + shape,
                    "floor", large ? 0.9 : 0.0);
        }
        if (!large) continue;
        // Every other kernel the processor has, on the large grid.
        const mrvpack::Kernels *chosen = mrvpack::active_kernels();
        for (int kind = 0; kind < mrvpack::kind_count; ++kind) {
            const mrvpack::Kernels *k = mrvpack::kernels_of(kind);
            if (!k || k == chosen) continue;
            for (int mode : {1, 2}) {
                const std::string m =
                    "mode" + std::to_string(mode) + "/" + shape + "/" + mrvpack::kind_name(kind);
                timed(benchmark::RegisterBenchmark(("pack/" + m).c_str(), bm_pack, s, mode, kind));
                compare("pack/" + m, base, "memcpy");
                timed(benchmark::RegisterBenchmark(("unpack/" + m).c_str(), bm_unpack, s, mode,
                                                   kind));
                compare("unpack/" + m, base, "memcpy");
            }
        }
    }
}

}  // namespace mrvbench
