// bench_main.cpp - runs every benchmark group, adds to each result its ratio
// to the baselines already measured in this run, and ends with a summary of
// all comparisons and targets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench.h"

namespace {

// Rates (bytes per second) of every benchmark measured so far in this run.
std::map<std::string, double> &rates() {
    static std::map<std::string, double> r;
    return r;
}

// The console output with one more counter per comparison whose baseline has
// run already: the subject's rate over the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown = runs;
        // With repetitions the median stands for the benchmark; without, its
        // one run does.
        bool has_median = false;
        for (const Run &run : shown)
            has_median |= run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        for (Run &run : shown) {
            if (run.error_occurred) continue;
            if (has_median ? run.aggregate_name != "median" : run.run_type != Run::RT_Iteration) continue;
            const std::string &name = run.run_name.function_name;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            rates()[name] = rate->second.value;
            for (const mrvbench::Comparison &c : mrvbench::comparisons()) {
                if (c.subject != name) continue;
                const auto base = rates().find(c.baseline);
                if (base != rates().end() && base->second > 0)
                    run.counters["x_" + c.label] = benchmark::Counter(rate->second.value / base->second);
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

void print_summary() {
    std::printf("\nSummary: rates in MB/s (10^6 bytes of 32-bit reals per second), ratios from this run\n");
    std::printf("%-34s %9s  %-30s %9s %7s  %s\n", "benchmark", "MB/s", "baseline", "MB/s", "ratio", "target");
    int missed = 0;
    for (const mrvbench::Comparison &c : mrvbench::comparisons()) {
        const auto s = rates().find(c.subject), b = rates().find(c.baseline);
        if (s == rates().end() || b == rates().end() || b->second <= 0) continue;
        const double ratio = s->second / b->second;
        char target[48] = "";
        if (c.target > 0) {
            const bool met = ratio >= c.target;
            missed += !met;
            std::snprintf(target, sizeof target, ">= %.2f %s", c.target, met ? "met" : "MISSED");
        }
        std::printf("%-34s %9.0f  %-30s %9.0f %7.2f  %s\n", c.subject.c_str(), s->second / 1e6,
                    c.baseline.c_str(), b->second / 1e6, ratio, target);
    }
    if (missed) std::printf("%d target(s) missed\n", missed);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    mrvbench::register_packing();
    mrvbench::register_eccodes();
    mrvbench::register_export();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary();
    mrvbench::remove_scratch();
    benchmark::Shutdown();
    return 0;
}
