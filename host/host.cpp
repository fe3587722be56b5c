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

#define EF_EXPORT extern "C" __attribute__((visibility("default")))

namespace mrvhost {

using EntryFn = void (*)(int *);
// id, then twelve arrays: the nine arguments, the result, work arrays 1 and 2.
using ComputeFn = void (*)(int *, float *, float *, float *, float *, float *, float *, float *,
                           float *, float *, float *, float *, float *);

struct Plugin {
    void *handle = nullptr;
    int id = 0;
    std::string path, fn;
    EntryFn init = nullptr, work_size = nullptr;
    ComputeFn compute = nullptr;
    int32_t *mem_subsc = nullptr;  // the plug-in's block of 200 words
    Registration reg;
    std::vector<std::string> log;
    // State of the entry call under way.
    const std::array<Argument, kMaxArgs> *args = nullptr;  // null: no model
    bool bailed_out = false;
    std::string bail_text;
    std::array<std::array<int, 4>, 2> work_lo{}, work_hi{};
    HostOptions options;
};

namespace {

// The ef_* routines receive nothing but the plug-in's id, so the host must
// find the plug-in from it: this table, indexed by id - 1, is the host's only
// global state.  The host has one thread and runs one plug-in call at a time.
constexpr int kMaxPlugins = 64;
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

// Finds the plug-in an ef_* call belongs to and logs the call there.  A call
// with an id that is not loaded is logged with the plug-in that is running,
// if any, and otherwise reported on standard error; it then does nothing.
Plugin *enter(const int *id, const char *routine, const std::string &rest) {
    int n = id ? *id : 0;
    Plugin *p = (n >= 1 && n <= kMaxPlugins) ? table.loaded[n - 1] : nullptr;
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

// The argument iarg (1..9) of the evaluation under way, or null (noted) when
// the number is out of range.  Outside an evaluation every argument is absent.
const Argument *argument(Plugin *p, const int *iarg) {
    int a = iarg ? *iarg : 0;
    if (a < 1 || a > kMaxArgs) {
        note(p, cat({"argument number ", std::to_string(a), " out of range 1 to 9"}));
        return nullptr;
    }
    if (!p->args) return &absent_argument();
    return &(*p->args)[a - 1];
}

bool axis_present(const Argument &arg, int x) { return arg.present && arg.axes[x].present; }

// Coordinate of subscript s on axis x, NaN when the model has none.
double coordinate(const Argument &arg, int x, long long s) {
    if (!axis_present(arg, x)) return std::numeric_limits<double>::quiet_NaN();
    const Axis &ax = arg.axes[x];
    if (s < ax.lo || s > ax.hi) return std::numeric_limits<double>::quiet_NaN();
    size_t i = static_cast<size_t>(s - ax.lo);
    if (i >= ax.coords.size()) return std::numeric_limits<double>::quiet_NaN();
    return ax.coords[i];
}

// Allocation bounds of an argument on axis x.
int alloc_lo(const Argument &arg, int x) {
    return axis_present(arg, x) ? arg.axes[x].lo : kNoSubscript;
}
int alloc_hi(const Argument &arg, int x) {
    return axis_present(arg, x) ? arg.axes[x].hi : kNoSubscript;
}

// Elements of an array with these bounds, 0 when reversed, SIZE_MAX when the
// count does not fit.
size_t count_elements(const int lo[4], const int hi[4]) {
    uint64_t total = 1;
    for (int x = 0; x < 4; ++x) {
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

const char *const kAxisNames[4] = {"X", "Y", "Z", "T"};

// Checks one argument of the model; empty text when it is sound.
std::string check_argument(const Argument &arg, int a) {
    std::string who = cat({"argument ", std::to_string(a)});
    if (arg.present) {
        for (int x = 0; x < 4; ++x) {
            const Axis &ax = arg.axes[x];
            if (ax.present && ax.hi < ax.lo)
                return cat({who, " axis ", kAxisNames[x], ": upper subscript ",
                            std::to_string(ax.hi), " below lower subscript ",
                            std::to_string(ax.lo)});
        }
    }
    size_t need = arg.element_count();
    if (need > kMaxElements)
        return cat({who, " has more than ", std::to_string(kMaxElements), " elements"});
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
    int lo[4], hi[4];
    for (int x = 0; x < 4; ++x) {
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
    int sub[4] = {i, j, k, l};
    size_t index = 0, stride = 1;
    if (data.size() != element_count()) {
        std::fprintf(stderr, "host: Argument::at: data holds %zu elements, not %zu\n", data.size(),
                     element_count());
        std::abort();
    }
    for (int x = 0; x < 4; ++x) {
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
    int slot = -1;
    for (int i = 0; i < kMaxPlugins && slot < 0; ++i)
        if (!table.loaded[i]) slot = i;
    if (slot < 0) {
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
    p->id = slot + 1;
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
    if (p->id >= 1 && p->id <= kMaxPlugins && table.loaded[p->id - 1] == p)
        table.loaded[p->id - 1] = nullptr;
    if (table.current == p) table.current = nullptr;
    if (p->handle) dlclose(p->handle);
    delete p;
}

void set_options(Plugin *p, const HostOptions &options) { p->options = options; }

const Registration &registration(const Plugin *p) { return p->reg; }
const std::vector<std::string> &call_log(const Plugin *p) { return p->log; }
void clear_call_log(Plugin *p) { p->log.clear(); }

// ---------------------------------------------------------------------------
// Evaluation.

Result evaluate(Plugin *p, const std::array<Argument, kMaxArgs> &args) {
    if (!p) return refusal("no plug-in");
    if (table.current) return refusal("an evaluation is already running");
    for (int a = 0; a < kMaxArgs; ++a) {
        std::string problem = check_argument(args[a], a + 1);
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

    std::unique_ptr<float[]> work_store[2];
    float *work[2] = {nullptr, nullptr};
    for (int w = 0; w < 2; ++w) {
        size_t n = count_elements(r.work_lo[w].data(), r.work_hi[w].data());
        std::string which = cat({"work array ", std::to_string(w + 1)});
        std::string problem;
        if (n == 0)
            problem = cat({which, " has an upper bound below its lower bound"});
        else if (n > kMaxElements)
            problem =
                cat({which, " of more than ", std::to_string(kMaxElements), " elements refused"});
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

    // Copies of the arguments, of exactly their allocation size, so that a
    // read beyond an argument shows and the caller's data stay untouched.
    std::unique_ptr<float[]> data[kMaxArgs];
    size_t sizes[kMaxArgs];
    for (int a = 0; a < kMaxArgs; ++a) {
        const Argument &arg = args[a];
        sizes[a] = arg.element_count();
        data[a] = new_floats(sizes[a]);
        if (!data[a]) {
            p->args = nullptr;
            return refusal(cat({"out of memory for argument ", std::to_string(a + 1)}));
        }
        if (arg.data.empty())
            data[a][0] = arg.bad_flag;
        else
            std::memcpy(data[a].get(), arg.data.data(), sizes[a] * sizeof(float));
    }
    const float result_mark = -1.0e34f;  // the result's bad flag
    float result[1] = {result_mark};

    int32_t *m = p->mem_subsc;
    std::memset(m, 0, EF_MEM_SUBSC_WORDS * sizeof(int32_t));
    for (int x = 0; x < 4; ++x) {
        for (int a = 0; a < kMaxArgs; ++a) {
            m[x * 12 + a] = alloc_lo(args[a], x);
            m[52 + x * 12 + a] = alloc_hi(args[a], x);
        }
        m[48 + x] = 1;
        m[100 + x] = 1;
        for (int w = 0; w < 2; ++w) {
            m[104 + x * 12 + w] = r.work_lo[w][x];
            m[152 + x * 12 + w] = r.work_hi[w][x];
        }
    }

    table.current = p;
    id = p->id;
    p->compute(&id, data[0].get(), data[1].get(), data[2].get(), data[3].get(), data[4].get(),
               data[5].get(), data[6].get(), data[7].get(), data[8].get(), result, work[0],
               work[1]);
    table.current = nullptr;
    p->args = nullptr;

    for (int a = 0; a < kMaxArgs; ++a) {
        const float *before = args[a].data.empty() ? &args[a].bad_flag : args[a].data.data();
        if (std::memcmp(before, data[a].get(), sizes[a] * sizeof(float)) != 0)
            note(p, cat({"argument ", std::to_string(a + 1), " data changed by compute"}));
    }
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
               const int *t, std::array<int, 4> Registration::*field) {
    int v[4] = {x ? *x : 0, y ? *y : 0, z ? *z : 0, t ? *t : 0};
    Plugin *p = enter(id, routine, join_ints({v[0], v[1], v[2], v[3]}));
    if (!p) return;
    for (int i = 0; i < 4; ++i) (p->reg.*field)[i] = v[i];
}

// Registration of a per-argument item: logs, then returns the record of
// argument iarg or null when the number is out of range.
Registration::Arg *arg_record(Plugin *p, int iarg) {
    if (iarg < 1 || iarg > kMaxArgs) {
        note(p, cat({"argument number ", std::to_string(iarg), " out of range 1 to 9"}));
        return nullptr;
    }
    return &p->reg.args[iarg - 1];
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
    if (v < 0 || v > kMaxArgs)
        note(p, cat({"number of arguments ", std::to_string(v), " out of range 0 to 9"}));
}

EF_EXPORT void ef_set_num_work_arrays_(const int *id, const int *n) {
    int v = n ? *n : 0;
    Plugin *p = enter(id, "ef_set_num_work_arrays_", join_ints({v}));
    if (!p) return;
    p->reg.num_work_arrays = v;
    if (v < 0 || v > 2)
        note(p, cat({"number of work arrays ", std::to_string(v), " out of range 0 to 2"}));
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
    int v[4] = {x ? *x : 0, y ? *y : 0, z ? *z : 0, t ? *t : 0};
    Plugin *p = enter(id, "ef_set_axis_influence_", join_ints({a, v[0], v[1], v[2], v[3]}));
    if (!p) return;
    if (Registration::Arg *rec = arg_record(p, a))
        for (int i = 0; i < 4; ++i) rec->influence[i] = v[i];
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
    if (v[0] < 1 || v[0] > 2) {
        note(p, cat({"work array number ", std::to_string(v[0]), " out of range 1 to 2"}));
        return;
    }
    for (int x = 0; x < 4; ++x) {
        p->work_lo[v[0] - 1][x] = v[1 + x];
        p->work_hi[v[0] - 1][x] = v[5 + x];
    }
}

EF_EXPORT void ef_get_arg_subscripts_(const int *id, int lo[36], int hi[36], int incr[36]) {
    Plugin *p = enter(id, "ef_get_arg_subscripts_", "");
    if (!p) return;
    for (int a = 0; a < kMaxArgs; ++a) {
        const Argument &arg = p->args ? (*p->args)[a] : absent_argument();
        for (int x = 0; x < 4; ++x) {
            int k = a * 4 + x;
            bool has = axis_present(arg, x);
            if (lo) lo[k] = has ? arg.axes[x].lo : kNoSubscript;
            if (hi) hi[k] = has ? arg.axes[x].hi : kNoSubscript;
            if (incr) incr[k] = has ? arg.axes[x].incr : kNoSubscript;
        }
    }
}

EF_EXPORT void ef_get_bad_flags_(const int *id, float bad_flag[9], float *bad_flag_result) {
    Plugin *p = enter(id, "ef_get_bad_flags_", "");
    if (!p) return;
    for (int a = 0; a < kMaxArgs; ++a) {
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
    if (x < 1 || x > 4) note(p, cat({"axis number ", std::to_string(x), " out of range 1 to 4"}));
    // Subscripts outside the argument's range (or any, for a bad argument or
    // axis number) get NaN, which no coordinate comparison accepts.
    for (long long s = l; s <= h; ++s)
        xyzt[s - l] = (arg && x >= 1 && x <= 4) ? coordinate(*arg, x - 1, s)
                                                : std::numeric_limits<double>::quiet_NaN();
}

EF_EXPORT void ef_get_axis_info_(const int *id, const int *iarg, char *names, char *units,
                                 int backward[4], int modulo[4], int regular[4],
                                 ef_strlen_t names_len, ef_strlen_t units_len) {
    int a = iarg ? *iarg : 0;
    Plugin *p = enter(id, "ef_get_axis_info_", join_ints({a}));
    if (!p) return;
    const Argument *arg = argument(p, iarg);
    // An argument that is not present reports blank names and false flags;
    // the axes of a present one report what they hold, subscripts or not.
    bool known = arg && arg->present;
    for (int x = 0; x < 4; ++x) {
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
