// coastline.h - coastlines for mrvview's page: the rings of a shapefile of
// polygons or lines (such as GSHHS or Natural Earth, longitude and latitude
// in degrees) turned into polylines of fractional grid rows and columns by
// the library's grid-point routine.
#ifndef MRV_COASTLINE_H
#define MRV_COASTLINE_H

#include <string>
#include <vector>

namespace mrvcoast {

// One ring or line of a shapefile: longitude, latitude, longitude, ...
using ring = std::vector<double>;

// Reads the rings of the shapefile at path (its .shp part).  On failure
// returns false with the reason in *why; a damaged file is refused, never
// read past its end.
bool read_shapefile(const std::string &path, std::vector<ring> *rings, std::string *why);

// One polyline on the grid: row, column, row, column, ... counted from 0 at
// the north-west grid point, as mrvLatLonToGrid gives them.
using polyline = std::vector<double>;

// The parts of the rings that cross an nr x nc grid of projection
// `projection` with arguments args.  A line is broken where a point has no
// place on the grid's plane or where it jumps across the grid's seam.
std::vector<polyline> project_rings(const std::vector<ring> &rings, int projection,
                                    const float *args, int nr, int nc);

}  // namespace mrvcoast

#endif
