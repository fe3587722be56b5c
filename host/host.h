// host.h - the stand-in host: plays the Pelorn host's part for a plug-in.
//
// It loads a plug-in by path, finds its entry points <fn>_init_,
// <fn>_work_size_ and <fn>_compute_ by name, answers the plug-in's ef_*
// calls from an in-memory model of up to nine arguments, allocates the work
// arrays the plug-in asks for, fills the plug-in's ef_mem_subsc_ block and
// returns the bail-out text if there was one.  One plug-in call runs at a
// time (the host has one thread).
#ifndef MRV_HOST_H
#define MRV_HOST_H

#include <array>
#include <string>
#include <vector>

#include "ef.h"

namespace mrvhost {

// Arguments of a host function (V1 to V8 and the ninth), from the contract.
constexpr int kMaxArgs = EF_MAX_ARGS;
// Work arrays the host allocates and hands to compute.
constexpr int kWorkArrays = EF_NUM_WORK_ARRAYS;

enum AxisIndex { X = 0, Y = 1, Z = 2, T = 3 };

// One axis of one argument.  An axis that is not present has no subscript:
// the host reports -111 for its lower and upper subscripts and increment, and
// allocates the argument with one element (bounds -111 to -111) on it.
struct Axis {
    bool present = false;
    int lo = EF_NO_SUBSCRIPT;    // lower subscript
    int hi = EF_NO_SUBSCRIPT;    // upper subscript
    int incr = EF_NO_SUBSCRIPT;  // increment (1 for an ordinary range)
    std::vector<double> coords;  // coordinate of subscript lo + i
    std::string name;            // axis name (16 characters at most)
    std::string units;           // axis units (16 characters at most)
    bool backward = false;
    bool modulo = false;
    bool regular = true;
    // T axes: date text (20 characters at most) of subscript lo + i, parallel
    // to coords.  ef_get_axis_dates_ returns the text of the subscript whose
    // coordinate equals the asked one, else the coordinate written as a
    // number.
    std::vector<std::string> dates;
};

// One argument of the host function.
struct Argument {
    bool present = false;                // an absent argument has no axes
    std::array<Axis, EF_NUM_AXES> axes;  // X, Y, Z, T
    float bad_flag = -1.0e34f;           // missing-value mark
    std::string name;                    // ef_get_arg_info_ name (24)
    std::string title;                   // title (128)
    std::string units;                   // units (32)
    std::string text;                    // ef_get_arg_string_ text (160), for a text argument
    // Data, four-dimensional, X fastest, shaped by the allocation bounds:
    // lo..hi on a present axis, one element on an absent one.
    std::vector<float> data;

