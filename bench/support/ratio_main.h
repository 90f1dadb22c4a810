#pragma once

#include <functional>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "util/log/log.h"

namespace halvo::bench {

// The whole of a benchmark's main once its benchmarks are registered: runs
// them with only errors logged (per-read and per-connection lines would
// measure the console, not our code); when the first pair ran on both
// sides, `describe` gets its fastest times (ours, anchor) to print a line of
// its own; then the ratios. The exit status: 0 when a ratio was printed.
inline int runRatioMain(int argc, char** argv, const std::vector<RatioPair>& pairs,
                        const std::function<void(double ours, double anchor)>& describe = {}) {
    kutil::Log::setLevel(kutil::Log::Error);
    RatioReporter reporter;
    if (!runBenchmarks(argc, argv, reporter)) return 1;
    if (describe && !pairs.empty()) {
        const double ours = reporter.fastest(pairs.front().ours);
        const double anchor = reporter.fastest(pairs.front().anchor);
        if (ours > 0 && anchor > 0) describe(ours, anchor);
    }
    return printRatios(reporter, pairs) > 0 ? 0 : 1;
}

}  // namespace halvo::bench
