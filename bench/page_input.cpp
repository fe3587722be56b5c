// page_input.cpp - the input of the page benchmark: an mrv file of VARS
// variables x STEPS steps of one level of ROWS x COLUMNS points, one byte
// per point, written with the simple writer.  Each variable is the
// benchmarks' temperature-like field shifted per variable and step.
//
//   mrvpage_input FILE [VARS STEPS ROWS COLUMNS]   (defaults 30 100 400 800)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "mrv.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: mrvpage_input FILE [VARS STEPS ROWS COLUMNS]\n");
        return 2;
    }
    const int nv = argc > 2 ? std::atoi(argv[2]) : 30, nt = argc > 2 ? std::atoi(argv[3]) : 100;
    const int nr = argc > 2 ? std::atoi(argv[4]) : 400, nc = argc > 2 ? std::atoi(argv[5]) : 800;
    if (nv < 1 || nv > MAXVARS || nt < 1 || nt > MAXTIMES || nr < 2 || nc < 2) {
        std::fprintf(stderr, "mrvpage_input: counts out of range\n");
        return 2;
    }
    std::vector<char> names(size_t(nv) * 10, 0);
    std::vector<int> levels(size_t(nv), 1), times(size_t(nt), 0), dates(size_t(nt), 0);
    for (int i = 0; i < nv; ++i) std::snprintf(&names[size_t(i) * 10], 10, "v%d", i + 1);
    for (int t = 0; t < nt; ++t) {
        times[size_t(t)] = (t % 4) * 60000;
        dates[size_t(t)] = 24001 + t / 4;
    }
    float proj[MAXPROJARGS] = {}, vert[MAXVERTARGS] = {};
    proj[0] = 90.0f;
    proj[1] = 180.0f;
    proj[2] = 180.0f / float(nr - 1);
    proj[3] = 360.0f / float(nc);
    vert[1] = 1.0f;
    if (!mrvCreate(argv[1], nt, nv, nr, nc, levels.data(), names.data(), times.data(), dates.data(),
                   1, 1, proj, 1, vert))
        return 1;
    std::vector<mrvbench::Field> fields;
    for (int i = 0; i < nv; ++i) fields.push_back(mrvbench::make_field(nr, nc, 1, i));
    std::vector<float> g(size_t(nr) * size_t(nc));
    for (int t = 0; t < nt; ++t)
        for (int i = 0; i < nv; ++i) {
            const std::vector<float> &f = fields[size_t(i)].data;
            for (size_t k = 0; k < g.size(); ++k)
                g[k] = f[k] >= 1.0e30f ? f[k] : f[k] + 0.01f * float(t);
            if (!mrvWrite(t + 1, i + 1, g.data())) return 1;
        }
    return mrvClose_() == 1 ? 0 : 1;
}
