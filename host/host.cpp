// host.cpp - the stand-in host: the plug-in loader, the evaluation and the
// ef_* routines that answer the plug-in from the in-memory argument model.
#include "host.h"

#include "ef.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#define EF_EXPORT extern "C" __attribute__((visibility("default")))

namespace mrvhost {

using EntryFn = ef_init_fn *;  // init and work size have the same type
static_assert(std::is_same_v<ef_init_fn, ef_work_size_fn>);
using ComputeFn = ef_compute_fn *;

struct Plugin {
    void *handle = nullptr;
    int id = 0;
    std::string path, fn;
    EntryFn init = nullptr, work_size = nullptr;
    ComputeFn compute = nullptr;
    int32_t *mem_subsc = nullptr;  // the plug-in's block of EF_MEM_SUBSC_WORDS words
    Registration reg;
    HostOptions options;
    std::vector<std::string> log;
    // State of the entry call under way.
    const std::array<Argument, kMaxArgs> *args = nullptr;  // null: no model
    bool bailed_out = false;
    std::string bail_text;
    std::array<std::array<int, EF_NUM_AXES>, kWorkArrays> work_lo{}, work_hi{};
};

namespace {

// The ef_* routines receive nothing but the plug-in's id, so the host must
// find the plug-in from it: this table, indexed by id - 1, is the host's only
// global state.  The host has one thread and runs one plug-in call at a time.
constexpr size_t kMaxPlugins = 64;
struct PluginTable {
    std::array<Plugin *, kMaxPlugins> loaded{};
    Plugin *current = nullptr;  // the plug-in whose entry point is running
};
PluginTable table;

const Argument &absent_argument() {
    static const Argument none;  // immutable: an argument that is not present
    return none;
}

// Messages are assembled by appending their parts.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view part : parts) s.append(part.data(), part.size());
    return s;
}

// A text argument as logged: a blank, then the text in double quotes.
std::string quoted(const char *text, ef_strlen_t len) {
    std::string s = " \"";
    if (text && len > 0) s.append(text, len);
    s += '"';
    return s;
}

std::string join_ints(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// Blank-pads text into a field of width characters, never writing beyond it.
void put_text(char *field, ef_strlen_t width, const std::string &text) {
    if (!field) return;
    size_t n = text.size() < width ? text.size() : width;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', width - n);
}

// The loaded plug-in with this id, or null.
Plugin *plugin_with_id(int id) {
    if (id < 1 || static_cast<size_t>(id) > kMaxPlugins) return nullptr;
    return table.loaded[static_cast<size_t>(id) - 1];
}

// Finds the plug-in an ef_* call belongs to and logs the call there.  A call
// with an id that is not loaded is logged with the plug-in that is running,
// if any, and otherwise reported on standard error; it then does nothing.
Plugin *enter(const int *id, const char *routine, const std::string &rest) {
    int n = id ? *id : 0;
    Plugin *p = plugin_with_id(n);
    std::string line = cat({routine, rest});
    if (p) {
        p->log.push_back(line);
        if (table.current && table.current != p)
            p->log.push_back(cat(
                {"host: call while plug-in ", std::to_string(table.current->id), " is running"}));
        return p;
    }
    std::string note =
        cat({"host: ", routine, " called with id ", std::to_string(n), ", not a loaded plug-in's"});
    if (table.current) {
        table.current->log.push_back(line);
        table.current->log.push_back(note);
    } else {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    return nullptr;
}

void note(Plugin *p, const std::string &text) { p->log.push_back(cat({"host: ", text})); }

// The note for a number outside first..last, e.g. "axis number 5 out of range 1 to 4".
void note_range(Plugin *p, const char *what, int value, int first, int last) {
    note(p, cat({what, " ", std::to_string(value), " out of range ", std::to_string(first), " to ",
                 std::to_string(last)}));
}

// The argument iarg (1..9) of the evaluation under way, or null (noted) when
// the number is out of range.  Outside an evaluation every argument is absent.
const Argument *argument(Plugin *p, const int *iarg) {
    int a = iarg ? *iarg : 0;
    if (a < 1 || a > kMaxArgs) {
        note_range(p, "argument number", a, 1, kMaxArgs);
        return nullptr;
    }
    if (!p->args) return &absent_argument();
    return &(*p->args)[static_cast<size_t>(a) - 1];
}

// Axes of the model are indexed from 0 (X) to 3 (T).
bool axis_present(const Argument &arg, size_t x) { return arg.present && arg.axes[x].present; }

// Coordinate of subscript s on axis x, NaN when the model has none.
double coordinate(const Argument &arg, size_t x, long long s) {
    if (!axis_present(arg, x)) return std::numeric_limits<double>::quiet_NaN();
    const Axis &ax = arg.axes[x];
    if (s < ax.lo || s > ax.hi) return std::numeric_limits<double>::quiet_NaN();
    size_t i = static_cast<size_t>(s - ax.lo);
    if (i >= ax.coords.size()) return std::numeric_limits<double>::quiet_NaN();
    return ax.coords[i];
}

// Allocation bounds of an argument on axis x.
int alloc_lo(const Argument &arg, size_t x) {
    return axis_present(arg, x) ? arg.axes[x].lo : EF_NO_SUBSCRIPT;
}
int alloc_hi(const Argument &arg, size_t x) {
    return axis_present(arg, x) ? arg.axes[x].hi : EF_NO_SUBSCRIPT;
}

// Elements of an array with these bounds, 0 when reversed, SIZE_MAX when the
// count does not fit.
size_t count_elements(const int lo[EF_NUM_AXES], const int hi[EF_NUM_AXES]) {
    uint64_t total = 1;
    for (size_t x = 0; x < EF_NUM_AXES; ++x) {
        if (hi[x] < lo[x]) return 0;
        uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(hi[x]) - lo[x] + 1);
        if (total > std::numeric_limits<uint64_t>::max() / n) return SIZE_MAX;
        total *= n;
    }
    if (total > SIZE_MAX) return SIZE_MAX;
    return static_cast<size_t>(total);
}

std::unique_ptr<float[]> new_floats(size_t n) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[n]);
}

