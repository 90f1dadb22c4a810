#pragma once

// Large media inputs for the demux and remux benchmarks, made at run time
// with ffmpeg by looping a short clip (stamps continue across the copies).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "util/log/log.h"

namespace halvo::bench {

// Makes `clip` with the ffmpeg input and codec arguments `make`, then copies
// its packets into `out` until the whole reaches `bytes`, or `loops` extra
// copies when that is 0 or more. The clip is removed. False when ffmpeg fails.
inline bool loopClip(const std::vector<std::string>& make, const std::string& clip, const std::string& out,
                     int64_t bytes, int64_t loops = -1) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    args.insert(args.end(), make.begin(), make.end());
    args.push_back(clip);
    if (!runQuietly(args)) return false;
    const int64_t clipBytes = fileSize(clip);
    if (clipBytes <= 0) return false;
    if (loops < 0) loops = (bytes + clipBytes - 1) / clipBytes - 1;
    const bool ok = runQuietly(
        {"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i", clip, "-map", "0", "-c", "copy", out});
    unlink(clip.c_str());
    return ok && fileSize(out) > 0;
}

// A 10-second 25 fps H.264 (8 Mbit/s, GOP 25, no B-frames; 720p unless
// `size` says otherwise) and 48 kHz AAC clip with grain, looped to a
// transport stream of at least targetBytes at `path`.
inline bool makeLoopedTs(const std::string& dir, const std::string& path, int64_t targetBytes,
                         const std::string& size = "1280x720") {
    return loopClip({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t",
                     "10", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M",
                     "-g", "25", "-bf", "0", "-c:a", "aac", "-f", "mpegts"},
                    dir + "/clip-" + std::to_string(getpid()) + ".ts", path, targetBytes);
}

// The looped transport stream of a benchmark's main: made in a scratch
// folder with room (named after `stem` and the process) and read once into
// the page cache. Answers its path, or "" after printing why, with the n/a
// ratio line; *failed tells a skip (no room) from a failure of ffmpeg.
inline std::string prepareLoopedTs(const std::string& stem, int64_t targetBytes, bool* failed,
                                   const std::string& size = "1280x720") {
    *failed = false;
    const std::string dir = scratchFolderWithRoom(targetBytes);
    if (dir.empty()) return {};
    const std::string path = dir + "/" + stem + "-" + std::to_string(getpid()) + ".ts";
    if (!makeLoopedTs(dir, path, targetBytes, size)) {
        unlink(path.c_str());
        std::printf("could not make %s with ffmpeg\n", path.c_str());
        printFinalRatio(0);
        *failed = true;
        return {};
    }
    readOnce(path);
    return path;
}

// The whole of the main of a benchmark over one looped transport stream,
// once its benchmarks are registered: with only errors logged, makes the
// stream (prepareLoopedTs) into `file` and its size into `fileBytes`, runs
// the benchmarks and removes the stream; then `describe` prints a line of
// its own and the ratios of `pairs` follow. The exit status: 0 when a ratio
// was printed or the run was skipped for want of room.
inline int runOnLoopedTs(int argc, char** argv, const std::string& stem, int64_t targetBytes, std::string& file,
                         int64_t& fileBytes, const std::function<void()>& describe,
                         const std::vector<RatioPair>& pairs) {
    kutil::Log::setLevel(kutil::Log::Error);
    bool failed = false;
    file = prepareLoopedTs(stem, targetBytes, &failed);
    if (file.empty()) return failed ? 1 : 0;
    fileBytes = fileSize(file);
    RatioReporter reporter;
    const bool ran = runBenchmarks(argc, argv, reporter);
    unlink(file.c_str());
    if (!ran) return 1;
    describe();
    return printRatios(reporter, pairs) > 0 ? 0 : 1;
}

}  // namespace halvo::bench
