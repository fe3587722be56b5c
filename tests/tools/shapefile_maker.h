// shapefile_maker.h - shapefiles of polygons made by hand for the tests of
// coastlines (the page's reader and mrvview's pictures).
#ifndef MRV_TEST_SHAPEFILE_MAKER_H
#define MRV_TEST_SHAPEFILE_MAKER_H

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "test_support.h"

namespace mrvtest {

// Little-endian pieces of a shapefile record (its header words are big-endian).
struct Shp {
    std::vector<unsigned char> b;
    void le4(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<unsigned char>(u >> s));
    }
    void le8(double d) {
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        for (int s = 0; s < 64; s += 8) b.push_back(static_cast<unsigned char>(u >> s));
    }
};

using part = std::vector<std::pair<double, double>>;  // longitude, latitude

// A shapefile of polygons (type 5), one record per entry of records.
inline std::vector<unsigned char> shapefile(const std::vector<std::vector<part>> &records) {
    mrvtest::Bytes file;
    std::vector<unsigned char> body;
    int number = 1;
    for (const auto &parts : records) {
        Shp c;
        c.le4(5);
        for (int k = 0; k < 4; ++k) c.le8(0.0);  // the box is not read
        int32_t points = 0;
        for (const part &p : parts) points += int32_t(p.size());
        c.le4(int32_t(parts.size()));
        c.le4(points);
        int32_t first = 0;
        for (const part &p : parts) {
            c.le4(first);
            first += int32_t(p.size());
        }
        for (const part &p : parts)
            for (const auto &[lon, lat] : p) {
                c.le8(lon);
                c.le8(lat);
            }
        mrvtest::Bytes head;
        head.i4(number++).i4(int32_t(c.b.size() / 2));
        body.insert(body.end(), head.b.begin(), head.b.end());
        body.insert(body.end(), c.b.begin(), c.b.end());
    }
    file.i4(9994).zeros(20).i4(int32_t((100 + body.size()) / 2));
    Shp rest;
    rest.le4(1000);
    rest.le4(5);
    for (int k = 0; k < 8; ++k) rest.le8(0.0);
    file.b.insert(file.b.end(), rest.b.begin(), rest.b.end());
    file.b.insert(file.b.end(), body.begin(), body.end());
    return file.b;
}

}  // namespace mrvtest

#endif
