#pragma once

#include <cstdint>
#include <vector>

namespace kmedia::transport {

// The kind of a stream notification, numbered as the devices number them
// (each with its "event_type" text, see stream_notice_names.h). Unscoped, so
// that a kind reads as its number where headers and logs carry numbers.
enum StreamInfoType : int32_t {
    StreamStatus = 0,
    ChannelStreamStatus = 1,
    StreamSequence = 2,
    ChannelPreviewParams = 3,
    InternalError = 4,
    StreamFinish = 5,
    ChannelLensMaskInfo = 6,
    ChannelSmartCodecInfo = 7,
    ChannelPassengerFlowInfo = 8,
    ChannelMotorStatus = 9,
    DetectionRegion = 10,
    Undefined = 11,
};

// One channel of a notification. Which fields a notification fills depends
// on its type: the stream status, resolution, enabled flag or motor status
// go to value; the audio flag or motor direction to extra; passenger counts
// to inCount, outCount and flowTime.
struct ChannelNotifyEntry {
    int32_t channel = 0;
    int32_t value = 0;
    int32_t extra = 0;
    int64_t inCount = 0;
    int64_t outCount = 0;
    int64_t flowTime = 0;

    bool operator==(const ChannelNotifyEntry& o) const {
        return channel == o.channel && value == o.value && extra == o.extra && inCount == o.inCount &&
               outCount == o.outCount && flowTime == o.flowTime;
    }
};

// One region of a "detection_region" notification.
struct DetectRegionEntry {
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t regionTime = 0;

    bool operator==(const DetectRegionEntry& o) const {
        return type == o.type && x == o.x && y == o.y && width == o.width && height == o.height &&
               regionTime == o.regionTime;
    }
};

// One notification, received or to be sent, with the values the session
// layer starts it from.
struct StreamNotification {
    StreamInfoType type = StreamInfoType::Undefined;
    int32_t streamStatus = 1;  // "stream_status": 0 finished, 1 other
    int32_t errorCode = 0;     // "internal_error"
    int32_t reason = 15;       // finish reason of "stream_finish"; 15 unknown
    int64_t sequence = -1;     // sent with "stream_sequence" when above 0
    std::vector<ChannelNotifyEntry> entries;
    int32_t regionChannel = 0;
    std::vector<DetectRegionEntry> regions;
};

}  // namespace kmedia::transport