Result refusal(const std::string &text) {
    Result r;
    r.bailed_out = true;
    r.host_refused = true;
    r.message = cat({"host: ", text});
    return r;
}

const char *const kAxisNames[EF_NUM_AXES] = {"X", "Y", "Z", "T"};

// Checks argument number a (1..9) of the model; empty text when it is sound.
std::string check_argument(const Argument &arg, size_t a, size_t max_elements) {
    std::string who = cat({"argument ", std::to_string(a)});
    if (arg.present) {
        for (size_t x = 0; x < EF_NUM_AXES; ++x) {
            const Axis &ax = arg.axes[x];
            if (ax.present && ax.hi < ax.lo)
                return cat({who, " axis ", kAxisNames[x], ": upper subscript ",
                            std::to_string(ax.hi), " below lower subscript ",
                            std::to_string(ax.lo)});
        }
    }
    size_t need = arg.element_count();
    if (need > max_elements)
        return cat({who, " has more than ", std::to_string(max_elements), " elements"});
    if (arg.data.size() == need) return "";
    if (arg.data.empty() && need == 1) return "";  // no axis: the host supplies it
    return cat({who, " data holds ", std::to_string(arg.data.size()), " elements, its axes need ",
                std::to_string(need)});
}

// Writes a time coordinate that has no date text: integral values in full,
// others in the shortest usual form that fits the field.
std::string number_text(double t, ef_strlen_t width) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", t);
    if (std::strlen(buf) > width) std::snprintf(buf, sizeof buf, "%g", t);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// The argument model.

