// conversions.cpp - YYDDD dates, HHMMSS times and pressure levels.
#include <cmath>

#include "private/internal.h"

extern "C" {

int mrvYYDDDtoDays(int yyddd) {
    int iy = yyddd / 1000;
    int ddd = yyddd % 1000;
    if (iy < 50) iy += 100;  // years since 1900
    return 365 * iy + (iy - 1) / 4 + ddd;
}

int mrvDaysToYYDDD(int days) {
    // 4 * days stays within 32 bits for any day number the format can hold;
    // it is formed in 64 bits so that a damaged value cannot overflow.
    int iy = static_cast<int>((4LL * days) / 1461);
    int ddd = days - (365 * iy + (iy - 1) / 4);
    if (iy > 99) iy -= 100;
    return 1000 * iy + ddd;
}

int mrvHHMMSStoSeconds(int hhmmss) {
    return 3600 * (hhmmss / 10000) + 60 * ((hhmmss / 100) % 100) + (hhmmss % 100);
}

int mrvSecondsToHHMMSS(int seconds) {
    return 10000 * (seconds / 3600) + 100 * ((seconds / 60) % 60) + (seconds % 60);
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
