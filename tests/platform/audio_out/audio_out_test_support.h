#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/pulse_server.h"

namespace halvo::test {

// 16-bit interleaved sine of `freq` Hz, the same on every channel.
inline std::vector<uint8_t> tone(int rate, int channels, double freq, double seconds, double amplitude) {
    const int frames = static_cast<int>(rate * seconds);
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * freq * i / rate)));
        for (int c = 0; c < channels; ++c) std::memcpy(&out[(static_cast<size_t>(i) * channels + c) * 2], &v, 2);
    }
    return out;
}

// Connections this process holds to `server`, as the server lists its
// clients; -1 when the server would not list them (no room for pactl).
inline int clientsOfThisProcess(const PulseServer& server) {
    const auto r = server.pactl({"list", "clients"});
    if (r.exitCode != 0) return -1;
    const std::string ours = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    int n = 0;
    for (size_t at = r.out.find(ours); at != std::string::npos; at = r.out.find(ours, at + 1)) ++n;
    return n;
}

// Lines of `pactl list short <what>` ("sink-inputs"), -1 when it failed.
inline int listedCount(const PulseServer& server, const std::string& what) {
    const auto r = server.pactl({"list", "short", what});
    if (r.exitCode != 0) return -1;
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
}

}  // namespace halvo::test
