// units.cpp - units read with UDUNITS-2 (units.h).
#include "units.h"

#include <udunits2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

namespace ncb {

namespace {

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '\0')) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool one_of(const std::string &s, std::initializer_list<const char *> list) {
    for (const char *e : list)
        if (s == e) return true;
    return false;
}

// The units database, loaded once; UDUNITS-2 is not thread-safe, so every
// use holds the lock.
struct database {
    std::mutex lock;
    ut_system *system = nullptr;
    ut_unit *km = nullptr, *mb = nullptr;
};

database &units_database() {
    static database db;
    static std::once_flag once;
    std::call_once(once, [] {
        // The database's own warnings (redefinitions) go nowhere.
        ut_set_error_message_handler(ut_ignore);
        db.system = ut_read_xml(nullptr);
        if (db.system) {
            db.km = ut_parse(db.system, "km", UT_ASCII);
            db.mb = ut_parse(db.system, "millibar", UT_ASCII);
        }
    });
    return db;
}

// The factor of a converter that only scales (none of lengths or
// pressures has an offset).
double factor_of(ut_unit *from, ut_unit *to) {
    cv_converter *c = ut_get_converter(from, to);
    if (!c) return 0.0;
    const double f = cv_convert_double(c, 1.0);
    cv_free(c);
    // Units are defined by decimal factors: twelve digits drop the
    // converter's rounding (Pa to mb is 0.01, not 0.010000000000000002).
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", f);
    return std::strtod(text, nullptr);
}

}  // namespace

unit_reading read_unit(const std::string &units) {
    unit_reading r;
    const std::string text = trim(units), low = lower(text);
    // Names of levels without a unit that UDUNITS-2 does not know.
    if (one_of(low, {"", "1", "level", "levels", "layer", "layers", "sigma", "sigma_level",
                     "model_level", "model_level_number", "none", "dimensionless", "-"})) {
        r.family = unit_family::none;
        return r;
    }
    // The alias list: what UDUNITS-2 reads otherwise (mb is its millibarn)
    // or not in every case.
    std::string spelled = text;
    if (low == "mb")
        spelled = "millibar";
    else if (low == "hpa")
        spelled = "hPa";
    else if (low == "pa")
        spelled = "Pa";
    else if (low == "kpa")
        spelled = "kPa";
    database &db = units_database();
    std::lock_guard<std::mutex> hold(db.lock);
    if (!db.system || !db.km || !db.mb) return r;
    ut_unit *u = ut_parse(db.system, spelled.c_str(), UT_ASCII);
    if (!u) {
        // Spellings in capitals (METERS, KM) are read as their lower case.
        u = ut_parse(db.system, low.c_str(), UT_ASCII);
        if (!u) return r;
    }
    if (ut_are_convertible(u, db.km)) {
        r.family = unit_family::length;
        r.factor = factor_of(u, db.km);
    } else if (ut_are_convertible(u, db.mb)) {
        r.family = unit_family::pressure;
        r.factor = factor_of(u, db.mb);
    } else if (ut_is_dimensionless(u)) {
        r.family = unit_family::none;
    } else {
        r.family = unit_family::other;
    }
    ut_free(u);
    if ((r.family == unit_family::length || r.family == unit_family::pressure) && !(r.factor > 0.0))
        r.family = unit_family::other;
    return r;
}

bool is_pressure_unit(const std::string &units) {
    return read_unit(units).family == unit_family::pressure;
}

double km_per_unit(const std::string &units) {
    const unit_reading r = read_unit(units);
    return r.family == unit_family::length ? r.factor : 0.0;
}

std::string host_z_units(const std::string &units, double *factor) {
    *factor = 1.0;
    const unit_reading r = read_unit(units);
    if (r.family == unit_family::pressure) {
        // Exactly 1 for mb and hPa, whatever the converter's rounding.
        *factor = r.factor > 0.999999 && r.factor < 1.000001 ? 1.0 : r.factor;
        return "mb";
    }
    if (r.family != unit_family::length) return units;
    // The plug-in's own lengths keep their spelling (it brings them to km
    // in its own precision); every other length is handed over in km.
    if (r.factor > 0.999999 && r.factor < 1.000001) return "km";
    if (r.factor > 0.000999999 && r.factor < 0.001000001) return "m";
    if (r.factor > 0.00000999999 && r.factor < 0.00001000001) return "cm";
    *factor = r.factor;
    return "km";
}

bool level_units_known(const source_variable &v, std::string *why) {
    if (!v.z.present) return true;
    const unit_family f = read_unit(v.z.units).family;
    if (f == unit_family::none || f == unit_family::length || f == unit_family::pressure)
        return true;
    if (!units_database().system) {
        *why = "'" + v.name + "': the units of its vertical axis '" + v.z.name +
               "' cannot be read: UDUNITS-2 found no unit database (Debian libudunits2-data, or "
               "UDUNITS2_XML_PATH)";
        return false;
    }
    *why = "'" + v.name + "': its vertical axis '" + v.z.name + "' is in '" + trim(v.z.units) +
           "', " +
           (f == unit_family::other ? "which is neither a length nor a pressure"
                                    : "which is no unit UDUNITS-2 knows") +
           ", and an mrv file's levels are heights, depths or pressures";
    return false;
}

}  // namespace ncb
