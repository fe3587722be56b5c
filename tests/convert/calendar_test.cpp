// calendar_test.cpp - the calendars of NetCDF time axes: day counting in
// each calendar, the reference dates of "UNIT since DATE" units, and the
// date texts handed to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calendar.h"

using ncb::calendar;

namespace {

// Checks the calendar code from both ends: day numbers against dates directly, and whole "UNIT
// since DATE" conversions through text_of, which chains the unit parser, the value conversion and
// the date text. Most tests run a table of cases, so a new case is one more row. The calendars
// share one day scale, which lets a day number from one be compared with that of another. This
// array feeds the day-by-day walk, so a calendar left out of it is not walked.
const calendar all_calendars[] = {calendar::standard, calendar::proleptic_gregorian,
                                  calendar::julian,   calendar::noleap,
                                  calendar::all_leap, calendar::day360};

// The date text of `value` in `units` of calendar `cal`, or "error: why".
std::string text_of(const std::string &units, calendar cal, double value) {
    ncb::time_units u;
    std::string why;
    // Each of the three stages can refuse. The first two pass on their own reason, while the date
    // text gives none, so its refusal gets a fixed wording. The tests compare these strings whole,
    // prefix included.
    if (!ncb::parse_time_units(units, cal, &u, &why)) return "error: " + why;
    ncb::civil t;
    if (!ncb::time_of_value(u, value, &t, &why)) return "error: " + why;
    std::string text;
    if (!ncb::date_text(t, &text)) return "error: no date text";
    return text;
}

// Counts the valid days instead of looking for the last one, so a gap inside a month shortens it:
// October 1582 in the standard calendar would give 21, not 31.
int month_length(calendar c, int64_t year, int month) {
    int n = 0;
    for (int d = 1; d <= 31; ++d) n += ncb::valid_date(c, year, month, d) ? 1 : 0;
    return n;
}

}  // namespace

// Several names map to one calendar, such as "noleap" and "365_day", and letter case must not
// matter.
TEST(Calendar, NamesAreReadWithoutRegardToCase) {
    const struct {
        const char *name;
        calendar cal;
    } cases[] = {
        {"", calendar::standard},          {"standard", calendar::standard},
        {"Gregorian", calendar::standard}, {"proleptic_gregorian", calendar::proleptic_gregorian},
        {"JULIAN", calendar::julian},      {"noleap", calendar::noleap},
        {"365_day", calendar::noleap},     {"all_leap", calendar::all_leap},
        {"366_day", calendar::all_leap},   {"360_day", calendar::day360}};
    for (const auto &c : cases) {
        // Starts as day360, so for every row but the 360_day one, a name accepted without the
        // result being written fails the comparison below.
        calendar got = calendar::day360;
        ASSERT_TRUE(ncb::parse_calendar(c.name, &got)) << c.name;
        EXPECT_EQ(got, c.cal) << c.name;
    }
    calendar got;
    EXPECT_FALSE(ncb::parse_calendar("lunar", &got));
    // CF knows "none" as a calendar name too, for time without real dates, yet it is refused just
    // like an invented name.
    EXPECT_FALSE(ncb::parse_calendar("none", &got));
}

// Century years tell the rules apart. 1900 is a leap year in the Julian count only, 2000 is one by
// the 400-year rule, and the standard calendar gives 1500 a 29 February but not 1700, because it
// changes rule in 1582.
TEST(Calendar, MonthLengthsFollowEachCalendarsLeapRule) {
    const struct {
        calendar cal;
        int64_t year;
        int feb;
    } cases[] = {
        {calendar::proleptic_gregorian, 1900, 28},
        {calendar::proleptic_gregorian, 2000, 29},
        {calendar::proleptic_gregorian, 1500, 28},
        {calendar::julian, 1900, 29},
        {calendar::julian, 1500, 29},
        {calendar::julian, 1901, 28},
        {calendar::standard, 1900, 28},
        {calendar::standard, 1500, 29},
        {calendar::standard, 1700, 28},
        {calendar::noleap, 2000, 28},
        {calendar::all_leap, 2001, 29},
        {calendar::day360, 2001, 30},
    };
    for (const auto &c : cases)
        EXPECT_EQ(month_length(c.cal, c.year, 2), c.feb)
            << ncb::calendar_name(c.cal) << " " << c.year;
    // Every month has 30 days here, so 30 February is valid and the 31st never is.
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(month_length(calendar::day360, 1999, m), 30);
    EXPECT_EQ(month_length(calendar::noleap, 2001, 12), 31);
    EXPECT_EQ(month_length(calendar::all_leap, 2001, 4), 30);
}