size_t Argument::element_count() const {
    if (!present) return 1;
    int lo[EF_NUM_AXES], hi[EF_NUM_AXES];
    for (size_t x = 0; x < EF_NUM_AXES; ++x) {
        lo[x] = alloc_lo(*this, x);
        hi[x] = alloc_hi(*this, x);
    }
    return count_elements(lo, hi);
}

void Argument::allocate(float value) {
    size_t n = element_count();
    if (n > kMaxElements) {
        data.clear();
        return;
    }
    data.assign(n, value);
}

const float &Argument::at(int i, int j, int k, int l) const {
    const int sub[EF_NUM_AXES] = {i, j, k, l};
    size_t index = 0, stride = 1;
    if (data.size() != element_count()) {
        std::fprintf(stderr, "host: Argument::at: data holds %zu elements, not %zu\n", data.size(),
                     element_count());
        std::abort();
    }
    for (size_t x = 0; x < EF_NUM_AXES; ++x) {
        if (!axis_present(*this, x)) continue;
        const Axis &ax = axes[x];
        if (sub[x] < ax.lo || sub[x] > ax.hi) {
            std::fprintf(stderr, "host: Argument::at: %s subscript %d outside %d to %d\n",
                         kAxisNames[x], sub[x], ax.lo, ax.hi);
            std::abort();
        }
        index += static_cast<size_t>(sub[x] - ax.lo) * stride;
        stride *= static_cast<size_t>(ax.hi - ax.lo + 1);
    }
    return data[index];
}

float &Argument::at(int i, int j, int k, int l) {
    return const_cast<float &>(static_cast<const Argument &>(*this).at(i, j, k, l));
}

Axis regular_axis(int lo, int n, double first, double step, const std::string &name,
                  const std::string &units) {
    Axis ax;
    ax.present = true;
    ax.lo = lo;
    ax.hi = lo + n - 1;
    ax.incr = 1;
    ax.name = name;
    ax.units = units;
    ax.regular = true;
    ax.coords.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) ax.coords.push_back(first + step * i);
    return ax;
}

std::string Result::trimmed() const {
    size_t end = message.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : message.substr(0, end + 1);
}

// ---------------------------------------------------------------------------
// Loading.

Plugin *load_plugin(const std::string &path, const std::string &fn, std::string *error) {
    std::string ignored;
    std::string &err = error ? *error : ignored;
    err.clear();
    size_t slot = 0;
    while (slot < kMaxPlugins && table.loaded[slot]) ++slot;
    if (slot == kMaxPlugins) {
        err = cat({"host: cannot load ", path, ": ", std::to_string(kMaxPlugins),
                   " plug-ins are loaded already"});
        return nullptr;
    }
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        err = cat({"host: cannot load ", path, ": ", why ? why : "unknown reason"});
        return nullptr;
    }
    auto *p = new (std::nothrow) Plugin;
    if (!p) {
        dlclose(handle);
        err = cat({"host: out of memory loading ", path});
        return nullptr;
    }
    p->handle = handle;
    p->path = path;
    p->fn = fn;
    const std::string names[4] = {cat({fn, "_init_"}), cat({fn, "_work_size_"}),
                                  cat({fn, "_compute_"}), "ef_mem_subsc_"};
    void *found[4];
    for (int i = 0; i < 4; ++i) {
        found[i] = dlsym(handle, names[i].c_str());
        if (!found[i]) {
            err = cat({"host: ", path, " has no entry point ", names[i]});
            dlclose(handle);
            delete p;
            return nullptr;
        }
    }
    p->init = reinterpret_cast<EntryFn>(found[0]);
    p->work_size = reinterpret_cast<EntryFn>(found[1]);
    p->compute = reinterpret_cast<ComputeFn>(found[2]);
    p->mem_subsc = static_cast<int32_t *>(found[3]);
    p->id = static_cast<int>(slot) + 1;  // below kMaxPlugins
    table.loaded[slot] = p;

    int id = p->id;
    Plugin *outer = table.current;
    table.current = p;
    p->init(&id);
    table.current = outer;
    if (p->bailed_out) {
        std::string text = p->bail_text;
        size_t end = text.find_last_not_of(' ');
        text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
        err = cat({"host: ", fn, "_init_ bailed out: ", text});
        unload_plugin(p);
        return nullptr;
    }
    return p;
}

