#pragma once

// Large transport-stream inputs for the demux and remux benchmarks, made at
// run time with ffmpeg, and a read that brings a file into the page cache
// so that ours and the anchor both read it from memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/quiet_tool.h"

namespace halvo::bench {

inline int64_t fileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline void readIntoPageCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

// A 10-second 720p25 H.264 (8 Mbit/s, GOP 25, no B-frames) and 48 kHz AAC
// clip with grain, looped by remuxing (stamps continue) to at least
// targetBytes at `path`. False when ffmpeg fails.
inline bool makeLoopedTs(const std::string& dir, const std::string& path, int64_t targetBytes) {
    const std::string clip = dir + "/clip-" + std::to_string(getpid()) + ".ts";
    if (!runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-f", "lavfi",
                     "-i", "sine=f=440:r=48000", "-t", "10", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264",
                     "-preset", "ultrafast", "-b:v", "8M", "-g", "25", "-bf", "0", "-c:a", "aac", "-f", "mpegts",
                     clip})) {
        return false;
    }
    const int64_t clipBytes = fileBytes(clip);
    const int64_t loops = clipBytes > 0 ? (targetBytes + clipBytes - 1) / clipBytes - 1 : -1;
    const bool ok = loops >= 0 && runQuietly({"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(loops),
                                              "-i", clip, "-map", "0", "-c", "copy", "-f", "mpegts", path});
    unlink(clip.c_str());
    return ok && fileBytes(path) > 0;
}

}  // namespace halvo::bench
