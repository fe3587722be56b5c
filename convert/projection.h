// projection.h - a horizontal grid as the file's projection: its rows and
// columns (rows from north to south, columns from west to east), the
// projection number and its arguments, from the grid's axes and its grid
// mapping read through PROJ (crs.h).  Every grid point is checked against
// PROJ's (within 0.01 degrees on a sphere; on an ellipsoid the file's
// sphere-based grid is fitted to PROJ's points and one line says the worst
// distance), and so are the file's own 2-D latitudes and longitudes.  The
// arguments' conventions are those of docs/format.md ("Projections and grid
// points").
#ifndef MRV_NCB_PROJECTION_H
#define MRV_NCB_PROJECTION_H

#include <string>

#include "mrv.h"
#include "source.h"

namespace ncb {

struct projection_result {
    int projection = 0;
    float args[MAXPROJARGS] = {};
    int nr = 0, nc = 0;
    // Column c is x value column_first + c * column_step (in the axis's
    // order: 1 forward, -1 backward); row r likewise on y.
    size_t column_first = 0, row_first = 0;
    ptrdiff_t column_step = 1, row_step = 1;
};

// The projection of grid g of the variable `name`; false with *why (a
// refusal by name, with a hint) when the file cannot describe the grid.
bool plan_projection(const std::string &input, const std::string &name, const horizontal_grid &g,
                     projection_result *out, std::string *why);

// False with *why for a grid that no plain grid of degrees can stand for:
// Gaussian latitudes, 2-D latitudes and longitudes over axes that are
// not degrees and no grid mapping (a curvilinear grid, whose axes are
// indices or distances), or 2-D latitudes and longitudes more than 0.01
// degrees from the plain grid's own axes.  plan_projection applies it first; the plug-in
// route, which writes plain grids only, applies it alone.
bool check_plain_grid(const std::string &name, const horizontal_grid &g, std::string *why);

// The hint for grids an mrv file cannot describe.
extern const char *const regrid_hint;

// The increment of an evenly spaced axis: (last - first) / (n - 1) in
// double, so that float32 coordinates do not drift along the axis.
double axis_increment(const std::vector<double> &v);

}  // namespace ncb

#endif
