// times.cpp - the host's time axis as the file's steps: an HHMMSS time and a
// YYDDD date for each step of V1, the same steps for every variable.
#include <cstdint>
#include <cstring>

#include "message.h"
#include "writemrv.h"

namespace {

constexpr char months[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
constexpr int ndaymo[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A numeric field of a calendar date: blanks are ignored, a field of blanks
// reads as 0, an optional sign may lead.  A sign without digits, or any
// other character, is not a number.
bool read_field(const char *text, int width, int *value) {
    int v = 0, sign = 1;
    bool signed_seen = false, digits = false;
    for (int i = 0; i < width; ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if ((c == '-' || c == '+') && !signed_seen && !digits) {
            signed_seen = true;
            sign = c == '-' ? -1 : 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            v = 10 * v + (c - '0');  // at most four digits: no overflow
        } else {
            return false;
        }
    }
    if (signed_seen && !digits) return false;
    *value = sign * v;
    return true;
}

// A text read as one integer in free form: leading blanks skipped, an
// optional sign, decimal digits up to a blank, a comma or the end.
bool read_free_integer(const char *text, int width, int *value) {
    int i = 0;
    while (i < width && text[i] == ' ') ++i;
    int sign = 1;
    if (i < width && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
    int64_t v = 0;
    int ndigits = 0;
    for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i, ++ndigits) {
        v = 10 * v + (text[i] - '0');
        if (v > INT64_C(2147483648)) return false;
    }
    if (ndigits == 0) return false;
    if (i < width && text[i] != ' ' && text[i] != ',') return false;
    v *= sign;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *value = static_cast<int>(v);
    return true;
}

// Stamps of one date text; false when a field cannot be read.
bool convert_date(const char *text, int *datestamp, int *timestamp) {
    if (text[2] == '-') {
        int day = 0, year = 0, hour = 0, minute = 0, second = 0;
        if (!read_field(text, 2, &day) || !read_field(text + 7, 4, &year) ||
            !read_field(text + 12, 2, &hour) || !read_field(text + 15, 2, &minute) ||
            !read_field(text + 18, 2, &second))
            return false;
        int day_of_year = 0;
        juldate_(text + 3, &day, &year, &day_of_year, 3);
        if (year > 0) {
            const int icentury = 100 * (year / 100);
            year -= icentury;
        }
        *datestamp = 1000 * year + day_of_year;
        *timestamp = 10000 * hour + 100 * minute + second;
        return true;
    }
    *datestamp = 0;
    return read_free_integer(text, static_cast<int>(DATE_TEXT_LEN), timestamp);
}

}  // namespace

extern "C" {

void juldate_(const char *cmon, const int *day_of_mon, const int *iyear, int *day_of_year,
              size_t cmon_len) {
    int month = 0;
    if (cmon_len >= 3) {
        for (int n = 1; n <= 12 && month == 0; ++n)
            if (std::memcmp(cmon, months + 3 * (n - 1), 3) == 0) month = n;
    }
    const bool leap = *iyear % 4 == 0;  // century years too: 1900 is a leap year
    int days = *day_of_mon;
    for (int n = 1; n < month; ++n) days += (n == 2 && leap) ? 29 : ndaymo[n - 1];
    *day_of_year = days;
}

void settimes_(const int *id, const int *numvars, int *numtimes, int *timestamp, int *datestamp,
               float *work2, char *err_msg, int *ier, size_t err_len) {
    *ier = 1;
    subscripts s;
    fetch_subscripts(id, &s);
    auto fail = [&](auto... items) {
        set_message(err_msg, err_len, items...);
        *ier = 0;
    };

    // The fetch covers the whole T range, so a range longer than the table is
    // refused like too many steps, whatever the increment.
    *numtimes = point_count(s, 1, 4);
    const int64_t range = subscript_range(s, 1, 4);
    if (*numtimes > MAXTIMES || range > MAXTIMES)
        return fail(" Morvane has a limit of ", MAXTIMES, " timesteps.", " DATA region has",
                    static_cast<long long>(range > *numtimes ? range : *numtimes));

    double tax[MAXTIMES] = {};
    const int it = sub_index(1, 4);
    const int v1 = 1, taxis = 4;
    if (range > 0)
        ef_get_coordinates_(id, &v1, &taxis, &s.lo[it], &s.hi[it], tax);
    else
        tax[0] = -1.0;  // no time axis: one step without a date, as a step before 0

    int64_t capacity = 0;
    double *work = work2_doubles(work2, &capacity);
    for (int m = 2; m <= *numvars; ++m) {
        if (point_count(s, m, 4) != *numtimes)
            return fail(" Morvane: All variables must have same ", "# time steps");
        const int im = sub_index(m, 4);
        const int64_t mrange = subscript_range(s, m, 4);
        if (mrange > capacity)
            return fail("Morvane: work array 2 cannot hold the T coordinates of argument ", m);
        if (mrange > 0) ef_get_coordinates_(id, &m, &taxis, &s.lo[im], &s.hi[im], work);
        if (*numtimes > 1) {
            bool same = mrange >= *numtimes;
            for (int i = 0; same && i < *numtimes; ++i) same = work[i] == tax[i];
            if (!same)
                return fail(" Morvane: All variables must have same ", "time coordinates as V1");
        }
    }

    if (*numtimes == 1 && tax[0] < 0.0) {
        timestamp[0] = 0;
        datestamp[0] = 0;
        return;
    }
    for (int i = 0; i < *numtimes; ++i)
        if (tax[i] < 0.0) return fail(" Morvane does not allow negative values on time axis.");
    if (*numtimes <= 0) return;

    char datebuf[MAXTIMES][DATE_TEXT_LEN];
    std::memset(datebuf, ' ', sizeof datebuf);
    ef_get_axis_dates_(id, &v1, tax, numtimes, &datebuf[0][0], DATE_TEXT_LEN);
    for (int i = 0; i < *numtimes; ++i)
        if (!convert_date(datebuf[i], &datestamp[i], &timestamp[i]))
            return fail("Error assigning dates/times to timestamp for Morvane",
                        msg_field{datebuf[i], DATE_TEXT_LEN});

    for (int i = 1; i < *numtimes; ++i) {
        const int prev = mrvYYDDDtoDays(datestamp[i - 1]), cur = mrvYYDDDtoDays(datestamp[i]);
        if (prev > cur || (prev == cur && timestamp[i - 1] >= timestamp[i]))
            return fail("Times must be strictly increasing ",
                        msg_field{datebuf[i - 1], DATE_TEXT_LEN}, " ",
                        msg_field{datebuf[i], DATE_TEXT_LEN});
    }
}

}  // extern "C"