TEST(Calendar, TheStandardCalendarSkipsTenDaysOf1582) {
    // These ten dates do not exist in the mixed calendar, but they do in the two that apply one
    // rule throughout.
    for (int d = 5; d <= 14; ++d)
        EXPECT_FALSE(ncb::valid_date(calendar::standard, 1582, 10, d)) << d;
    EXPECT_TRUE(ncb::valid_date(calendar::standard, 1582, 10, 4));
    EXPECT_TRUE(ncb::valid_date(calendar::standard, 1582, 10, 15));
    EXPECT_TRUE(ncb::valid_date(calendar::julian, 1582, 10, 10));
    EXPECT_TRUE(ncb::valid_date(calendar::proleptic_gregorian, 1582, 10, 10));
    // 4 October is followed by 15 October, and the days on either side agree
    // with the Julian and the proleptic Gregorian counts.
    const int64_t oct4 = ncb::days_from_civil(calendar::standard, 1582, 10, 4);
    const int64_t oct15 = ncb::days_from_civil(calendar::standard, 1582, 10, 15);
    EXPECT_EQ(oct15 - oct4, 1);
    // Holds only because the calendars count from the same zero: Julian 4 October 1582 is the day
    // that the proleptic Gregorian calendar calls 14 October, one before oct15.
    EXPECT_EQ(oct4, ncb::days_from_civil(calendar::julian, 1582, 10, 4));
    EXPECT_EQ(oct15, ncb::days_from_civil(calendar::proleptic_gregorian, 1582, 10, 15));
    // Day 0 is 1 January 1970. For the next check, 54 years of 365 days plus 13 leap days make
    // 19723 for 1 January 2024, and 31 + 29 more days reach 19783.
    EXPECT_EQ(ncb::days_from_civil(calendar::proleptic_gregorian, 1970, 1, 1), 0);
    EXPECT_EQ(ncb::days_from_civil(calendar::proleptic_gregorian, 2024, 3, 1), 19783);
}

// Walking day by day, every calendar gives each valid date exactly once, in
// order, and day numbers and dates convert into each other.
TEST(Calendar, EveryDayFollowsThePreviousOneAcrossCenturies) {
    // The expected date y-m-d is stepped using valid_date alone, so the two conversions are
    // checked against an independent walk.
    for (calendar c : all_calendars) {
        const int64_t start = ncb::days_from_civil(c, -400, 1, 1);
        const int64_t end = ncb::days_from_civil(c, 2500, 1, 1);
        int64_t y = -400;
        int m = 1, d = 1;
        for (int64_t day = start; day < end; ++day) {
            int64_t yy;
            int mm, dd;
            ncb::civil_from_days(c, day, &yy, &mm, &dd);
            // ASSERT ends the test at the first wrong day; with EXPECT, one slip would be reported
            // again for each of the many days after it.
            ASSERT_TRUE(yy == y && mm == m && dd == d)
                << ncb::calendar_name(c) << " day " << day << ": " << yy << "-" << mm << "-" << dd
                << " where " << y << "-" << m << "-" << d << " was due";
            ASSERT_EQ(ncb::days_from_civil(c, yy, mm, dd), day);
            // The next valid date.
            do {
                // Steps through candidate dates with 31 days in every month and stops at the next
                // valid one. After 28 February 2001 in noleap it passes over 29 to 31 and lands on
                // 1 March; after 4 October 1582 in standard it lands on the 15th.
                if (++d > 31) {
                    d = 1;
                    if (++m > 12) {
                        m = 1;
                        ++y;
                    }
                }
            } while (!ncb::valid_date(c, y, m, d));
        }
    }
}

