// stream_writer.cpp - the streaming writer (stream_writer.h).
#include "stream_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bridge_messages.h"
#include "friends/format.h"
#include "mrv.h"
#include "output_file.h"

namespace ncb {

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// One grid on its way: its stored values and its packed record (the
// decoded grid lives only in its packing thread).  A fixed number
// circulate, which bounds the memory in use.
struct slot {
    size_t seq = 0;
    int step = 0, var = 0;
    std::unique_ptr<unsigned char[]> raw;
    std::unique_ptr<unsigned char[]> packed;
    float ga[MAXLEVELS], gb[MAXLEVELS];
    float minval = 0, maxval = 0;
    // The scales the source's values were unpacked with (see step_scales),
    // per source level; `scaled` when it has them.
    bool scaled = false;
    float source_ga[MAXLEVELS], source_gb[MAXLEVELS];
    size_t huge = 0;  // values at or above the missing mark
};

// A queue of slots between two stages; closing it wakes every waiter.
class slot_queue {
public:
    void push(slot *s) {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(s);
        }
        cv_.notify_one();
    }
    // Null once closed and empty.
    slot *pop() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return closed_ || !q_.empty(); });
        if (q_.empty()) return nullptr;
        slot *s = q_.front();
        q_.pop_front();
        return s;
    }
    void close() {
        {
            std::lock_guard<std::mutex> g(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<slot *> q_;
    bool closed_ = false;
};

// The packed grids in the order they are stored.
class ordered_results {
public:
    void put(slot *s) {
        {
            std::lock_guard<std::mutex> g(m_);
            done_[s->seq] = s;
        }
        cv_.notify_all();
    }
    // The slot of seq, null when the run was stopped first.
    slot *take(size_t seq) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return stopped_ || done_.count(seq) != 0; });
        auto it = done_.find(seq);
        if (it == done_.end()) return nullptr;
        slot *s = it->second;
        done_.erase(it);
        return s;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<size_t, slot *> done_;
    bool stopped_ = false;
};

std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside the output that nothing uses yet.
std::string temporary_name(const std::string &out) {
    const std::string dir = dir_of(out);
    for (int i = 0;; ++i) {
        std::string t = dir;
        t.append("/.nc2mrv-").append(std::to_string(getpid()));
        if (i) t.append("-").append(std::to_string(i));
        t.append(".mrv");
        struct stat st;
        if (lstat(t.c_str(), &st) != 0) return t;
    }
}

// The codes of grid g (nl levels of n points, missing points at or above
// the mark) on the scales ga, gb of a packed mode: true when unpacking them
// gives back every value exactly, so that the grid is stored as it was
// read; `check` holds n * nl floats.
bool codes_on_scales(const float *g, size_t n, int nl, int mode, const float *ga, const float *gb,
                     void *codes, float *check) {
    const unsigned top = mrvformat::top_code(mode), missing = mrvformat::missing_code(mode);
    auto *c8 = static_cast<uint8_t *>(codes);
    auto *c16 = static_cast<uint16_t *>(codes);
    for (size_t l = 0; l < static_cast<size_t>(nl); ++l) {
        // A level of one value has no step: the library's own packing of it
        // is its code.
        if (!(ga[l] > 0.0f)) return false;
        for (size_t i = l * n; i < (l + 1) * n; ++i) {
            unsigned code = missing;
            if (!(g[i] >= mrvformat::missing_mark)) {
                const double k =
                    std::rint((static_cast<double>(g[i]) - gb[l]) / static_cast<double>(ga[l]));
                if (!(k >= 0.0 && k <= static_cast<double>(top))) return false;
                code = static_cast<unsigned>(k);
            }
            if (mode == 1)
                c8[i] = static_cast<uint8_t>(code);
            else
                c16[i] = static_cast<uint16_t>(code);
        }
    }
    mrvDecompressGrid(static_cast<int>(n), 1, nl, mode, codes, ga, gb, check);
    for (size_t i = 0; i < n * static_cast<size_t>(nl); ++i) {
        const bool gone = g[i] >= mrvformat::missing_mark;
        if (gone ? !(check[i] >= mrvformat::missing_mark) : check[i] != g[i]) return false;
    }
    return true;
}

