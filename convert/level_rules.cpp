// level_rules.cpp - vertical rules shared by nc2mrv's routes (level_rules.h).
#include "level_rules.h"

#include <cctype>

#include "mrv.h"

namespace ncb {

// Holds small stateless rules on vertical axes: the family that presented units belong to, the
// direction an axis grows, and pressures that reach 0 mb, recognised before the merge by
// falls_to_zero_pressure and recovered from its negated list by zero_reaching_pressures. Units
// other than mb, m, km and cm count as unitless.
level_family family_of(const std::string &presented_units) {
    if (presented_units == "mb") return pressure_family;
    if (presented_units == "m" || presented_units == "km" || presented_units == "cm")
        return length_family;
    return unitless_family;
}

std::string other_family_text(const std::string &name, level_family f,
                              const std::string &first_name, level_family first) {
    // Indexed by level_family, so the order must follow the enum's values.
    static const char *const words[] = {"heights or depths", "pressure levels",
                                        "levels without a unit"};
    return "'" + name + "' has " + words[f] + " and '" + first_name + "' " + words[first] +
           "; an mrv file holds one kind of levels";
}

std::string downward_levels_note(const std::string &axis_name) {
    return "levels of '" + axis_name +
           "' have no unit and positive = \"down\": they are stored from the largest value "
           "up, the file's first level the bottom";
}

bool grows_downward(const std::string &positive, const std::string &standard_name) {
    // A positive attribute overrides the name: a depth marked "up" does not grow downward.
    if (!positive.empty()) return positive == "down";
    std::string s;
    for (char c : standard_name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "depth" || s.rfind("depth_", 0) == 0;
}

bool falls_to_zero_pressure(const std::vector<double> &mb) {
    bool zero = false;
    for (double p : mb) {
        // The negated test refuses NaN as well as negative values.
        if (!(p >= 0.0)) return false;
        zero = zero || p == 0.0;
    }
    return zero && mb.size() > 1;
}

float pressure_level_height(float mb) {
    return mb == 0.0f ? zero_pressure_height : pressure_to_height(mb);
}

bool zero_reaching_pressures(const float *merged, int n, std::vector<float> *mb) {
    if (n < 2) return false;
    mb->assign(static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < n; ++k) {
        const float p = -merged[k];
        // Equal neighbours are refused too, as the pressures must fall strictly.
        if (!(p >= 0.0f) || (k > 0 && !(p < (*mb)[static_cast<size_t>(k - 1)]))) return false;
        (*mb)[static_cast<size_t>(k)] = p == 0.0f ? 0.0f : p;  // no negative zero
    }
    // After a strict fall the last value is the smallest, so it alone shows whether 0 mb is
    // reached.
    return mb->back() == 0.0f;
}

}  // namespace ncb
