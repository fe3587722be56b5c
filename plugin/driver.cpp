// driver.cpp - the evaluation of writemrv: up to eight gridded arguments
// into one mrv file, every failure handed to the host as one message.
#include <array>
#include <cstdint>
#include <cstring>

#include "message.h"
#include "friends/plugin_hooks.h"
#include "writemrv.h"

int32_t ef_mem_subsc_[EF_MEM_SUBSC_WORDS];

namespace {

constexpr std::array<int, MAXTIMES> filled(int value) {
    std::array<int, MAXTIMES> a{};
    for (int &x : a) x = value;
    return a;
}

// The driver's tables keep their contents from one evaluation to the next.
// The stamps start negative, which the creation checks refuse.
int numvars;
int nr, nc;
float dx, dy;
double xax[MAXCOLUMNS];
double yax[MAXROWS];
float proj_args[MAXPROJARGS];
char mrv_filename[FILENAME_LEN];
char varname[NUM_VARIABLES][VARNAME_LEN];
char var_units[NUM_VARIABLES][ARG_UNITS_LEN];
char zaxis_units[NUM_VARIABLES][ZAXIS_UNITS_LEN];
int ibkwd[NUM_VARIABLES];
int numtimes;
std::array<int, MAXTIMES> timestamp = filled(-987654);
std::array<int, MAXTIMES> datestamp = filled(-987654);
int vertical;
float vert_args[MAXVERTARGS];
int ndep[NUM_VARIABLES];
int zflip[NUM_VARIABLES];
int nlev;
int lowlev[MAXVARS];
int compress, projection;
char err_msg[ERR_MSG_LEN];
int ier;

void bail_out(const int *id) { ef_bail_out_(id, err_msg, ERR_MSG_LEN); }

// From creation on the writer holds a dataset; a failed run drops it, so no
// descriptor or open file is left behind.  The file keeps the header it got
// at creation.
void abandon_and_bail_out(const int *id) {
    abandon_simple();
    bail_out(id);
}

bool all_blank(const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] != ' ') return false;
    return true;
}

void copy_padded(char *dst, size_t width, const char *src, size_t n) {
    std::memset(dst, ' ', width);
    std::memcpy(dst, src, n < width ? n : width);
}

}  // namespace

