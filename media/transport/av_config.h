#pragma once

#include <cstdint>

namespace kmedia::transport {

// One entry of a start reply's "interleaved": the '$' channel numbers that
// carry a device channel on a multiplexed connection.
struct InterleaveIds {
    int32_t channel = 0;
    int32_t first = 0;
    int32_t second = 0;

    bool operator==(const InterleaveIds& o) const {
        return channel == o.channel && first == o.first && second == o.second;
    }
};

// The stream configuration of one channel ("av_config"), with the values a
// channel has when its entry does not say.
struct AvConfig {
    int32_t channel = 0;
    int32_t videoCodec = -1;
    int32_t audioCodec = -1;
    int32_t sampleRateIndex = 0;  // MPEG-4 sampling-frequency index; -1 not in the table
    int32_t bitWidth = 0;         // bits per sample
    int32_t audioChannels = 1;
    int32_t sizeLength = 13;  // AAC (mpeg4-generic) size-length
    int32_t indexLength = 3;
    int32_t indexDeltaLength = 3;
    int32_t profile = 1;

    bool operator==(const AvConfig& o) const {
        return channel == o.channel && videoCodec == o.videoCodec && audioCodec == o.audioCodec &&
               sampleRateIndex == o.sampleRateIndex && bitWidth == o.bitWidth &&
               audioChannels == o.audioChannels && sizeLength == o.sizeLength &&
               indexLength == o.indexLength && indexDeltaLength == o.indexDeltaLength &&
               profile == o.profile;
    }
};

}  // namespace kmedia::transport
