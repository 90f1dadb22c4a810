#pragma once

// What the media-engine benchmarks share: an engine that neither draws nor
// reaches a sound server, the clip they play, and the anchor of ffmpeg
// decoding a file to nothing.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace halvo::bench {

// Errors only in the log; each render takes its pictures without drawing,
// and audio goes to the clock-paced null sound device.
inline void quietMediaEngine() {
    kutil::Log::setLevel(kutil::Log::Error);
    ::unsetenv("DISPLAY");
    ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1);
}

// An H.264 + AAC transport stream of `seconds` at `size` in `dir`: its
// path, or empty after saying why and printing the failed ratio.
inline std::string benchClip(halvo::test::TempDir& dir, const std::string& size, int seconds) {
    const std::string clip = dir.file("t.ts");
    auto made = halvo::test::player::makeClip(clip, size, seconds);
    if (made.exitCode != 0) {
        std::printf("could not make the clip: %s\n", made.err.c_str());
        printFinalRatio(0);
        return {};
    }
    return clip;
}

// CPU seconds of `count` concurrent `ffmpeg -i clip -f null -` (at the
// clip's own pace when `realTime`); -1 when one of them failed.
inline double ffmpegNullPlayCpu(const std::string& clip, int count, bool realTime) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
        if (realTime) args.push_back("-re");
        for (const char* a : {"-i", clip.c_str(), "-f", "null", "-"}) args.push_back(a);
        pids.push_back(startQuietly(args));
    }
    bool ok = true;
    for (pid_t pid : pids) ok = waitQuietly(pid) && ok;
    return ok ? cpuSeconds(RUSAGE_CHILDREN) - before : -1;
}

}  // namespace halvo::bench
