#include "bench/support/bench_ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace halvo::bench {

double fastestOf(const std::vector<double>& times) {
    return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

benchmark::internal::Benchmark* repeatForFastest(benchmark::internal::Benchmark* b,
                                                 int repetitions) {
    return b->Repetitions(repetitions)->ComputeStatistics("min", fastestOf)->ReportAggregatesOnly(true);
}

RatioReporter::RatioReporter()
    : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        if (r.error_occurred) continue;
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
        std::string key = r.run_name.function_name;
        if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
        const double t = r.GetAdjustedRealTime();
        auto it = fastest_.find(key);
        if (it == fastest_.end() || t < it->second) fastest_[key] = t;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::fastest(const std::string& name) const {
    auto it = fastest_.find(name);
    return it == fastest_.end() ? 0 : it->second;
}

bool runBenchmarks(int argc, char** argv, RatioReporter& reporter) {
    static const char kInterleave[] = "--benchmark_enable_random_interleaving";
    std::vector<char*> args(argv, argv + argc);
    std::string on = std::string(kInterleave) + "=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strncmp(argv[i], kInterleave, sizeof kInterleave - 1) == 0;
    if (!given) args.insert(args.begin() + 1, on.data());
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);  // argv[argc] stays null
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

int printRatios(const RatioReporter& reporter, const std::vector<RatioPair>& pairs) {
    double logSum = 0;
    int counted = 0;
    for (const RatioPair& p : pairs) {
        const double ours = reporter.fastest(p.ours);
        const double anchor = reporter.fastest(p.anchor);
        if (ours <= 0 || anchor <= 0) continue;
        const double ratio = ours / anchor;
        std::printf("%s: ours %.3f, anchor %.3f; ratio ours/anchor: %.3f\n", p.label.c_str(), ours,
                    anchor, ratio);
        logSum += std::log(ratio);
        ++counted;
    }
    if (counted > 1) std::printf("geometric mean of %d ratios\n", counted);
    printFinalRatio(counted ? std::exp(logSum / counted) : 0);
    return counted;
}

void printFinalRatio(double ratio) {
    if (ratio > 0 && std::isfinite(ratio)) {
        std::printf("ratio ours/anchor: %.3f\n", ratio);
    } else {
        std::printf("ratio ours/anchor: n/a\n");
    }
}

}  // namespace halvo::bench
