/*
 * make_ocean.c - writes a small synthetic ocean as a CF NetCDF file: twelve
 * monthly steps of a 365-day year on a 5-degree grid, temperature (packed
 * into 16-bit integers), salinity and currents on eight depth levels
 * (positive down), sea-surface height, and land (with a shelf that grows
 * with depth) as missing points.
 *
 *   make_ocean OUT.nc
 */
#include <math.h>
#include <netcdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds every field from closed formulas of longitude, latitude, depth and month, and writes them
   through the netCDF C API. main first defines the dimensions, variables and attributes, leaves
   define mode, writes the coordinates, and then computes and writes one month at a time. The sea
   mask comes from land, which bottom turns into a floor depth; main compares each depth level with
   that floor. The netCDF calls pass through check, whose shared status stops the monthly loop and
   sets the exit code. */
#define NX 72
#define NY 34
#define NZ 8
#define NT 12

static const double pi = 3.14159265358979323846;
static const float depths[NZ] = {5, 15, 30, 50, 100, 200, 500, 1000};

/* Holds the first netCDF error of the run and is not reset afterwards, so main can test it at a
   few points instead of after each call. */
static int status = NC_NOERR;
/* Only the first failure is printed and kept: later ones are often just its consequences. It does
   not stop the program; the caller has to look at status. */
static void check(int st, const char *what) {
    if (st != NC_NOERR && status == NC_NOERR) {
        fprintf(stderr, "make_ocean: %s: %s\n", what, nc_strerror(st));
        status = st;
    }
}

/* The length passed is strlen, so the attribute is stored without a terminating zero byte. The
   attribute name doubles as the label of an error message. */
static void text(int ncid, int varid, const char *name, const char *value) {
    check(nc_put_att_text(ncid, varid, name, strlen(value), value), name);
}

/* Land where this is positive: a few continents as smooth blobs. */
static double land(double lon, double lat) {
    /* Longitudes here run from 0 to 360, like the grid's. The last blob is 400 degrees in half
       width, so its longitude term stays at or below (180/400)^2 = 0.2025 and it forms a belt
       right round the south. */
    static const double blobs[][4] = {
        /* centre lon, lat, half widths */
        {285, 40, 22, 22}, {300, -15, 16, 25}, {265, 60, 40, 14}, {20, 5, 20, 30},
        {90, 45, 60, 20},  {135, -25, 17, 11}, {0, -85, 400, 14},
    };
    double best = -10.0;
    for (size_t b = 0; b < sizeof blobs / sizeof blobs[0]; ++b) {
        double dl = fabs(lon - blobs[b][0]);
        /* Takes the shorter way round the globe: a point at 357.5 is 337.5 from the centre at 20,
           which becomes 22.5. Without this a blob would be cut off at longitude 0. */
        if (dl > 180) dl = 360 - dl;
        const double x = dl / blobs[b][2], y = (lat - blobs[b][1]) / blobs[b][3];
        /* 1 at the blob's centre, 0 on its ellipse and negative outside. Keeping the largest value
           over the blobs gives their union. */
        const double f = 1.0 - x * x - y * y;
        if (f > best) best = f;
    }
    return best;
}

