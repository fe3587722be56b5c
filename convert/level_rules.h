// level_rules.h - rules on the variables' vertical axes that both of
// nc2mrv's routes apply the same way: the family of a vertical axis (one
// family per file), and the pressure system for pressures that fall to
// 0 mb (the top level stored at a finite height).
#ifndef MRV_NCB_LEVEL_RULES_H
#define MRV_NCB_LEVEL_RULES_H

#include <string>
#include <vector>

namespace ncb {

// The families of vertical axes; levels of two families cannot share one
// list of levels.
enum level_family { length_family = 0, pressure_family = 1, unitless_family = 2 };

// The family of an axis from its units as presented ("m", "km", "cm",
// "mb", or "1" for levels without a unit).
level_family family_of(const std::string &presented_units);

// "'b' has levels without a unit, 'a' heights or depths" and so on: why a
// variable cannot join the first one's levels.
std::string other_family_text(const std::string &name, level_family f,
                              const std::string &first_name, level_family first);

// The line that says what became of levels without a unit that have
// positive = "down": they are stored from the largest value (the bottom).
std::string downward_levels_note(const std::string &axis_name);

// Whether a vertical axis grows downward: its positive attribute ("down"
// or "up") when it has one, else its CF standard name (depth and the
// depth_* names go down; heights, altitudes, pressures and the rest up).
bool grows_downward(const std::string &positive, const std::string &standard_name);

// A pressure axis (mb) that falls to 0 mb: every value at least 0, one of
// them 0.  It is handed to the level merge increasing and backward, so that
// its first level is the highest pressure as on any other pressure axis.
bool falls_to_zero_pressure(const std::vector<double> &mb);

// The height at which the file keeps a level of 0 mb: above the height of
// any positive single-precision pressure, and read back by
// height_to_pressure as exactly 0.
constexpr float zero_pressure_height = 1000.0f;

// The height the file keeps for a pressure level: pressure_to_height, or
// zero_pressure_height for 0 mb.
float pressure_level_height(float mb);

// Levels merged by the generic rule from axes that fall to 0 mb (each level
// a pressure negated, the highest pressure first) as the pressures in mb,
// level 0 the highest pressure.  False when they are not such levels
// (pressures not strictly falling, or none reaching 0).
bool zero_reaching_pressures(const float *merged, int n, std::vector<float> *mb);

}  // namespace ncb

#endif
