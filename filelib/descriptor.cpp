// descriptor.cpp - the dataset descriptor: initial state, creation and
// release, the Quarn numbers and verification.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "private/internal.h"

namespace {

// Walks over a damaged record's counts stop at the ends of its arrays.
int clamp_count(int32_t n, int limit) {
    // A negative count becomes 0, so a loop bounded by the result does nothing, and a count above
    // the limit becomes the limit: with a limit of 10, -3 gives 0, 7 gives 7 and 12 gives 10.
    if (n < 0) return 0;
    return n > limit ? limit : n;
}

// Both ends belong to the range, so a latitude of exactly 90 or a longitude of exactly -180
// passes.
bool in_range(float x, double lo, double hi) {
    // Written as "inside" so that a NaN argument counts as out of range.
    return x >= lo && x <= hi;
}

// Guards the indexing of the Quarn arrays and stops at the first bad argument, so a bad time hides
// a bad var. The caller must have ruled out a null v, and who puts its own name into the message.
bool time_var_ok(const mrvstruct *v, int time, int var, const char *who) {
    // A time or var beyond the arrays is bad even when a damaged NumTimes or
    // NumVars would allow it.
    if (time < 0 || time >= v->NumTimes || time >= MAXTIMES) {
        mrv_message(MRV_EBADARG, "Bad time argument to %s: %d\n", who, time);
        return false;
    }
    if (var < 0 || var >= v->NumVars || var >= MAXVARS) {
        mrv_message(MRV_EBADARG, "Bad var argument to %s: %d\n", who, var);
        return false;
    }
    return true;
}

// The vertical system and its level values; maxnl is already limited to
// MAXVERTARGS.
bool verify_vertical(const mrvstruct *v, int maxnl) {
    const float *h = v->VertArgs;
    switch (v->VerticalSystem) {
        case 0:
        case 1:
            // For equally spaced levels, VertArgs holds the lowest height and then the step, so
            // only element 1 is tested here. A negative step is accepted.
            if (h[1] == 0.0f) {
                mrv_message(MRV_EINVALID, "Vertical level increment is zero, must be non-zero\n");
                return false;
            }
            return true;
        case 2:
            // Each level is compared with the one below it, so a single level has nothing to fail.
            // The walk ends at the first fault, since one misplaced height would often upset its
            // neighbours too.
            for (int k = 1; k < maxnl; ++k) {
                if (!(h[k] > h[k - 1])) {
                    mrv_message(MRV_EINVALID,
                                "Height[%d]=%f <= Height[%d]=%f, level heights must increase\n", k,
                                static_cast<double>(h[k]), k - 1, static_cast<double>(h[k - 1]));
                    return false;
                }
            }
            return true;
        case 3:
            for (int k = 1; k < maxnl; ++k) {
                // Pressure levels are stored as heights, so decreasing pressure shows up as
                // increasing height and the test is the same as for system 2. Only the message
                // converts back: a stored height of 0 prints as 1012.5.
                if (!(h[k] > h[k - 1])) {
                    mrv_message(
                        MRV_EINVALID,
                        "Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease\n", k,
                        static_cast<double>(height_to_pressure(h[k])), k - 1,
                        static_cast<double>(height_to_pressure(h[k - 1])));
                    return false;
                }
            }
            return true;
        default:
            // A descriptor fresh from mrvInitStruct ends here, because its vertical system is
            // still -1.
            mrv_message(MRV_EINVALID, "VerticalSystem = %d, must be in 0..3\n", v->VerticalSystem);
            return false;
    }
}

// The projection's arguments.  Bounds are written as the valid condition, so a NaN
// argument fails a range or sign check; a test against zero lets it pass.
bool verify_projection(const mrvstruct *v) {
    const float *pa = v->ProjArgs;
    // Faults are gathered rather than returned at once, so one call reports each bad argument of
    // the projection. The meaning of a ProjArgs element depends on the projection, which is why
    // each case has its own tests.
    bool ok = true;
    switch (v->Projection) {
        case 0:
            // Only zero is refused here; a negative increment is valid for this projection, unlike
            // in case 1.
            if (pa[2] == 0.0f) {
                mrv_message(MRV_EINVALID, "Row Increment (ProjArgs[2]) can't be zero\n");
                ok = false;
            }
            if (pa[3] == 0.0f) {
                mrv_message(MRV_EINVALID, "Column increment (ProjArgs[3]) can't be zero\n");
                ok = false;
            }
            break;
        case 1:
            if (!(pa[2] >= 0.0f)) {
                mrv_message(MRV_EINVALID, "Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n",
                            static_cast<double>(pa[2]));
                ok = false;
            }
            if (!(pa[3] > 0.0f)) {
                mrv_message(MRV_EINVALID, "Column Increment (ProjArgs[3]) = %g  (must be >=0.0)\n",
                            static_cast<double>(pa[3]));
                ok = false;
            }
            break;
        case 2:
            if (!in_range(pa[0], -90.0, 90.0)) {
                mrv_message(MRV_EINVALID, "Lat1 (ProjArgs[0]) out of range: %g\n",
                            static_cast<double>(pa[0]));
                ok = false;
            }
            if (!in_range(pa[1], -90.0, 90.0)) {
                mrv_message(MRV_EINVALID, "Lat2 (ProjArgs[1] out of range: %g\n",
                            static_cast<double>(pa[1]));
                ok = false;
            }
            if (!(pa[5] > 0.0f)) {
                mrv_message(MRV_EINVALID, "ColInc (ProjArgs[5]) = %g  (must be >=0.0)\n",
                            static_cast<double>(pa[5]));
                ok = false;
            }
            break;
        case 3:
            if (!in_range(pa[0], -90.0, 90.0)) {
                mrv_message(MRV_EINVALID,
                            "Central Latitude (ProjArgs[0]) out of range: %g  (must be in +/-90)\n",
                            static_cast<double>(pa[0]));
                ok = false;
            }
            if (!in_range(pa[1], -180.0, 180.0)) {
                mrv_message(
                    MRV_EINVALID,
                    "Central Longitude (ProjArgs[1]) out of range: %g  (must be in +/-180)\n",
                    static_cast<double>(pa[1]));
                ok = false;
            }
            if (!(pa[4] >= 0.0f)) {
                mrv_message(MRV_EINVALID, "Column spacing (ProjArgs[4]) = %g  (must be positive)\n",
                            static_cast<double>(pa[4]));
                ok = false;
            }
            break;
        case 4:
            if (!(pa[2] > 0.0f)) {
                mrv_message(MRV_EINVALID, "Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n",
                            static_cast<double>(pa[2]));
                ok = false;
            }
            if (!(pa[3] > 0.0f)) {
                mrv_message(MRV_EINVALID, "Column Increment = (ProjArgs[3]) %g  (must be >=0.0)\n",
                            static_cast<double>(pa[3]));
                ok = false;
            }
            if (!in_range(pa[4], -90.0, 90.0)) {
                mrv_message(MRV_EINVALID,
                            "Central Latitude (ProjArgs[4]) out of range: %g  (must be in +/-90)\n",
                            static_cast<double>(pa[4]));
                ok = false;
            }
            if (!in_range(pa[5], -180.0, 180.0)) {
                mrv_message(
                    MRV_EINVALID,
                    "Central Longitude (ProjArgs[5]) out of range: %g  (must be in +/-180)\n",
                    static_cast<double>(pa[5]));
                ok = false;
            }
            if (!in_range(pa[6], -180.0, 180.0)) {
                mrv_message(
                    MRV_EINVALID,
                    "Central Longitude (ProjArgs[6]) out of range: %g  (must be in +/-180)\n",
                    static_cast<double>(pa[6]));
                ok = false;
            }
            break;
        default:
            // The initial projection of -1 also lands here, so a caller that never chose a
            // projection gets this message.
            mrv_message(MRV_EINVALID, "Projection = %d, must be in 0..4\n", v->Projection);
            ok = false;
            break;
    }
    return ok;
}

}  // namespace