extern "C" void writemrv_compute_(int *id, float *v1, float *v2, float *v3, float *v4, float *v5,
                                  float *v6, float *v7, float *v8, float * /*filename*/,
                                  float *result, float *work1, float *work2) {
    // The subscript tables of all nine arguments.
    subscripts s;
    fetch_subscripts(id, &s);

    // V1's X and Y coordinates, only when they fit the tables: a longer axis
    // is refused by the horizontal checks without being fetched.
    const int v1arg = 1, xaxis = 1, yaxis = 2;
    const int ix = sub_index(1, 1), iy = sub_index(1, 2);
    const int64_t xrange = subscript_range(s, 1, 1), yrange = subscript_range(s, 1, 2);
    if (xrange >= 1 && xrange <= MAXCOLUMNS)
        ef_get_coordinates_(id, &v1arg, &xaxis, &s.lo[ix], &s.hi[ix], xax);
    if (yrange >= 1 && yrange <= MAXROWS)
        ef_get_coordinates_(id, &v1arg, &yaxis, &s.lo[iy], &s.hi[iy], yax);

    // Count the variables: up to the last argument spanning more than one step
    // in both X and Y.
    numvars = 0;
    for (int m = 1; m <= NUM_VARIABLES; ++m) {
        const int jx = sub_index(m, 1), jy = sub_index(m, 2);
        const int64_t xstep = s.incr[jx] < 1 ? 1 : s.incr[jx];
        const int64_t ystep = s.incr[jy] < 1 ? 1 : s.incr[jy];
        const int64_t xspan = (static_cast<int64_t>(s.hi[jx]) - s.lo[jx]) / xstep;
        const int64_t yspan = (static_cast<int64_t>(s.hi[jy]) - s.lo[jy]) / ystep;
        if (xspan > 1 && yspan > 1) numvars = m;
    }

    // Every variable must share V1's evenly spaced X and Y axes, which give
    // the rows, columns and increments.
    checkxy_(id, &numvars, xax, yax, &nr, &nc, &dx, &dy, work2, err_msg, &ier, ERR_MSG_LEN);
    if (ier == 0) return bail_out(id);

    // Projection arguments from V1's coordinates: north is V1's last Y
    // point, west counts from 360.  Without variables nr is not known; the Y
    // table is then left alone.
    proj_args[0] = nr >= 1 && nr <= MAXROWS ? static_cast<float>(yax[nr - 1]) : 0.0f;
    proj_args[1] = static_cast<float>(360.0 - xax[0]);
    proj_args[2] = dy;
    proj_args[3] = dx;

    // File name; a blank one gets the default name.
    const int fname = 9;
    std::memset(mrv_filename, ' ', FILENAME_LEN);
    ef_get_arg_string_(id, &fname, mrv_filename, FILENAME_LEN);
    if (all_blank(mrv_filename, FILENAME_LEN)) {
        static const char default_name[] = "mrv_pelorn_file.mrv";
        copy_padded(mrv_filename, FILENAME_LEN, default_name, sizeof default_name - 1);
    }

    // Each variable's name and units, and its Z axis's units and direction.
    for (int n = 1; n <= numvars; ++n) {
        char name[ARG_NAME_LEN], title[ARG_TITLE_LEN], units[ARG_UNITS_LEN];
        std::memset(name, ' ', sizeof name);
        std::memset(title, ' ', sizeof title);
        std::memset(units, ' ', sizeof units);
        ef_get_arg_info_(id, &n, name, title, units, ARG_NAME_LEN, ARG_TITLE_LEN, ARG_UNITS_LEN);
        char axis_names[4 * AXIS_TEXT_LEN], axis_units[4 * AXIS_TEXT_LEN];
        std::memset(axis_names, ' ', sizeof axis_names);
        std::memset(axis_units, ' ', sizeof axis_units);
        int backward[4] = {0, 0, 0, 0}, modulo[4] = {0, 0, 0, 0}, regular[4] = {0, 0, 0, 0};
        ef_get_axis_info_(id, &n, axis_names, axis_units, backward, modulo, regular, AXIS_TEXT_LEN,
                          AXIS_TEXT_LEN);
        std::memcpy(varname[n - 1], name, VARNAME_LEN);
        std::memcpy(var_units[n - 1], units, ARG_UNITS_LEN);
        copy_padded(zaxis_units[n - 1], ZAXIS_UNITS_LEN, axis_units + 2 * AXIS_TEXT_LEN,
                    AXIS_TEXT_LEN);
        ibkwd[n - 1] = backward[2];
    }

    // The time axis as steps with their times and dates.
    settimes_(id, &numvars, &numtimes, timestamp.data(), datestamp.data(), work2, err_msg, &ier,
              ERR_MSG_LEN);
    if (ier == 0) return bail_out(id);

    // The variables' Z axes merged into one vertical system.  The entries
    // past the merged levels reach the header too: cleared, so that no
    // earlier evaluation shows in the file.
    for (float &a : vert_args) a = 0.0f;
    setzlevs_(id, &numvars, &vertical, vert_args, &zaxis_units[0][0], ibkwd, ndep, zflip, &nlev,
              lowlev, err_msg, &ier, ZAXIS_UNITS_LEN, ERR_MSG_LEN);
    if (ier == 0) return bail_out(id);

    // Every grid can be read and stored: refused here, before the file exists.
    check_steps_(id, &nr, &nc, ndep, &numvars, &numtimes, err_msg, &ier, ERR_MSG_LEN);
    if (ier == 0) return bail_out(id);

    // Create the file: one byte per point, generic linear projection.
    compress = 1;
    projection = 0;
    ier = mrvcreate_(mrv_filename, &numtimes, &numvars, &nr, &nc, ndep, &varname[0][0],
                     timestamp.data(), datestamp.data(), &compress, &projection, proj_args,
                     &vertical, vert_args, FILENAME_LEN, VARNAME_LEN);
    if (ier == 0) {
        set_message(err_msg, ERR_MSG_LEN,
                    "(Above are mrvcreate error msgs.) Error during mrv file create.");
        return abandon_and_bail_out(id);
    }

    // Low levels and units; they reach the file at close.
    ier = mrvsetlowlev_(lowlev);
    for (int m = 1; m <= numvars; ++m) mrvsetunits_(&m, var_units[m - 1], ARG_UNITS_LEN);

    // Every grid of every variable, step by step.
    wrt_mrv_steps_(id, &nr, &nc, ndep, zflip, &nlev, &numvars, v1, v2, v3, v4, v5, v6, v7, v8,
                   result, work1, err_msg, &ier, ERR_MSG_LEN);
    if (ier == 0) return abandon_and_bail_out(id);

    // Close: the header is rewritten with the final ranges and units.
    ier = mrvclose_();
    if (ier != 0) return;
    set_message(err_msg, ERR_MSG_LEN,
                "(Above are mrvclose error msgs.) Error during mrv file close. ");
    abandon_and_bail_out(id);
}