// The smallest and largest value below the mark, as mrvCompressGrid finds them.
void valid_range(const float *g, size_t n, float *lo, float *hi) {
    *lo = MRV_MISSING_VALUE;
    *hi = -MRV_MISSING_VALUE;
    for (size_t i = 0; i < n; ++i)
        if (g[i] < mrvformat::missing_mark) {
            *lo = std::min(*lo, g[i]);
            *hi = std::max(*hi, g[i]);
        }
}

// Why a grid write failed, when the library did not say: a short write sets
// no error number, but one more byte at the end of the file fails with the
// reason (a full disk, the file-size limit).  The file is removed after a
// failure, so the byte tried does no harm.
std::string write_reason(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return "";
    const char byte = 0;
    if (pwrite(fd, &byte, 1, st.st_size) < 0) return std::strerror(errno);
    return "";
}

// One run of the writer: what its threads share.
struct stream_run {
    source_reader &reader;
    const dataset &d;
    build_plan &plan;
    mrvstruct *v;
    size_t nv = 0, steps = 0;
    int workers = 1;
    std::string temp;
    std::vector<slot> slots;
    std::vector<std::unique_ptr<float[]>> grids, checks;  // one of each per packing thread
    std::vector<std::vector<float>> tables;               // per variable
    std::vector<size_t> huge;                             // per variable
    slot_queue free_slots, work;
    ordered_results done;
    std::mutex time_lock;
    stream_times t;
    std::atomic<bool> write_failed{false};
    // A step whose second half of reading failed on a packing thread.
    std::atomic<bool> finish_failed{false};
    std::string finish_why;

    stream_run(source_reader &r, const dataset &ds, build_plan &p)
        : reader(r), d(ds), plan(p), v(p.desc.get()), nv(p.vars.size()), steps(p.steps.count) {}

    // The temporary file removed, no longer guarded.
    void drop() const {
        release_temporary();
        unlink(temp.c_str());
    }
};

// Step 1: the output's temporary file, created with the descriptor.
bool create_temporary(stream_run &r, const std::string &out, bool guard, std::string *why) {
    const std::string base =
        out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    if (base.empty()) {
        *why = "'" + out + "' is not a file name";
        return false;
    }
    // The file is renamed onto the output: a directory, a device or a pipe
    // there would be replaced (or refuse the rename), so it is refused first.
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = "cannot write '" + out + "': " +
               (S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR))
                                    : std::string("not a regular file (an mrv file is written by "
                                                  "seeking, and renamed into place)"));
        return false;
    }
    r.temp = temporary_name(out);
    if (guard) guard_temporary(tool_name(), r.temp, out);
    if (!mrvCreateFile(r.temp.c_str(), r.v)) {
        if (r.v->FileDesc >= 0) close(r.v->FileDesc);
        r.v->FileDesc = -1;
        r.drop();
        *why = "cannot create the mrv file (the library's reasons are above)";
        return false;
    }
    return true;
}

// Step 2: slot buffers sized for the largest variable, one grid per
// packing thread, and each variable's decoding table.
bool allocate(stream_run &r, const stream_options &o, std::string *why) {
    size_t raw_bytes = 1, points = 1;
    for (size_t m = 0; m < r.nv; ++m) {
        const source_variable &sv = r.d.variables[r.plan.vars[m].source];
        raw_bytes = std::max(raw_bytes, sv.elements * value_size(sv.type));
        points = std::max(points, static_cast<size_t>(r.v->Nr) * static_cast<size_t>(r.v->Nc) *
                                      static_cast<size_t>(r.v->Nl[m]));
    }
    r.workers = o.workers < 1 ? 1 : o.workers;
    // Enough slots that the reader fills one while every packing thread
    // holds one and the writer stores another.
    r.slots = std::vector<slot>(static_cast<size_t>(r.workers) + 2);
    r.grids.resize(static_cast<size_t>(r.workers));
    r.checks.resize(static_cast<size_t>(r.workers));
    bool memory = true;
    for (size_t w = 0; w < r.grids.size(); ++w) {
        r.grids[w].reset(new (std::nothrow) float[points]);
        r.checks[w].reset(new (std::nothrow) float[points]);
        memory = memory && r.grids[w] && r.checks[w];
    }
    for (slot &s : r.slots) {
        s.raw.reset(new (std::nothrow) unsigned char[raw_bytes]);
        s.packed.reset(
            new (std::nothrow) unsigned char[points * static_cast<size_t>(r.v->CompressMode)]);
        memory = memory && s.raw && s.packed;
    }
    if (!memory) {
        mrvCloseFile(r.v);
        r.drop();
        *why = "out of memory for the grids of one step";
        return false;
    }
    // 8- and 16-bit values decode through a table made once per variable.
    r.tables.resize(r.nv);
    r.huge.assign(r.nv, 0);
    for (size_t m = 0; m < r.nv; ++m) {
        const source_variable &sv = r.d.variables[r.plan.vars[m].source];
        r.tables[m] = decode_table(sv.type, sv.rules);
    }
    for (slot &s : r.slots) r.free_slots.push(&s);
    return true;
}

