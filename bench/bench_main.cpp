// bench_main.cpp - runs every benchmark group, adds to each result its ratio
// to the baselines measured in the same run, and ends with a summary of all
// comparisons and targets.
//
// Results are held back until every benchmark has run, so that a ratio is
// there whatever order the runs took (random interleaving puts the
// repetitions of subject and baseline side by side in time, which keeps a
// busy machine from favouring one of them).  With repetitions the median
// stands for a benchmark, shown with cv_percent, the spread of its
// repetitions in percent of their mean; without, its one run does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "private/packing_kernels.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The run that stands for a benchmark among its reported runs, or null.
const Run *representative(const std::vector<Run> &runs) {
    const Run *single = nullptr;
    for (const Run &run : runs) {
        if (run.error_occurred) return nullptr;
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") return &run;
        if (run.run_type == Run::RT_Iteration && !single) single = &run;
    }
    return single;
}

double rate_of(const Run &run) {
    const auto c = run.counters.find("bytes_per_second");
    return c == run.counters.end() ? 0.0 : c->second.value;
}

// Which packing kernel the results without a kernel in their name ran
// with, and what MRV_SIMD asked for when the processor or the build lacks it.
std::string kernel_line() {
    char text[160];
    describe_packing_kernel(text, sizeof text);
    return std::string("packing kernel: ") + text;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    // Called for each repetition and once more for the aggregates when
    // the repetitions are interleaved, for all of them at once otherwise.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            std::vector<Run> &group = groups_[run.family_index];
            group.push_back(run);
            if (const Run *r = representative(group))
                rates_[r->run_name.function_name] = rate_of(*r);
            if (run.run_type == Run::RT_Iteration)
                std::fprintf(stderr, "mrvbench: %s, repetition %d done\n",
                             run.run_name.function_name.c_str(), static_cast<int>(group.size()));
        }
    }

    void Finalize() override {
        // Registration order, whatever order the runs finished in.
        for (const auto &entry : groups_) {
            const std::vector<Run> &runs = entry.second;
            const Run *r = representative(runs);
            if (!r) {
                ConsoleReporter::ReportRuns(runs);  // shows the error
                continue;
            }
            Run shown = *r;
            // The spread of the repetitions, as a fraction of the median.
            for (const Run &run : runs)
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv")
                    shown.counters["cv_percent"] = benchmark::Counter(100.0 * rate_of(run));
            for (const mrvbench::Comparison &c : mrvbench::comparisons()) {
                if (c.subject != shown.run_name.function_name) continue;
                const auto base = rates_.find(c.baseline);
                if (base != rates_.end() && base->second > 0)
                    shown.counters["x_" + c.label] =
                        benchmark::Counter(rate_of(shown) / base->second);
            }
            ConsoleReporter::ReportRuns({shown});
        }
        ConsoleReporter::Finalize();
        print_summary();
    }

private:
    void print_summary() const {
        std::FILE *out = stdout;
        std::fprintf(out, "\n%s\n", kernel_line().c_str());
        std::fprintf(out,
                     "\nSummary (MiB/s: 2^20 bytes of 32-bit reals per second; %s of this run)\n",
                     "each figure the median of the repetitions");
        std::fprintf(out, "%-40s %8s  %-40s %8s %7s  %s\n", "benchmark", "MiB/s", "baseline",
                     "MiB/s", "ratio", "target");
        int missed = 0;
        for (const mrvbench::Comparison &c : mrvbench::comparisons()) {
            const auto s = rates_.find(c.subject), b = rates_.find(c.baseline);
            if (s == rates_.end() || b == rates_.end() || b->second <= 0) continue;
            const double ratio = s->second / b->second;
            char target[48] = "";
            if (c.target > 0) {
                const bool met = ratio >= c.target;
                missed += !met;
                std::snprintf(target, sizeof target, ">= %.2f %s", c.target,
                              met ? "met" : "MISSED");
            }
            std::fprintf(out, "%-40s %8.0f  %-40s %8.0f %7.2f  %s\n", c.subject.c_str(),
                         s->second / 1048576.0, c.baseline.c_str(), b->second / 1048576.0, ratio,
                         target);
        }
        if (missed) std::fprintf(out, "%d target(s) missed\n", missed);
    }

    std::map<int64_t, std::vector<Run>> groups_;  // by family, that is registration order
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "mrvbench: %s\n", kernel_line().c_str());
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    mrvbench::register_packing();
    mrvbench::register_eccodes();
    mrvbench::register_export();
    // One line per result with its counters named (no columns, which the
    // differing counters of the groups would split into many tables).
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                 : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    mrvbench::remove_scratch();
    benchmark::Shutdown();
    return 0;
}
