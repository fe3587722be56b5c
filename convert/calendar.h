// calendar.h - the calendars of NetCDF time axes, in integer days and
// seconds: "UNIT since DATE" units, dates of each calendar, and the host's
// date texts ("01-MAR-1996 12:30:45").
#ifndef MRV_CONVERT_CALENDAR_H
#define MRV_CONVERT_CALENDAR_H

#include <cstdint>
#include <string>

namespace ncb {

enum class calendar { standard, proleptic_gregorian, julian, noleap, all_leap, day360 };

// A calendar by its CF name, case ignored: standard, gregorian,
// proleptic_gregorian, julian, noleap, 365_day, all_leap, 366_day, 360_day.
// An empty name is the standard calendar.  False for any other name.
bool parse_calendar(const std::string &name, calendar *out);
const char *calendar_name(calendar c);

// A date and time of day.  Years are astronomical (year 0 is 1 BC).
struct civil {
    int64_t year = 0;
    int month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// Whether the day exists in the calendar (the standard calendar skips
// 5 to 14 October 1582).
bool valid_date(calendar c, int64_t year, int month, int day);
// Running day number of a valid date; one day later is one more.  Each
// calendar counts from its own origin, so numbers of different calendars
// are not comparable, except that the standard calendar agrees with the
// proleptic Gregorian one from 15 October 1582 on and with the Julian one
// up to 4 October 1582.
int64_t days_from_civil(calendar c, int64_t year, int month, int day);
// The date of a day number: the inverse of days_from_civil.
void civil_from_days(calendar c, int64_t days, int64_t *year, int *month, int *day);

// Seconds of a date and time, counted like days_from_civil (times 86400).
int64_t seconds_from_civil(calendar c, const civil &t);
civil civil_from_seconds(calendar c, int64_t seconds);

// The parsed units of a time axis.
struct time_units {
    calendar cal = calendar::standard;
    int64_t unit_seconds = 0;    // seconds per unit: 1, 60, 3600 or 86400
    int64_t origin_seconds = 0;  // the reference instant, seconds_from_civil
    double origin_fraction = 0;  // fractional second of the reference
};

// Parses "UNIT since DATE" for calendar c.  UNIT is seconds, minutes, hours
// or days (singular or plural, or an abbreviation: s, sec, secs, min, mins,
// h, hr, hrs, d; case ignored).  DATE is Y-M-D, optionally followed by
// h[:m[:s[.f]]] after a blank or 'T', and by a zone: Z, UTC, GMT or an
// offset +h, +hh:mm, +hhmm (the reference is moved to UTC).  On failure
// *why says what is wrong.
bool parse_time_units(const std::string &units, calendar c, time_units *out, std::string *why);

// The instant of a coordinate value, to the nearest second.  False (with
// *why) for a value that is not finite or lies too far from the reference.
bool time_of_value(const time_units &u, double value, civil *out, std::string *why);

// "DD-MON-YYYY HH:MM:SS" for years 1 to 9999; false for any other year.
bool date_text(const civil &t, std::string *out);

// The date and time of `t` moved by a whole number of years in calendar c;
// false when that day does not exist in the year reached (29 February).
bool shift_years(calendar c, const civil &t, int64_t years, civil *out);

// Whether dates of calendar c are stored as other Gregorian dates (their
// text changes); noleap and julian dates are kept as written.
bool changes_dates(calendar c);
// How dates of calendar c become Gregorian dates, in a few words.
const char *gregorian_rule(calendar c);
// The Gregorian date and time that stands for `t` of calendar c.  Calendars
// of Gregorian dates keep the date as written; so do noleap and julian,
// whose dates all exist in Gregorian years.  all_leap: in a common year 28
// and 29 February share 28 February, the 48 hours halved.  360_day: day d
// of the year becomes Gregorian day floor((d - 1) * (N - 1) / 359) + 1 of
// the same year of N days (1 stays 1 and 360 becomes N), the time of day
// kept.  Both keep every series in
// order, and distinct days stay distinct days under 360_day.  False when
// the date has no Gregorian counterpart (29 February of a common year in
// a calendar that keeps dates as written).
bool to_gregorian(calendar c, const civil &t, civil *out);
// The inverse of to_gregorian: the date of calendar c that the Gregorian
// date and time g stands for (to_gregorian of the result gives g back for
// every g it makes; 360_day takes a day it makes none to the next that it
// does, all_leap loses the odd second of 28 and 29 February).  False when
// g is no Gregorian date, or the date is none of calendar c (29 February
// in noleap).
bool from_gregorian(calendar c, const civil &g, civil *out);

}  // namespace ncb

#endif
