// make_grib_bench - writes the GRIB2 input of bench/grib2mrv_vs_cdo.sh with
// the ecCodes C API: 4 variables (t, u, v, q) x 20 pressure levels x STEPS
// six-hourly validity times on a global 0.5 degree grid of 360 latitudes by
// 720 longitudes, 16 bits per value, the messages of each step together.
//   make_grib_bench OUT.grib [STEPS]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "grib_maker.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_grib_bench OUT.grib [STEPS]\n");
        return 2;
    }
    const long steps = argc == 3 ? std::atol(argv[2]) : 25;
    gribmake::grid g;
    g.ni = 720;
    g.nj = 360;
    g.lat_first = 89.75;
    g.lat_last = -89.75;
    g.lon_first = 0.25;
    g.lon_last = 359.75;
    g.di = g.dj = 0.5;
    g.bits = 16;
    const char *names[4] = {"t", "u", "v", "q"};
    const double base[4] = {250.0, 0.0, 0.0, 0.005}, amp[4] = {30.0, 20.0, 10.0, 0.004};
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (long s = 0; s < steps; ++s)
        for (int k = 0; k < 4; ++k)
            for (int z = 0; z < 20; ++z) {
                gribmake::field fl;
                fl.short_name = names[k];
                fl.level = 1000.0 - 50.0 * z;
                fl.step = 6 * s;
                const double phase = 0.1 * static_cast<double>(s) + k;
                const double shrink = 1.0 - z / 40.0;
                fl.value = [&](long i, long j) {
                    const double lon = (0.25 + 0.5 * static_cast<double>(i)) * M_PI / 180.0;
                    const double lat = (89.75 - 0.5 * static_cast<double>(j)) * M_PI / 180.0;
                    return base[k] + amp[k] * (std::cos(lat) * std::sin(2 * lon + phase) * shrink +
                                               0.01 * noise(rng));
                };
                const gribmake::bytes m = gribmake::make(g, fl);
                if (m.empty() || std::fwrite(m.data(), 1, m.size(), f) != m.size()) return 1;
            }
    return std::fclose(f) == 0 ? 0 : 1;
}
