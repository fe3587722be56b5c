// mrvconvert.cpp - the converter core's C interface (mrvconvert.h): a
// source (source.h) made of the caller's descriptions, read through the
// caller's functions, and the same build and streaming write as nc2mrv's.
#include "mrvconvert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bridge_messages.h"
#include "builder.h"
#include "calendar.h"
#include "mrv.h"
#include "output_file.h"
#include "source.h"
#include "stream_writer.h"
#include "units.h"

// Collects a caller's description of a dataset in one handle, then builds and streams an mrv file
// from it. The add calls append to the handle's lists and return the position as an index that
// later calls take, so axes come before grids, and grids and time axes before the variables on
// them. mrvconvertWrite and mrvconvertCheck wrap the handle in a caller_source, whose describe
// makes a fresh dataset from it; build_dataset turns that into a plan, and for a write
// write_stream then takes the steps through the caller's functions. Failures are kept as text in
// the handle, while the calendar and unit functions at the end need no handle.
struct mrvconvert {
    ncb::dataset d;
    // Appended to and never shortened or reordered, so an index once handed out stays good for the
    // life of the handle.
    std::vector<ncb::coordinate_axis> axes;
    std::vector<ncb::time_axis> times;
    // The axes each grid (x, y) and variable (z) is on: copied into the
    // dataset when it is written, so that attributes may come in any order.
    std::vector<std::pair<int, int>> grid_axes;
    // One entry per entry of d.variables, -1 where the variable has no vertical axis.
    std::vector<int> z_of;
    std::string error;
    int error_number = 0;  // the system's, behind `error`
    mrvconvertMessageHandler handler = nullptr;
    void *handler_user = nullptr;
};

namespace {

// Writes are made one after another: the core's messages and the library's
// handler are the process's.
std::mutex write_lock;

// Returns the 0 that int calls report failure with, so a caller can write "return fail(...)". The
// number is set each time, so that an old system error is not left beside a new text.
int fail(mrvconvert *c, const std::string &why, int error_number = 0) {
    c->error = why;
    c->error_number = error_number;
    return 0;
}

// The same for calls that return an index, where 0 is a valid result and failure has to be -1.
int fail_index(mrvconvert *c, const std::string &why) {
    c->error = why;
    c->error_number = 0;
    return -1;
}

// Constructing a std::string from a null pointer is undefined, so optional C strings pass through
// here and null becomes empty.
std::string text(const char *s) { return s ? s : ""; }

bool valid_index(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

void to_stderr(const char *line, void *) { std::fprintf(stderr, "mrvconvert: %s\n", line); }

// Sends the mrv library's own messages into the core's sink, so that one handler receives both
// kinds. It relies on the sink having been set for the current write.
void library_message(const char *line, void *) { ncb::say("", line); }

void ignore(const char *, void *) {}

// The caller's functions as a source reader.
class caller_source final : public ncb::source_reader {
public:
    caller_source(mrvconvert *c, mrvconvertReadStep read, mrvconvertReadScales scales, void *user)
        : c_(c), read_(read), scales_(scales), user_(user) {}

    // Starts from the handle's dataset and puts the current axes over the copies taken when grids
    // and variables were added. An axis text set after mrvconvertAddGrid therefore still reaches
    // the file. Time axes need no such refresh, since nothing here changes one once it is added.
    bool describe(const ncb::source_request &, ncb::dataset *out, ncb::refusal *) override {
        *out = c_->d;
        // grid_axes runs parallel to out->grids: both are appended to together in
        // mrvconvertAddGrid, which also checked the indices used here.
        for (size_t g = 0; g < out->grids.size(); ++g) {
            out->grids[g].x = c_->axes[static_cast<size_t>(c_->grid_axes[g].first)];
            out->grids[g].y = c_->axes[static_cast<size_t>(c_->grid_axes[g].second)];
        }
        for (size_t v = 0; v < out->variables.size(); ++v)
            if (c_->z_of[v] >= 0) out->variables[v].z = c_->axes[static_cast<size_t>(c_->z_of[v])];
        return true;
    }

    // A step the caller could not hand is taken as input that cannot be
    // read (damaged), its text the caller's reason when it gave one.
    bool read_step(size_t v, size_t s, void *into, ncb::refusal *why) override {
        // Cleared first, so that text found after a failed read can only come from this call,
        // normally through mrvconvertFail on the same handle, and not from an earlier failure.
        c_->error.clear();
        if (read_(user_, static_cast<int>(v), s, into)) return true;
        // Steps count from 0 in the interface and from 1 in messages: a failure at s = 0 without a
        // reason of the caller's reads "step 1 was not read".
        return ncb::refuse(why, ncb::problem::damaged,
                           c_->error.empty() ? "'" + c_->d.variables[v].name + "': step " +
                                                   std::to_string(s + 1) + " was not read"
                                             : c_->error);
    }

    // Without a scales function the answer is false for each step, the same as a function that has
    // none to give.
    bool step_scales(size_t v, size_t s, float *ga, float *gb) override {
        return scales_ && scales_(user_, static_cast<int>(v), s, ga, gb) != 0;
    }
    using ncb::source_reader::describe;  // and the overloads with a plain text
    using ncb::source_reader::read_step;

private:
    // Borrowed, not owned: the reader lives on the stack of one write or check, and the handle
    // must outlast it.
    mrvconvert *c_;
    mrvconvertReadStep read_;
    mrvconvertReadScales scales_;
    void *user_;
};

// Checks the ranges while the fields are still long long, so the casts to int below cannot lose
// digits. The day is checked only against 31, whatever the month: 30 February passes here, because
// a 360-day calendar has it, and whether a given calendar does is left to valid_date in the
// callers that use it.
bool civil_of(const long long f[6], ncb::civil *t) {
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] < 0 || f[3] > 23 || f[4] < 0 ||
        f[4] > 59 || f[5] < 0 || f[5] > 59)
        return false;
    t->year = f[0];
    t->month = static_cast<int>(f[1]);
    t->day = static_cast<int>(f[2]);
    t->hour = static_cast<int>(f[3]);
    t->minute = static_cast<int>(f[4]);
    t->second = static_cast<int>(f[5]);
    return true;
}

