// rules.h - the pure rules of the writemrv export, with no host behind
// them: the vertical level merge with its choice of vertical system, and
// the stamps of a date text.  The plug-in's routines (setzlevs_, settimes_)
// call them on what they fetched from the host; the converter core
// (convert/) calls them on a source's description, so both routes give
// the same levels and stamps.
#ifndef MRV_PLUGIN_RULES_H
#define MRV_PLUGIN_RULES_H

#include <cstddef>

#include "mrv.h"

namespace mrvrules {

// One variable's Z axis as the merge sees it: a single level (`single`:
// upper subscript equal to lower, or increment 0) or `count` levels at
// coords[0], coords[incr], ... in the axis's unit text (a blank-padded
// field of `units_len` characters, matched against the unit table), with
// its backward flag.
struct level_axis {
    bool single = true;
    int count = 1;
    const double *coords = nullptr;
    int incr = 1;
    const char *units = "";
    size_t units_len = 0;
    bool backward = false;
};

// The merge's results: the vertical system (0, 2 or 3) and its arguments,
// each variable's level count, lowest level and whether its grid levels run
// opposite to its Z points (zflip), and the merged level count.
struct level_merge {
    int vertical = 0;
    float vert_args[MAXVERTARGS] = {};
    int ndep[MAXVARS] = {};
    int zflip[MAXVARS] = {};
    int lowlev[MAXVARS] = {};
    int nlev = 1;
    int bad_var = 0;  // the variable (1-based) that is not in sequence
};

enum merge_status { merge_ok, merge_too_many_levels, merge_not_in_sequence };

// The plug-in's level merge of nv (at most MAXVARS) variables' Z axes.
// Lengths become heights in km under system 2; when every variable of more
// than one level is on pressures (mb) whose stored heights increase, the
// pressure system 3 (level 1 the highest pressure); every variable on a
// single level: system 0 with bottom 0 and increment 1.  A Z axis of more
// than MAXLEVELS points, or more than MAXLEVELS merged levels, is
// merge_too_many_levels; levels of variables that interleave or skip are
// merge_not_in_sequence with out->bad_var.
merge_status merge_levels(int nv, const level_axis *axes, level_merge *out);

// The stamps of a date text of `width` characters: "DD-MON-YYYY HH:MM:SS"
// gives a YYDDD date (two-digit year, leap years every fourth) and an
// HHMMSS time; any other text is read as one integer time with date 0.
// False when a field cannot be read.
bool date_stamps(const char *text, size_t width, int *datestamp, int *timestamp);

// Day of the year of a day of a month named by its three capital letters;
// an unknown month counts the day alone.  Every fourth year is a leap year.
int day_of_year(const char *month3, int day_of_month, int year);

}  // namespace mrvrules

#endif
