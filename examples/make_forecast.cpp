// make_forecast - writes forecast.grib, the sample GRIB file of the
// documentation, with the ecCodes C API from ecCodes' own samples: a
// regional forecast from 31 May 2024 00:00, steps 0, 6, 12 and 18 hours, on
// a 1 degree grid of 20 latitudes (70 to 51 N) by 30 longitudes (10 W to
// 19 E).  Temperature t and wind u on 1000, 850 and 500 hPa come variable by
// variable in GRIB2; then, step by step, 2 m temperature 2t in GRIB1 and
// mean sea-level pressure msl in GRIB2.
//   make_forecast OUT.grib
#include <cmath>
#include <cstdio>
#include <vector>

#include "grib_maker.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_forecast OUT.grib\n");
        return 2;
    }
    gribmake::grid g2;
    g2.ni = 30;
    g2.nj = 20;
    g2.lat_first = 70;
    g2.lat_last = 51;
    g2.lon_first = -10;
    g2.lon_last = 19;
    g2.di = g2.dj = 1;
    g2.bits = 16;
    gribmake::grid g1 = g2;
    g1.sample = "GRIB1";
    std::vector<gribmake::bytes> messages;
    auto add = [&](const gribmake::grid &g, const char *name, const char *level_type, double level,
                   long step, double base, double amp) {
        gribmake::field f;
        f.short_name = name;
        f.level_type = level_type;
        f.level = level;
        f.date = 20240531;
        f.step = step;
        f.value = [=](long i, long j) {
            const double lat = 70.0 - static_cast<double>(j), lon = -10.0 + static_cast<double>(i);
            return base + amp * std::sin((lon + 3.0 * static_cast<double>(step)) / 9.0) *
                              std::cos((lat - 60.0) / 6.0);
        };
        messages.push_back(gribmake::make(g, f));
    };
    const double levels[3] = {1000, 850, 500};
    for (double lev : levels)
        for (long step = 0; step <= 18; step += 6)
            add(g2, "t", "isobaricInhPa", lev, step, 290.0 - (1000.0 - lev) / 20.0, 6.0);
    for (double lev : levels)
        for (long step = 0; step <= 18; step += 6)
            add(g2, "u", "isobaricInhPa", lev, step, (1000.0 - lev) / 25.0, 8.0);
    for (long step = 0; step <= 18; step += 6) {
        add(g1, "2t", "heightAboveGround", 2, step, 288.0, 5.0);
        add(g2, "msl", "meanSea", 0, step, 101300.0, 900.0);
    }
    if (!gribmake::write(argv[1], messages)) {
        std::fprintf(stderr, "make_forecast: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
