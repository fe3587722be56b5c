// times.cpp - the host's time axis as the file's steps: an HHMMSS time and a
// YYDDD date for each step of V1, the same steps for every variable.
#include <cstdint>
#include <cstring>

#include "message.h"
#include "rules.h"
#include "writemrv.h"

extern "C" {

void juldate_(const char *cmon, const int *day_of_mon, const int *iyear, int *day_of_year,
              size_t cmon_len) {
    *day_of_year = mrvrules::day_of_year(cmon_len >= 3 ? cmon : nullptr, *day_of_mon, *iyear);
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
        if (!mrvrules::date_stamps(datebuf[i], DATE_TEXT_LEN, &datestamp[i], &timestamp[i]))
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
