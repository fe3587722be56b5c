// conversions.cpp - YYDDD dates, HHMMSS times and pressure levels.
#include <cmath>
#include <cstdint>

#include "private/internal.h"

namespace {

// Damaged dates and times can hold any int.  The integer conversions work in
// 64 bits and come back to an int by wrap-around through uint32_t, which is
// defined for every input and gives the plain result for every sensible one.
int wrap_to_int(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

}  // namespace

extern "C" {

int mrvYYDDDtoDays(int yyddd) {
    int64_t iy = yyddd / 1000;
    const int64_t ddd = yyddd % 1000;
    if (iy < 50) iy += 100;  // years since 1900
    return wrap_to_int(365 * iy + (iy - 1) / 4 + ddd);
}

int mrvDaysToYYDDD(int days) {
    int64_t iy = (4 * static_cast<int64_t>(days)) / 1461;  // years since 1900
    const int64_t ddd = days - (365 * iy + (iy - 1) / 4);
    if (iy > 99) iy -= 100;
    return wrap_to_int(1000 * iy + ddd);
}

int mrvHHMMSStoSeconds(int hhmmss) {
    const int64_t t = hhmmss;
    return wrap_to_int(3600 * (t / 10000) + 60 * ((t / 100) % 100) + (t % 100));
}

int mrvSecondsToHHMMSS(int seconds) {
    const int64_t s = seconds;  // hours are not reduced modulo 24
    return wrap_to_int(10000 * (s / 3600) + 100 * ((s / 60) % 60) + (s % 60));
}

float pressure_to_height(float pressure) {
    // The scale height is taken at single precision here and at double
    // precision below, so a round trip may move by one unit in the last place.
    const double scale = static_cast<double>(7.2f);
    return static_cast<float>(-scale * std::log(static_cast<double>(pressure) / 1012.5));
}

float height_to_pressure(float height) {
    return static_cast<float>(1012.5 * std::exp(static_cast<double>(height) / -7.2));
}

}  // extern "C"
