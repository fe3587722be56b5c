// packing_dispatch.cpp - which packing kernel runs: the best the build and
// the processor have, unless MRV_SIMD asks for another (a diagnostic
// override for tests and benchmarks, read once).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "friends/format.h"
#include "friends/tool_access.h"
#include "private/internal.h"
#include "private/packing_kernels.h"

namespace mrvpack {

namespace {

size_t no_extremes(const float *, size_t, float *lo, float *hi, unsigned char *, bool, bool) {
    for (size_t k = 0; k < lanes; ++k) {
        lo[k] = mrvformat::missing_mark;
        hi[k] = -mrvformat::missing_mark;
    }
    return 0;
}
size_t no_codes1(const float *, size_t, unsigned char *, double, double, bool, bool) { return 0; }
size_t no_codes2(const float *, size_t, unsigned char *, double, double, bool, bool, bool) {
    return 0;
}
size_t no_decode1(const unsigned char *, size_t, const float *, float *, bool) { return 0; }
size_t no_decode2(const unsigned char *, size_t, double, double, float, float *, bool, bool) {
    return 0;
}
size_t no_reals4(const unsigned char *, size_t, bool, float, float *, bool) { return 0; }
void no_fence() {}

// Leaves every point to the point-by-point rules.
const Kernels scalar = {"scalar",   no_extremes, no_codes1, no_codes2,
                        no_decode1, no_decode2,  no_reals4, no_fence};

const char *const names[kind_count] = {"scalar", "sse2", "avx2", "avx512"};

// On x86 the default answers true even for a kind out of range, so kernels_of checks the range
// first.
bool cpu_has(int kind) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    switch (kind) {
        case kind_sse2: return __builtin_cpu_supports("sse2");
        case kind_avx2: return __builtin_cpu_supports("avx2");
        case kind_avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vbmi");
        default: return true;
    }
#else
    return kind == kind_scalar;
#endif
}

// Null means the kernel was left out of the build; the processor is not asked here.
const Kernels *built(int kind) {
    switch (kind) {
        case kind_scalar: return &scalar;
#if MRV_KERNEL_SSE2
        case kind_sse2: return sse2_kernels();
#endif
#if MRV_KERNEL_AVX2
        case kind_avx2: return avx2_kernels();
#endif
#if MRV_KERNEL_AVX512
        case kind_avx512: return avx512_kernels();
#endif
        default: return nullptr;
    }
}

constexpr int unknown_request = -2;

// The kind MRV_SIMD names, -1 when it is unset or empty.  A name that is
// none of the kernels' is refused with the list of names, and the plain
// rules run: whoever set it meant to choose (MRV_SIMD=off, say, or a
// misspelt kernel), so the best kernel is not taken silently instead, and
// the results are the same bits whichever kernel runs.
int parse_request() {
    const char *s = std::getenv("MRV_SIMD");
    if (!s || !*s) return -1;
    for (int k = 0; k < kind_count; ++k)
        if (std::strcmp(s, names[k]) == 0) return k;
    mrv_message(MRV_EBADARG,
                "Error: MRV_SIMD=%.40s is not a packing kernel (scalar, sse2, avx2 or avx512), "
                "the scalar kernel runs\n",
                s);
    return unknown_request;
}

// Steps down until a kind is both built and supported: avx512 asked for on a processor that stops
// at AVX2 gives avx2, if built. The scalar kind is returned untested, so there is always an
// answer.
int best_not_above(int kind) {
    for (int k = kind; k > kind_scalar; --k)
        if (kernels_of(k)) return k;
    return kind_scalar;
}

struct Choice {
    int requested;
    std::atomic<int> kind;
    Choice() : requested(parse_request()), kind(0) {
        kind.store(requested == unknown_request
                       ? kind_scalar
                       : best_not_above(requested >= 0 ? requested : kind_count - 1));
    }
};

Choice &choice() {
    static Choice c;  // made once, on first use
    return c;
}

}  // namespace

const Kernels *kernels_of(int kind) {
    if (kind < 0 || kind >= kind_count || !cpu_has(kind)) return nullptr;
    return built(kind);
}

// Only results of best_not_above are ever stored, so no processor check is repeated here.
const Kernels *active_kernels() { return built(choice().kind.load(std::memory_order_relaxed)); }

// Clamps the kind into range and returns the one installed, which may be lower; requested_kind is
// unaffected.
int use_kernels(int kind) {
    const int k = best_not_above(kind < 0             ? kind_scalar
                                 : kind >= kind_count ? kind_count - 1
                                                      : kind);
    choice().kind.store(k, std::memory_order_relaxed);
    return k;
}

int requested_kind() { return choice().requested; }

const char *kind_name(int kind) { return kind >= 0 && kind < kind_count ? names[kind] : "none"; }

}  // namespace mrvpack

void describe_packing_kernel(char *out, size_t size) {
    using namespace mrvpack;
    const Kernels *k = active_kernels();
    const int asked = requested_kind();
    if (asked == unknown_request)
        std::snprintf(out, size, "%s (MRV_SIMD named no kernel)", k->name);
    else if (asked >= 0 && kernels_of(asked) != k)
        std::snprintf(out, size,
                      "%s (MRV_SIMD asked for %s, which this processor or build lacks: fell back)",
                      k->name, kind_name(asked));
    else if (asked >= 0)
        std::snprintf(out, size, "%s (chosen by MRV_SIMD)", k->name);
    else
        std::snprintf(out, size, "%s (the best this processor has)", k->name);
}
