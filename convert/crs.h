// crs.h - a grid mapping read as one PROJ coordinate reference system: CF
// grid-mapping attributes (through a table from CF names to PROJ's
// parameters, since PROJ reads no CF) or a crs_wkt, from which come the
// mapping in the CF names the projection planner knows, the figure of the
// earth, and the exact position of any plane point.
#ifndef MRV_CONVERT_CRS_H
#define MRV_CONVERT_CRS_H

#include <memory>
#include <string>
#include <vector>

#include "source.h"

namespace ncb {

struct crs_reading {
    // The mapping in CF names (name and parameters), whichever way it came.
    grid_mapping mapping;
    // The PROJ definition of the plane (lon/lat in radians to metres).
    std::string plane;
    double semi_major_m = 0, semi_minor_m = 0;  // the figure of the earth
    bool ellipsoid() const { return semi_minor_m > 0 && semi_major_m - semi_minor_m > 1e-3; }
};

// The mapping m as PROJ reads it; false with *why (naming the variable
// `name`, the mapping and what the file cannot hold) when PROJ reads no
// CRS from it or it is none the planner knows.  A mapping that has a
// grid_mapping_name is read from its CF attributes; one without it from
// its crs_wkt (as GDAL writes it).
bool read_crs(const std::string &name, const grid_mapping &m, crs_reading *out, std::string *why);

// Latitudes and longitudes (degrees) of plane points (metres; degrees for
// a rotated pole's grid), n of them; false with *why when PROJ fails.
bool plane_to_geographic(const crs_reading &c, size_t n, const double *x, const double *y,
                         double *lat, double *lon, std::string *why);

// A point's plane coordinates (metres) on the mapping m (CF attributes):
// for readers that know a grid by a corner's latitude and longitude.
bool geographic_to_plane(const grid_mapping &m, double lat, double lon, double *x, double *y,
                         std::string *why);

}  // namespace ncb

#endif
