// calendar.cpp - calendar arithmetic on whole days and seconds, so that a
// date is reached exactly however far it lies from the reference.
#include "calendar.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace ncb {

namespace {

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 4 gives 0 in C++ and
// -1 here. The remainder a - q * b then stays in 0..b-1 for a positive b, which the cycle
// arithmetic relies on for dates before the reference.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Year 0 exists here and is a leap year; a zero remainder is tested the same way for negative
// years, so no sign handling is needed.
bool gregorian_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool julian_leap(int64_t y) { return y % 4 == 0; }

// Days before each month in a year of 365 and of 366 days.
constexpr int before_month[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                     {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Day of the year (0-based) of a date counted from 1 March, for the cycle
// arithmetic below.
int64_t march_day(int month, int day) {
    // March becomes month 0 and February month 11, so the leap day comes last and shifts no other
    // month. (153 * mp + 2) / 5 yields the days before month mp: 0, 31, 61, up to 337 for
    // February, so 29 February is day 365.
    return (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
}

// Proleptic Gregorian: days since 1970-01-01.
int64_t gregorian_days(int64_t y, int m, int d) {
    // January and February count with the year before, as march_day expects.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    // Year within the 400-year cycle, 0..399, also for negative years thanks to floor_div.
    const int64_t yoe = y - era * 400;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + march_day(m, d);
    // 400 Gregorian years have 146097 days, and 719468 days lie between 1 March of year 0 and
    // 1970-01-01, which therefore gives 0.
    return era * 146097 + doe - 719468;
}

// Inverse of march_day for a day counted from 0. Day 306 gives mp = 1532 / 153 = 10, day 1 and
// month 1: 1 January.
void month_day_of_march_day(int64_t doy, int *m, int *d) {
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

void gregorian_civil(int64_t z, int64_t *y, int *m, int *d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of the cycle: 146096 - 100 + 4 - 1 = 145999 gives year 399, where without it 146000 / 365
    // would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Must run before the year is set, since the year moves up by one when the month found is
    // January or February.
    month_day_of_march_day(doy, m, d);
    *y = yoe + era * 400 + (*m <= 2);
}

// Julian: days since 1970-01-01 of the Gregorian calendar (Julian
// 1969-12-19), so that the two calendars meet in October 1582.
int64_t julian_days(int64_t y, int m, int d) {
    // Same scheme as gregorian_days with a cycle of 4 years and 1461 days, as no century year is
    // left out. Julian 4 October 1582 gives -141428 and Gregorian 15 October 1582 gives -141427,
    // so the days run on without a gap.
    y -= m <= 2;
    const int64_t era = floor_div(y, 4);
    const int64_t yoe = y - era * 4;
    return era * 1461 + yoe * 365 + march_day(m, d) - 719470;
}

void julian_civil(int64_t z, int64_t *y, int *m, int *d) {
    z += 719470;
    const int64_t era = floor_div(z, 1461);
    const int64_t doe = z - era * 1461;
    // The correction acts only on day 1460, the leap day: 1459 / 365 stays at year 3, and the day
    // of the year becomes 365, 29 February.
    const int64_t yoe = (doe - doe / 1460) / 365;
    const int64_t doy = doe - 365 * yoe;
    month_day_of_march_day(doy, m, d);
    *y = yoe + era * 4 + (*m <= 2);
}

// Calendars of years of fixed length.
int64_t fixed_days(int64_t y, int m, int d, int leap) {
    // Day 0 is 1 January of year 0, not 1970-01-01, so these counts cannot be compared with
    // Gregorian or Julian ones. leap must be 0 or 1, as it also picks the row of before_month.
    return y * (365 + leap) + before_month[leap][m - 1] + d - 1;
}

void fixed_civil(int64_t z, int leap, int64_t *y, int *m, int *d) {
    const int len = 365 + leap;
    *y = floor_div(z, len);
    // Lies in 0..len-1 even for years before 0. The loop below stops at the first month whose
    // successor starts after r: with r = 31 in a 365-day year it stops at month 2, day 1.
    const int r = static_cast<int>(z - *y * len);
    int month = 1;
    while (month < 12 && before_month[leap][month] <= r) ++month;
    *m = month;
    *d = r - before_month[leap][month - 1] + 1;
}

// The first Gregorian day of the standard calendar.
const int64_t gregorian_start = gregorian_days(1582, 10, 15);

// The skipped days, 5 to 14 October 1582, count as after the reform; valid_date refuses them
// separately.
bool before_reform(int64_t y, int m, int d) {
    return y < 1582 || (y == 1582 && (m < 10 || (m == 10 && d <= 4)));
}

// Works byte by byte and keeps the length, so a position found in the result also fits the
// original text. The cast to unsigned char is needed because tolower is undefined for negative
// values other than EOF.
std::string lower(const std::string &s) {
    std::string out = s;
    for (char &ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// A small cursor over a text for the reference date.
struct cursor {
    // Held by reference: the text must outlive the cursor, so a temporary must not be passed.
    const std::string &s;
    size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek() const { return at_end() ? '\0' : s[i]; }
    // Moves on only when the character matches, so a failed try leaves the position for the next
    // alternative.
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Up to max_digits decimal digits, at least one.
    bool number(int max_digits, int64_t *out) {
        // The digit cap also bounds the value, so v cannot overflow with the small caps used here.
        // Further digits stay unread and make the next step fail, and *out is untouched when there
        // is no digit.
        int n = 0;
        int64_t v = 0;
        while (n < max_digits && std::isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (n == 0) return false;
        *out = v;
        return true;
    }
};

// Reads what follows the date and time, up to the end of the text. No zone at all means an offset
// of 0; anything it does not recognise, or text left over after the offset, is refused.
bool parse_zone(cursor *c, int64_t *offset_seconds) {
    *offset_seconds = 0;
    c->skip_blanks();
    if (c->at_end()) return true;
    const std::string rest = c->s.substr(c->i);
    const std::string rl = lower(rest);
    if (rl == "z" || rl == "utc" || rl == "gmt") {
        c->i = c->s.size();
        return true;
    }
    int sign = 0;
    if (c->eat('+'))
        sign = 1;
    else if (c->eat('-'))
        sign = -1;
    else
        return false;
    int64_t hh = 0, mm = 0;
    // Kept to count the digits read, which tells +hhmm from +hh. "0530" is read as 530 and split
    // into 5 and 30, while "05" may be followed by ":30".
    const size_t start = c->i;
    if (!c->number(4, &hh)) return false;
    if (c->i - start > 2) {  // +hhmm
        mm = hh % 100;
        hh /= 100;
    } else if (c->eat(':')) {
        if (!c->number(2, &mm)) return false;
    }
    if (hh > 23 || mm > 59) return false;
    *offset_seconds = sign * (hh * 3600 + mm * 60);
    c->skip_blanks();
    return c->at_end();
}

}  // namespace

// Ignores case and surrounding blanks, and NUL bytes at the end. *out is left alone when the name
// is unknown.
bool parse_calendar(const std::string &name, calendar *out) {
    std::string n = lower(name);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
    while (!n.empty() && n.front() == ' ') n.erase(0, 1);
    // An empty name, as from a missing attribute, means the standard calendar.
    if (n.empty() || n == "standard" || n == "gregorian")
        *out = calendar::standard;
    else if (n == "proleptic_gregorian")
        *out = calendar::proleptic_gregorian;
    else if (n == "julian")
        *out = calendar::julian;
    else if (n == "noleap" || n == "365_day")
        *out = calendar::noleap;
    else if (n == "all_leap" || n == "366_day")
        *out = calendar::all_leap;
    else if (n == "360_day")
        *out = calendar::day360;
    else
        return false;
    return true;
}

const char *calendar_name(calendar c) {
    switch (c) {
        case calendar::standard: return "standard";
        case calendar::proleptic_gregorian: return "proleptic_gregorian";
        case calendar::julian: return "julian";
        case calendar::noleap: return "noleap";
        case calendar::all_leap: return "all_leap";
        case calendar::day360: return "360_day";
    }
    return "standard";
}

// The month is checked first because it indexes before_month below. The other conversions do not
// check their input, so dates from outside have to pass here before days_from_civil.
bool valid_date(calendar c, int64_t year, int month, int day) {
    if (month < 1 || month > 12 || day < 1) return false;
    int len = 0;
    switch (c) {
        case calendar::day360: len = 30; break;
        case calendar::noleap: len = before_month[0][month] - before_month[0][month - 1]; break;
        case calendar::all_leap: len = before_month[1][month] - before_month[1][month - 1]; break;
        case calendar::julian: {
            const int leap = julian_leap(year) ? 1 : 0;
            len = before_month[leap][month] - before_month[leap][month - 1];
            break;
        }
        case calendar::proleptic_gregorian:
        case calendar::standard: {
            // Before the reform the standard calendar follows the Julian leap rule: 29 February
            // 1500 exists in it but not in the proleptic Gregorian one.
            const bool julian_part = c == calendar::standard && before_reform(year, month, day);
            const int leap = (julian_part ? julian_leap(year) : gregorian_leap(year)) ? 1 : 0;
            len = before_month[leap][month] - before_month[leap][month - 1];
            if (c == calendar::standard && year == 1582 && month == 10 && day > 4 && day < 15)
                return false;
            break;
        }
    }
    return day <= len;
}

// Needs a month in 1..12, which indexes a table for the fixed-length years. Day 0 is 1970-01-01
// for the first three calendars and 1 January of year 0 for the others, so a count only has
// meaning together with its calendar.
int64_t days_from_civil(calendar c, int64_t year, int month, int day) {
    switch (c) {
        case calendar::proleptic_gregorian: return gregorian_days(year, month, day);
        case calendar::julian: return julian_days(year, month, day);
        case calendar::standard:
            return before_reform(year, month, day) ? julian_days(year, month, day)
                                                   : gregorian_days(year, month, day);
        case calendar::noleap: return fixed_days(year, month, day, 0);
        case calendar::all_leap: return fixed_days(year, month, day, 1);
        case calendar::day360: return year * 360 + (month - 1) * 30 + day - 1;
    }
    return 0;
}

void civil_from_days(calendar c, int64_t days, int64_t *year, int *month, int *day) {
    switch (c) {
        case calendar::proleptic_gregorian: gregorian_civil(days, year, month, day); return;
        case calendar::julian: julian_civil(days, year, month, day); return;
        case calendar::standard:
            // Both halves share one count of days, so a single comparison picks the rule: the day
            // before gregorian_start comes out as Julian 4 October 1582.
            if (days >= gregorian_start)
                gregorian_civil(days, year, month, day);
            else
                julian_civil(days, year, month, day);
            return;
        case calendar::noleap: fixed_civil(days, 0, year, month, day); return;
        case calendar::all_leap: fixed_civil(days, 1, year, month, day); return;
        case calendar::day360: {
            *year = floor_div(days, 360);
            const int r = static_cast<int>(days - *year * 360);
            *month = r / 30 + 1;
            *day = r % 30 + 1;
            return;
        }
    }
}

int64_t seconds_from_civil(calendar c, const civil &t) {
    return days_from_civil(c, t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// Inverse of seconds_from_civil. Rounding the days down keeps the seconds of the day in 0..86399:
// -1 second becomes day -1 at 23:59:59.
civil civil_from_seconds(calendar c, int64_t seconds) {
    civil t;
    const int64_t days = floor_div(seconds, 86400);
    int sod = static_cast<int>(seconds - days * 86400);
    civil_from_days(c, days, &t.year, &t.month, &t.day);
    t.hour = sod / 3600;
    t.minute = sod / 60 % 60;
    t.second = sod % 60;
    return t;
}

// Fills *out only on success; each refusal sets *why instead. The calendar is needed here because
// it decides whether the reference date exists and how many days it counts.
bool parse_time_units(const std::string &units, calendar c, time_units *out, std::string *why) {
    const std::string ul = lower(units);
    const size_t since = ul.find(" since ");
    if (since == std::string::npos) {
        *why = "time units '" + units + "' are not of the form 'UNIT since DATE'";
        return false;
    }
    std::string unit = ul.substr(0, since);
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    // Stays 0 for an unknown unit. Months and years are refused this way too, having no single
    // length in seconds.
    int64_t per = 0;
    if (unit == "seconds" || unit == "second" || unit == "secs" || unit == "sec" || unit == "s")
        per = 1;
    else if (unit == "minutes" || unit == "minute" || unit == "mins" || unit == "min")
        per = 60;
    else if (unit == "hours" || unit == "hour" || unit == "hrs" || unit == "hr" || unit == "h")
        per = 3600;
    else if (unit == "days" || unit == "day" || unit == "d")
        per = 86400;
    if (per == 0) {
        *why = "unknown time unit '" + units.substr(0, since) +
               "' (seconds, minutes, hours or days since a date)";
        return false;
    }

    // 7 is the length of " since ". The date is cut from the original text so messages show it as
    // written, and it is a named string because the cursor only refers to it.
    const std::string date = units.substr(since + 7);
    cursor cur{date};
    auto bad_date = [&] {
        *why = "cannot read the reference date '" + date + "' of the time units";
        return false;
    };
    cur.skip_blanks();
    // The sign is read apart, since number() takes digits only; it allows years before 0.
    int sign = 1;
    if (cur.eat('-')) sign = -1;
    int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!cur.number(6, &y) || !cur.eat('-') || !cur.number(2, &mo) || !cur.eat('-') ||
        !cur.number(2, &d))
        return bad_date();
    y *= sign;
    double fraction = 0.0;
    // Lets the scan step back when the blank after the date leads to a zone rather than a time, as
    // in "2000-01-01 UTC"; parse_zone then reads from there.
    const size_t after_date = cur.i;
    if (cur.eat('T') || cur.eat('t') || cur.peek() == ' ') {
        cur.skip_blanks();
        if (std::isdigit(static_cast<unsigned char>(cur.peek()))) {
            if (!cur.number(2, &h)) return bad_date();
            if (cur.eat(':')) {
                if (!cur.number(2, &mi)) return bad_date();
                if (cur.eat(':')) {
                    if (!cur.number(2, &s)) return bad_date();
                    if (cur.eat('.')) {
                        // The fraction is kept beside the whole seconds, as civil has none, and
                        // joins the sum in time_of_value before rounding.
                        double scale = 0.1;
                        while (std::isdigit(static_cast<unsigned char>(cur.peek()))) {
                            fraction += scale * (cur.s[cur.i] - '0');
                            scale /= 10.0;
                            ++cur.i;
                        }
                    }
                }
            }
        } else {
            cur.i = after_date;
        }
    }
    int64_t zone = 0;
    if (!parse_zone(&cur, &zone)) return bad_date();
    if (h > 23 || mi > 59 || s > 59) return bad_date();
    if (!valid_date(c, y, static_cast<int>(mo), static_cast<int>(d))) {
        *why = "the reference date '" + date + "' does not exist in the " + calendar_name(c) +
               " calendar";
        return false;
    }
    civil ref;
    ref.year = y;
    ref.month = static_cast<int>(mo);
    ref.day = static_cast<int>(d);
    ref.hour = static_cast<int>(h);
    ref.minute = static_cast<int>(mi);
    ref.second = static_cast<int>(s);
    out->cal = c;
    out->unit_seconds = per;
    // Local time minus its offset gives UTC: midnight at +02:00 is 22:00 of the day before.
    out->origin_seconds = seconds_from_civil(c, ref) - zone;
    out->origin_fraction = fraction;
    return true;
}

bool time_of_value(const time_units &u, double value, civil *out, std::string *why) {
    if (!std::isfinite(value)) {
        *why = "a time coordinate is not a number";
        return false;
    }
    // Only the product with the unit is rounded, once, to the nearest second.
    const double offset = value * static_cast<double>(u.unit_seconds) + u.origin_fraction;
    // Below 1.0e15 a double still holds whole seconds exactly, and the sum with the origin fits 64
    // bits. Written as a negated "less than", so an infinite product of a huge value and the unit
    // is refused too.
    if (!(std::fabs(offset) < 1.0e15)) {
        *why = "a time coordinate lies too far from the reference date";
        return false;
    }
    *out = civil_from_seconds(u.cal, u.origin_seconds + std::llround(offset));
    return true;
}

bool date_text(const civil &t, std::string *out) {
    static const char *const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // The year range keeps the text at a fixed width with four digits, and the month check guards
    // the index into months. A date gives for example "05-MAR-2001 06:00:00".
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d", t.day, months[t.month - 1],
                  static_cast<int>(t.year), t.hour, t.minute, t.second);
    *out = buf;
    return true;
}

// Changes the year alone, so 29 February 2020 moved by one year returns false in the standard
// calendar but is valid in all_leap. *out is filled even then, so callers must heed the result.
bool shift_years(calendar c, const civil &t, int64_t years, civil *out) {
    *out = t;
    out->year = t.year + years;
    return valid_date(c, out->year, out->month, out->day);
}

// The calendars for which to_gregorian may move a date. The others keep day, month and year as
// written, even Julian ones, whose real day differs.
bool changes_dates(calendar c) { return c == calendar::all_leap || c == calendar::day360; }

const char *gregorian_rule(calendar c) {
    switch (c) {
        case calendar::all_leap: return "in common years 28 and 29 February share 28 February";
        case calendar::day360:
            return "each day of the year moved in proportion onto the Gregorian year";
        default: return "dates kept as written";
    }
}

// Stretches or squeezes the two calendars that do not fit and copies the rest unchanged. The time
// of day is kept except in the all_leap February case.
bool to_gregorian(calendar c, const civil &t, civil *out) {
    *out = t;
    const calendar g = calendar::proleptic_gregorian;
    if (c == calendar::day360) {
        const int64_t n = gregorian_leap(t.year) ? 366 : 365;
        // Runs 0..359 and is scaled onto 0..n-1. In a common year 30 February is 59, and 59 * 364
        // / 359 gives 59: 1 March.
        const int64_t doy = (t.month - 1) * 30 + (t.day - 1);  // from 0
        // The first and last days of the year stay first and last.
        const int64_t day = days_from_civil(g, t.year, 1, 1) + doy * (n - 1) / 359;
        civil_from_days(g, day, &out->year, &out->month, &out->day);
        return true;
    }
    if (c == calendar::all_leap && !gregorian_leap(t.year) && t.month == 2 && t.day >= 28) {
        // Seconds since 28 February 00:00 (up to 48 hours), halved.
        const int64_t s = (t.day - 28) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
        // Midnight of 28 February, to which the halved seconds are added. 29 February 12:00 is
        // 129600 seconds in, half is 64800, so it lands on 28 February 18:00. Order is kept,
        // though two neighbouring seconds can share one result.
        civil h = t;
        h.day = 28;
        h.hour = 0;
        h.minute = 0;
        h.second = 0;
        *out = civil_from_seconds(g, seconds_from_civil(g, h) + s / 2);
        return true;
    }
    // A date the Gregorian calendar lacks, such as Julian 29 February 1900, returns false with the
    // copy still in *out.
    return valid_date(calendar::proleptic_gregorian, t.year, t.month, t.day);
}

// Way back from to_gregorian. Its dates are taken as proleptic Gregorian, and false means the date
// does not exist there or in calendar c.
bool from_gregorian(calendar c, const civil &g, civil *out) {
    *out = g;
    const calendar pg = calendar::proleptic_gregorian;
    if (!valid_date(pg, g.year, g.month, g.day)) return false;
    if (c == calendar::day360) {
        // The division below rounds up, undoing the rounding down of to_gregorian. For 1 March of
        // a common year, day 59, (59 * 359 + 363) / 364 gives 59: month 2, day 30.
        const int64_t n = gregorian_leap(g.year) ? 366 : 365;
        const int64_t doy = days_from_civil(pg, g.year, g.month, g.day) -
                            days_from_civil(pg, g.year, 1, 1);  // from 0
        // The smallest 360-day day that goes to this day or later: the
        // day itself for every day to_gregorian gives.
        const int64_t d = (doy * 359 + (n - 2)) / (n - 1);
        out->month = static_cast<int>(d / 30) + 1;
        out->day = static_cast<int>(d % 30) + 1;
        return true;
    }
    // 18:00 is 64800 seconds, doubled 129600: one day and 43200 seconds, so 29 February 12:00. The
    // doubled value is even, so an odd second halved by to_gregorian returns one second earlier.
    if (c == calendar::all_leap && !gregorian_leap(g.year) && g.month == 2 && g.day == 28) {
        // The 24 hours of 28 February stand for the 48 of 28 and 29.
        const int64_t s = 2 * (g.hour * 3600 + g.minute * 60 + g.second);
        out->day = 28 + static_cast<int>(s / 86400);
        out->hour = static_cast<int>(s % 86400 / 3600);
        out->minute = static_cast<int>(s % 3600 / 60);
        out->second = static_cast<int>(s % 60);
        return true;
    }
    // Fails for a day that c lacks, such as 29 February in noleap or 5 to 14 October 1582 in the
    // standard calendar.
    return valid_date(c, g.year, g.month, g.day);
}

}  // namespace ncb
