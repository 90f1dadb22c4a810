#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kmedia::transport {

// One medium of a session description.
struct MediaEntry {
    int32_t trackId = -1;  // -1: the medium has no control attribute
    int32_t clockRate = 0;
    int32_t payloadType = 0;
    std::string encodingName;
};

// What the RTSP client and its RTP receiver take from the body of a
// DESCRIBE response (RFC 4566): one audio and one video medium, their
// control, rtpmap and (for "mpeg4-generic") fmtp attributes.
struct SessionDescription {
    MediaEntry audio;
    MediaEntry video;
    std::string controlPrefix;  // "", "trackID=" or "track"
    int32_t aacChannels = 0;
    std::string aacMode;
    int32_t aacProfile = 0;  // audio object type - 1, as ADTS writes it
    int32_t auHeaderBits = 0;
    int32_t auHeaderBitsNext = 0;
    uint8_t adtsTemplate[7] = {};
};

// Resets `out` and reads the description's lines (each ending in CR LF)
// from `length` bytes of `text`. Unknown lines and attributes are skipped;
// missing numbers read as 0.
void parseSessionDescription(const char* text, size_t length, SessionDescription* out);

}  // namespace kmedia::transport