void unload_plugin(Plugin *p) {
    if (!p) return;
    if (plugin_with_id(p->id) == p) table.loaded[static_cast<size_t>(p->id) - 1] = nullptr;
    if (table.current == p) table.current = nullptr;
    if (p->handle) dlclose(p->handle);
    delete p;
}

const Registration &registration(const Plugin *p) { return p->reg; }
const std::vector<std::string> &call_log(const Plugin *p) { return p->log; }
void clear_call_log(Plugin *p) { p->log.clear(); }
void set_options(Plugin *p, const HostOptions &options) {
    if (p) p->options = options;
}

// ---------------------------------------------------------------------------
// Evaluation.

Result evaluate(Plugin *p, const std::array<Argument, kMaxArgs> &args) {
    if (!p) return refusal("no plug-in");
    if (table.current) return refusal("an evaluation is already running");
    for (size_t a = 0; a < kMaxArgs; ++a) {
        std::string problem = check_argument(args[a], a + 1, p->options.max_elements);
        if (!problem.empty()) return refusal(problem);
    }

    // Work sizes.  Unset bounds stay 1..1.
    for (auto &w : p->work_lo) w.fill(1);
    for (auto &w : p->work_hi) w.fill(1);
    p->args = &args;
    p->bailed_out = false;
    p->bail_text.clear();
    table.current = p;
    int id = p->id;
    p->work_size(&id);
    table.current = nullptr;

    Result r;
    r.work_lo = p->work_lo;
    r.work_hi = p->work_hi;
    if (p->bailed_out) {
        p->args = nullptr;
        r.bailed_out = true;
        r.message = p->bail_text;
        return r;
    }

    std::unique_ptr<float[]> work_store[kWorkArrays];
    float *work[kWorkArrays] = {nullptr, nullptr};
    for (size_t w = 0; w < kWorkArrays; ++w) {
        size_t n = count_elements(r.work_lo[w].data(), r.work_hi[w].data());
        std::string which = cat({"work array ", std::to_string(w + 1)});
        std::string problem;
        if (n == 0)
            problem = cat({which, " has an upper bound below its lower bound"});
        else if (n > p->options.max_elements)
            problem = cat({which, " of more than ", std::to_string(p->options.max_elements),
                           " elements refused"});
        else if (!(work_store[w] = new_floats(n + (p->options.narrow_work_alignment ? 1 : 0))))
            problem = cat({"out of memory for ", which});
        // A single-precision array need only be 4-byte aligned: on request the
        // array starts one element into storage that is 8-byte aligned.
        if (work_store[w]) {
            work[w] = work_store[w].get();
            if (p->options.narrow_work_alignment &&
                reinterpret_cast<uintptr_t>(work[w]) % alignof(double) == 0)
                ++work[w];
        }
        if (!problem.empty()) {
            p->args = nullptr;
            Result refused = refusal(problem);
            refused.work_lo = r.work_lo;
            refused.work_hi = r.work_hi;
            return refused;
        }
        // NaN shows a plug-in that reads a work element it has not written.
        std::fill(work[w], work[w] + n, std::numeric_limits<float>::quiet_NaN());
    }

    // The arrays compute gets.  Checking hands over copies of exactly the
    // allocation size, so that a read beyond an argument shows and the
    // caller's data stay untouched.  Without it the plug-in reads the data in
    // place: it only reads its arguments, and a large export then needs no
    // second copy.  An argument without data gets its one element, the bad
    // flag, from single.
    const bool checking = p->options.check_arguments;
    std::unique_ptr<float[]> copies[kMaxArgs];
    float single[kMaxArgs];
    float *data[kMaxArgs];
    size_t sizes[kMaxArgs];
    for (size_t a = 0; a < kMaxArgs; ++a) {
        const Argument &arg = args[a];
        sizes[a] = arg.element_count();
        single[a] = arg.bad_flag;
        const float *source = arg.data.empty() ? &single[a] : arg.data.data();
        if (!checking) {
            // The plug-in's entry point takes non-const arrays, Fortran style.
            data[a] = const_cast<float *>(source);
            continue;
        }
        copies[a] = new_floats(sizes[a]);
        if (!copies[a]) {
            p->args = nullptr;
            return refusal(cat({"out of memory for argument ", std::to_string(a + 1)}));
        }
        std::memcpy(copies[a].get(), source, sizes[a] * sizeof(float));
        data[a] = copies[a].get();
    }
    const float result_mark = -1.0e34f;  // the result's bad flag
    float result[1] = {result_mark};

    int32_t *m = p->mem_subsc;
    std::memset(m, 0, EF_MEM_SUBSC_WORDS * sizeof(int32_t));
    for (int axis = 1; axis <= EF_NUM_AXES; ++axis) {
        const size_t x = static_cast<size_t>(axis - 1);
        for (int a = 1; a <= kMaxArgs; ++a) {
            const Argument &arg = args[static_cast<size_t>(a - 1)];
            m[ef_mem_arg_lo(a, axis)] = alloc_lo(arg, x);
            m[ef_mem_arg_hi(a, axis)] = alloc_hi(arg, x);
        }
        m[ef_mem_result_lo(axis)] = 1;
        m[ef_mem_result_hi(axis)] = 1;
        for (int w = 1; w <= kWorkArrays; ++w) {
            m[ef_mem_work_lo(w, axis)] = r.work_lo[static_cast<size_t>(w - 1)][x];
            m[ef_mem_work_hi(w, axis)] = r.work_hi[static_cast<size_t>(w - 1)][x];
        }
    }

    table.current = p;
    id = p->id;
    p->compute(&id, data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7], data[8],
               result, work[0], work[1]);
    table.current = nullptr;
    p->args = nullptr;

    if (checking) {
        for (size_t a = 0; a < kMaxArgs; ++a) {
            const float *before = args[a].data.empty() ? &args[a].bad_flag : args[a].data.data();
            if (std::memcmp(before, data[a], sizes[a] * sizeof(float)) != 0)
                note(p, cat({"argument ", std::to_string(a + 1), " data changed by compute"}));
        }
    }
    // The result is the host's own array of one element: seeing a write to
    // it costs nothing, so it is checked either way.
    if (std::memcmp(&result[0], &result_mark, sizeof(float)) != 0)
        note(p, "result array written by compute");
    r.bailed_out = p->bailed_out;
    r.message = p->bail_text;
    return r;
}

}  // namespace mrvhost

