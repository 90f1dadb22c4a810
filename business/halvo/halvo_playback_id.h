#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace kbusiness::HalvoBusiness::playback {

// One searched recording source: the device whose video is searched, the
// device that stores it (may be empty) and the channel (-1 for none).
struct HalvoPlaybackID {
    std::string videoDevId;
    std::string storageDevId;
    int channelId = -1;

    bool operator==(const HalvoPlaybackID& o) const {
        return channelId == o.channelId && videoDevId == o.videoDevId && storageDevId == o.storageDevId;
    }
    bool operator!=(const HalvoPlaybackID& o) const { return !(*this == o); }
};

namespace detail {

inline uint64_t fnv1a(const unsigned char* data, size_t size) {
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ULL;
    }
    return h;
}

inline void combine(uint64_t& seed, uint64_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace detail

// FNV-1a over each field, combined in order: an exclusive or alone would
// cancel equal video and storage ids and send every such source to one
// bucket.
struct HalvoPlaybackIDHash {
    size_t operator()(const HalvoPlaybackID& id) const {
        const auto* v = reinterpret_cast<const unsigned char*>(id.videoDevId.data());
        const auto* s = reinterpret_cast<const unsigned char*>(id.storageDevId.data());
        const auto channel = static_cast<uint32_t>(id.channelId);
        const unsigned char c[4] = {static_cast<unsigned char>(channel), static_cast<unsigned char>(channel >> 8),
                                    static_cast<unsigned char>(channel >> 16),
                                    static_cast<unsigned char>(channel >> 24)};
        uint64_t seed = detail::fnv1a(v, id.videoDevId.size());
        detail::combine(seed, detail::fnv1a(s, id.storageDevId.size()));
        detail::combine(seed, detail::fnv1a(c, sizeof c));
        return static_cast<size_t>(seed);
    }
};

}  // namespace kbusiness::HalvoBusiness::playback

template <>
struct std::hash<kbusiness::HalvoBusiness::playback::HalvoPlaybackID>
    : kbusiness::HalvoBusiness::playback::HalvoPlaybackIDHash {};
