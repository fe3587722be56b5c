// stream_writer.cpp - the streaming writer (stream_writer.h).
#include "stream_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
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
#include "output_file.h"
#include "mrv.h"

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

}  // namespace

bool write_stream(source_reader &reader, const dataset &d, build_plan &plan, const std::string &out,
                  const stream_options &o, stream_times *times, std::string *why) {
    mrvstruct *v = plan.desc.get();
    const size_t nv = plan.vars.size(), steps = plan.steps.count;
    const std::string base =
        out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    if (base.empty()) {
        *why = "'" + out + "' is not a file name";
        return false;
    }
    const std::string temp = temporary_name(out);
    guard_temporary(tool_name(), temp, out);
    // The temporary file removed, no longer guarded.
    auto drop = [&temp] {
        release_temporary();
        unlink(temp.c_str());
    };
    if (!mrvCreateFile(temp.c_str(), v)) {
        if (v->FileDesc >= 0) close(v->FileDesc);
        v->FileDesc = -1;
        drop();
        *why = "cannot create the mrv file (the library's reasons are above)";
        return false;
    }

    // Slot buffers sized for the largest variable.
    size_t raw_bytes = 1, points = 1;
    for (size_t m = 0; m < nv; ++m) {
        const source_variable &sv = d.variables[plan.vars[m].source];
        raw_bytes = std::max(raw_bytes, sv.elements * value_size(sv.type));
        points = std::max(points, static_cast<size_t>(v->Nr) * static_cast<size_t>(v->Nc) *
                                      static_cast<size_t>(v->Nl[m]));
    }
    const int workers = o.workers < 1 ? 1 : o.workers;
    // Enough slots that the reader fills one while every packing thread
    // holds one and the writer stores another.
    const size_t nslots = static_cast<size_t>(workers) + 2;
    std::vector<slot> slots(nslots);
    std::vector<std::unique_ptr<float[]>> grids(static_cast<size_t>(workers));
    bool memory = true;
    for (std::unique_ptr<float[]> &g : grids) {
        g.reset(new (std::nothrow) float[points]);
        memory = memory && g;
    }
    for (slot &s : slots) {
        s.raw.reset(new (std::nothrow) unsigned char[raw_bytes]);
        s.packed.reset(
            new (std::nothrow) unsigned char[points * static_cast<size_t>(v->CompressMode)]);
        memory = memory && s.raw && s.packed;
    }
    if (!memory) {
        mrvCloseFile(v);
        drop();
        *why = "out of memory for the grids of one step";
        return false;
    }
    // 8- and 16-bit values decode through a table made once per variable.
    std::vector<std::vector<float>> tables(nv);
    for (size_t m = 0; m < nv; ++m) {
        const source_variable &sv = d.variables[plan.vars[m].source];
        tables[m] = decode_table(sv.type, sv.rules);
    }
    slot_queue free_slots, work;
    ordered_results done;
    for (slot &s : slots) free_slots.push(&s);

    std::mutex time_lock;
    stream_times t;
    std::atomic<bool> write_failed{false};
    // A step whose second half of reading failed on a worker thread.
    std::atomic<bool> finish_failed{false};
    std::string finish_why;

    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            float *grid = grids[static_cast<size_t>(w)].get();
            double unpack = 0, pack = 0, finish = 0;
            while (slot *s = work.pop()) {
                const variable_plan &p = plan.vars[static_cast<size_t>(s->var)];
                const source_variable &sv = d.variables[p.source];
                auto tr = clock_type::now();
                std::string reason;
                if (finish_failed || !reader.finish_step(s->raw.get(), &reason)) {
                    if (!finish_failed.exchange(true)) {
                        std::lock_guard<std::mutex> g(time_lock);
                        finish_why = reason;
                    }
                    // The reader stops at its next free slot, the writer at
                    // this grid.
                    free_slots.close();
                    done.stop();
                    continue;
                }
                auto t0 = clock_type::now();
                finish += std::chrono::duration<double>(t0 - tr).count();
                decode_grid(sv.type, s->raw.get(), sv.rules, p.place, grid,
                            tables[static_cast<size_t>(s->var)]);
                auto t1 = clock_type::now();
                mrvCompressGrid(v->Nr, v->Nc, v->Nl[s->var], v->CompressMode, grid, s->packed.get(),
                                s->ga, s->gb, &s->minval, &s->maxval);
                unpack += std::chrono::duration<double>(t1 - t0).count();
                pack += seconds_since(t1);
                done.put(s);
            }
            std::lock_guard<std::mutex> g(time_lock);
            t.reading += finish;
            t.unpacking += unpack;
            t.packing += pack;
        });

    const size_t total = steps * nv;
    std::thread writer([&] {
        double spent = 0;
        for (size_t seq = 0; seq < total; ++seq) {
            slot *s = done.take(seq);
            if (!s) break;
            auto t0 = clock_type::now();
            const int ok =
                mrvWriteCompressedGrid(v, s->step, s->var, s->ga, s->gb, s->packed.get());
            // Comparisons with a NaN are false, so a NaN widens nothing.
            if (s->minval < v->MinVal[s->var]) v->MinVal[s->var] = s->minval;
            if (s->maxval > v->MaxVal[s->var]) v->MaxVal[s->var] = s->maxval;
            spent += seconds_since(t0);
            // The slot is the reader's again once pushed: its step and
            // variable are read before.
            const int step_done = s->step, var_done = s->var;
            free_slots.push(s);
            if (!ok) {
                write_failed = true;
                // The reader stops at its next free slot.
                free_slots.close();
                break;
            }
            if (var_done + 1 == static_cast<int>(nv) && steps > 1)
                progress_show("step " + std::to_string(step_done + 1) + " of " +
                              std::to_string(steps) + " written");
        }
        t.writing = spent;
    });

    // The reader: this thread, steps in order, every variable of a step.
    bool read_ok = true;
    double reading = 0;
    size_t seq = 0;
    for (size_t step = 0; step < steps && read_ok && !write_failed && !finish_failed; ++step)
        for (size_t m = 0; m < nv && read_ok; ++m, ++seq) {
            slot *s = free_slots.pop();
            if (!s) {
                read_ok = false;
                break;
            }
            s->seq = seq;
            s->step = static_cast<int>(step);
            s->var = static_cast<int>(m);
            auto t0 = clock_type::now();
            const size_t src_step = plan.vars[m].timed ? step : 0;
            if (!reader.fetch_step(plan.vars[m].source, src_step, s->raw.get(), why))
                read_ok = false;
            reading += seconds_since(t0);
            if (read_ok) work.push(s);
        }
    work.close();
    for (std::thread &th : pool) th.join();
    t.reading += reading;
    if (finish_failed) {
        read_ok = false;
        *why = finish_why;
    }
    if (!read_ok || write_failed) done.stop();
    writer.join();

    const bool failed = !read_ok || write_failed;
    if (failed) {
        close(v->FileDesc);
        v->FileDesc = -1;
        v->Mode = 0;
        drop();
        if (write_failed) *why = "cannot write the mrv file (the library's reasons are above)";
        return false;
    }
    if (!mrvCloseFile(v)) {
        drop();
        *why = "cannot complete the mrv file (the library's reasons are above)";
        return false;
    }
    std::string reason;
    if (!put_in_place(temp, out, &reason)) {
        *why = "cannot put the file in place as '" + out + "': " + reason;
        return false;
    }
    if (times) *times = t;
    return true;
}

}  // namespace ncb
