// identity_writer.cpp - writes one fixed set of datasets through every way
// into the library: the direct file operations (one file per packing), the
// simple writer, the Fortran-callable writer, and the writemrv plug-in run by
// the stand-in host.  Built in the 64-bit and in the 32-bit tree, the two
// programs must write the same bytes.
// Usage: mrv_identity_writer FOLDER   (exit status 0 when every file was written)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "mrv.h"

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "mrv_identity_writer: %s failed\n", what);
        ++failures;
    }
}

// Values that need every bit of the packing's arithmetic: fractions that are
// not exact in binary, negative and positive values, a few missing points.
float value(int i, int step, int var) {
    if (i % 11 == 7) return 1.0e35f;
    return static_cast<float>(i) * 0.37f - static_cast<float>(step) / 3.0f +
           static_cast<float>(var) * 1.1f - 4.2f;
}

// scale < 1 makes a field of small values (a rate of rain, a humidity),
// packed with a shift of half a step rather than 0.0001.
std::vector<float> grid(int points, int step, int var, float scale = 1.0f) {
    std::vector<float> g(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
        const float x = value(i, step, var);
        g[static_cast<size_t>(i)] = x < 1.0e30f ? x * scale : x;
    }
    return g;
}

// The direct operations, with a descriptor filled field by field.
void direct(const std::string &dir, int compress, float scale = 1.0f) {
    mrvstruct *v = mrvNewStruct();
    check(v != nullptr, "mrvNewStruct");
    if (!v) return;
    v->NumTimes = 2;
    v->NumVars = 2;
    v->Nr = 5;
    v->Nc = 7;
    v->Nl[0] = 3;
    v->Nl[1] = 1;
    v->LowLev[1] = 2;
    std::memcpy(v->VarName[0], "U", 2);
    std::memcpy(v->VarName[1], "THETA", 6);
    std::memcpy(v->Units[0], "m/s", 4);
    v->TimeStamp[0] = 0;
    v->TimeStamp[1] = 123456;
    v->DateStamp[0] = 99365;
    v->DateStamp[1] = 1;
    v->CompressMode = compress;
    v->Projection = 4;
    const float proj[7] = {52.5f, 12.25f, 0.33f, 0.66f, 45.0f, -10.0f, 17.5f};
    std::memcpy(v->ProjArgs, proj, sizeof proj);
    v->VerticalSystem = 2;
    const float heights[3] = {0.1f, 0.75f, 3.3f};
    std::memcpy(v->VertArgs, heights, sizeof heights);
    const std::string name = dir + (scale == 1.0f ? "/direct_mode" : "/direct_small_mode") +
                             std::to_string(compress) + ".mrv";
    check(mrvCreateFile(name.c_str(), v) == 1, "mrvCreateFile");
    // Written last step first: the place of a grid follows from the descriptor.
    for (int t = 1; t >= 0; --t)
        for (int var = 0; var < 2; ++var)
            check(mrvWriteGrid(v, t, var, grid(5 * 7 * v->Nl[var], t, var, scale).data()) == 1,
                  "mrvWriteGrid");
    check(mrvCloseFile(v) == 1, "mrvCloseFile");
    mrvFreeStruct(v);
}

// The simple writer, on pressure levels (pressure to height in the library).
void simple(const std::string &dir) {
    const int nl[3] = {4, 2, 1};
    char names[30] = "P\0\0\0\0\0\0\0\0\0RH\0\0\0\0\0\0\0\0OMEGA";
    const int times[3] = {120000, 180000, 235959};
    const int dates[3] = {50001, 50060, 50366 - 1};
    float proj[MAXPROJARGS] = {};
    const float lambert[6] = {30.0f, 60.0f, 10.5f, 20.5f, 265.0f, 40.0f};
    std::memcpy(proj, lambert, sizeof lambert);
    float vert[MAXVERTARGS] = {};
    const float mb[4] = {1013.25f, 850.0f, 700.0f, 300.0f};
    std::memcpy(vert, mb, sizeof mb);
    const std::string name = dir + "/simple_pressure.mrv";
    check(mrvCreate(name.c_str(), 3, 3, 6, 4, nl, names, times, dates, 2, 2, proj, 3, vert) == 1,
          "mrvCreate");
    const int low[3] = {0, 1, 3};
    check(mrvSetLowLev(low) == 1, "mrvSetLowLev");
    check(mrvSetUnits(2, "percent") == 1, "mrvSetUnits");
    for (int t = 1; t <= 3; ++t)
        for (int var = 1; var <= 3; ++var)
            check(mrvWrite(t, var, grid(6 * 4 * nl[var - 1], t, var).data()) == 1, "mrvWrite");
    check(mrvClose_() == 1, "mrvClose_");

    char one[10] = "T";
    const int t1 = 0, d1 = 98200;
    const std::string name2 = dir + "/simple_cylindrical.mrv";
    check(mrvCreateSimple(name2.c_str(), 1, 1, 3, 3, 2, one, &t1, &d1, 60.0f, 0.7f, 100.0f, 0.9f,
                          0.25f, 0.4f) == 1,
          "mrvCreateSimple");
    check(mrvWrite(1, 1, grid(18, 1, 1).data()) == 1, "mrvWrite");
    check(mrvClose_() == 1, "mrvClose_");
}

