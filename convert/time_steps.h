// time_steps.h - the file's time steps from the variables' time axes: years
// shifted when asked and checked against what the stamps hold, calendars
// mapped to Gregorian dates, every timed variable at the same instants, and
// the stamps made by the export's own rule (plugin/rules.h).
#ifndef MRV_NCB_TIME_STEPS_H
#define MRV_NCB_TIME_STEPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "source.h"

namespace ncb {

// The years an mrv file's two-digit stamps stand for.
constexpr int first_stamp_year = 1950, last_stamp_year = 2049;

struct time_options {
    bool shift = false;
    int shift_years = 0;
};

struct file_steps {
    size_t count = 1;
    bool dated = false;                     // false: no variable has time, one step without a date
    std::string axis_name;                  // the first timed variable's axis
    std::vector<civil> dates;               // each step's Gregorian date and time
    std::vector<int64_t> seconds;           // each step's instant, seconds from the earliest step
    std::vector<int> datestamp, timestamp;  // YYDDD and HHMMSS, as the file keeps them
};

// The steps of variables named `names` with time axes `axes` (absent axes
// take part in no check).  Notes (a calendar stored as Gregorian dates, a
// shift) go through say(); false with *why when a rule refuses.
bool build_file_steps(const std::string &input, const std::vector<std::string> &names,
                      const std::vector<const time_axis *> &axes, const time_options &o,
                      file_steps *out, std::string *why);

// "YYYY-MM-DD hh:mm:ss".
std::string short_date(const civil &t);

}  // namespace ncb

#endif