    // Number of elements the data must hold for the axes as set: the product
    // of hi - lo + 1 over the present axes (1 for an argument that is not
    // present); 0 when a present axis has hi below lo, and SIZE_MAX when the
    // product does not fit.
    size_t element_count() const;
    // Resize data to element_count() elements, all set to value.  A count of
    // more than kMaxElements leaves data empty (evaluate then refuses it).
    void allocate(float value = 0.0f);
    // Element at the given subscripts (an absent axis takes any value).  A
    // subscript outside its range, or data not of element_count() elements,
    // is a programming error: the message goes to standard error and the
    // process stops.
    float &at(int i, int j, int k, int l);
    const float &at(int i, int j, int k, int l) const;
};

// Largest array, in elements, the host allocates for an argument or a work
// array (1 GiB of floats); larger requests are refused, not attempted.
constexpr size_t kMaxElements = size_t(1) << 28;

// Helpers that build common shapes.
// An axis of n points from subscript lo, coordinates first + step * i.
Axis regular_axis(int lo, int n, double first, double step, const std::string &name = "",
                  const std::string &units = "");

// What the plug-in registered in its init call.
struct Registration {
    std::string desc;
    int num_args = 0;
    int num_work_arrays = 0;
    std::array<int, EF_NUM_AXES> reduction{}, inheritance{}, piecemeal{};
    struct Arg {
        std::string name, unit, desc;
        int type = 0;
        std::array<int, EF_NUM_AXES> influence{};
    };
    std::array<Arg, kMaxArgs> args;
};

// Outcome of one evaluation.  When the host itself refuses the evaluation
// (argument data of the wrong size, an axis whose upper subscript is below
// its lower one, work-array bounds that are reversed or too large, memory
// exhausted) it sets host_refused and bailed_out both, so that a caller who
// only looks at bailed_out never takes a refusal for a success; the message
// then begins with "host: ".  A bail-out from the work-size entry point also
// ends the evaluation: compute is not called.
struct Result {
    bool bailed_out = false;
    bool host_refused = false;
    std::string message;          // the text as handed over, full width
    std::string trimmed() const;  // the text without trailing blanks
    // Work-array bounds the plug-in asked for: [array][axis] lo and hi.
    std::array<std::array<int, EF_NUM_AXES>, kWorkArrays> work_lo{}, work_hi{};
};

struct Plugin;  // a loaded plug-in

// Load the plug-in at path (dlopen) for the function fn (entry points
// fn_init_, fn_work_size_, fn_compute_) and call its init entry point.
// Returns null with *error set when the library or an entry point is missing.
Plugin *load_plugin(const std::string &path, const std::string &fn, std::string *error);
void unload_plugin(Plugin *p);

const Registration &registration(const Plugin *p);
// Every ef_* call the plug-in has made since it was loaded, one line each:
// the routine's name, then its arguments separated by blanks; texts in double
// quotes exactly as received (their full width), numbers in decimal.
// Registration calls log every argument after id, e.g.
//   ef_set_desc_ "Write up to 8 variables to a Morvane-formatted file  V5.1"
//   ef_set_axis_reduction_ 202 202 202 202
//   ef_set_work_array_dims_ 1 1 1 1 1 648000 1 1 1
// Queries log only the numbers they are given, not their outputs, texts
// widths or the time values of ef_get_axis_dates_:
//   ef_get_arg_subscripts_            ef_get_bad_flags_
//   ef_get_coordinates_ iarg axis lo hi
//   ef_get_axis_info_ iarg            ef_get_arg_info_ iarg
//   ef_get_arg_string_ iarg           ef_get_axis_dates_ iarg n
// A misuse the host notices is logged as a line of its own beginning with
// "host: " right after the call: an argument number, axis or work-array
// number out of range, an id that is not this plug-in's, a second bail-out,
// and, after compute, the result array written by the plug-in and, when
// the host checks arguments (HostOptions), argument data it changed.

const std::vector<std::string> &call_log(const Plugin *p);
void clear_call_log(Plugin *p);

// How the host runs evaluations of a loaded plug-in.
struct HostOptions {
    bool check_arguments = false;        // copy arguments and compare them after compute
    bool narrow_work_alignment = false;  // hand out work arrays at a 4-byte, not 8-byte, boundary
    // Largest argument or work array, in elements, that evaluations accept.
    // A program that has checked the machine's memory itself (nc2mrv) may
    // raise it; on a 32-bit host nothing beyond the address space fits anyway.
    size_t max_elements = kMaxElements;
};
// Options for the evaluations that follow; a plug-in is loaded with the
// defaults.  With check_arguments the plug-in gets a copy of each argument,
// of exactly its allocation size, so that a read beyond it shows under the
// sanitizers and the caller's data stay untouched; after compute the copies
// are compared with the data and a change is logged.  That doubles the
// memory of an evaluation, so without it (the default, for programs that
// export) the plug-in gets each argument's own data, which it must only read.
void set_options(Plugin *p, const HostOptions &options);

// One evaluation: work size, allocation of the work arrays and the result,
// ef_mem_subsc_, compute.  args[0..8] are V1..V8 and the ninth argument.
// Each argument's data must hold element_count() elements; an argument with
// no axis present (an absent one, or a text argument) may leave data empty
// and then gets one element holding its bad flag.  The plug-in receives
// the data themselves or, when the host checks arguments, copies of exactly
// that size.  A work array whose bounds the plug-in does not set gets 1..1
// on every axis; work arrays start filled with NaN, the result array (1..1
// on every axis) with the result's bad flag.
// ef_get_coordinates_ gives NaN for a subscript outside the axis's range or
// beyond its coords; queries outside an evaluation (from init) see nine
// absent arguments.
Result evaluate(Plugin *p, const std::array<Argument, kMaxArgs> &args);

}  // namespace mrvhost

#endif