// The Fortran-callable forms, with blank-padded texts and hidden widths.
void fortran(const std::string &dir) {
    std::string name = dir + "/fortran.mrv";
    name.resize(100, ' ');
    const int numtimes = 2, numvars = 2, nr = 4, nc = 3, compress = 1, projection = 3, vertical = 1;
    const int nl[2] = {2, 3};
    const char varname[21] = "SST       SALINITY  ";
    const int times[2] = {10101, 20202};
    const int dates[2] = {12001, 12002};
    float proj[MAXPROJARGS] = {};
    const float stereo[5] = {-70.0f, 145.5f, 1.5f, 2.5f, 25.0f};
    std::memcpy(proj, stereo, sizeof stereo);
    float vert[MAXVERTARGS] = {};
    vert[0] = -0.5f;
    vert[1] = 0.125f;
    check(mrvcreate_(name.data(), &numtimes, &numvars, &nr, &nc, nl, varname, times, dates,
                     &compress, &projection, proj, &vertical, vert, 100, 10) == 1,
          "mrvcreate_");
    const int low[2] = {1, 0};
    check(mrvsetlowlev_(low) == 1, "mrvsetlowlev_");
    const int var1 = 1;
    const char units[32] = "degC                           ";
    check(mrvsetunits_(&var1, units, 32) == 1, "mrvsetunits_");
    for (int t = 1; t <= 2; ++t) {
        for (int var = 1; var <= 2; ++var) {
            check(mrvwrite_(&t, &var, grid(4 * 3 * nl[var - 1], t, var).data()) == 1, "mrvwrite_");
            const int16_t qf = static_cast<int16_t>(100 * t + var), qg = static_cast<int16_t>(-t);
            check(mrvquarnfile_(&t, &var, &qf, &qg) == 1, "mrvquarnfile_");
        }
    }
    check(mrvclose_() == 1, "mrvclose_");
}

// The plug-in through the stand-in host: two variables on a shared
// horizontal grid, pressure and height axes, hourly dates.
void plugin(const std::string &dir) {
    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
    check(p != nullptr, "load_plugin");
    if (!p) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    mrvhost::set_options(p, {.check_arguments = true});
    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    const std::vector<std::string> dates = {"01-MAR-1996 12:30:45", "01-MAR-1996 18:30:45",
                                            "02-MAR-1996 00:30:45"};
    for (int m = 0; m < 2; ++m) {
        mrvhost::Argument &a = args[static_cast<size_t>(m)];
        a.present = true;
        a.axes[0] = mrvhost::regular_axis(1, 6, -33.3, 1.7, "LON", "degrees_east");
        a.axes[1] = mrvhost::regular_axis(1, 4, 10.1, 0.9, "LAT", "degrees_north");
        a.axes[2] = m == 0 ? mrvhost::regular_axis(1, 3, 1000.0, -125.0, "PRESSURE", "mb")
                           : mrvhost::regular_axis(1, 2, 1000.0, -125.0, "PRESSURE", "mb");
        a.axes[2].backward = true;
        a.axes[3] = mrvhost::regular_axis(1, 3, 35124.52, 0.25, "TIME", "days");
        a.axes[3].dates = dates;
        a.bad_flag = -99.0f;
        a.name = m == 0 ? "TEMPERATURE_K" : "Q";
        a.units = m == 0 ? "K" : "g/kg";
        a.allocate();
        for (size_t i = 0; i < a.data.size(); ++i)
            a.data[i] = i % 13 == 5 ? -99.0f : value(static_cast<int>(i), 0, m);
    }
    args[8].present = true;
    args[8].text = dir + "/plugin.mrv";
    const mrvhost::Result r = mrvhost::evaluate(p, args);
    check(!r.bailed_out, "the plug-in export");
    if (r.bailed_out) std::fprintf(stderr, "%s\n", r.trimmed().c_str());
    mrvhost::unload_plugin(p);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mrv_identity_writer FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (int compress : {1, 2, 4}) direct(dir, compress);
    for (int compress : {1, 2}) direct(dir, compress, 3.0e-6f);
    simple(dir);
    fortran(dir);
    plugin(dir);
    return failures == 0 ? 0 : 1;
}
