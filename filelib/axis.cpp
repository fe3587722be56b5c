// axis.cpp - the one rule by which coordinate values count as evenly spaced,
// for every reader that turns a coordinate axis into a grid's first value and
// increment (the NetCDF bridge, the Python writer).
#include <cfloat>
#include <cmath>

#include "mrv.h"

namespace {

// A value read back from a float32 is within half a unit in the last place
// of its true value, and so are the first and the last, which fix where
// every other value should lie: the largest magnitude, in units of the
// precision, bounds both.  Four units leave room for the arithmetic.
constexpr double PRECISION_UNITS = 4.0;
// Values computed in double (accumulated increments, decimals printed and
// read back) stray by far less than a step; a hundred-thousandth of the
// step allows for them while a point moved by a thousandth of a step is
// still found.
constexpr double STEP_FRACTION = 1.0e-5;

}  // namespace

extern "C" {

int mrvEvenAxis(const double *values, int n, int single_precision, double *step) {
    if (!values || n < 2) return 0;
    const double first = values[0];
    const double last = values[n - 1];
    const double d = (last - first) / static_cast<double>(n - 1);
    // The step goes out whatever the answer; a caller uses it only when even.
    if (step) *step = d;
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(d) || d == 0.0) return 0;
    const double unit = single_precision ? static_cast<double>(FLT_EPSILON) : DBL_EPSILON;
    const double magnitude = std::fmax(std::fabs(first), std::fabs(last));
    const double tolerance = PRECISION_UNITS * unit * magnitude + STEP_FRACTION * std::fabs(d);
    for (int i = 1; i < n - 1; ++i) {
        const double expected = first + static_cast<double>(i) * d;
        // Written so that a NaN is not within the tolerance.
        if (!(std::fabs(values[i] - expected) <= tolerance)) return 0;
    }
    return 1;
}

}  // extern "C"
