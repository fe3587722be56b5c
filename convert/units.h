// units.h - the converter core's reading of units: the one place that turns
// a source's unit text into what the file stores.  Units are read with
// UDUNITS-2 (its default database, loaded once); lengths go to km and
// pressures to mb.
#ifndef MRV_CONVERT_UNITS_H
#define MRV_CONVERT_UNITS_H

#include <string>

#include "source.h"

namespace ncb {

// What a unit text is.
enum class unit_family {
    none,      // no unit: empty, "1", "level", "sigma", or another dimensionless unit
    length,    // convertible to km
    pressure,  // convertible to mb
    other,     // a unit, but of something else (kg, degC, K, s)
    unknown,   // text UDUNITS-2 cannot read and no dimensionless name
};

struct unit_reading {
    unit_family family = unit_family::unknown;
    // The factor that brings values in this unit to km (lengths) or mb
    // (pressures); 1 otherwise.
    double factor = 1.0;
};

// The family of a unit text and its factor to km or mb.  Blanks around the
// text are no part of it.  Read otherwise than UDUNITS-2 would: "mb" and
// "MB" are millibars (not millibarns), "hpa" and "pa" in any case are
// hectopascals and pascals.
unit_reading read_unit(const std::string &units);

// Whether a unit text is a pressure unit (an axis in such units is vertical).
bool is_pressure_unit(const std::string &units);

// The factor that brings a length in `units` to km; 0 when it is no length.
double km_per_unit(const std::string &units);

// Z units in the spelling the plug-in knows (m, km, cm, mb), with the
// factor that brings the values to that unit: m, km and cm stay as they
// are, other lengths become km and pressures mb (Pa to mb is 0.01); units
// of no length or pressure are kept as they are, with factor 1.
std::string host_z_units(const std::string &units, double *factor);

// Whether a variable's vertical axis is in units the file can store: a
// length, a pressure, or no unit; else false with *why naming the
// variable, the axis and its unit.
bool level_units_known(const source_variable &v, std::string *why);

}  // namespace ncb

#endif
