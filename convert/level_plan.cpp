// level_plan.cpp - the file's levels (level_plan.h).
#include "level_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bridge_messages.h"
#include "level_rules.h"
#include "units.h"
#include "rules.h"

namespace ncb {

// Turns the vertical axes of several variables into one list of file levels plus, for each
// variable, a map from file level back to source index. plan_levels drives it: present_levels
// brings the axes to common units and directions, place_single_levels matches one-level variables
// to levels of longer axes, merge_levels builds the shared list, and keep_merged_levels rewrites
// that list for pressures reaching 0 mb and for evenly spaced levels without a unit. The
// `reversed` and `backward` flags set while presenting matter to the end: source indices and signs
// are worked back from them.
presented_z present_z(const coordinate_axis &z) {
    presented_z p;
    if (!z.present) return p;
    p.present = true;
    p.name = z.name;
    p.values = z.values;
    double factor = 1.0;
    const std::string known = host_z_units(z.units, &factor);
    p.dimensionless = known != "m" && known != "km" && known != "cm" && known != "mb";
    p.units = p.dimensionless ? "1" : known;
    if (factor != 1.0)
        for (double &v : p.values) v *= factor;
    // Downward axes (positive = "down", or a depth by its standard name)
    // reverse lengths and levels without a unit alike
    // (sigma and hybrid levels grow downward: the largest is the bottom).
    p.backward = grows_downward(z.positive, z.standard_name);
    // Lengths and levels of no unit run in one order for the level merge;
    // pressures may run either way, except pressures that fall to 0 mb,
    // which go increasing and backward so that the highest is level 1.
    const bool to_zero = p.units == "mb" && falls_to_zero_pressure(p.values);
    if (to_zero) p.backward = true;
    // Only the two end values decide the direction. 1000, 500, 0 mb becomes 0, 500, 1000 with
    // `reversed` set, while 1000, 500, 100 mb stays as stored.
    if ((p.units != "mb" || to_zero) && p.values.size() > 1 && p.values.back() < p.values.front()) {
        p.reversed = true;
        // The copy comes from the source's unscaled values, so the factor has to be applied again
        // below.
        p.values.assign(z.values.rbegin(), z.values.rend());
        if (factor != 1.0)
            for (double &v : p.values) v *= factor;
    }
    return p;
}

// Works in two passes, because whether some pressure axis reaches 0 mb is known only once every
// axis has been presented.
std::vector<presented_z> present_levels(const std::vector<coordinate_axis> &axes) {
    std::vector<presented_z> z;
    bool to_zero = false;
    for (const coordinate_axis &a : axes) {
        z.push_back(present_z(a));
        const presented_z &p = z.back();
        to_zero = to_zero || (p.present && p.units == "mb" && falls_to_zero_pressure(p.values));
    }
    if (!to_zero) return z;
    for (size_t m = 0; m < z.size(); ++m) {
        presented_z &p = z[m];
        if (!p.present || p.units != "mb") continue;
        // Set on single pressure levels too: level_key negates backward values, so a lone 500 mb
        // has to become -500 to equal the -500 of a longer axis.
        p.backward = true;
        if (p.values.size() > 1 && p.values.back() < p.values.front()) {
            // Toggled rather than set, so that it still tells how the values run against the
            // source. An axis that itself reaches 0 mb is already increasing and does not get
            // here.
            p.reversed = !p.reversed;
            std::reverse(p.values.begin(), p.values.end());
        }
    }
    return z;
}

level_kinds kinds_of(const std::vector<presented_z> &z) {
    level_kinds k;
    bool any = false, all_pressure = true;
    for (const presented_z &p : z) {
        // Axes with one level or none have no say in the kinds, even when the level is later
        // placed on another axis.
        if (!p.present || p.values.size() < 2) continue;
        any = true;
        all_pressure = all_pressure && p.units == "mb";
        k.dimensionless = k.dimensionless || p.dimensionless;
        k.downward = k.downward || (p.dimensionless && p.backward);
    }
    // all_pressure starts out true, so without `any` an export with no axis of several levels
    // would count as pressures.
    k.pressures = any && all_pressure;
    return k;
}

bool keep_merged_levels(const level_kinds &k, int in_use, int *vertical, float *vert_args) {
    std::vector<float> mb;
    // Merged values -1000, -500, 0 come back in `mb` as 1000, 500, 0. That is a separate buffer,
    // so vert_args can be cleared before the copy.
    if (k.pressures && *vertical == 2 && zero_reaching_pressures(vert_args, in_use, &mb)) {
        for (int i = 0; i < MAXVERTARGS; ++i) vert_args[i] = 0.0f;
        *vertical = 3;
        std::copy(mb.begin(), mb.end(), vert_args);
        return true;
    }
    // True here means there is nothing to convert: the arguments stay exactly as the merge left
    // them.
    if (!k.dimensionless || *vertical != 2 || in_use < 2) return true;
    // The evenness rule of the library.
    std::vector<double> lev(vert_args, vert_args + in_use);
    double even_step = 0;
    if (!mrvEvenAxis(lev.data(), in_use, 1, &even_step)) return false;
    // With positive = "down" the merge holds the levels negated: they get
    // their own values back, from the bottom (the largest) down.
    const float sign = k.downward ? -1.0f : 1.0f;
    // Bottom is read before vert_args is cleared below. Downward levels 0.5, 0.75, 1 are merged as
    // -1, -0.75, -0.5 with an even step of 0.25; the sign turns that into bottom 1 and increment
    // -0.25.
    const float bottom = sign * vert_args[0];
    const float step = sign * static_cast<float>(even_step);
    for (int i = 0; i < MAXVERTARGS; ++i) vert_args[i] = 0.0f;
    *vertical = 0;
    vert_args[0] = bottom;
    vert_args[1] = step;
    return true;
}

std::string uneven_levels_warning(const level_kinds &k) {
    return std::string("warning: the levels without a length or pressure unit are not evenly "
                       "spaced; the file keeps their values") +
           (k.downward ? ", negated," : "") + " as heights in km";
}

namespace {

// Levels compare within one family: lengths, pressures, or no unit.
int family(const presented_z &z) {
    if (z.units == "mb") return 1;
    return z.dimensionless ? 2 : 0;
}

// A level axis's factor to km (1 for pressures and levels without a unit).
double key_factor(const presented_z &z) {
    const unit_reading u = read_unit(z.units);
    return u.family == unit_family::length ? u.factor : 1.0;
}

// The value the merge takes for a level: the unit's factor to km in single
// precision times the coordinate, negated on a backward axis.
double level_key(const presented_z &z, double factor, double coord) {
    // Rounding to float first lets equal heights in different units meet: 500 m and 0.5 km both
    // give 0.5.
    const double v = static_cast<double>(
        static_cast<float>(static_cast<double>(static_cast<float>(factor)) * coord));
    return z.backward ? -v : v;
}

}  // namespace

std::vector<level_placement> place_single_levels(const std::string &input,
                                                 const std::vector<std::string> &names,
                                                 const std::vector<presented_z> &z) {
    const size_t n = z.size();
    std::vector<level_placement> out(n);
    bool any_multi = false;
    for (const presented_z &a : z) any_multi = any_multi || (a.present && a.values.size() > 1);
    // With no axis of several levels there is nothing to be placed on, so every placement stays -1
    // and no message is given.
    if (!any_multi) return out;
    for (size_t m = 0; m < n; ++m) {
        if (!z[m].present || z[m].values.size() != 1) continue;
        const double want = level_key(z[m], key_factor(z[m]), z[m].values[0]);
        // The first variable in order with an equal level wins; the loop condition ends the search
        // once placed_at is set.
        for (size_t other = 0; other < n && out[m].placed_at < 0; ++other) {
            const presented_z &oz = z[other];
            if (!oz.present || oz.values.size() < 2 || family(oz) != family(z[m])) continue;
            const double other_factor = key_factor(oz);
            for (double c : oz.values) {
                const double have = level_key(oz, other_factor, c);
                // The tolerance is relative above 1 and absolute below: 0.0005 for a key of 500,
                // 0.000001 for a key of 0.5. Written as a negated test, it also rejects NaN.
                if (!(std::fabs(have - want) <= 1.0e-6 * std::fmax(1.0, std::fabs(want)))) continue;
                out[m].placed_at = static_cast<int>(other);
                // Keeps the other axis's own coordinate, not the nearly equal one of the single
                // level, so that the merge sees the identical number.
                out[m].placed_value = c;
                break;
            }
        }
        if (out[m].placed_at < 0) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", z[m].values[0]);
            say(input, "'" + names[m] + "': its one level (" + value +
                           (z[m].units.empty() || z[m].units == "1" ? "" : " " + z[m].units) +
                           ") is none of the other variables' levels; it is stored "
                           "without a level of its own");
        }
    }
    return out;
}

