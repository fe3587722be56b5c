// fuzz_grib.cpp - the GRIB reader on any bytes taken as a GRIB file in
// memory: indexed, described and every step of every variable decoded into
// a buffer of exactly the size the description gives, so a write past it is
// caught.  Damaged input must be refused with a reason, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "grib_source.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "mrvfuzz: %s\n", what);
    std::abort();
}

}  // namespace

// ecCodes loses a few hundred bytes on some of its own failure paths; that
// is its business, and the reader's leaks are still found.
extern "C" const char *__lsan_default_suppressions() { return "leak:libeccodes.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ncb::grib::quiet_eccodes quiet;
    ncb::grib::grib_reader reader;
    std::string why;
    if (!reader.open_memory(data, size, &why)) {
        if (why.empty()) fail("a refused input without a reason");
        return 0;
    }
    ncb::dataset ds;
    if (!reader.describe({}, &ds, &why)) {
        if (why.empty()) fail("a refused description without a reason");
        return 0;
    }
    size_t budget = size_t(1) << 24;  // values decoded per input, at most
    for (size_t v = 0; v < ds.variables.size(); ++v) {
        const ncb::source_variable &var = ds.variables[v];
        if (var.type != ncb::value_type::f32) fail("GRIB values are handed over as floats");
        const size_t steps = var.t.present ? var.t.times.size() : 1;
        for (size_t s = 0; s < steps; ++s) {
            if (var.elements > budget) return 0;
            budget -= var.elements;
            std::vector<float> buf(var.elements);
            if (!reader.read_step(v, s, buf.data(), &why) && why.empty())
                fail("a failed step without a reason");
        }
    }
    return 0;
}