// Step 3, on each packing thread: finish the read, decode the stored
// values and pack them, by the source's own codes where it has them and
// the values lie on them.
void pack_grids(stream_run &r, size_t w) {
    float *grid = r.grids[w].get();
    float *check = r.checks[w].get();
    const mrvstruct *v = r.v;
    double unpack = 0, pack = 0, finish = 0;
    while (slot *s = r.work.pop()) {
        const size_t m = static_cast<size_t>(s->var);
        const variable_plan &p = r.plan.vars[m];
        const source_variable &sv = r.d.variables[p.source];
        auto tr = clock_type::now();
        std::string reason;
        if (r.finish_failed || !r.reader.finish_step(s->raw.get(), &reason)) {
            if (!r.finish_failed.exchange(true)) {
                std::lock_guard<std::mutex> g(r.time_lock);
                r.finish_why = reason;
            }
            // The reader stops at its next free slot, the writer at this grid.
            r.free_slots.close();
            r.done.stop();
            continue;
        }
        auto t0 = clock_type::now();
        finish += std::chrono::duration<double>(t0 - tr).count();
        s->huge = decode_grid(sv.type, s->raw.get(), sv.rules, p.place, grid, r.tables[m]);
        auto t1 = clock_type::now();
        const int nl = v->Nl[s->var];
        const size_t plane = static_cast<size_t>(v->Nr) * static_cast<size_t>(v->Nc);
        bool kept = false;
        if (s->scaled && mrvformat::packed_mode(v->CompressMode)) {
            for (size_t l = 0; l < static_cast<size_t>(nl); ++l) {
                s->ga[l] = s->source_ga[p.source_level[l]];
                s->gb[l] = s->source_gb[p.source_level[l]];
            }
            kept = codes_on_scales(grid, plane, nl, v->CompressMode, s->ga, s->gb, s->packed.get(),
                                   check);
            if (kept) valid_range(grid, plane * static_cast<size_t>(nl), &s->minval, &s->maxval);
        }
        if (!kept)
            mrvCompressGrid(v->Nr, v->Nc, nl, v->CompressMode, grid, s->packed.get(), s->ga, s->gb,
                            &s->minval, &s->maxval);
        unpack += std::chrono::duration<double>(t1 - t0).count();
        pack += seconds_since(t1);
        r.done.put(s);
    }
    std::lock_guard<std::mutex> g(r.time_lock);
    r.t.reading += finish;
    r.t.unpacking += unpack;
    r.t.packing += pack;
}

