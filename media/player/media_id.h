#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kmedia::player {

// What a status report or a command concerns: one media instance (one per
// data source), one program (stream) of it and the render window it draws
// into. Program id -1 means the whole instance or any program; handle 0 any
// window. Data id -2 means every instance where a command accepts it.
struct MediaID {
    int32_t dataID = -1;
    int32_t programID = -1;
    int64_t pRenderHandle = 0;

    bool operator==(const MediaID& o) const {
        return dataID == o.dataID && programID == o.programID && pRenderHandle == o.pRenderHandle;
    }
    bool operator!=(const MediaID& o) const { return !(*this == o); }
};

constexpr int32_t kAllDataIds = -2;
constexpr int32_t kTalkCaptureDataId = 917505;  // 0xE0001, the talk microphone
constexpr int32_t kThumbnailDataId = 917506;    // 0xE0002, one-frame thumbnail players

// The key of the engine's per-program records. Data id -2 stands for every
// data id; program id -1 is a placeholder that the first real program id
// asked for takes over.
struct ProgramKey {
    int32_t dataId = -1;
    int32_t programId = -2;

    bool operator==(const ProgramKey& o) const { return dataId == o.dataId && programId == o.programId; }
    bool operator!=(const ProgramKey& o) const { return !(*this == o); }
};

// FNV-1a (64 bits) of the data id's four bytes, low byte first, XOR twice
// that of the program id.
struct ProgramKeyHash {
    static uint64_t fnv1a(int32_t value) {
        uint64_t h = 14695981039346656037ull;
        const auto v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 1099511628211ull;
        }
        return h;
    }
    size_t operator()(const ProgramKey& k) const {
        return static_cast<size_t>(fnv1a(k.dataId) ^ (fnv1a(k.programId) << 1));
    }
};

}  // namespace kmedia::player