void fields_of(const ncb::civil &t, long long f[6]) {
    f[0] = t.year;
    f[1] = t.month;
    f[2] = t.day;
    f[3] = t.hour;
    f[4] = t.minute;
    f[5] = t.second;
}

}  // namespace

extern "C" {

mrvconvert *mrvconvertNew(const char *source) {
    mrvconvert *c = new (std::nothrow) mrvconvert;
    if (c) c->d.source = text(source);
    return c;
}

void mrvconvertFree(mrvconvert *c) { delete c; }

const char *mrvconvertError(const mrvconvert *c) { return c ? c->error.c_str() : "no dataset"; }

int mrvconvertErrorNumber(const mrvconvert *c) { return c ? c->error_number : 0; }

// Meant to be called from inside a read function: caller_source::read_step picks the text up as
// the reason for the refusal. The error number is left as it was.
void mrvconvertFail(mrvconvert *c, const char *why) {
    if (c) c->error = text(why);
}

void mrvconvertSetMessageHandler(mrvconvert *c, mrvconvertMessageHandler handler, void *user) {
    if (!c) return;
    c->handler = handler;
    c->handler_user = user;
}

int mrvconvertAddAxis(mrvconvert *c, const char *name, const double *values, size_t n,
                      int single_precision) {
    if (!c) return -1;
    // A null pointer is accepted with n = 0, which gives an axis without values.
    if (!values && n) return fail_index(c, "axis '" + text(name) + "': no values");
    ncb::coordinate_axis a;
    a.present = true;
    a.name = text(name);
    a.values.assign(values, values + n);
    a.single_precision = single_precision != 0;
    c->axes.push_back(std::move(a));
    return static_cast<int>(c->axes.size() - 1);
}

int mrvconvertSetAxisText(mrvconvert *c, int axis, const char *key, const char *value) {
    if (!c) return 0;
    if (!valid_index(axis, c->axes.size())) return fail(c, "no axis " + std::to_string(axis));
    ncb::coordinate_axis &a = c->axes[static_cast<size_t>(axis)];
    const std::string k = text(key);
    // Chooses the member to write by key; an unknown key leaves a null pointer, and the axis is
    // then unchanged.
    std::string *field = k == "units"           ? &a.units
                         : k == "standard_name" ? &a.standard_name
                         : k == "long_name"     ? &a.long_name
                         : k == "positive"      ? &a.positive
                                                : nullptr;
    if (!field) return fail(c, "axis '" + a.name + "': no attribute '" + k + "' is taken");
    *field = text(value);
    return 1;
}

int mrvconvertAddTimeAxis(mrvconvert *c, const char *name, const char *units, const char *cal,
                          const double *values, size_t n) {
    if (!c) return -1;
    // Filled as a local and appended only after every step has been decoded, so a refused time
    // axis leaves nothing in the handle and takes no index.
    ncb::time_axis t;
    t.present = true;
    t.name = text(name);
    t.units = text(units);
    // The calendar has to be known first, since the units' reference date is read in that
    // calendar.
    if (!ncb::parse_calendar(text(cal), &t.cal))
        return fail_index(c, "time axis '" + t.name + "': unknown calendar '" + text(cal) + "'");
    ncb::time_units u;
    std::string why;
    if (!ncb::parse_time_units(t.units, t.cal, &u, &why))
        return fail_index(c, "time axis '" + t.name + "': " + why);
    if (!values && n) return fail_index(c, "time axis '" + t.name + "': no values");
    // Each value is turned into a date and kept beside the number it came from, so times and
    // values stay the same length. The first value that names no time refuses the whole axis.
    for (size_t i = 0; i < n; ++i) {
        ncb::civil when;
        if (!ncb::time_of_value(u, values[i], &when, &why))
            return fail_index(c, "time axis '" + t.name + "': step " + std::to_string(i + 1) +
                                     ": " + why);
        t.times.push_back(when);
        t.values.push_back(values[i]);
    }
    c->times.push_back(std::move(t));
    return static_cast<int>(c->times.size() - 1);
}

int mrvconvertAddGrid(mrvconvert *c, int x_axis, int y_axis, const char *mapping,
                      const char *mapping_variable) {
    if (!c) return -1;
    if (!valid_index(x_axis, c->axes.size()) || !valid_index(y_axis, c->axes.size()))
        return fail_index(c, "a grid needs two axes given before it");
    ncb::horizontal_grid g;
    // These copies give the sizes that mrvconvertAddVariable, mrvconvertSetLayout and
    // mrvconvertSetGridLatLon work with. They stay right because no call changes an axis's values;
    // the texts are taken again in describe.
    g.x = c->axes[static_cast<size_t>(x_axis)];
    g.y = c->axes[static_cast<size_t>(y_axis)];
    g.mapping.name = text(mapping);
    g.mapping.variable = text(mapping_variable);
    c->d.grids.push_back(std::move(g));
    // Must follow each push to d.grids, because describe looks the axes up by grid index.
    c->grid_axes.emplace_back(x_axis, y_axis);
    return static_cast<int>(c->d.grids.size() - 1);
}

int mrvconvertSetGridParameter(mrvconvert *c, int grid, const char *key, const double *values,
                               size_t n) {
    if (!c) return 0;
    if (!valid_index(grid, c->d.grids.size())) return fail(c, "no grid " + std::to_string(grid));
    if (!values && n) return fail(c, "grid mapping parameter '" + text(key) + "': no values");
    // A second call with the same key replaces the earlier values rather than adding to them.
    c->d.grids[static_cast<size_t>(grid)].mapping.parameters[text(key)].assign(values, values + n);
    return 1;
}

int mrvconvertSetGridWkt(mrvconvert *c, int grid, const char *wkt) {
    if (!c) return 0;
    if (!valid_index(grid, c->d.grids.size())) return fail(c, "no grid " + std::to_string(grid));
    c->d.grids[static_cast<size_t>(grid)].mapping.wkt = text(wkt);
    return 1;
}

int mrvconvertSetGridLatLon(mrvconvert *c, int grid, const char *lat_name, const double *lat,
                            const char *lon_name, const double *lon) {
    if (!c) return 0;
    if (!valid_index(grid, c->d.grids.size())) return fail(c, "no grid " + std::to_string(grid));
    if (!lat || !lon) return fail(c, "2-D latitudes and longitudes: no values");
    ncb::horizontal_grid &g = c->d.grids[static_cast<size_t>(grid)];
    // Taken from the grid's axes, not from the caller: with 3 columns and 2 rows, 6 values are
    // read from each array, so both must hold at least that many.
    const size_t n = g.x.values.size() * g.y.values.size();
    g.lat.assign(lat, lat + n);
    g.lon.assign(lon, lon + n);
    g.lat_name = text(lat_name);
    g.lon_name = text(lon_name);
    return 1;
}

int mrvconvertAddVariable(mrvconvert *c, const char *name, const char *units, const char *long_name,
                          int grid, int z_axis, int t_axis, int type) {
    if (!c) return -1;
    const std::string n = text(name);
    if (!valid_index(grid, c->d.grids.size()))
        return fail_index(c, "'" + n + "': no grid " + std::to_string(grid));
    // Only -1 means no axis; another negative number is refused as a bad index.
    if (z_axis != -1 && !valid_index(z_axis, c->axes.size()))
        return fail_index(c, "'" + n + "': no axis " + std::to_string(z_axis));
    if (t_axis != -1 && !valid_index(t_axis, c->times.size()))
        return fail_index(c, "'" + n + "': no time axis " + std::to_string(t_axis));
    // Relies on MRVCONVERT_INT8 being the first and MRVCONVERT_FLOAT64 the last of the
    // enumerators.
    if (type < MRVCONVERT_INT8 || type > MRVCONVERT_FLOAT64)
        return fail_index(c, "'" + n + "': no value type " + std::to_string(type));
    ncb::source_variable v;
    v.name = n;
    v.units = text(units);
    v.long_name = text(long_name);
    v.grid = static_cast<size_t>(grid);
    if (z_axis != -1) v.z = c->axes[static_cast<size_t>(z_axis)];
    if (t_axis != -1) v.t = c->times[static_cast<size_t>(t_axis)];
    // A plain cast, so mrvconvertType and ncb::value_type must number the types alike; a type
    // added to one needs the same place in the other.
    v.type = static_cast<ncb::value_type>(type);
    const ncb::horizontal_grid &g = c->d.grids[v.grid];
    const size_t nx = g.x.values.size(), ny = g.y.values.size();
    // A variable without a vertical axis counts as one level, which keeps the product below from
    // becoming 0.
    const size_t nz = v.z.present ? v.z.values.size() : 1;
    // The default layout is packed, x fastest. For 4 columns, 3 rows and 2 levels the strides are
    // 1, 4 and 12 and elements is 24; the last point is element 3 + 8 + 12 = 23.
    v.layout.offset = 0;
    v.layout.stride[0] = 1;
    v.layout.stride[1] = static_cast<ptrdiff_t>(nx);
    v.layout.stride[2] = static_cast<ptrdiff_t>(nx * ny);
    v.elements = nx * ny * nz;
    c->d.variables.push_back(std::move(v));
    // Kept in step with d.variables, as describe reads it by variable index.
    c->z_of.push_back(z_axis);
    return static_cast<int>(c->d.variables.size() - 1);
}

int mrvconvertSetValueRules(mrvconvert *c, int var, int is_unsigned, const double *marks, size_t n,
                            double valid_min, double valid_max, double scale, double offset) {
    if (!c) return 0;
    if (!valid_index(var, c->d.variables.size()))
        return fail(c, "no variable " + std::to_string(var));
    if (!marks && n) return fail(c, "missing marks: no values");
    // Refuses NaN as well as infinities. The valid limits are not tested, because infinite ones
    // stand for no limit.
    if (!std::isfinite(scale) || !std::isfinite(offset))
        return fail(c, "'" + c->d.variables[static_cast<size_t>(var)].name +
                           "': scale and offset must be finite");
    // The whole set of rules is replaced, including marks from an earlier call.
    ncb::value_rules &r = c->d.variables[static_cast<size_t>(var)].rules;
    r.is_unsigned = is_unsigned != 0;
    r.marks.assign(marks, marks + n);
    r.valid_min = valid_min;
    r.valid_max = valid_max;
    r.scale = scale;
    r.offset = offset;
    return 1;
}

int mrvconvertSetLayout(mrvconvert *c, int var, ptrdiff_t offset, ptrdiff_t x_stride,
                        ptrdiff_t y_stride, ptrdiff_t z_stride, size_t elements) {
    if (!c) return 0;
    if (!valid_index(var, c->d.variables.size()))
        return fail(c, "no variable " + std::to_string(var));
    ncb::source_variable &v = c->d.variables[static_cast<size_t>(var)];
    // The grid and the vertical axis were fixed when the variable was added, so the extents come
    // from there and the caller gives only strides.
    const ncb::horizontal_grid &g = c->d.grids[v.grid];
    const ptrdiff_t n[3] = {static_cast<ptrdiff_t>(g.x.values.size()),
                            static_cast<ptrdiff_t>(g.y.values.size()),
                            static_cast<ptrdiff_t>(v.z.present ? v.z.values.size() : 1)};
    const ptrdiff_t stride[3] = {x_stride, y_stride, z_stride};
    // The lowest and highest element any point reaches must lie inside.
    ptrdiff_t lo = offset, hi = offset;
    for (int a = 0; a < 3; ++a) {
        // An axis without values reaches no element; without this skip, n - 1 = -1 would move a
        // bound the wrong way.
        if (n[a] < 1) continue;
        // The distance to the last point along this axis. A negative stride lowers lo and a
        // positive one raises hi. Rows stored in reverse, 4 columns by 3 rows, have offset 8 and
        // strides 1 and -4: hi becomes 8 + 3 = 11 and lo becomes 8 - 8 = 0, which fits 12 elements
        // but not 11.
        const ptrdiff_t far = stride[a] * (n[a] - 1);
        (far < 0 ? lo : hi) += far;
    }
    // The sign is tested before the cast to size_t. Nothing has been stored yet, so a refused
    // layout leaves the previous one in force.
    if (lo < 0 || hi < 0 || static_cast<size_t>(hi) >= elements)
        return fail(c, "'" + v.name + "': the layout reaches outside the " +
                           std::to_string(elements) + " values of a step");
    v.layout.offset = offset;
    for (int a = 0; a < 3; ++a) v.layout.stride[a] = stride[a];
    v.elements = elements;
    return 1;
}

int mrvconvertWrite(mrvconvert *c, const char *path, int bytes, int threads, int variables_named,
                    mrvconvertReadStep read_step, mrvconvertReadScales read_scales, void *user) {
    if (!c) return 0;
    if (!path || !*path) return fail(c, "no output path");
    if (!read_step) return fail(c, "no function that reads the steps");
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return fail(c, std::to_string(bytes) + " bytes per point: must be 1, 2 or 4");
    if (threads < 1 || threads > 64)
        return fail(c, std::to_string(threads) + " threads: must be 1 to 64");
    // A link is written through; a folder that cannot take the file is
    // named with the system's reason before anything is read.
    const std::string target = ncb::output_target(path);
    ncb::refusal folder;
    if (!ncb::check_output_folder(target, &folder))
        return fail(c, "cannot create '" + std::string(path) + "': " + folder.text, folder.error);
    // Held until the function returns, and std::mutex is not recursive: a read function or message
    // handler must not call mrvconvertWrite or mrvconvertCheck, not even on another handle.
    std::lock_guard<std::mutex> g(write_lock);
    // The sink comes first, since library_message passes the library's lines on to it.
    ncb::set_message_sink(c->handler ? c->handler : to_stderr, c->handler_user);
    mrvSetMessageHandler(library_message, nullptr);
    ncb::build_options bo;
    bo.bytes = bytes;
    bo.named = variables_named != 0;
    ncb::stream_options so;
    so.workers = threads;
    so.guard_signals = false;
    caller_source reader(c, read_step, read_scales, user);
    // A working copy: the handle keeps its description, so it can be extended and written again
    // afterwards.
    ncb::dataset d;
    ncb::build_plan plan;
    std::string why;
    // describe is called through the base class's overload that takes a plain text. The steps are
    // not read until the plan has been built, so a description the rules refuse costs no reading.
    bool ok =
        reader.describe(ncb::source_request(), &d, &why) && ncb::build_dataset(d, bo, &plan, &why);
    if (ok) ok = ncb::write_stream(reader, d, plan, target, so, nullptr, &why);
    // Both hooks are process-wide and are cleared on success and failure alike, while the lock is
    // still held, so that neither keeps this handle's handler and user pointer after the call.
    mrvSetMessageHandler(nullptr, nullptr);
    ncb::set_message_sink(nullptr, nullptr);
    if (!ok) return fail(c, why);
    // Removes text left by an earlier failure, or by a read function that called mrvconvertFail
    // and still reported success.
    c->error.clear();
    return 1;
}

int mrvconvertCheck(mrvconvert *c, int bytes, int variables_named) {
    if (!c) return 0;
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return fail(c, std::to_string(bytes) + " bytes per point: must be 1, 2 or 4");
    // Needed although nothing is written: the check replaces the process-wide message hooks, which
    // would silence a write running on another thread. It therefore waits for such a write to end.
    std::lock_guard<std::mutex> g(write_lock);
    ncb::set_message_sink(ignore, nullptr);
    mrvSetMessageHandler(ignore, nullptr);
    ncb::build_options bo;
    bo.bytes = bytes;
    bo.named = variables_named != 0;
    // Null functions will do here, because only describe is called and it does not use them.
    caller_source reader(c, nullptr, nullptr, nullptr);
    ncb::dataset d;
    ncb::build_plan plan;
    std::string why;
    const bool ok =
        reader.describe(ncb::source_request(), &d, &why) && ncb::build_dataset(d, bo, &plan, &why);
    mrvSetMessageHandler(nullptr, nullptr);
    ncb::set_message_sink(nullptr, nullptr);
    if (!ok) return fail(c, why);
    c->error.clear();
    return 1;
}

// The input is copied into t before out is touched, so in and out may be the same array, and on
// failure out is left as it was. valid_date comes before the conversion, which is thus given only
// dates the calendar has.
int mrvconvertToGregorian(const char *cal, const long long in[6], long long out[6]) {
    ncb::calendar k;
    ncb::civil t, g;
    if (!in || !out || !ncb::parse_calendar(text(cal), &k) || !civil_of(in, &t) ||
        !ncb::valid_date(k, t.year, t.month, t.day) || !ncb::to_gregorian(k, t, &g))
        return 0;
    fields_of(g, out);
    return 1;
}

// Here the fields are a Gregorian date, so the named calendar's valid_date is not asked about
// them; from_gregorian decides whether there is a counterpart.
int mrvconvertFromGregorian(const char *cal, const long long in[6], long long out[6]) {
    ncb::calendar k;
    ncb::civil g, t;
    if (!in || !out || !ncb::parse_calendar(text(cal), &k) || !civil_of(in, &g) ||
        !ncb::from_gregorian(k, g, &t))
        return 0;
    fields_of(t, out);
    return 1;
}

// Uses the calendar's own count with no Gregorian step, so a date such as 30 February works
// wherever the calendar has it.
int mrvconvertCalendarSeconds(const char *cal, const long long date[6], long long *seconds) {
    ncb::calendar k;
    ncb::civil t;
    if (!date || !seconds || !ncb::parse_calendar(text(cal), &k) || !civil_of(date, &t) ||
        !ncb::valid_date(k, t.year, t.month, t.day))
        return 0;
    *seconds = ncb::seconds_from_civil(k, t);
    return 1;
}

// Goes by the unit family that read_unit finds, so the numbers returned do not depend on the
// core's enum order.
int mrvconvertLevelUnits(const char *units) {
    switch (ncb::read_unit(text(units)).family) {
        case ncb::unit_family::length: return 1;
        case ncb::unit_family::pressure: return 2;
        default: return 0;
    }
}

int mrvconvertNameWidth(void) { return static_cast<int>(ncb::stored_name_width); }
int mrvconvertUnitsWidth(void) { return static_cast<int>(ncb::stored_units_width); }

}  // extern "C"