// ---------------------------------------------------------------------------
// The ef_* routines.

using namespace mrvhost;

namespace {

void set_codes(const int *id, const char *routine, const int *x, const int *y, const int *z,
               const int *t, std::array<int, EF_NUM_AXES> Registration::*field) {
    const std::array<int, EF_NUM_AXES> v = {x ? *x : 0, y ? *y : 0, z ? *z : 0, t ? *t : 0};
    Plugin *p = enter(id, routine, join_ints({v[0], v[1], v[2], v[3]}));
    if (!p) return;
    p->reg.*field = v;
}

// Registration of a per-argument item: logs, then returns the record of
// argument iarg or null when the number is out of range.
Registration::Arg *arg_record(Plugin *p, int iarg) {
    if (iarg < 1 || iarg > kMaxArgs) {
        note_range(p, "argument number", iarg, 1, kMaxArgs);
        return nullptr;
    }
    return &p->reg.args[static_cast<size_t>(iarg) - 1];
}

void set_arg_text(const int *id, const char *routine, const int *iarg, const char *text,
                  ef_strlen_t len, std::string Registration::Arg::*field) {
    int a = iarg ? *iarg : 0;
    Plugin *p = enter(id, routine, join_ints({a}).append(quoted(text, len)));
    if (!p) return;
    if (Registration::Arg *rec = arg_record(p, a))
        rec->*field = text ? std::string(text, len) : std::string();
}

}  // namespace

