#pragma once

// Large input files of benchmarks: a folder with room for them, their size,
// and one read before timing so that ours and the anchor both read them
// from the page cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"

namespace halvo::bench {

// $TMPDIR (or /tmp) when it has room for one and a half times `bytes`;
// otherwise prints that the benchmark is skipped, with the n/a ratio line,
// and answers an empty string.
inline std::string scratchFolderWithRoom(int64_t bytes) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 || double(fs.f_bavail) * fs.f_frsize < 1.5 * double(bytes)) {
        std::printf("skipped: less than %lld MiB free in %s\n", static_cast<long long>(bytes * 3 / 2 >> 20),
                    dir.c_str());
        printFinalRatio(0);
        return {};
    }
    return dir;
}

// -1 when the file does not exist.
inline int64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Reads exactly `bytes`; false at the end of the file or on an error.
inline bool readAll(int fd, uint8_t* to, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = read(fd, to, bytes);
        if (n <= 0) return false;
        to += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

inline void readOnce(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

}  // namespace halvo::bench
