// units.h - the converter core's reading of a level's units: the one place
// that turns a source's unit text into what the file stores.
#ifndef MRV_CONVERT_UNITS_H
#define MRV_CONVERT_UNITS_H

#include <string>

namespace ncb {

// Z units in the spelling the plug-in knows (m, km, cm, mb), with the
// factor that brings the values to that unit (Pa to mb is 0.01); other
// units are kept as they are, with factor 1.
std::string host_z_units(const std::string &units, double *factor);

}  // namespace ncb

#endif
