// plugin_routines_test.cpp - the plug-in's pure routines, reached through a
// static build of its sources: the day of the year, the sort of the level
// merge, and the message builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "message.h"
#include "writemrv.h"

namespace {

// Wraps the pointer-style call: the text length travels by value as the last argument. The preset
// -1 shows up in a comparison if the routine leaves its result unset.
int day_of_year(const char *month, int day, int year, size_t width = 3) {
    int result = -1;
    juldate_(month, &day, &year, &result, width);
    return result;
}

TEST(PluginRoutines, JuldateCountsTheDaysBeforeTheMonth) {
    struct Case {
        const char *month;
        int day, year, expected;
    };
    // The result is the days of the months before plus the day itself: 1 March 1990 is 31 + 28 + 1
    // = 60, and one more in a leap year. The day is not limited to the month's length, so 40
    // October 1991 is 273 + 40 = 313.
    const Case cases[] = {
        {"JAN", 1, 1990, 1},
        {"FEB", 28, 1990, 59},
        {"MAR", 1, 1990, 60},
        {"MAR", 1, 1996, 61},
        {"MAR", 1, 1900, 61},
        {"MAR", 1, 2000, 61},
        {"DEC", 31, 1999, 365},
        {"DEC", 31, 1996, 366},
        {"JUN", 5, 2001, 156},
        {"SEP", 30, 1991, 273},
        {"NOV", 1, 1991, 305},
        {"OCT", 40, 1991, 313},
        // No month matches: the day of the month alone.
        {"Mar", 15, 1990, 15},
        {"XYZ", 9, 1990, 9},
        {"   ", 0, 1990, 0},
        // Every fourth year is a leap year, negative ones too.
        {"MAR", 1, -4, 61},
        {"MAR", 1, 0, 61},
        {"MAR", 1, -1, 60},
    };
    for (const Case &c : cases)
        EXPECT_EQ(day_of_year(c.month, c.day, c.year), c.expected)
            << c.month << " " << c.day << " " << c.year;
    // A month field narrower than three characters matches nothing.
    EXPECT_EQ(day_of_year("MAR", 1, 1990, 2), 1);
}

TEST(PluginRoutines, ShellsortSortsAscendingInPlace) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 gen(12345);
    // Whole numbers from -50 to 50 divided by 4 are exact as floats and give at most 101 different
    // values, so the run of 800 is certain to contain duplicates.
    std::uniform_int_distribution<int> pick(-50, 50);
    for (int n : {0, 1, 2, 3, 7, 100, 800}) {
        std::vector<float> a(static_cast<size_t>(n) + 1, 99.0f);  // one guard after n
        for (int i = 0; i < n; ++i) a[i] = static_cast<float>(pick(gen)) / 4.0f;
        std::vector<float> sorted(a.begin(), a.begin() + n);
        std::sort(sorted.begin(), sorted.end());
        // The count is passed by address. With n = 0 the guard is the array's one entry and must
        // survive untouched.
        shellsort1_(a.data(), &n);
        EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), a.begin())) << n;
        EXPECT_EQ(a[n], 99.0f) << n;
    }
    // Equal values are exchanged: 0.0 and -0.0 change places.
    float z[2] = {0.0f, -0.0f};
    const int two = 2;
    shellsort1_(z, &two);
    // The signs are read with signbit because 0.0 == -0.0 holds, so a plain comparison could not
    // tell whether the two changed places.
    EXPECT_TRUE(std::signbit(z[0]));
    EXPECT_FALSE(std::signbit(z[1]));
    // The opposite start order is exchanged too, which shows that the exchange does not depend on
    // the sign.
    float w[2] = {-0.0f, 0.0f};
    shellsort1_(w, &two);
    EXPECT_FALSE(std::signbit(w[0]));
    EXPECT_TRUE(std::signbit(w[1]));
}

// The indices count from 1 and go by address: 1 and 4 name a[0] and a[3].
TEST(PluginRoutines, SwaprExchangesOneBasedEntries) {
    float a[4] = {1, 2, 3, 4};
    const int i = 1, j = 4;
    swapr_(a, &i, &j);
    EXPECT_EQ(a[0], 4.0f);
    EXPECT_EQ(a[3], 1.0f);
    EXPECT_EQ(a[1], 2.0f);
}

// Hands fill a field without a terminating NUL and checks that the character just behind it is
// still '#'. Because the field starts full of '#', any position that fill leaves unwritten also
// shows in the caller's comparison.
std::string built(size_t width, const std::function<void(char *, size_t)> &fill) {
    std::string field(width + 1, '#');  // one guard character
    fill(field.data(), width);
    EXPECT_EQ(field[width], '#');
    field.resize(width);
    return field;
}

std::string padded(const std::string &s, size_t width) {
    std::string r = s;
    r.resize(width, ' ');
    return r;
}

TEST(PluginRoutines, MessagesJoinTextsAsTheyStandAndSetNumbersApart) {
    struct Case {
        const char *what;
        std::function<void(char *, size_t)> fill;
        std::string expected;
    };
    // Texts are joined with nothing added, while a number gets one blank between it and its
    // neighbour unless the text already has one there: "argument " and 2 stay one blank apart,
    // "from" and a number gain one.
    const Case cases[] = {
        {"texts back to back",
         [](char *m, size_t w) { set_message(m, w, "Morvane uses ", "X-axis."); },
         "Morvane uses X-axis."},
        {"number first",
         [](char *m, size_t w) { set_message(m, w, 401, "Too many rows. Max is ", 400); },
         "401 Too many rows. Max is 400"},
        {"blank after text is kept single",
         [](char *m, size_t w) { set_message(m, w, " DATA region has", 401); },
         " DATA region has 401"},
        {"texts around a number keep their own blanks",
         [](char *m, size_t w) { set_message(m, w, "argument ", 2, " not sequential"); },
         "argument 2 not sequential"},
        {"negative numbers and two numbers",
         [](char *m, size_t w) { set_message(m, w, "from", -2147483647 - 1, 7, "on"); },
         "from -2147483648 7 on"},
        {"a field without NUL",
         [](char *m, size_t w) {
             // The array has no NUL, and the field gives length 3, so the fourth character must
             // not appear in the message.
             const char date[4] = {'1', '2', '3', '4'};
             set_message(m, w, "at ", msg_field{date, 3}, "|");
         },
         "at 123|"},
    };
    // The whole 255 characters are compared, so the blanks that fill the rest of the field are
    // tested along with the text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(built(255, c.fill), padded(c.expected, 255));
    }
    // A message longer than its field is cut at the field's end.
    EXPECT_EQ(built(10, [](char *m, size_t w) { set_message(m, w, "abcdefgh", 12345); }),
              "abcdefgh 1");
}

}  // namespace
