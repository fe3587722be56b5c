// probe_plugin.cpp - a plug-in for the host's own tests.  It registers a
// function the way the writemrv plug-in does, asks for the work sizes the
// test sets, and in compute calls every query routine, keeping what it got in
// its ProbeState for the test to look at.
#include "ef.h"
#include "probe_state.h"

#include <cstdint>
#include <cstring>
#include <string>

// The host drives the probe through its init, work size and compute entries, and all three share
// one static record. The test sets the request fields through probe_state() before the host makes
// a call and reads the observations afterwards. Array sizes come from ef_mem_subsc_, which nothing
// here writes, so the host must fill it before compute runs. Compute copies its inputs and makes
// its queries first, and only then alters an array or bails out.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// A braced linkage block: extern "C" before a lone variable would only
// declare it.
extern "C" {
__attribute__((visibility("default"))) int32_t ef_mem_subsc_[EF_MEM_SUBSC_WORDS];
}

namespace {

// Nothing here resets the record between calls: the counters add up, while other observations are
// overwritten by the next call that makes them.
ProbeState state;

// The argument number is taken by value so that callers can pass a constant; the host's routines
// want its address. The length goes last, as a Fortran hidden width, without the closing null.
void set_text(void (*fn)(const int *, const int *, const char *, ef_strlen_t), const int *id,
              int iarg, const char *text) {
    fn(id, &iarg, text, std::strlen(text));
}

void bail(int *id, const std::string &text) { ef_bail_out_(id, text.data(), text.size()); }

// A buffer of n characters plus the guard, for one query's text.
std::string guarded(size_t n) { return std::string(n + kGuardLen, kGuard); }

// Elements of an array from its bounds in ef_mem_subsc_, given the words of
// its lower and upper bound on each axis.
size_t mem_count(int (*lo_word)(int, int), int (*hi_word)(int, int), int array) {
    size_t n = 1;
    // Bounds are inclusive, hence the + 1: axes of 1..6, 3..6, 1..1 and 1..1 give 6 * 4 * 1 * 1 =
    // 24. An upper bound more than one below its lower bound would wrap to a huge size_t.
    for (int axis = 1; axis <= EF_NUM_AXES; ++axis)
        n *= static_cast<size_t>(ef_mem_subsc_[hi_word(array, axis)] -
                                 ef_mem_subsc_[lo_word(array, axis)] + 1);
    return n;
}

}  // namespace

PROBE_EXPORT ProbeState *probe_state() { return &state; }

PROBE_EXPORT void probe_init_(int *id) {
    ++state.init_calls;
    state.init_id = *id;
    ef_set_desc_(id, state.desc.data(), state.desc.size());
    // Each number needs a variable of its own because the registration calls take addresses.
    int nine = 9, two = 2, zero = 0, red = 202, inh = 102, one = 1;
    ef_set_num_args_(id, &nine);
    ef_set_axis_reduction_(id, &red, &red, &red, &red);
    ef_set_axis_inheritance_(id, &inh, &inh, &inh, &inh);
    ef_set_piecemeal_ok_(id, &zero, &zero, &zero, &zero);
    ef_set_num_work_arrays_(id, &two);
    const char *names[8] = {"V1", "V2", "V3", "V4", "V5", "V6", "V7", "V8"};
    for (int a = 1; a <= 8; ++a) {
        set_text(ef_set_arg_name_, id, a, names[a - 1]);
        ef_set_axis_influence_(id, &a, &one, &one, &one, &one);
    }
    ef_set_arg_type_(id, &nine, &two);
    set_text(ef_set_arg_name_, id, 9, "FILENAME");
    set_text(ef_set_arg_unit_, id, 9, "none");
    set_text(ef_set_arg_desc_, id, 9, "Name of the Morvane file to write");
    ef_set_axis_influence_(id, &nine, &zero, &zero, &zero, &zero);
    // These calls come after the valid registration and step just past its limits: arguments 0 and
    // 10 around 1 to 9, and a third work array where two were asked for.
    if (state.bad_registration) {
        int ten = 10, three = 3;
        set_text(ef_set_arg_name_, id, 0, "ZERO");
        ef_set_arg_type_(id, &ten, &two);
        ef_set_num_work_arrays_(id, &three);
        ef_set_num_args_(id, &ten);
        ef_set_work_array_dims_(id, &three, &one, &one, &one, &one, &one, &one, &one, &one);
    }
    if (state.query_in_init)
        ef_get_arg_subscripts_(id, state.init_lo.data(), state.init_hi.data(),
                               state.init_incr.data());
    if (state.bail_in_init) bail(id, state.bail_text);
}

PROBE_EXPORT void probe_work_size_(int *id) {
    ++state.work_size_calls;
    ef_get_arg_subscripts_(id, state.ws_lo.data(), state.ws_hi.data(), state.ws_incr.data());
    if (state.bail_in_work_size) {
        bail(id, state.bail_text);
        return;
    }
    for (int w = 0; w < 2; ++w) {
        // A skipped array gets no dimensions at all, which differs from asking for the default
        // single element.
        if (!state.set_work[w]) continue;
        int iarray = w + 1;
        auto &l = state.work_lo[w];
        auto &h = state.work_hi[w];
        ef_set_work_array_dims_(id, &iarray, &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2],
                                &h[3]);
    }
}