// `names` and `axes` run in parallel. Every refusal returns before `out` is written; `why` must
// not be null, while `code` may be.
bool plan_levels(const std::string &input, const std::vector<std::string> &names,
                 const std::vector<coordinate_axis> &axes, level_result *out, std::string *why,
                 problem *code) {
    const size_t n = axes.size();
    const std::vector<presented_z> z = present_levels(axes);
    const std::vector<level_placement> placed = place_single_levels(input, names, z);

    std::vector<mrvrules::level_axis> in(n);
    // Sized once up front because the merge input keeps pointers into it, as it does into the
    // strings and values of `z`; none of them may be resized before merge_levels returns.
    std::vector<double> one(n);
    for (size_t m = 0; m < n; ++m) {
        mrvrules::level_axis &a = in[m];
        a.units = z[m].units.c_str();
        a.units_len = z[m].units.size();
        a.backward = z[m].backward;
        // A variable without a vertical axis, or with a single level that found no place, takes
        // neither branch and keeps the level_axis defaults for its count and coordinates.
        if (z[m].present && z[m].values.size() > 1) {
            if (z[m].values.size() > MAXLEVELS) {
                if (code) *code = problem::limit;
                *why = "'" + names[m] + "' has " + std::to_string(z[m].values.size()) +
                       " levels, more than the " + std::to_string(MAXLEVELS) +
                       " an mrv file holds; export fewer with --z LO:HI";
                return false;
            }
            a.single = false;
            a.count = static_cast<int>(z[m].values.size());
            a.coords = z[m].values.data();
        } else if (placed[m].placed_at >= 0) {
            // One level at the other variable's coordinate, in its units.
            const presented_z &oz = z[static_cast<size_t>(placed[m].placed_at)];
            one[m] = placed[m].placed_value;
            a.single = false;
            a.count = 1;
            a.coords = &one[m];
            a.units = oz.units.c_str();
            a.units_len = oz.units.size();
            a.backward = oz.backward;
        }
    }
    mrvrules::level_merge r;
    switch (mrvrules::merge_levels(static_cast<int>(n), in.data(), &r)) {
        case mrvrules::merge_ok: break;
        case mrvrules::merge_too_many_levels:
            if (code) *code = problem::limit;
            *why = "the variables have more than " + std::to_string(MAXLEVELS) +
                   " different levels together, more than an mrv file holds; export fewer "
                   "with --z LO:HI or -v";
            return false;
        case mrvrules::merge_not_in_sequence: {
            // bad_var counts variables from 1.
            const size_t b = static_cast<size_t>(r.bad_var - 1);
            if (code) *code = problem::cannot_represent;
            *why = "the levels of '" + names[b] +
                   "' are not one unbroken run of the levels of all variables together (the "
                   "variables' levels must follow one another without gaps or overlaps); "
                   "export it on its own";
            return false;
        }
    }
    out->vertical = r.vertical;
    for (int k = 0; k < MAXVERTARGS; ++k) out->vert_args[k] = r.vert_args[k];
    out->nl.assign(n, 1);
    out->lowlev.assign(n, 0);
    out->source_level.assign(n, std::vector<size_t>(1, 0));
    for (size_t m = 0; m < n; ++m) {
        out->nl[m] = r.ndep[m];
        out->lowlev[m] = r.lowlev[m];
        const size_t count = z[m].present ? z[m].values.size() : 1;
        std::vector<size_t> &src = out->source_level[m];
        // At least one entry is kept, so a variable without levels of its own still maps to source
        // index 0.
        src.assign(static_cast<size_t>(r.ndep[m] > 0 ? r.ndep[m] : 1), 0);
        if (count > 1)
            for (size_t l = 0; l < src.size(); ++l) {
                // Undoes two flips, the merge's and then the presentation's. For 1000, 500, 0 mb
                // presented as 0, 500, 1000, with zflip set, file level 0 gives p = 2 and then
                // source index 0, the 1000 mb level.
                const size_t p = r.zflip[m] ? count - 1 - l : l;  // presented index
                src[l] = z[m].reversed ? count - 1 - p : p;
            }
    }
    int maxnl = 0;
    // lowlev counts from 0, so a variable starting at 1 with 3 levels uses the list up to 4. The
    // maximum is the number of merged levels in use.
    for (size_t m = 0; m < n; ++m) maxnl = std::max(maxnl, r.lowlev[m] + r.ndep[m]);
    for (size_t m = 0; m < n; ++m)
        if (z[m].present && z[m].values.size() > 1 && z[m].dimensionless && z[m].backward)
            say(input, downward_levels_note(z[m].name));
    const level_kinds k = kinds_of(z);
    // Uneven spacing is no refusal: the merged values stay in place and only a warning is given.
    if (!keep_merged_levels(k, maxnl, &out->vertical, out->vert_args))
        say(input, uneven_levels_warning(k));
    return true;
}

}  // namespace ncb
