// simple.cpp - the simple writer: one static dataset written from plain
// arrays, numbered from 1 (create, set low levels and units, write, close).
#include <cstdio>
#include <unistd.h>

#include "friends/plugin_hooks.h"
#include "private/internal.h"

namespace {

// The one dataset of the writer interfaces; null while there is none.
mrvstruct *Simple = nullptr;

constexpr int name_width = mrvformat::varname_width;     // a caller's variable name field
constexpr int units_width = mrvformat::units_width - 1;  // characters kept of a unit text

int min_int(int a, int b) { return a < b ? a : b; }

}  // namespace

mrvstruct *simple_dataset() { return Simple; }

float stored_pressure_height(float pressure) {
    // No pressure near or below zero reaches the logarithm.
    return static_cast<double>(pressure) > 1.0e-6 ? pressure_to_height(pressure) : 0.0f;
}

void abandon_simple() {
    if (!Simple) return;
    if (Simple->FileDesc >= 0) close(Simple->FileDesc);
    mrvFreeStruct(Simple);
    Simple = nullptr;
}

extern "C" {

int mrvCreate(const char *name, int numtimes, int numvars, int nr, int nc, const int *nl,
              const char *varname, const int *timestamp, const int *datestamp, int compressmode,
              int projection, const float *proj_args, int vertical, const float *vert_args) {
    // An earlier dataset is left as it is: the caller completes it with
    // mrvClose_ before creating the next one.
    Simple = mrvNewStruct();
    if (!Simple) {
        // Without memory there is no dataset at all: Simple stays null.
        mrv_message(MRV_ENOMEM, "Error in mrvCreateSimpleFile: unable to create %s\n", name);
        return 0;
    }
    mrvstruct *v = Simple;
    v->NumTimes = numtimes;
    v->NumVars = numvars;
    v->Nr = nr;
    v->Nc = nc;

    // Counts above the limits are kept for verification to refuse, but no
    // more entries are copied than the descriptor holds.
    const int nvars = min_int(numvars, MAXVARS);
    for (int i = 0; i < nvars; ++i) {
        v->Nl[i] = nl[i];
        v->LowLev[i] = 0;
        const char *field = varname + static_cast<size_t>(i) * name_width;
        int k = 0;
        for (; k < name_width && field[k] != '\0'; ++k) v->VarName[i][k] = field[k];
        for (; k < name_width; ++k) v->VarName[i][k] = '\0';
        v->VarName[i][name_width - 1] = '\0';
    }
    const int ntimes = min_int(numtimes, MAXTIMES);
    for (int t = 0; t < ntimes; ++t) {
        v->TimeStamp[t] = timestamp[t];
        v->DateStamp[t] = datestamp[t];
    }

    v->CompressMode = compressmode;
    v->Projection = projection;
    for (int k = 0; k < MAXPROJARGS; ++k) v->ProjArgs[k] = proj_args[k];

    v->VerticalSystem = vertical;
    for (int k = 0; k < MAXVERTARGS; ++k) {
        const float p = vert_args[k];
        if (vertical == 3) {
            v->VertArgs[k] = stored_pressure_height(p);
        } else {
            v->VertArgs[k] = p;
        }
    }

    if (mrvCreateFile(name, v)) return 1;
    // The code of the reason given above it.
    mrv_message_as_last("Error in mrvCreateSimpleFile: unable to create %s\n", name);
    return 0;
}

int mrvCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc, int nl,
                    const char *varname, const int *timestamp, const int *datestamp, float northlat,
                    float latinc, float westlon, float loninc, float bottomhgt, float hgtinc) {
    int levels[MAXVARS];
    for (int &l : levels) l = nl;
    // Entries that the projection and the vertical system do not use are 0.
    float proj[MAXPROJARGS] = {};
    proj[0] = northlat;
    proj[1] = westlon;
    proj[2] = latinc;
    proj[3] = loninc;
    float vert[MAXVERTARGS] = {};
    vert[0] = bottomhgt;
    vert[1] = hgtinc;
    return mrvCreate(name, numtimes, numvars, nr, nc, levels, varname, timestamp, datestamp, 1, 1,
                     proj, 1, vert);
}

int mrvSetLowLev(const int *lowlev) {
    if (!Simple) {
        mrv_message(MRV_ESTATE, "Error: must call mrvCreate before mrvSetLowLev\n");
        return 0;
    }
    const int nvars = min_int(Simple->NumVars, MAXVARS);
    for (int i = 0; i < nvars; ++i) Simple->LowLev[i] = lowlev[i];
    return 1;
}

int mrvSetUnits(int var, const char *units) {
    if (!Simple) {
        mrv_message(MRV_ESTATE, "Error: must call mrvCreate before mrvSetUnits\n");
        return 0;
    }
    // A number beyond the descriptor's arrays (a refused count) is bad too.
    if (var < 1 || var > Simple->NumVars || var > MAXVARS) {
        mrv_message(MRV_EBADARG, "Error: bad variable number in mrvSetUnits\n");
        return 0;
    }
    char *dst = Simple->Units[var - 1];
    int k = 0;
    for (; k < units_width && units[k] != '\0'; ++k) dst[k] = units[k];
    for (; k < units_width; ++k) dst[k] = '\0';
    dst[units_width] = '\0';
    return 1;
}

int mrvWrite(int time, int var, const float *data) {
    if (!Simple) {
        mrv_message(MRV_ESTATE, "Error: must call mrvCreate before mrvWrite\n");
        return 0;
    }
    // Numbers beyond the descriptor's arrays (a refused count) are bad too.
    if (time < 1 || time > Simple->NumTimes || time > MAXTIMES) {
        mrv_message(MRV_EBADARG, "Error in mrvWrite: bad timestep number: %d\n", time);
        return 0;
    }
    if (var < 1 || var > Simple->NumVars || var > MAXVARS) {
        mrv_message(MRV_EBADARG, "Error in mrvWrite: bad variable number: %d\n", var);
        return 0;
    }
    // A dataset whose creation failed has no file with a header to hold grids.
    if (Simple->Mode != 'w' || Simple->FirstGridPos == 0) {
        mrv_message(MRV_ESTATE, "Error in mrvWrite: no file to write to (mrvCreate failed)\n");
        return 0;
    }
    return mrvWriteGrid(Simple, time - 1, var - 1, data);
}

int mrvClose_(void) {
    if (!Simple) {
        mrv_message(MRV_ESTATE, "Error: mrvClose: no file to close\n");
        return 0;
    }
    const int result = mrvCloseFile(Simple);
    mrvFreeStruct(Simple);
    Simple = nullptr;
    return result;
}

}  // extern "C"