EF_EXPORT void ef_set_desc_(const int *id, const char *text, ef_strlen_t len) {
    Plugin *p = enter(id, "ef_set_desc_", quoted(text, len));
    if (p) p->reg.desc = text ? std::string(text, len) : std::string();
}

EF_EXPORT void ef_set_num_args_(const int *id, const int *n) {
    int v = n ? *n : 0;
    Plugin *p = enter(id, "ef_set_num_args_", join_ints({v}));
    if (!p) return;
    p->reg.num_args = v;
    if (v < 0 || v > kMaxArgs) note_range(p, "number of arguments", v, 0, kMaxArgs);
}

EF_EXPORT void ef_set_num_work_arrays_(const int *id, const int *n) {
    int v = n ? *n : 0;
    Plugin *p = enter(id, "ef_set_num_work_arrays_", join_ints({v}));
    if (!p) return;
    p->reg.num_work_arrays = v;
    if (v < 0 || v > kWorkArrays) note_range(p, "number of work arrays", v, 0, kWorkArrays);
}

EF_EXPORT void ef_set_axis_reduction_(const int *id, const int *x, const int *y, const int *z,
                                      const int *t) {
    set_codes(id, "ef_set_axis_reduction_", x, y, z, t, &Registration::reduction);
}

EF_EXPORT void ef_set_axis_inheritance_(const int *id, const int *x, const int *y, const int *z,
                                        const int *t) {
    set_codes(id, "ef_set_axis_inheritance_", x, y, z, t, &Registration::inheritance);
}

EF_EXPORT void ef_set_piecemeal_ok_(const int *id, const int *x, const int *y, const int *z,
                                    const int *t) {
    set_codes(id, "ef_set_piecemeal_ok_", x, y, z, t, &Registration::piecemeal);
}

EF_EXPORT void ef_set_arg_name_(const int *id, const int *iarg, const char *text, ef_strlen_t len) {
    set_arg_text(id, "ef_set_arg_name_", iarg, text, len, &Registration::Arg::name);
}

EF_EXPORT void ef_set_arg_unit_(const int *id, const int *iarg, const char *text, ef_strlen_t len) {
    set_arg_text(id, "ef_set_arg_unit_", iarg, text, len, &Registration::Arg::unit);
}

EF_EXPORT void ef_set_arg_desc_(const int *id, const int *iarg, const char *text, ef_strlen_t len) {
    set_arg_text(id, "ef_set_arg_desc_", iarg, text, len, &Registration::Arg::desc);
}

EF_EXPORT void ef_set_arg_type_(const int *id, const int *iarg, const int *type) {
    int a = iarg ? *iarg : 0, v = type ? *type : 0;
    Plugin *p = enter(id, "ef_set_arg_type_", join_ints({a, v}));
    if (!p) return;
    if (Registration::Arg *rec = arg_record(p, a)) rec->type = v;
}

EF_EXPORT void ef_set_axis_influence_(const int *id, const int *iarg, const int *x, const int *y,
                                      const int *z, const int *t) {
    int a = iarg ? *iarg : 0;
    const std::array<int, EF_NUM_AXES> v = {x ? *x : 0, y ? *y : 0, z ? *z : 0, t ? *t : 0};
    Plugin *p = enter(id, "ef_set_axis_influence_", join_ints({a, v[0], v[1], v[2], v[3]}));
    if (!p) return;
    if (Registration::Arg *rec = arg_record(p, a)) rec->influence = v;
}

