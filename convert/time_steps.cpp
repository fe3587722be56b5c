// time_steps.cpp - the file's time steps (time_steps.h), in named steps:
// shift, check the years, map to Gregorian dates, align the variables,
// stamp.
#include "time_steps.h"

#include <algorithm>
#include <cstdio>

#include "bridge_messages.h"
#include "rules.h"

namespace ncb {

// Years outside four digits are printed in full, and a date with fields too long for the buffer is
// cut at 47 characters instead of overrunning it.
std::string short_date(const civil &t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

namespace {

// Step 1: every time moved by the asked years, in its own calendar.
bool shift_times(const time_axis &t, const time_options &o, std::vector<civil> *out,
                 std::string *why) {
    out->clear();
    for (size_t i = 0; i < t.times.size(); ++i) {
        civil c = t.times[i];
        // c starts as a copy of the time, so without a shift it passes through unchanged. With
        // one, a single time that cannot be moved, such as 29 February landing in a year without
        // that day, refuses the whole axis.
        if (o.shift && !shift_years(t.cal, t.times[i], o.shift_years, &c)) {
            *why = "time axis '" + t.name + "': step " + std::to_string(i + 1) + " (" +
                   short_date(t.times[i]) + ") shifted by " + std::to_string(o.shift_years) +
                   " years falls on a day the year does not have";
            return false;
        }
        out->push_back(c);
    }
    return true;
}

// Step 2: the years must be ones the stamps hold.
bool check_years(const time_axis &t, const time_options &o, const std::vector<civil> &times,
                 std::string *why) {
    // An axis without times has no years to refuse, and times[0] below needs at least one.
    if (times.empty()) return true;
    int64_t lo = times[0].year, hi = times[0].year;
    for (const civil &c : times) {
        lo = std::min(lo, c.year);
        hi = std::max(hi, c.year);
    }
    // Both ends are allowed: 1950 and 2049 pass, while one time in 1949 or 2050 refuses the axis.
    // The years are those of the axis's own calendar, after the shift.
    if (lo >= first_stamp_year && hi <= last_stamp_year) return true;
    *why = "time axis '" + t.name + "' reaches the years " + std::to_string(lo) + " to " +
           std::to_string(hi) + (o.shift ? " (shifted)" : "") + "; an mrv file holds the years " +
           std::to_string(first_stamp_year) + " to " + std::to_string(last_stamp_year) +
           " only (--shift-years N moves every time by N years)";
    return false;
}

// Step 3: the Gregorian dates that stand for the calendar's.
bool to_gregorian_dates(const time_axis &t, std::vector<civil> *times, std::string *why) {
    // The dates are replaced in place, so a failure leaves the list partly converted; the caller
    // then gives it up.
    for (civil &c : *times) {
        civil out;
        if (!to_gregorian(t.cal, c, &out)) {
            *why = "time axis '" + t.name + "': " + short_date(c) + " has no Gregorian date";
            return false;
        }
        c = out;
    }
    return true;
}

// Step 5: the stamps by the export's rule, from the host's date text.
bool stamp(const std::vector<civil> &dates, file_steps *out, std::string *why) {
    for (size_t i = 0; i < dates.size(); ++i) {
        std::string text;
        int d = 0, t = 0;
        if (!date_text(dates[i], &text) ||
            !mrvrules::date_stamps(text.c_str(), text.size(), &d, &t)) {
            *why = "time axis '" + out->axis_name + "': no stamp for " + short_date(dates[i]);
            return false;
        }
        out->datestamp.push_back(d);
        out->timestamp.push_back(t);
    }
    // Needs out->seconds filled with one entry per date. Equal instants are refused too, which
    // also catches two calendar days mapped to one Gregorian date: seconds 0, 21600, 21600 fail at
    // i = 2, reported as step 3 against step 2.
    for (size_t i = 1; i < dates.size(); ++i)
        if (out->seconds[i] <= out->seconds[i - 1]) {
            *why = "time axis '" + out->axis_name + "': step " + std::to_string(i + 1) + " (" +
                   short_date(dates[i]) + ") is not later than step " + std::to_string(i) + " (" +
                   short_date(dates[i - 1]) + "); times must be strictly increasing";
            return false;
        }
    return true;
}

}  // namespace

// The first present axis becomes the reference for the others, and only its dates reach *out.
// After a false return *out may be partly filled.
bool build_file_steps(const std::string &input, const std::vector<std::string> &names,
                      const std::vector<const time_axis *> &axes, const time_options &o,
                      file_steps *out, std::string *why) {
    *out = file_steps();
    const calendar g = calendar::proleptic_gregorian;
    std::vector<int> calendars_told;
    // No index equals axes.size(), so this value means that no timed variable has been found yet.
    size_t first = axes.size();
    std::vector<int64_t> first_instants;
    std::vector<civil> first_dates;
    for (size_t m = 0; m < axes.size(); ++m) {
        const time_axis *t = axes[m];
        if (!t || !t->present) continue;
        std::vector<civil> times;
        // The shift comes before the year check so that it can bring times into range: 1850
        // shifted by 100 years is checked as 1950.
        if (!shift_times(*t, o, &times, why) || !check_years(*t, o, times, why) ||
            !to_gregorian_dates(*t, &times, why))
            return false;
        std::vector<int64_t> instants;
        // Instants are counted in one calendar for every axis, after the mapping, so axes in
        // different calendars can be compared.
        for (const civil &c : times) instants.push_back(seconds_from_civil(g, c));
        // Several variables may share a calendar; the note is given once for each calendar, naming
        // the first axis that uses it.
        if (changes_dates(t->cal) && std::find(calendars_told.begin(), calendars_told.end(),
                                               static_cast<int>(t->cal)) == calendars_told.end()) {
            calendars_told.push_back(static_cast<int>(t->cal));
            say(input, "time axis '" + t->name + "' is in the " + calendar_name(t->cal) +
                           " calendar: stored as Gregorian dates (" + gregorian_rule(t->cal) + ")");
        }
        // Step 4: every timed variable at the first one's instants.
        if (first == axes.size()) {
            first = m;
            first_instants = instants;
            first_dates = times;
            continue;
        }
        // Equal lengths must be settled first, because the loop below indexes both lists with the
        // same i.
        if (instants.size() != first_instants.size()) {
            *why = "'" + names[m] + "' has " + std::to_string(instants.size()) +
                   " time steps and '" + names[first] + "' " +
                   std::to_string(first_instants.size()) + ": all variables need the same steps";
            return false;
        }
        // The match is exact to the second, with no tolerance.
        for (size_t i = 0; i < instants.size(); ++i)
            if (instants[i] != first_instants[i]) {
                *why = "'" + names[m] + "' is at other times than '" + names[first] + "' (step " +
                       std::to_string(i + 1) + ": " + short_date(times[i]) + " against " +
                       short_date(first_dates[i]) + ")";
                return false;
            }
    }
    // *out keeps its defaults here: a count of 1, not dated, and empty lists.
    if (first == axes.size()) return true;  // one step without a date
    if (o.shift)
        say("", "every time is shifted by " + std::to_string(o.shift_years) +
                    " years: the file holds the shifted dates");
    out->dated = true;
    out->axis_name = axes[first]->name;
    out->count = first_dates.size();
    out->dates = first_dates;
    // min_element of an empty list gives an end iterator that must not be read, hence the 0.
    const int64_t earliest = first_instants.empty()
                                 ? 0
                                 : *std::min_element(first_instants.begin(), first_instants.end());
    // Measured from the earliest instant, not the first, so no offset is negative: instants 100,
    // 40 become 60, 0, which stamp() then refuses as not increasing.
    for (int64_t s : first_instants) out->seconds.push_back(s - earliest);
    return stamp(first_dates, out, why);
}

}  // namespace ncb
