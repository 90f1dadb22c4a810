#pragma once

// What the net/aio fuzz targets share: how the fuzzer's bytes become a
// stream and the fragments it arrives in. The first kControlBytes choose
// the fragments and may repeat one slice of the stream, so that a short
// input can still reach the size bounds of a head, a trailer or a body.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace halvo::fuzz {

constexpr size_t kControlBytes = 7;

struct Input {
    std::string stream;
    // Sizes of the fragments, in order; empty for the whole stream at once.
    std::vector<size_t> fragments;
    // Free for the target's own choices (a body limit, when to reset).
    uint8_t extra = 0;
};

// Control bytes: [0] largest fragment (0: the whole stream only), [1] seed of
// the fragment sizes, [2] slice start (as a
// share of the stream), [3] slice length, [4..5] repeat count, [6] extra.
// The stream never grows past `maxStream` bytes.
inline bool readInput(const uint8_t* data, size_t size, size_t maxStream, Input& in) {
    if (size < kControlBytes) return false;
    const uint8_t* c = data;
    const char* body = reinterpret_cast<const char*>(data + kControlBytes);
    const size_t bodySize = size - kControlBytes;
    in.extra = c[6];
    const size_t sliceStart = bodySize * c[2] / 256;
    const size_t sliceLength = std::min<size_t>(c[3], bodySize - sliceStart);
    const size_t repeats = size_t(c[4]) | size_t(c[5]) << 8;
    in.stream.assign(body, sliceStart + sliceLength);
    if (sliceLength > 0) {
        const size_t room = maxStream > bodySize ? maxStream - bodySize : 0;
        const size_t times = std::min(repeats, room / sliceLength);
        in.stream.reserve(bodySize + times * sliceLength);
        for (size_t i = 0; i < times; ++i) in.stream.append(body + sliceStart, sliceLength);
    }
    in.stream.append(body + sliceStart + sliceLength, bodySize - sliceStart - sliceLength);
    if (c[0] != 0) {
        // Up to 127 bytes a piece, or pieces of up to 64 KiB.
        const size_t largest = c[0] < 128 ? c[0] : size_t(c[0] - 127) * 512;
        uint32_t x = 0x9e3779b9u ^ (uint32_t(c[1]) << 8 | c[0]);
        for (size_t at = 0; at < in.stream.size();) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // At most about 256 pieces, as a long stream offered again
            // piece by piece costs its length times theirs.
            const size_t n = std::min(std::max<size_t>(1 + x % largest, in.stream.size() / 256),
                                      in.stream.size() - at);
            in.fragments.push_back(n);
            at += n;
        }
    }
    return true;
}

}  // namespace halvo::fuzz
