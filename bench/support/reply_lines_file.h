#pragma once

// Device replies for benchmarks that compare reading them with a command-line
// tool: the replies in memory, and the same texts one per line in a scratch
// file that the tool reads.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "business/device/device_response.h"

namespace halvo::bench {

struct ReplyLines {
    std::vector<kbusiness::device::DeviceResponse> replies;
    std::string file;  // $TMPDIR (or /tmp)/halvo-<name>-<pid>
    size_t bytes = 0;

    ReplyLines() = default;
    ReplyLines(const ReplyLines&) = delete;
    ReplyLines& operator=(const ReplyLines&) = delete;
    ~ReplyLines() {
        if (!file.empty()) unlink(file.c_str());
    }

    // Makes `count` replies with `make` (given 0, 1, ...) and writes them;
    // false, after printing why and the n/a ratio line, when the file
    // cannot be written.
    bool write(const std::string& name, int count, const std::function<std::string(int)>& make) {
        const char* tmp = std::getenv("TMPDIR");
        file = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvo-" + name + "-" + std::to_string(getpid());
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < count; ++i) {
            kbusiness::device::DeviceResponse response;
            response.body = make(i);
            out << response.body << '\n';
            bytes += response.body.size();
            replies.push_back(std::move(response));
        }
        if (out) return true;
        std::printf("could not write %s\nratio ours/anchor: n/a\n", file.c_str());
        return false;
    }
};

}  // namespace halvo::bench
