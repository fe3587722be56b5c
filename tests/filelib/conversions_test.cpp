// Date, time and pressure conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "mrv.h"

namespace {

bool leap(int year) { return year % 4 == 0; }  // exact for 1901..2099

TEST(Dates, KnownDayNumbersAndWeekdays) {
    struct Case {
        int yyddd;
        int days;
        int weekday;  // 0 is Sunday
    };
    const Case cases[] = {
        {1, 36525, 6},      // 1 January 2000, a Saturday
        {50001, 18263, 0},  // 1 January 1950, a Sunday
        {49365, 54787, 5},  // 31 December 2049, a Friday
        {70001, 25568, 4},  // 1 January 1970, a Thursday
        {60, 36584, 2},     // 29 February 2000, a Tuesday
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yyddd);
        EXPECT_EQ(mrvYYDDDtoDays(c.yyddd), c.days);
        EXPECT_EQ(mrvYYDDDtoDays(c.yyddd) % 7, c.weekday);
        EXPECT_EQ(mrvDaysToYYDDD(c.days), c.yyddd);
    }
}

TEST(Dates, EveryDayFrom1950To2049FollowsTheCalendarBothWays) {
    // The calendar is walked independently: day numbers run on by one.
    int expected_days = 18263;
    for (int year = 1950; year <= 2049; ++year) {
        const int length = leap(year) ? 366 : 365;
        for (int ddd = 1; ddd <= length; ++ddd, ++expected_days) {
            const int yyddd = 1000 * (year % 100) + ddd;
            ASSERT_EQ(mrvYYDDDtoDays(yyddd), expected_days) << yyddd;
            ASSERT_EQ(mrvDaysToYYDDD(expected_days), yyddd) << expected_days;
        }
    }
    EXPECT_EQ(expected_days, 54788);
}

TEST(Dates, DocumentedOddities) {
    // Day 366 of 1999 runs on into 1 January 2000.
    EXPECT_EQ(mrvYYDDDtoDays(99366), mrvYYDDDtoDays(1));
    // 1 January 2050 comes back as 50001, which reads as 1950.
    EXPECT_EQ(mrvDaysToYYDDD(54788), 50001);
    EXPECT_EQ(mrvYYDDDtoDays(50001), 18263);
    // A day of 1920 comes back with the two-digit year 20, read as 2020.
    const int jan1_1920 = 365 * 20 + 19 / 4 + 1;
    EXPECT_EQ(mrvDaysToYYDDD(jan1_1920), 20001);
    EXPECT_EQ(mrvYYDDDtoDays(20001), jan1_1920 + 36525);
}

TEST(Times, KnownValues) {
    EXPECT_EQ(mrvHHMMSStoSeconds(123456), 45296);
    EXPECT_EQ(mrvSecondsToHHMMSS(45296), 123456);
    EXPECT_EQ(mrvSecondsToHHMMSS(90000), 250000);  // hours go past 24
    EXPECT_EQ(mrvHHMMSStoSeconds(250000), 90000);
    EXPECT_EQ(mrvHHMMSStoSeconds(0), 0);
    EXPECT_EQ(mrvHHMMSStoSeconds(235959), 86399);
    // Division truncates toward zero and remainders keep the dividend's sign.
    EXPECT_EQ(mrvHHMMSStoSeconds(-123456), -45296);
    EXPECT_EQ(mrvSecondsToHHMMSS(-45296), -123456);
    // A time with 60 or more minutes or seconds is taken at face value.
    EXPECT_EQ(mrvHHMMSStoSeconds(7099), 70 * 60 + 99);
}

TEST(Times, EverySecondOfADayIsInverse) {
    for (int s = 0; s < 86400; ++s) {
        const int hhmmss = mrvSecondsToHHMMSS(s);
        ASSERT_EQ(hhmmss, 10000 * (s / 3600) + 100 * (s / 60 % 60) + s % 60);
        ASSERT_EQ(mrvHHMMSStoSeconds(hhmmss), s);
    }
}

// Damaged values of any size must not overflow; the results wrap to 32 bits.
TEST(Conversions, ExtremeIntegersWrapWithoutOverflow) {
    auto wrap = [](int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); };
    auto days_to_yyddd = [&](int64_t d) {
        int64_t iy = 4 * d / 1461;
        int64_t ddd = d - (365 * iy + (iy - 1) / 4);
        if (iy > 99) iy -= 100;
        return wrap(1000 * iy + ddd);
    };
    auto secs_to_hhmmss = [&](int64_t s) {
        return wrap(10000 * (s / 3600) + 100 * ((s / 60) % 60) + s % 60);
    };
    for (int x : {INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 999999999, -999999999}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(mrvDaysToYYDDD(x), days_to_yyddd(x));
        EXPECT_EQ(mrvSecondsToHHMMSS(x), secs_to_hhmmss(x));
        // These two stay within 32 bits for every input.
        int64_t iy = x / 1000;
        if (iy < 50) iy += 100;
        EXPECT_EQ(mrvYYDDDtoDays(x), 365 * iy + (iy - 1) / 4 + x % 1000);
        const int64_t t = x;
        EXPECT_EQ(mrvHHMMSStoSeconds(x), 3600 * (t / 10000) + 60 * ((t / 100) % 100) + t % 100);
    }
    EXPECT_EQ(mrvSecondsToHHMMSS(INT_MAX), 1670264111);  // 5965231407 mod 2^32
}

TEST(Pressure, KnownValuesAndRoundTrip) {
    EXPECT_EQ(pressure_to_height(1012.5f), 0.0f);
    EXPECT_EQ(height_to_pressure(0.0f), 1012.5f);
    EXPECT_NEAR(pressure_to_height(500.0f), 5.0801f, 1e-4f);
    EXPECT_NEAR(height_to_pressure(5.0801f), 500.0f, 1e-2f);
    // The two directions take 7.2 at different precisions: 500 mb comes back
    // one unit in the last place high.
    EXPECT_EQ(height_to_pressure(pressure_to_height(500.0f)), std::nextafter(500.0f, 1000.0f));
    // Lower pressure is higher up.
    EXPECT_GT(pressure_to_height(100.0f), pressure_to_height(850.0f));
}

TEST(Pressure, RoundTripStaysCloseOverTheAtmosphere) {
    // Rounding the height and the scale-height mismatch both grow with the
    // height, so high levels move by a few units in the last place; a wrong
    // constant or a lost precision step would move them by far more.
    for (float p = 10.0f; p <= 1100.0f; p += 0.75f) {
        const float back = height_to_pressure(pressure_to_height(p));
        ASSERT_LE(std::fabs(back - p), 1e-6f * p) << p;
    }
}

}  // namespace