TEST(Calendar, UnitsSinceADateGiveExactDateTexts) {
    const struct {
        const char *units;
        calendar cal;
        double value;
        // Fixed form of 20 characters, DD-MMM-YYYY HH:MM:SS, with the month in capitals and the
        // day and year padded with zeros.
        const char *text;
    } cases[] = {
        // Across the end of February in each calendar.
        {"days since 2000-01-01", calendar::standard, 59, "29-FEB-2000 00:00:00"},
        {"days since 2000-01-01", calendar::noleap, 59, "01-MAR-2000 00:00:00"},
        {"days since 2001-02-27", calendar::noleap, 2, "01-MAR-2001 00:00:00"},
        {"days since 2001-02-27", calendar::all_leap, 2, "29-FEB-2001 00:00:00"},
        {"days since 2000-01-01", calendar::day360, 59, "30-FEB-2000 00:00:00"},
        {"days since 2000-01-01", calendar::day360, 359, "30-DEC-2000 00:00:00"},
        {"days since 2000-01-01", calendar::day360, 360, "01-JAN-2001 00:00:00"},
        {"days since 1900-02-28", calendar::julian, 1, "29-FEB-1900 00:00:00"},
        {"days since 1900-02-28", calendar::proleptic_gregorian, 1, "01-MAR-1900 00:00:00"},
        {"days since 1900-02-28", calendar::standard, 1, "01-MAR-1900 00:00:00"},
        // Before and after the reform of 1582.
        {"days since 1582-10-04", calendar::standard, 1, "15-OCT-1582 00:00:00"},
        {"days since 1582-10-04", calendar::julian, 1, "05-OCT-1582 00:00:00"},
        {"days since 1582-10-04", calendar::proleptic_gregorian, 1, "05-OCT-1582 00:00:00"},
        {"days since 1582-10-15", calendar::standard, -1, "04-OCT-1582 00:00:00"},
        {"days since 0001-01-01", calendar::proleptic_gregorian, 730119, "01-JAN-2000 00:00:00"},
        {"days since 0001-01-01", calendar::standard, 730121, "01-JAN-2000 00:00:00"},
        {"days since 0001-01-01 00:00:00", calendar::julian, 730121, "19-DEC-1999 00:00:00"},
        // Units, fractions and the forms of the reference.
        {"hours since 1990-01-01 00:00:00", calendar::standard, 36.5, "02-JAN-1990 12:30:00"},
        {"Hours Since 1990-1-1 0:0:0", calendar::standard, 1, "01-JAN-1990 01:00:00"},
        {"hrs since 1990-01-01", calendar::standard, 24, "02-JAN-1990 00:00:00"},
        {"minutes since 2010-06-30T23:59:00Z", calendar::standard, 1, "01-JUL-2010 00:00:00"},
        {"min since 2010-06-30 23:59", calendar::standard, 2, "01-JUL-2010 00:01:00"},
        {"seconds since 1970-01-01 00:00:00 +01:00", calendar::standard, 0, "31-DEC-1969 23:00:00"},
        {"seconds since 1970-01-01 00:00:00 -0530", calendar::standard, 0, "01-JAN-1970 05:30:00"},
        {"s since 1970-01-01 00:00:00.5", calendar::standard, 0.5, "01-JAN-1970 00:00:01"},
        {"sec since 1900-01-01 00:00:00 UTC", calendar::standard, 3155673600.0,
         "01-JAN-2000 00:00:00"},
        {"days since 2000-01-01", calendar::standard, 0.5, "01-JAN-2000 12:00:00"},
        {"days since 2000-01-01", calendar::standard, 1.0 / 3.0, "01-JAN-2000 08:00:00"},
        {"d since 1999-12-31 12:00:00", calendar::standard, 0.5, "01-JAN-2000 00:00:00"},
        {"day since 2000-03-01", calendar::noleap, -365, "01-MAR-1999 00:00:00"},
        // A value far from the reference comes out exactly.
        {"hours since 1800-01-01", calendar::standard, 1753152.0, "01-JAN-2000 00:00:00"},
        {"days since 2000-01-01", calendar::noleap, 365.0 * 7999 + 0.25, "01-JAN-9999 06:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.units, c.cal, c.value), c.text)
            << c.units << " (" << ncb::calendar_name(c.cal) << ") value " << c.value;
}

// Covers unknown units, a missing "since", dates absent from the chosen calendar and references
// that cannot be parsed. A date that is well formed but does not exist gets a different reason
// from one that cannot be read.
TEST(Calendar, UnitsThatCannotBeReadAreRefusedWithTheReason) {
    const struct {
        const char *units;
        calendar cal;
        // The reason alone; the comparison below adds the "error: " that text_of puts in front.
        const char *why;
    } cases[] = {
        {"months since 2000-01-01", calendar::standard,
         "unknown time unit 'months' (seconds, minutes, hours or days since a date)"},
        {"fortnights since 2000-01-01", calendar::standard,
         "unknown time unit 'fortnights' (seconds, minutes, hours or days since a date)"},
        {"days", calendar::standard, "time units 'days' are not of the form 'UNIT since DATE'"},
        {"days after 2000-01-01", calendar::standard,
         "time units 'days after 2000-01-01' are not of the form 'UNIT since DATE'"},
        {"days since 2000-13-01", calendar::standard,
         "the reference date '2000-13-01' does not exist in the standard calendar"},
        {"days since 2001-02-29", calendar::noleap,
         "the reference date '2001-02-29' does not exist in the noleap calendar"},
        {"days since 1582-10-10", calendar::standard,
         "the reference date '1582-10-10' does not exist in the standard calendar"},
        {"days since 2000-02-31", calendar::day360,
         "the reference date '2000-02-31' does not exist in the 360_day calendar"},
        {"days since yesterday", calendar::standard,
         "cannot read the reference date 'yesterday' of the time units"},
        {"days since 2000-01-01 25:00:00", calendar::standard,
         "cannot read the reference date '2000-01-01 25:00:00' of the time units"},
        {"days since 2000-01-01 00:00:00 local", calendar::standard,
         "cannot read the reference date '2000-01-01 00:00:00 local' of the time units"},
    };
    // The value is 0 in each case, so the refusal comes from the units and not from the size of
    // the time value.
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.units, c.cal, 0), std::string("error: ") + c.why) << c.units;
    // The counterpart of the refused 31 February: the 30th is a real reference date in this
    // calendar.
    EXPECT_EQ(text_of("days since 2000-02-30", calendar::day360, 0), "30-FEB-2000 00:00:00");
}

// Here the units are good and the value is at fault, so the refusal comes from the later stages of
// text_of.
TEST(Calendar, ValuesWithoutADateTextAreRefused) {
    EXPECT_EQ(text_of("days since 2000-01-01", calendar::standard, std::nan("")),
              "error: a time coordinate is not a number");
    // 1e20 days is beyond the int64_t range of about 9.2e18 that day numbers have, so it must be
    // refused and not converted.
    EXPECT_EQ(text_of("days since 2000-01-01", calendar::standard, 1.0e20),
              "error: a time coordinate lies too far from the reference date");
    // Years the date text cannot hold.
    EXPECT_EQ(text_of("days since 0001-01-01", calendar::proleptic_gregorian, -1),
              "error: no date text");
    // One day past either end leaves the years 1 to 9999 that the text can show: the case above
    // falls in year 0, this one in year 10000. The last day itself still has a text, as checked
    // next.
    EXPECT_EQ(text_of("days since 9999-12-31", calendar::proleptic_gregorian, 1),
              "error: no date text");
    EXPECT_EQ(text_of("days since 9999-12-31", calendar::proleptic_gregorian, 0),
              "31-DEC-9999 00:00:00");
}
