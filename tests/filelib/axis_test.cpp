// Evenly spaced coordinate axes: the cases of tests/fixtures/even_axes.txt
// (shared with the Python package's tests), and what the step reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mrv.h"

namespace {

// One row of the table: the values handed to mrvEvenAxis and the answer expected for them. even
// starts at -1, which is neither answer, so a row that ends after its name fails the check in
// parse instead of passing as "not even".
struct AxisCase {
    std::string name;
    int even = -1;
    bool single = false;
    std::vector<double> values;
};

// strtod stops at the first character it can't use, so end must have reached the terminator. The
// empty word needs its own test, because there end points at the terminator too.
double number(const std::string &word) {
    char *end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && !word.empty()) << "not a number: " << word;
    return x;
}

// One line of the table into its values, as the table's header says.
AxisCase parse(const std::string &line) {
    std::istringstream in(line);
    AxisCase c;
    std::string precision, kind, word;
    in >> c.name >> c.even >> precision >> kind;
    EXPECT_TRUE(c.even == 0 || c.even == 1) << line;
    EXPECT_TRUE(precision == "float32" || precision == "float64") << line;
    c.single = precision == "float32";
    std::vector<std::string> args;
    while (in >> word) args.push_back(word);
    if (kind == "values") {
        for (const std::string &a : args) c.values.push_back(number(a));
    } else {
        EXPECT_TRUE(kind == "linspace" || kind == "accumulate") << line;
        EXPECT_TRUE(args.size() == 3 || (args.size() == 6 && args[3] == "moved")) << line;
        // The checks above only record a failure and carry on, so this return is what keeps
        // args[0] to args[2] inside the vector.
        if (args.size() < 3) return c;
        const double first = number(args[0]), second = number(args[1]);
        const int n = static_cast<int>(number(args[2]));
        double step = second;
        if (kind == "linspace") {
            step = (second - first) / (n - 1);
            for (int i = 0; i < n; ++i) c.values.push_back(static_cast<double>(i) * step + first);
            // The last value is set to the given end because (n - 1) * step + first may round to a
            // neighbour of it. "0 1 5" gives 0, 0.25, 0.5, 0.75, 1.
            c.values.back() = second;
        } else {
            double x = first;
            // Repeated addition lets the rounding errors pile up along the axis, unlike the
            // multiplication used for linspace.
            for (int i = 0; i < n; ++i, x += step) c.values.push_back(x);
        }
        if (args.size() == 6) {
            const size_t at = static_cast<size_t>(number(args[4]));
            EXPECT_LT(at, c.values.size()) << line;
            // The shift is a fraction of the step: with accumulate, "0 0.5 5 moved 2 0.1" turns
            // the value at index 2 from 1.0 into 1.05.
            if (at < c.values.size()) c.values[at] += number(args[5]) * step;
        }
    }
    // Rounding to float32 comes last, after the arithmetic and any shift were done in double.
    if (c.single)
        for (double &x : c.values) x = static_cast<double>(static_cast<float>(x));
    return c;
}

std::vector<AxisCase> table() {
    std::ifstream in(MRV_FIXTURES_DIR "/even_axes.txt");
    EXPECT_TRUE(in) << "cannot read " MRV_FIXTURES_DIR "/even_axes.txt";
    std::vector<AxisCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        cases.push_back(parse(line));
    }
    return cases;
}

TEST(EvenAxis, TheSharedTableOfCases) {
    const std::vector<AxisCase> cases = table();
    // An unreadable file gives an empty table, for which the loop below would pass without testing
    // anything.
    ASSERT_GE(cases.size(), 40u);
    for (const AxisCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.values.size());
        double step = -12345.0;
        EXPECT_EQ(mrvEvenAxis(c.values.data(), n, c.single ? 1 : 0, &step), c.even);
        if (n >= 2) {
            // NaN differs from itself, so a step such as infinity minus infinity needs isnan
            // rather than EXPECT_EQ.
            const double expect = (c.values[n - 1] - c.values[0]) / (n - 1);
            if (std::isnan(expect))
                EXPECT_TRUE(std::isnan(step)) << step;
            else
                EXPECT_EQ(step, expect);
        } else
            EXPECT_EQ(step, -12345.0);  // no step without two values
        // The step is optional.
        EXPECT_EQ(mrvEvenAxis(c.values.data(), n, c.single ? 1 : 0, nullptr), c.even);
    }
}

TEST(EvenAxis, Float32ValuesNeedTheirOwnPrecision) {
    // A float32 grid of 1/12 degree strays from its lattice by up to half a
    // float32 unit: even as float32, not even when taken as float64 values.
    std::vector<double> lon(4321);
    for (size_t i = 0; i < lon.size(); ++i)
        lon[i] = static_cast<float>(-180.0 + static_cast<double>(i) / 12.0);
    double step = 0;
    EXPECT_EQ(mrvEvenAxis(lon.data(), 4321, 1, &step), 1);
    EXPECT_DOUBLE_EQ(step, 1.0 / 12.0);
    EXPECT_EQ(mrvEvenAxis(lon.data(), 4321, 0, &step), 0);
}

TEST(EvenAxis, NoValuesAreNotEven) {
    double step = 7.0;
    // The count claims ten values behind a null pointer: the call must answer 0 without reading
    // them and leave step at 7.0.
    EXPECT_EQ(mrvEvenAxis(nullptr, 10, 0, &step), 0);
    EXPECT_EQ(step, 7.0);
    const double two[2] = {1.0, 2.0};
    EXPECT_EQ(mrvEvenAxis(two, -1, 0, &step), 0);
    EXPECT_EQ(step, 7.0);
    // Ends so far apart that the step overflows.
    const double wide[3] = {-std::numeric_limits<double>::max(), 0.0,
                            std::numeric_limits<double>::max()};
    EXPECT_EQ(mrvEvenAxis(wide, 3, 0, &step), 0);
}

}  // namespace
