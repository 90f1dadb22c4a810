#pragma once

// Test signals of the voice engines made by the tools a user would reach for:
// espeak-ng speech, sox synthesis and effects, all as raw 16-bit mono.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test::voice {

inline std::vector<std::string> rawFormat(int rate) {
    return {"-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1"};
}

inline std::vector<int16_t> toSamples(const std::string& bytes) {
    std::vector<int16_t> v(bytes.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

inline std::string toBytes(const std::vector<int16_t>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

// sox [input options] in out effects..., input given as raw samples when
// `in` is not empty, else sox makes the signal itself (-n) at `inRate`
// (0: the output rate). No dither (-D), repeatable noise (-R).
inline std::vector<int16_t> sox(const std::vector<int16_t>& in, int rate, const std::vector<std::string>& effects,
                                int outRate = 0) {
    std::vector<std::string> argv = {"sox", "-R", "-D"};
    if (in.empty()) {
        argv.push_back("-r");
        argv.push_back(std::to_string(rate));
        argv.push_back("-n");
    } else {
        for (auto& a : rawFormat(rate)) argv.push_back(a);
        argv.push_back("-");
    }
    for (auto& a : rawFormat(outRate ? outRate : rate)) argv.push_back(a);
    argv.push_back("-");
    for (auto& e : effects) argv.push_back(e);
    const CommandResult r = runCommand(argv, in.empty() ? std::string() : toBytes(in));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return toSamples(r.out);
}

// espeak-ng speech at `rate`, peak normalised to `gainDb` dBFS.
inline std::vector<int16_t> speech(const std::string& text, int rate, const std::string& voice = "en",
                                   double gainDb = -3) {
    TempDir dir;
    const CommandResult r = runCommand({"espeak-ng", "-v", voice, "-s", "150", "-w", dir.file("s.wav"), text});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> argv = {"sox", "-R", "-D", dir.file("s.wav")};
    for (auto& a : rawFormat(rate)) argv.push_back(a);
    argv.push_back("-");
    for (const char* e : {"gain", "-n"}) argv.push_back(e);
    argv.push_back(std::to_string(gainDb));
    const CommandResult c = runCommand(argv);
    EXPECT_EQ(c.exitCode, 0) << c.err;
    return toSamples(c.out);
}

// Raw samples written to a file, for the quality scripts.
inline void writeRaw(const std::string& path, const std::vector<int16_t>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(v.data(), 2, v.size(), f);
    std::fclose(f);
}

// Runs a quality script of this folder under the Debian interpreter and
// returns what it printed.
inline std::string qualityScript(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     sourceDir() + "/tests/media/avprocess/audio_process_utility/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = runCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

inline bool haveTools(std::initializer_list<const char*> tools) {
    for (const char* t : tools) {
        if (!haveProgram(t)) {
            ADD_FAILURE() << t << " is not installed (scripts/setup installs it)";
            return false;
        }
    }
    return true;
}

inline double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) s += double(v[i]) * v[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0;
}

inline double dbfs(double r) { return 20 * std::log10(std::max(r, 1e-3) / 32768.0); }

}  // namespace halvo::test::voice