PROBE_EXPORT void probe_compute_(int *id, float *a1, float *a2, float *a3, float *a4, float *a5,
                                 float *a6, float *a7, float *a8, float *a9, float *result,
                                 float *work1, float *work2) {
    ++state.compute_calls;
    float *args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    ef_get_arg_subscripts_(id, state.lo.data(), state.hi.data(), state.incr.data());
    ef_get_bad_flags_(id, state.bad.data(), &state.bad_result);
    // The copy takes the whole array, so state.mem must have room for at least EF_MEM_SUBSC_WORDS
    // ints.
    std::memcpy(state.mem.data(), ef_mem_subsc_, sizeof ef_mem_subsc_);

    // Every element of every argument, by the bounds the host announced.
    for (int a = 0; a < 9; ++a) {
        size_t n = mem_count(ef_mem_arg_lo, ef_mem_arg_hi, a + 1);
        // The values are copied before the work arrays are filled and before write_argument
        // changes V1, so the record shows them as they arrived.
        state.data[a].assign(args[a], args[a] + n);
        state.arg_pointers[a] = args[a];
    }
    // Every element of both work arrays, at their full announced size.
    float *work[2] = {work1, work2};
    for (int w = 0; w < 2; ++w) {
        size_t n = mem_count(ef_mem_work_lo, ef_mem_work_hi, w + 1);
        for (size_t i = 0; i < n; ++i) work[w][i] = static_cast<float>(i);
        state.work_written[w] = n;
        // Kept as an integer so that the test can do arithmetic on the address.
        state.work_address[w] = reinterpret_cast<size_t>(work[w]);
    }
    // The twelve arrays must not overlap: compare every pair of spans.
    {
        const float *begin[12];
        size_t len[12];
        for (int a = 0; a < 9; ++a) {
            begin[a] = args[a];
            len[a] = state.data[a].size();
        }
        begin[9] = result;
        // The result counts as one element here, so only its first element takes part in the
        // comparison.
        len[9] = 1;
        begin[10] = work1;
        len[10] = state.work_written[0];
        begin[11] = work2;
        len[11] = state.work_written[1];
        // Spans are half open, so neighbours may touch: 0..4 and 4..8 pass, but 0..5 and 4..8
        // clash because 0 < 8 and 4 < 5.
        bool distinct = true;
        for (int i = 0; i < 12; ++i)
            for (int j = i + 1; j < 12; ++j)
                if (begin[i] < begin[j] + len[j] && begin[j] < begin[i] + len[i]) distinct = false;
        state.pointers_distinct = distinct;
    }

    for (auto &q : state.coord_queries) {
        // The filler exposes slots the host leaves unwritten. Bounds 2 to 5 give four slots;
        // reversed bounds give none, yet the query is still made.
        q.got.assign(q.hi >= q.lo ? static_cast<size_t>(q.hi - q.lo + 1) : 0, -12345.0);
        ef_get_coordinates_(id, &q.iarg, &q.axis, &q.lo, &q.hi, q.got.data());
    }
    for (int a = 1; a <= 9; ++a) {
        // The four axis texts lie end to end with one guard after the last: at width 16, 64
        // characters plus 8. The host is told only the width, never the guard.
        std::string names = guarded(4 * state.axis_name_width);
        std::string units = guarded(4 * state.axis_units_width);
        ef_get_axis_info_(id, &a, names.data(), units.data(), state.backward[a - 1].data(),
                          state.modulo[a - 1].data(), state.regular[a - 1].data(),
                          state.axis_name_width, state.axis_units_width);
        state.axis_names[a - 1] = names;
        state.axis_units[a - 1] = units;

        std::string name = guarded(state.name_width), title = guarded(state.title_width),
                    units2 = guarded(state.units_width), text = guarded(state.string_width);
        ef_get_arg_info_(id, &a, name.data(), title.data(), units2.data(), state.name_width,
                         state.title_width, state.units_width);
        ef_get_arg_string_(id, &a, text.data(), state.string_width);
        state.arg_name[a - 1] = name;
        state.arg_title[a - 1] = title;
        state.arg_units[a - 1] = units2;
        state.arg_string[a - 1] = text;
    }
    for (auto &q : state.date_queries) {
        // Date i starts at i * width, so three dates of width 20 take 60 characters before the
        // guard.
        q.got = guarded(q.t.size() * q.width);
        int n = static_cast<int>(q.t.size());
        ef_get_axis_dates_(id, &q.iarg, q.t.data(), &n, q.got.data(), q.width);
    }

    if (state.wrong_id) {
        int other = *id + 100;
        // Local variables receive this answer, so the flags recorded earlier under the right id
        // survive.
        float flags[9], flag;
        ef_get_bad_flags_(&other, flags, &flag);
    }
    if (state.write_argument) a1[0] += 1.0f;
    if (state.write_result) result[0] = 0.0f;
    // Bailing out comes last so that the record is already complete; the second text is sent only
    // if the first call returns.
    if (state.bail_in_compute) {
        bail(id, state.bail_text);
        if (state.bail_twice) bail(id, state.second_text);
    }
}
