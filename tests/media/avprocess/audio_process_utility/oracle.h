#pragma once

// Numeric oracles for the DSP tests: a script under the Debian interpreter
// (numpy, scipy) reads whitespace-separated numbers on its standard input and
// prints its answer the same way.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace halvo::test::dsp {

template <typename T>
std::string joinNumbers(const std::vector<T>& v) {
    std::ostringstream os;
    os.precision(17);
    for (const auto& x : v) os << +x << ' ';
    return os.str();
}

// Runs the script with numpy as np and scipy.signal as sig imported and the
// input numbers in `x` (a float64 array); returns the numbers it printed.
inline std::vector<double> python(const std::string& body, const std::string& input) {
    const std::string script =
        "import sys, numpy as np\n"
        "import scipy.signal as sig\n"
        "x = np.array(sys.stdin.read().split(), dtype=np.float64)\n"
        "def out(v):\n"
        "    print(' '.join(repr(float(t)) for t in np.ravel(v)))\n" +
        body + "\n";
    CommandResult r = runCommand({"/usr/bin/python3", "-c", script}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<double> v;
    std::istringstream is(r.out);
    double d;
    while (is >> d) v.push_back(d);
    return v;
}

inline std::vector<int16_t> randomSamples(std::mt19937& rng, size_t n, int lo = -32768, int hi = 32767) {
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = static_cast<int16_t>(dist(rng));
    return v;
}

}  // namespace halvo::test::dsp
