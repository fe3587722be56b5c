// report.cpp - a readable description of a dataset descriptor.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "private/internal.h"

namespace {

// Prints a dataset descriptor to standard output as readable text and leaves the descriptor
// unchanged. mrvPrintStruct drives the report: file format and compression first, then a table of
// variables, a table of timesteps, and last the vertical and projection settings through two
// helpers. The descriptor may come from a damaged file, so stored counts pass through clamp_count
// before they bound a loop, and fixed-width text passes through terminated before it meets %s.
// Values that match no known case are printed as bad and the report carries on.
const char day_names[7][10] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

// A text field read from a file may fill its width without a NUL; it is
// printed from a terminated copy.
template <size_t N>
void terminated(char (&dst)[N + 1], const char (&src)[N]) {
    std::memcpy(dst, src, N);
    dst[N] = 0;
}

// A damaged header may hold counts beyond the arrays; only the entries that
// exist are printed, while the count lines show the values as they stand.
int clamp_count(int32_t count, int limit) {
    if (count < 0) return 0;
    return count > limit ? limit : count;
}

// The number of listed levels is not stored; it is the highest top of any variable, its lowest
// level offset plus its level count. Offsets 0 and 2 with counts 4 and 5 give tops 4 and 7, so
// seven levels are listed.
void print_vertical(const mrvstruct *v) {
    int64_t maxnl = 0;
    for (int i = 0; i < clamp_count(v->NumVars, MAXVARS); ++i) {
        // The sum is made in 64 bits because two large 32-bit values from a damaged header would
        // overflow an int.
        const int64_t top = static_cast<int64_t>(v->LowLev[i]) + v->Nl[i];
        if (top > maxnl) maxnl = top;
    }
    // The limit is applied before the narrowing cast, so the cast cannot lose bits and the loops
    // below stay inside VertArgs. If no top is above zero, just the headings appear.
    const int levels = maxnl > MAXVERTARGS ? MAXVERTARGS : static_cast<int>(maxnl);
    switch (v->VerticalSystem) {
        case 0:
            std::printf("Generic linear vertical coordinate system:\n");
            std::printf("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            std::printf("\tIncrement between levels:  %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case 1:
            std::printf("Equally spaced levels in km:\n");
            std::printf("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            std::printf("\tIncrement: %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case 2:
            std::printf("Unequally spaced levels in km:\n");
            std::printf("Level\tHeight(km)\n");
            // Levels are numbered from 1 but stored from 0, so level k is VertArgs[k - 1].
            for (int k = 1; k <= levels; ++k)
                std::printf("%3d     %10.3f\n", k, static_cast<double>(v->VertArgs[k - 1]));
            break;
        case 3:
            std::printf("Unequally spaced levels in mb:\n");
            std::printf("Level\tPressure(mb)\n");
            // Pressure levels are held as heights, which is how mrvCreate stores them, so each one
            // is converted back to a pressure here.
            for (int k = 1; k <= levels; ++k)
                std::printf("%3d     %10.3f\n", k,
                            static_cast<double>(height_to_pressure(v->VertArgs[k - 1])));
            break;
        default:
            std::printf("Bad VerticalSystem value: %d\n", static_cast<int>(v->VerticalSystem));
            break;
    }
}

// The meaning of each ProjArgs slot depends on Projection: slot 0 is the north boundary in case 1
// but a standard latitude in case 2. The labels must keep the slot order used by the code that
// fills the array, such as mrvCreateSimple for case 1.
void print_projection(const mrvstruct *v) {
    const float *pa = v->ProjArgs;
    auto d = [](float f) { return static_cast<double>(f); };
    switch (v->Projection) {
        case 0:
            std::printf("Generic linear projection:\n");
            std::printf("\tNorth Boundary: %f\n", d(pa[0]));
            std::printf("\tWest Boundary: %f\n", d(pa[1]));
            std::printf("\tRow Increment: %f\n", d(pa[2]));
            std::printf("\tColumn Increment: %f\n", d(pa[3]));
            break;
        case 1:
            std::printf("Cylindrical Equidistant projection:\n");
            std::printf("\tNorth Boundary: %f degrees\n", d(pa[0]));
            std::printf("\tWest Boundary: %f degrees\n", d(pa[1]));
            std::printf("\tRow Increment: %f degrees\n", d(pa[2]));
            std::printf("\tColumn Increment: %f degrees\n", d(pa[3]));
            break;
        case 2:
            std::printf("Lambert Conformal projection:\n");
            std::printf("\tStandard Latitude 1: %f\n", d(pa[0]));
            std::printf("\tStandard Latitude 2: %f\n", d(pa[1]));
            std::printf("\tNorth/South Pole Row: %f\n", d(pa[2]));
            std::printf("\tNorth/South Pole Column: %f\n", d(pa[3]));
            std::printf("\tCentral Longitude: %f\n", d(pa[4]));
            std::printf("\tColumn Increment: %f km\n", d(pa[5]));
            break;
        case 3:
            std::printf("Stereographic:\n");
            std::printf("\tCenter Latitude: %f\n", d(pa[0]));
            std::printf("\tCenter Longitude: %f\n", d(pa[1]));
            std::printf("\tCenter Row: %f\n", d(pa[2]));
            std::printf("\tCenter Column: %f\n", d(pa[3]));
            std::printf("\tColumn Spacing: %f\n", d(pa[4]));
            break;
        case 4:
            std::printf("Rotated equidistant projection:\n");
            std::printf("\tLatitude of grid(0,0): %f\n", d(pa[0]));
            std::printf("\tLongitude of grid(0,0): %f\n", d(pa[1]));
            std::printf("\tRow Increment: %f degress\n", d(pa[2]));
            std::printf("\tColumn Increment: %f degrees\n", d(pa[3]));
            std::printf("\tCenter Latitude: %f\n", d(pa[4]));
            std::printf("\tCenter Longitude: %f\n", d(pa[5]));
            std::printf("\tRotation: %f degrees\n", d(pa[6]));
            break;
        default: std::printf("Bad projection number: %d\n", static_cast<int>(v->Projection)); break;
    }
}

}  // namespace

extern "C" void mrvPrintStruct(const mrvstruct *v) {
    if (v == nullptr) return;  // nothing to describe

    // FileFormat is tested first; the version text is consulted only when it is 0.
    if (v->FileFormat != 0) {
        std::printf("File format: compmrv  (Morvane 3.3 or older)\n");
    } else if (v->FileVersion[0] == 0) {
        std::printf("File format: mrv  version: (4.0 or 4.1)\n");
    } else {
        char version[sizeof v->FileVersion + 1];
        terminated(version, v->FileVersion);
        std::printf("File format: mrv  version: %s\n", version);
    }
    if (v->CompressMode == 1)
        std::printf("Compression:  1 byte per gridpoint.\n");
    else
        std::printf("Compression:  %d bytes per gridpoint.\n", static_cast<int>(v->CompressMode));
    std::printf("header size=%d\n", static_cast<int>(v->FirstGridPos));
    std::printf("sizeof(mrvstruct)=%d\n", static_cast<int>(sizeof(mrvstruct)));
    std::printf("\n");

    std::printf("NumVars = %d\n", static_cast<int>(v->NumVars));
    std::printf("Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n");
    for (int i = 0; i < clamp_count(v->NumVars, MAXVARS); ++i) {
        char name[sizeof v->VarName[0] + 1];
        char units[sizeof v->Units[0] + 1];
        terminated(name, v->VarName[i]);
        terminated(units, v->Units[i]);
        // Rows and columns are shared by all variables, while levels and the low level are per
        // variable. The line is left open here, and the range test below finishes it.
        std::printf("%3d  %-10s %-10s %3d   %3d   %3d    %3d", i + 1, name, units,
                    static_cast<int>(v->Nr), static_cast<int>(v->Nc), static_cast<int>(v->Nl[i]),
                    static_cast<int>(v->LowLev[i]));
        // A minimum above the maximum is an empty range and prints as MISSING; equal values are a
        // real range and print as numbers.
        if (v->MinVal[i] > v->MaxVal[i])
            std::printf("     MISSING      MISSING\n");
        else
            std::printf("     %-12g %-12g\n", static_cast<double>(v->MinVal[i]),
                        static_cast<double>(v->MaxVal[i]));
    }
    std::printf("\n");

    std::printf("NumTimes = %d\n", static_cast<int>(v->NumTimes));
    std::printf("Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n");
    for (int i = 0; i < clamp_count(v->NumTimes, MAXTIMES); ++i) {
        // Day 0 of the count pairs with Sunday, so day 10 gives 10 % 7 = 3, Wednesday. A negative
        // count would make the remainder negative and index before the table.
        const int days = mrvYYDDDtoDays(v->DateStamp[i]);
        // A day before the count's start has no weekday in the table.
        const char *day = days < 0 ? "?" : day_names[days % 7];
        // The time is packed as decimal HHMMSS: 93005 splits into 9, 30 and 5 and prints as
        // 9:30:05. The date is padded to five digits, so 5001 shows as 05001.
        const int t = v->TimeStamp[i];
        std::printf("%3d        %05d       %5d:%02d:%02d     %s\n", i + 1,
                    static_cast<int>(v->DateStamp[i]), t / 10000, (t / 100) % 100, t % 100, day);
    }
    std::printf("\n");

    print_vertical(v);
    std::printf("\n");
    print_projection(v);
}