extern "C" {

// Overwrites the whole descriptor without releasing anything it held: a file descriptor stored in
// it is neither closed nor kept. A null pointer is ignored.
void mrvInitStruct(mrvstruct *v) {
    if (!v) return;
    // This must come before the assignments below, which replace the zeros where zero would be a
    // wrong start. The fields left at zero include the counts and FileFormat, where 0 marks the
    // current format.
    std::memset(v, 0, sizeof *v);
    // Zero is a valid choice for both the projection and the vertical system, so -1 is used to
    // make verification fail until the caller has set them.
    v->Projection = -1;
    v->VerticalSystem = -1;
    for (int i = 0; i < MAXVARS; ++i) {
        // A range from the missing value down to its negative holds no value.
        v->MinVal[i] = mrvformat::missing_value;
        v->MaxVal[i] = -mrvformat::missing_value;
        v->LowLev[i] = 0;
    }
    // Copies just the bytes of the version constant; whatever remains of FileVersion stays zero
    // from the memset.
    std::memcpy(v->FileVersion, mrvformat::current_version, sizeof mrvformat::current_version);
    v->CompressMode = 1;
    // Descriptor 0 is a real open file in most processes, so the zero left by the memset would not
    // mean "no file".
    v->FileDesc = -1;
}

// The caller owns the result and hands it to mrvFreeStruct. When memory runs out the result is
// null and no message is given.
mrvstruct *mrvNewStruct(void) {
    // malloc, so that a C caller's stray free() still matches the heap.
    mrvstruct *v = static_cast<mrvstruct *>(std::malloc(sizeof(mrvstruct)));
    if (!v) return nullptr;
    mrvInitStruct(v);
    return v;
}

// Releases only the memory. FileDesc is not closed here, so a file that is still open must be
// closed first. A null pointer is harmless.
void mrvFreeStruct(mrvstruct *v) { std::free(v); }

// Carries on after a fault so that one call reports as many as it can, and returns 1 only if none
// was found. Since later checks still run on a damaged descriptor, the counts they loop over are
// clamped first. A null pointer gives 0 without a message.
int mrvVerifyStruct(const mrvstruct *v) {
    if (!v) return 0;
    bool ok = true;

    // Number of variables.
    if (v->NumVars < 0) {
        mrv_message(MRV_EINVALID, "Invalid number of variables: %d\n", v->NumVars);
        ok = false;
    } else if (v->NumVars > MAXVARS) {
        mrv_message(MRV_ELIMIT, "Too many variables: %d  (Maximum is %d)\n", v->NumVars, MAXVARS);
        ok = false;
    }
    // From here on the loops use this clamped count, because NumVars itself may be out of bounds
    // after the checks above.
    const int nvars = clamp_count(v->NumVars, MAXVARS);

    // Every variable has a name.
    for (int i = 0; i < nvars; ++i) {
        // Only the first character is looked at, so a name that fills its array without a closing
        // NUL still counts as a name.
        if (v->VarName[i][0] == '\0') {
            mrv_message(MRV_EINVALID, "Missing variable name: VarName[%d]=\"\"\n", i);
            ok = false;
        }
    }

    // Number of time steps.
    if (v->NumTimes < 0) {
        mrv_message(MRV_EINVALID, "Invalid number of timesteps: %d\n", v->NumTimes);
        ok = false;
    } else if (v->NumTimes > MAXTIMES) {
        mrv_message(MRV_ELIMIT, "Too many timesteps: %d  (Maximum is %d)\n", v->NumTimes, MAXTIMES);
        ok = false;
    }
    const int ntimes = clamp_count(v->NumTimes, MAXTIMES);

    // Time stamps strictly increasing, day first, then time of day.
    for (int i = 1; i < ntimes; ++i) {
        // Dates are compared as day numbers because YYDDD values do not keep their order across
        // the century: 99365 becomes day 36524 and 00001, the next day, becomes 36525, although 1
        // is less than 99365. Two-digit years below 50 count as 2000 and later.
        const int d0 = mrvYYDDDtoDays(v->DateStamp[i - 1]);
        const int d1 = mrvYYDDDtoDays(v->DateStamp[i]);
        const int s0 = mrvHHMMSStoSeconds(v->TimeStamp[i - 1]);
        const int s1 = mrvHHMMSStoSeconds(v->TimeStamp[i]);
        // Equal stamps fail as well. The time of day decides only when both steps fall on the same
        // day.
        if (!(d1 > d0 || (d1 == d0 && s1 > s0))) {
            mrv_message(MRV_EINVALID, "Timestamp for step %d must be later than step %d\n", i,
                        i - 1);
            ok = false;
        }
    }

    // Rows and columns of the grid.
    if (v->Nr < 2) {
        // The older format's reader accepts a single row or column, so a descriptor it filled can
        // still be refused here.
        mrv_message(MRV_EINVALID, "Too few rows: %d (2 is minimum)\n", v->Nr);
        ok = false;
    } else if (v->Nr > MAXROWS) {
        mrv_message(MRV_ELIMIT, "Too many rows: %d (%d is maximum)\n", v->Nr, MAXROWS);
        ok = false;
    }
    if (v->Nc < 2) {
        mrv_message(MRV_EINVALID, "Too few columns: %d (2 is minimum)\n", v->Nc);
        ok = false;
    } else if (v->Nc > MAXCOLUMNS) {
        mrv_message(MRV_ELIMIT, "Too many columns: %d (%d is maximum)\n", v->Nc, MAXCOLUMNS);
        ok = false;
    }

    // Levels of each variable.  The sum is formed in 64 bits so that
    // damaged counts cannot overflow; it prints the same as an int would.
    int64_t maxnl = 0;
    // With no variables maxnl stays 0, and the vertical check then has no level values to compare.
    for (int i = 0; i < nvars; ++i) {
        const char *name = v->VarName[i];  // may fill all 10 bytes: "%.10s"
        if (v->LowLev[i] < 0) {
            mrv_message(MRV_EINVALID, "Low level cannot be negative for var %.10s: %d\n", name,
                        v->LowLev[i]);
            ok = false;
        }
        if (v->Nl[i] < 1) {
            mrv_message(MRV_EINVALID, "Too few levels for var %.10s: %d (1 is minimum)\n", name,
                        v->Nl[i]);
            ok = false;
        }
        // One past the variable's highest level: 5 levels starting at low level 3 occupy levels 3
        // to 7 and give 8. The limit applies to this sum, so a small Nl can still fail through a
        // large LowLev.
        const int64_t top = static_cast<int64_t>(v->Nl[i]) + v->LowLev[i];
        if (top > MAXLEVELS) {
            mrv_message(MRV_ELIMIT, "Too many levels for var %.10s: %lld (%d is maximum)\n", name,
                        static_cast<long long>(top), MAXLEVELS);
            ok = false;
        }
        // The variable that reaches highest decides how many level heights have to be in order,
        // since all variables share one VertArgs.
        if (top > maxnl) maxnl = top;
    }

    // Bytes per stored point.
    if (!mrvformat::valid_compress_mode(v->CompressMode)) {
        mrv_message(MRV_EINVALID, "Bad CompressMode: %d (must be 1, 2 or 4)\n", v->CompressMode);
        ok = false;
    }

    // Vertical system; the level walk stops at the end of VertArgs.
    if (!verify_vertical(v, static_cast<int>(maxnl > MAXVERTARGS ? MAXVERTARGS : maxnl)))
        ok = false;

    // Projection.
    if (!verify_projection(v)) ok = false;

    return ok ? 1 : 0;
}

// Either output pointer may be null when that number is not wanted. On failure neither output is
// written.
int mrvGetQuarngrid(const mrvstruct *v, int time, int var, int *quarnfile, int *quarngrid) {
    if (!v) return 0;
    if (!time_var_ok(v, time, var, "mrvGetQuarngrid")) return 0;
    if (quarnfile) *quarnfile = v->QuarnFile[time][var];
    if (quarngrid) *quarngrid = v->QuarnGrid[time][var];
    return 1;
}

// The numbers change in the descriptor only; nothing is written to a file here.
int mrvSetQuarngrid(mrvstruct *v, int time, int var, int quarnfile, int quarngrid) {
    if (!v) return 0;
    if (!time_var_ok(v, time, var, "mrvSetQuarngrid")) return 0;
    // Low 16 bits, taken through the unsigned type so the narrowing is defined.
    v->QuarnFile[time][var] = static_cast<int16_t>(static_cast<uint16_t>(quarnfile));
    // A number outside -32768 to 32767 does not come back unchanged: 70000 is stored as 4464 and
    // 40000 as -25536, and the call still returns 1.
    v->QuarnGrid[time][var] = static_cast<int16_t>(static_cast<uint16_t>(quarngrid));
    return 1;
}

}  // extern "C"