/* Depth of the sea floor in m, 0 on land. */
static double bottom(double lon, double lat) {
    const double l = land(lon, lat);
    if (l > 0) return 0;
    /* The floor falls 11250 m per unit of -l: l = -0.01 gives 112.5 m, a shelf, and from l = -0.4
       outwards the 4500 m cap applies. */
    const double b = 4500.0 * (-l) * 2.5;
    return b < 4500.0 ? b : 4500.0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_ocean OUT.nc\n");
        return 2;
    }
    float lon[NX], lat[NY];
    double time[NT];
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < NX; ++i) lon[i] = 2.5f + 5.0f * (float)i;
    for (int j = 0; j < NY; ++j) lat[j] = -82.5f + 5.0f * (float)j;
    int day = 0;
    for (int t = 0; t < NT; ++t) {
        /* January gives 0 + 15.5 = 15.5, February 31 + 14 = 45 and December 334 + 15.5 = 349.5.
           The month lengths add up to 365, in keeping with the noleap calendar attribute. */
        time[t] = day + month_days[t] / 2.0; /* the middle of each month */
        day += month_days[t];
    }

    int ncid;
    check(nc_create(argv[1], NC_CLOBBER | NC_64BIT_OFFSET, &ncid), argv[1]);
    /* Nothing below can run without a valid ncid, so this failure ends the program at once.
       NC_CLOBBER means that an existing file of this name is overwritten. */
    if (status != NC_NOERR) return 1;
    int dt, dz, dy, dx;
    check(nc_def_dim(ncid, "time", NC_UNLIMITED, &dt), "time");
    check(nc_def_dim(ncid, "depth", NZ, &dz), "depth");
    check(nc_def_dim(ncid, "lat", NY, &dy), "lat");
    check(nc_def_dim(ncid, "lon", NX, &dx), "lon");

    int vt, vz, vy, vx, vtemp, vsalt, vssh, vu, vv;
    check(nc_def_var(ncid, "time", NC_DOUBLE, 1, &dt, &vt), "time");
    text(ncid, vt, "standard_name", "time");
    text(ncid, vt, "units", "days since 2000-01-01 00:00:00");
    text(ncid, vt, "calendar", "noleap");
    check(nc_def_var(ncid, "depth", NC_FLOAT, 1, &dz, &vz), "depth");
    text(ncid, vz, "standard_name", "depth");
    text(ncid, vz, "units", "m");
    text(ncid, vz, "positive", "down");
    check(nc_def_var(ncid, "lat", NC_FLOAT, 1, &dy, &vy), "lat");
    text(ncid, vy, "standard_name", "latitude");
    text(ncid, vy, "units", "degrees_north");
    check(nc_def_var(ncid, "lon", NC_FLOAT, 1, &dx, &vx), "lon");
    text(ncid, vx, "standard_name", "longitude");
    text(ncid, vx, "units", "degrees_east");

    /* Slowest dimension first, matching the [NZ][NY][NX] arrays and the start and count vectors
       below. The unlimited dimension has to come first in this file format. */
    const int d4[4] = {dt, dz, dy, dx}, d3[3] = {dt, dy, dx};
    const short temp_fill = -32767;
    /* A reader gets degrees as stored * 0.001 + 15, so 20 degC is stored as 5000. The formulas
       keep temperature between about -8 and 33, well inside a short and clear of the fill value. */
    const float temp_scale = 0.001f, temp_offset = 15.0f;
    check(nc_def_var(ncid, "temp", NC_SHORT, 4, d4, &vtemp), "temp");
    text(ncid, vtemp, "long_name", "sea water potential temperature");
    text(ncid, vtemp, "standard_name", "sea_water_potential_temperature");
    text(ncid, vtemp, "units", "degC");
    check(nc_put_att_float(ncid, vtemp, "scale_factor", NC_FLOAT, 1, &temp_scale), "scale_factor");
    check(nc_put_att_float(ncid, vtemp, "add_offset", NC_FLOAT, 1, &temp_offset), "add_offset");
    check(nc_put_att_short(ncid, vtemp, "_FillValue", NC_SHORT, 1, &temp_fill), "_FillValue");

    const float salt_fill = -999.0f;
    check(nc_def_var(ncid, "salt", NC_FLOAT, 4, d4, &vsalt), "salt");
    text(ncid, vsalt, "long_name", "sea water salinity");
    text(ncid, vsalt, "standard_name", "sea_water_practical_salinity");
    text(ncid, vsalt, "units", "1e-3");
    check(nc_put_att_float(ncid, vsalt, "_FillValue", NC_FLOAT, 1, &salt_fill), "_FillValue");

    /* This variable marks its gaps with missing_value, where the others use _FillValue. */
    const float ssh_missing = -9999.0f;
    check(nc_def_var(ncid, "ssh", NC_FLOAT, 3, d3, &vssh), "ssh");
    text(ncid, vssh, "long_name", "sea surface height");
    text(ncid, vssh, "standard_name", "sea_surface_height_above_geoid");
    text(ncid, vssh, "units", "m");
    check(nc_put_att_float(ncid, vssh, "missing_value", NC_FLOAT, 1, &ssh_missing),
          "missing_value");

    const float uv_fill = NC_FILL_FLOAT;
    check(nc_def_var(ncid, "u", NC_FLOAT, 4, d4, &vu), "u");
    text(ncid, vu, "long_name", "eastward sea water velocity");
    text(ncid, vu, "standard_name", "eastward_sea_water_velocity");
    text(ncid, vu, "units", "m s-1");
    check(nc_put_att_float(ncid, vu, "_FillValue", NC_FLOAT, 1, &uv_fill), "_FillValue");
    check(nc_def_var(ncid, "v", NC_FLOAT, 4, d4, &vv), "v");
    text(ncid, vv, "long_name", "northward sea water velocity");
    text(ncid, vv, "standard_name", "northward_sea_water_velocity");
    text(ncid, vv, "units", "m s-1");
    check(nc_put_att_float(ncid, vv, "_FillValue", NC_FLOAT, 1, &uv_fill), "_FillValue");

    text(ncid, NC_GLOBAL, "title", "Synthetic ocean for the mrv demonstration");
    text(ncid, NC_GLOBAL, "Conventions", "CF-1.8");
    text(ncid, NC_GLOBAL, "source", "make_ocean");
    /* The classic format takes no data in define mode, so all definitions must stand above this
       call and all writes below it. */
    check(nc_enddef(ncid), "enddef");

    const size_t t0 = 0, nt = NT; /* time is unlimited: give its length */
    check(nc_put_vara_double(ncid, vt, &t0, &nt, time), "time");
    check(nc_put_var_float(ncid, vz, depths), "depth");
    check(nc_put_var_float(ncid, vy, lat), "lat");
    check(nc_put_var_float(ncid, vx, lon), "lon");

    /* Static keeps these arrays, some 280 kB, off the stack. They are reused each month, so both
       branches of the depth loop must set every element. */
    static short temp[NZ][NY][NX];
    static float salt[NZ][NY][NX], u[NZ][NY][NX], v[NZ][NY][NX], ssh[NY][NX];
    for (int t = 0; t < NT && status == NC_NOERR; ++t) {
        /* Zero at day 110 and 1 a quarter of a year later. Multiplied by sin(phi) it has opposite
           signs in the two hemispheres. */
        const double season = sin(2.0 * pi * (time[t] - 110.0) / 365.0); /* warm north in August */
        for (int j = 0; j < NY; ++j) {
            const double phi = lat[j] * pi / 180.0;
            for (int i = 0; i < NX; ++i) {
                const double lam = lon[i] * pi / 180.0;
                /* A warm pool in the west of the widest basin, a cool tongue in
                 * its east, the seasons and some eddies. */
                const double sst = -1.8 + 28.0 * pow(cos(phi), 2.0) + 3.0 * season * sin(phi) +
                                   2.5 * pow(cos(phi), 6.0) * cos(lam - 150.0 * pi / 180.0) +
                                   0.7 * sin(5.0 * lam) * sin(4.0 * phi) * cos(phi);
                const double floor_depth = bottom(lon[i], lat[j]);
                ssh[j][i] = floor_depth > 0
                                ? (float)(0.8 * cos(phi) - 0.4 + 0.1 * season * sin(phi) +
                                          0.05 * sin(3.0 * lam))
                                : ssh_missing;
                for (int k = 0; k < NZ; ++k) {
                    const double z = depths[k];
                    /* A level exactly at the floor counts as missing. Over a floor of 112.5 m the
                       levels down to 100 m hold water and those from 200 m are fill; on land the
                       floor is 0, so all are fill. */
                    if (z >= floor_depth) {
                        temp[k][j][i] = temp_fill;
                        salt[k][j][i] = salt_fill;
                        u[k][j][i] = uv_fill;
                        v[k][j][i] = uv_fill;
                        continue;
                    }
                    /* Relaxes from the surface value towards 2 degC with depth: a surface of 26
                       gives about 25.6 at 5 m and 2.9 at 1000 m. */
                    const double tz = 2.0 + (sst - 2.0) * exp(-z / 300.0);
                    /* Packs by inverting the scale and offset; lround takes the nearest step,
                       where a bare cast would cut towards zero. */
                    temp[k][j][i] = (short)lround((tz - temp_offset) / temp_scale);
                    salt[k][j][i] = (float)(34.7 + 1.2 * cos(2.0 * phi) * exp(-z / 500.0) +
                                            0.2 * sin(2.0 * lam));
                    u[k][j][i] = (float)((0.3 * sin(3.0 * phi) + 0.05 * season) * exp(-z / 600.0));
                    v[k][j][i] = (float)(0.08 * sin(2.0 * lam) * cos(phi) * exp(-z / 600.0));
                }
            }
        }
        /* One record at index t, whole in the other dimensions. */
        const size_t s4[4] = {(size_t)t, 0, 0, 0}, c4[4] = {1, NZ, NY, NX};
        const size_t s3[3] = {(size_t)t, 0, 0}, c3[3] = {1, NY, NX};
        check(nc_put_vara_short(ncid, vtemp, s4, c4, &temp[0][0][0]), "temp");
        check(nc_put_vara_float(ncid, vsalt, s4, c4, &salt[0][0][0]), "salt");
        check(nc_put_vara_float(ncid, vssh, s3, c3, &ssh[0][0]), "ssh");
        check(nc_put_vara_float(ncid, vu, s4, c4, &u[0][0][0]), "u");
        check(nc_put_vara_float(ncid, vv, s4, c4, &v[0][0][0]), "v");
    }
    /* Reached after a failed write too, so the file is still closed; an error from closing also
       makes the exit status 1. */
    check(nc_close(ncid), "close");
    return status == NC_NOERR ? 0 : 1;
}
