// units.cpp - a level's units in the spelling the file's rules know.
#include "units.h"

#include <cctype>
#include <initializer_list>

namespace ncb {

namespace {

std::string trim_lower(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '\0')) --b;
    std::string out = s.substr(a, b - a);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool one_of(const std::string &s, std::initializer_list<const char *> list) {
    for (const char *e : list)
        if (s == e) return true;
    return false;
}

}  // namespace

std::string host_z_units(const std::string &units, double *factor) {
    *factor = 1.0;
    const std::string u = trim_lower(units);
    if (one_of(u, {"m", "meter", "meters", "metre", "metres"})) return "m";
    if (one_of(u, {"km", "kilometer", "kilometers", "kilometre", "kilometres"})) return "km";
    if (one_of(u, {"cm", "centimeter", "centimeters", "centimetre", "centimetres"})) return "cm";
    if (one_of(u, {"mb", "mbar", "millibar", "millibars", "hpa"})) return "mb";
    if (u == "pa") {
        *factor = 0.01;
        return "mb";
    }
    if (u == "kpa") {
        *factor = 10.0;
        return "mb";
    }
    return units;
}

}  // namespace ncb