EF_EXPORT void ef_set_work_array_dims_(const int *id, const int *iarray, const int *xlo,
                                       const int *ylo, const int *zlo, const int *tlo,
                                       const int *xhi, const int *yhi, const int *zhi,
                                       const int *thi) {
    const int *in[9] = {iarray, xlo, ylo, zlo, tlo, xhi, yhi, zhi, thi};
    int v[9];
    for (int i = 0; i < 9; ++i) v[i] = in[i] ? *in[i] : 0;
    Plugin *p = enter(id, "ef_set_work_array_dims_",
                      join_ints({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]}));
    if (!p) return;
    if (v[0] < 1 || v[0] > kWorkArrays) {
        note_range(p, "work array number", v[0], 1, kWorkArrays);
        return;
    }
    const size_t w = static_cast<size_t>(v[0]) - 1;
    for (size_t x = 0; x < EF_NUM_AXES; ++x) {
        p->work_lo[w][x] = v[1 + x];
        p->work_hi[w][x] = v[1 + EF_NUM_AXES + x];
    }
}

EF_EXPORT void ef_get_arg_subscripts_(const int *id, int lo[EF_SUBSCRIPT_ENTRIES],
                                      int hi[EF_SUBSCRIPT_ENTRIES],
                                      int incr[EF_SUBSCRIPT_ENTRIES]) {
    Plugin *p = enter(id, "ef_get_arg_subscripts_", "");
    if (!p) return;
    for (int a = 1; a <= kMaxArgs; ++a) {
        const Argument &arg = p->args ? (*p->args)[static_cast<size_t>(a - 1)] : absent_argument();
        for (int axis = 1; axis <= EF_NUM_AXES; ++axis) {
            const int k = ef_subscript_entry(a, axis);
            const size_t x = static_cast<size_t>(axis - 1);
            const bool has = axis_present(arg, x);
            if (lo) lo[k] = has ? arg.axes[x].lo : EF_NO_SUBSCRIPT;
            if (hi) hi[k] = has ? arg.axes[x].hi : EF_NO_SUBSCRIPT;
            if (incr) incr[k] = has ? arg.axes[x].incr : EF_NO_SUBSCRIPT;
        }
    }
}

EF_EXPORT void ef_get_bad_flags_(const int *id, float bad_flag[EF_MAX_ARGS],
                                 float *bad_flag_result) {
    Plugin *p = enter(id, "ef_get_bad_flags_", "");
    if (!p) return;
    for (size_t a = 0; a < kMaxArgs; ++a) {
        const Argument &arg = p->args ? (*p->args)[a] : absent_argument();
        if (bad_flag) bad_flag[a] = arg.bad_flag;
    }
    if (bad_flag_result) *bad_flag_result = -1.0e34f;
}

EF_EXPORT void ef_get_coordinates_(const int *id, const int *iarg, const int *axis, const int *lo,
                                   const int *hi, double *xyzt) {
    int a = iarg ? *iarg : 0, x = axis ? *axis : 0;
    int l = lo ? *lo : 0, h = hi ? *hi : 0;
    Plugin *p = enter(id, "ef_get_coordinates_", join_ints({a, x, l, h}));
    if (!p || !xyzt) return;
    const Argument *arg = argument(p, iarg);
    if (x < 1 || x > EF_NUM_AXES) note_range(p, "axis number", x, 1, EF_NUM_AXES);
    // Subscripts outside the argument's range (or any, for a bad argument or
    // axis number) get NaN, which no coordinate comparison accepts.
    for (long long s = l; s <= h; ++s)
        xyzt[s - l] = (arg && x >= 1 && x <= EF_NUM_AXES)
                          ? coordinate(*arg, static_cast<size_t>(x - 1), s)
                          : std::numeric_limits<double>::quiet_NaN();
}