// Step 4, on the writer thread: the packed grids stored in order.
void store_grids(stream_run &r) {
    mrvstruct *v = r.v;
    double spent = 0;
    const size_t total = r.steps * r.nv;
    for (size_t seq = 0; seq < total; ++seq) {
        slot *s = r.done.take(seq);
        if (!s) break;
        auto t0 = clock_type::now();
        const int ok = mrvWriteCompressedGrid(v, s->step, s->var, s->ga, s->gb, s->packed.get());
        // Comparisons with a NaN are false, so a NaN widens nothing.
        if (s->minval < v->MinVal[s->var]) v->MinVal[s->var] = s->minval;
        if (s->maxval > v->MaxVal[s->var]) v->MaxVal[s->var] = s->maxval;
        r.huge[static_cast<size_t>(s->var)] += s->huge;
        spent += seconds_since(t0);
        // The slot is the reader's again once pushed: its step and variable
        // are read before.
        const int step_done = s->step, var_done = s->var;
        r.free_slots.push(s);
        if (!ok) {
            r.write_failed = true;
            // The reader stops at its next free slot.
            r.free_slots.close();
            break;
        }
        if (var_done + 1 == static_cast<int>(r.nv) && r.steps > 1)
            progress_show("step " + std::to_string(step_done + 1) + " of " +
                          std::to_string(r.steps) + " written");
    }
    r.t.writing = spent;
}

// Step 5, on this thread: the reader's fetches, steps in order, every
// variable of a step, the time they took in *reading.  False with *why when
// the reader fails.
bool read_grids(stream_run &r, double *reading, std::string *why) {
    size_t seq = 0;
    bool read_ok = true;
    for (size_t step = 0; step < r.steps && read_ok && !r.write_failed && !r.finish_failed; ++step)
        for (size_t m = 0; m < r.nv && read_ok; ++m, ++seq) {
            slot *s = r.free_slots.pop();
            if (!s) {
                read_ok = false;
                break;
            }
            s->seq = seq;
            s->step = static_cast<int>(step);
            s->var = static_cast<int>(m);
            auto t0 = clock_type::now();
            const variable_plan &p = r.plan.vars[m];
            const size_t src_step = p.timed ? step : 0;
            if (!r.reader.fetch_step(p.source, src_step, s->raw.get(), why))
                read_ok = false;
            else
                s->scaled = r.reader.step_scales(p.source, src_step, s->source_ga, s->source_gb);
            *reading += seconds_since(t0);
            if (read_ok) r.work.push(s);
        }
    return read_ok;
}

// Step 6: the header completed, the file put in place, and values the
// format stores as missing although the source did not mark them said.
bool finish(stream_run &r, const std::string &out, std::string *why) {
    if (!mrvCloseFile(r.v)) {
        r.drop();
        *why = "cannot complete the mrv file (the library's reasons are above)";
        return false;
    }
    std::string reason;
    if (!put_in_place(r.temp, out, &reason)) {
        *why = "cannot put the file in place as '" + out + "': " + reason;
        return false;
    }
    // One note per variable, so that the variable is named.
    for (size_t m = 0; m < r.nv; ++m)
        if (r.huge[m])
            say(r.d.source, "note: '" + r.d.variables[r.plan.vars[m].source].name +
                                "': " + std::to_string(r.huge[m]) +
                                " values of 1e30 or more are stored as missing, the format's mark");
    return true;
}

}  // namespace

bool write_stream(source_reader &reader, const dataset &d, build_plan &plan, const std::string &out,
                  const stream_options &o, stream_times *times, std::string *why) {
    stream_run r(reader, d, plan);
    if (!create_temporary(r, out, o.guard_signals, why) || !allocate(r, o, why)) return false;

    std::vector<std::thread> pool;
    for (size_t w = 0; w < static_cast<size_t>(r.workers); ++w)
        pool.emplace_back([&r, w] { pack_grids(r, w); });
    std::thread writer([&r] { store_grids(r); });
    double reading = 0;
    bool read_ok = read_grids(r, &reading, why);
    r.work.close();
    for (std::thread &th : pool) th.join();
    r.t.reading += reading;
    if (r.finish_failed) {
        read_ok = false;
        *why = r.finish_why;
    }
    if (!read_ok || r.write_failed) r.done.stop();
    writer.join();

    if (!read_ok || r.write_failed) {
        const std::string reason = r.write_failed ? write_reason(r.v->FileDesc) : "";
        close(r.v->FileDesc);
        r.v->FileDesc = -1;
        r.v->Mode = 0;
        r.drop();
        if (r.write_failed)
            *why = "cannot write the mrv file" + (reason.empty() ? "" : ": " + reason) +
                   " (the library's reasons are above)";
        return false;
    }
    if (!finish(r, out, why)) return false;
    if (times) *times = r.t;
    return true;
}

}  // namespace ncb
