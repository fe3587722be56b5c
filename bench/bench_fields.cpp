// bench_fields.cpp - the benchmarks' test fields, scratch folder and list of
// comparisons.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "bench.h"

namespace mrvbench {

namespace {

// Computes synthetic grids from sines, cosines and position-hashed noise, so the same shape and
// variant give the same values in every run. Grids of variant 0 are cached by shape, while other
// callers build and own theirs. The scratch path and the comparison list are process-wide state
// held in function-local statics: registration fills the list and the reporter later reads it, and
// the path stays set from the first request for a folder until its removal.
constexpr double PI = 3.14159265358979323846;

// Small reproducible noise in [-0.5, 0.5), from the point's position.
double noise(uint32_t i, uint32_t j, uint32_t m) {
    // Unsigned arithmetic wraps, which the mixing relies on. The low 16 bits divided by 65536 give
    // [0, 1) before the shift by 0.5.
    uint32_t h =
        i * 0x9E3779B1u ^ (j + 0x7F4A7C15u) * 0x85EBCA77u ^ (m + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<double>(h & 0xFFFFu) / 65536.0 - 0.5;
}

std::vector<Comparison> &comparison_list() {
    static std::vector<Comparison> list;
    return list;
}

// An empty string means that no folder exists at present; scratch_dir() and remove_scratch() both
// rely on this.
std::string &scratch_path() {
    static std::string path;
    return path;
}

}  // namespace

Field make_field(int nr, int nc, int nl, int variant) {
    Field f;
    f.nr = nr;
    f.nc = nc;
    f.nl = nl;
    f.data.resize(static_cast<size_t>(nr) * nc * nl);
    const double phase = 0.35 * variant;
    std::vector<double> lat(nr), lon(nc);
    // Latitudes are cell centres from the north: with nr = 180, row 0 is 89.5 degrees and row 179
    // is -89.5, then converted to radians.
    for (int i = 0; i < nr; ++i) lat[i] = (90.0 - (i + 0.5) * 180.0 / nr) * PI / 180.0;
    for (int j = 0; j < nc; ++j) lon[j] = (j + 0.5) * 2.0 * PI / nc;
    // Separable parts of the pattern, computed once per row and column.
    std::vector<double> base(nr), c2(nr), c5(nr), s5(nr), s3x(nc), s7(nc), c7(nc);
    std::vector<unsigned char> land(static_cast<size_t>(nr) * nc),
        deep(static_cast<size_t>(nr) * nc);
    for (int i = 0; i < nr; ++i) {
        base[i] = 240.0 + 60.0 * std::cos(lat[i]);
        c2[i] = std::cos(2.0 * lat[i]);
        c5[i] = std::cos(5.0 * lat[i]);
        s5[i] = std::sin(5.0 * lat[i]);
    }
    for (int j = 0; j < nc; ++j) s3x[j] = std::sin(3.0 * lon[j] + phase);
    for (int j = 0; j < nc; ++j)
        for (int i = 0; i < nr; ++i) {
            const size_t at = static_cast<size_t>(i) + static_cast<size_t>(nr) * j;
            land[at] = std::cos(2.0 * lon[j] + 1.0) * std::cos(3.0 * lat[i]) > 0.86;
            deep[at] = std::sin(4.0 * lon[j]) * std::sin(2.0 * lat[i] + 0.5) > 0.55;
        }
    for (int m = 0; m < nl; ++m) {
        const double height = 20.0 * m / nl;  // km
        // Cooling stops at 11 km: with nl = 10, level 5 is at 10 km and loses 65, while levels 6
        // and up lose 71.5.
        const double lapse = 6.5 * (height < 11.0 ? height : 11.0);
        const double lphase = 0.1 * m + phase;
        for (int j = 0; j < nc; ++j) {
            s7[j] = std::sin(7.0 * lon[j] + lphase);
            c7[j] = std::cos(7.0 * lon[j] + lphase);
        }
        float *level = f.data.data() + static_cast<size_t>(m) * nr * nc;
        for (int j = 0; j < nc; ++j)
            for (int i = 0; i < nr; ++i) {
                const size_t at = static_cast<size_t>(i) + static_cast<size_t>(nr) * j;
                // Neither mask depends on variant, so grids of one shape miss the same points.
                if (land[at] || (m < 2 && deep[at])) {
                    level[at] = MISSING;
                    continue;
                }
                // The bracket equals sin(7 lon + lphase - 5 lat) by the angle-difference identity,
                // so the inner loop needs no trigonometric calls.
                const double wave = 8.0 * s3x[j] * c2[i] + 3.0 * (s7[j] * c5[i] - c7[j] * s5[i]);
                level[at] = static_cast<float>(
                    base[i] - lapse + wave +
                    0.05 * noise(static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                 static_cast<uint32_t>(m + 131 * variant)));
            }
    }
    return f;
}

const Field &shared_field(int nr, int nc, int nl) {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Field>> fields;
    // A new key yields a null pointer, filled below. The Field lives on the heap, so references
    // handed out earlier survive later insertions.
    std::unique_ptr<Field> &f = fields[{nr, nc, nl}];
    if (!f) f = std::make_unique<Field>(make_field(nr, nc, nl, 0));
    return *f;
}

mrvstruct *one_grid_dataset(int nr, int nc, int nl, int mode) {
    mrvstruct *v = mrvNewStruct();
    if (!v) return nullptr;
    v->NumTimes = 1;
    v->NumVars = 1;
    v->Nr = nr;
    v->Nc = nc;
    v->Nl[0] = nl;
    v->CompressMode = mode;
    std::snprintf(v->VarName[0], sizeof v->VarName[0], "T");
    v->DateStamp[0] = 99001;
    v->TimeStamp[0] = 120000;
    v->VerticalSystem = 1;
    v->VertArgs[0] = 0.0f;
    v->VertArgs[1] = 1.0f;
    v->Projection = 1;
    const float proj[4] = {89.5f, 0.0f, 1.0f, 1.0f};
    std::memcpy(v->ProjArgs, proj, sizeof proj);
    return v;
}

std::string shape_name(int nr, int nc, int nl) {
    return std::to_string(nr) + "x" + std::to_string(nc) + "x" + std::to_string(nl);
}

const std::string &scratch_dir() {
    std::string &path = scratch_path();
    if (path.empty()) {
        std::string tmpl = std::string(MRV_BENCH_SCRATCH) + "/scratch_XXXXXX";
        // mkdtemp replaces the X characters in place, hence the writable local copy; path is set
        // only after success.
        if (!mkdtemp(tmpl.data())) {
            std::perror("mrvbench: cannot create a scratch folder");
            std::exit(1);
        }
        path = tmpl;
    }
    return path;
}

void remove_scratch() {
    std::string &path = scratch_path();
    if (path.empty()) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, and the result is ignored.
    // Clearing the path lets a later scratch_dir() create a new folder.
    std::filesystem::remove_all(path, ec);
    path.clear();
}

void compare(const std::string &subject, const std::string &baseline, const std::string &label,
             double target) {
    // Names must match the registered benchmark names exactly, since the reporter looks up rates
    // by string; a pair lacking either rate is left out of the summary.
    comparison_list().push_back({subject, baseline, label, target});
}

const std::vector<Comparison> &comparisons() { return comparison_list(); }

}  // namespace mrvbench
