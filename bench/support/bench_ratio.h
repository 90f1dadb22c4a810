#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace halvo::bench {

// Every benchmark runs our code and its anchor (the tool a user would
// otherwise use) in one process and compares them by their fastest
// repetition: load on a shared machine only ever slows a run down.

// The "min" statistic: the fastest of the repetitions.
double fastestOf(const std::vector<double>& times);

// The median (the mean of the two middle values for an even count); 0 when
// there are none. For benchmarks that time whole runs of a tool themselves.
double medianOf(std::vector<double> values);

// Repeats a benchmark and reports its aggregates, "min" among them.
benchmark::internal::Benchmark* repeatForFastest(benchmark::internal::Benchmark* b,
                                                 int repetitions = 7);

// Console reporter that keeps the fastest real time of each benchmark,
// keyed by the name it was registered under, plus "/<args>" when it has
// arguments ("BM_SystemBuffer/4096").
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // Fastest real time in the benchmark's unit, 0 when it did not run.
    double fastest(const std::string& name) const;

private:
    std::map<std::string, double> fastest_;
};

// Initialises Google Benchmark, runs what is registered (in random
// interleaving, unless the command line decides) and shuts it down.
// Returns false for unrecognised arguments.
bool runBenchmarks(int argc, char** argv, RatioReporter& reporter);

struct RatioPair {
    std::string label;
    std::string ours;
    std::string anchor;
};

// Prints "<label>: ours X, anchor Y; ratio ours/anchor: Z" per pair that
// ran, then the geometric mean as the last line. Returns the pairs printed.
int printRatios(const RatioReporter& reporter, const std::vector<RatioPair>& pairs);

// The last line every benchmark prints: "ratio ours/anchor: X", or "n/a"
// when the ratio could not be measured.
void printFinalRatio(double ratio);

}  // namespace halvo::bench

// A benchmark of one whole pass per run (a file, a batch of requests), timed
// by the wall clock in milliseconds; the fastest of three runs counts.
#define HALVO_ONE_PASS_BENCH(fn)        \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseRealTime()                 \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 3); })