EF_EXPORT void ef_get_axis_info_(const int *id, const int *iarg, char *names, char *units,
                                 int backward[EF_NUM_AXES], int modulo[EF_NUM_AXES],
                                 int regular[EF_NUM_AXES], ef_strlen_t names_len,
                                 ef_strlen_t units_len) {
    int a = iarg ? *iarg : 0;
    Plugin *p = enter(id, "ef_get_axis_info_", join_ints({a}));
    if (!p) return;
    const Argument *arg = argument(p, iarg);
    // An argument that is not present reports blank names and false flags;
    // the axes of a present one report what they hold, subscripts or not.
    bool known = arg && arg->present;
    for (size_t x = 0; x < EF_NUM_AXES; ++x) {
        const Axis *ax = known ? &arg->axes[x] : nullptr;
        if (names) put_text(names + x * names_len, names_len, ax ? ax->name : "");
        if (units) put_text(units + x * units_len, units_len, ax ? ax->units : "");
        if (backward) backward[x] = ax && ax->backward ? 1 : 0;
        if (modulo) modulo[x] = ax && ax->modulo ? 1 : 0;
        if (regular) regular[x] = ax && ax->regular ? 1 : 0;
    }
}

EF_EXPORT void ef_get_arg_info_(const int *id, const int *iarg, char *name, char *title,
                                char *units, ef_strlen_t name_len, ef_strlen_t title_len,
                                ef_strlen_t units_len) {
    int a = iarg ? *iarg : 0;
    Plugin *p = enter(id, "ef_get_arg_info_", join_ints({a}));
    if (!p) return;
    const Argument *arg = argument(p, iarg);
    put_text(name, name_len, arg ? arg->name : "");
    put_text(title, title_len, arg ? arg->title : "");
    put_text(units, units_len, arg ? arg->units : "");
}

EF_EXPORT void ef_get_arg_string_(const int *id, const int *iarg, char *text, ef_strlen_t len) {
    int a = iarg ? *iarg : 0;
    Plugin *p = enter(id, "ef_get_arg_string_", join_ints({a}));
    if (!p) return;
    const Argument *arg = argument(p, iarg);
    put_text(text, len, arg ? arg->text : "");
}

EF_EXPORT void ef_get_axis_dates_(const int *id, const int *iarg, const double *t, const int *n,
                                  char *dates, ef_strlen_t len) {
    int a = iarg ? *iarg : 0, count = n ? *n : 0;
    Plugin *p = enter(id, "ef_get_axis_dates_", join_ints({a, count}));
    if (!p || !t || !dates) return;
    const Argument *arg = argument(p, iarg);
    const Axis *ax = arg && axis_present(*arg, T) ? &arg->axes[T] : nullptr;
    for (int i = 0; i < count; ++i) {
        std::string text;
        bool found = false;
        if (ax) {
            // The first subscript whose coordinate equals t exactly and that
            // has a date text gives it; otherwise the number stands.
            size_t span = static_cast<size_t>(static_cast<long long>(ax->hi) - ax->lo + 1);
            size_t limit = std::min({span, ax->coords.size(), ax->dates.size()});
            for (size_t k = 0; k < limit && !found; ++k) {
                if (ax->coords[k] == t[i] && !ax->dates[k].empty()) {
                    text = ax->dates[k];
                    found = true;
                }
            }
        }
        if (!found) text = number_text(t[i], len);
        put_text(dates + static_cast<size_t>(i) * len, len, text);
    }
}

EF_EXPORT void ef_bail_out_(const int *id, const char *text, ef_strlen_t len) {
    Plugin *p = enter(id, "ef_bail_out_", quoted(text, len));
    if (!p) return;
    if (p->bailed_out) note(p, "second bail-out; the last text stands");
    p->bailed_out = true;
    p->bail_text = text ? std::string(text, len) : std::string();
}
