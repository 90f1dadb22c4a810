#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// One service section of a port reply ("main", "rtsp" or "vhttpd"): the
// decimal port the device serves it on, as sent.
struct RawServicePort {
    std::string port;

    static constexpr auto fields = std::make_tuple(json::field("port", &RawServicePort::port));
};

// The replies to the stream port queries: a recorder's media server
// ("media_server"/"main"), a camera's RTSP service ("cet"/"rtsp") or, on
// cameras older than version 2.0, its HTTP media service ("cet"/"vhttpd").
// Each reads only its own section of its module; a section that is not an
// object reads nothing.
struct MediaServerPortReply {
    int32_t errorCode = 0;
    RawServicePort port;

    static constexpr const std::string_view kPath[] = {"media_server", "main"};
    static constexpr auto fields = std::make_tuple(json::fieldAt(kPath, &MediaServerPortReply::port),
                                                   json::field("error_code", &MediaServerPortReply::errorCode));
};

struct RtspPortReply {
    int32_t errorCode = 0;
    RawServicePort port;

    static constexpr const std::string_view kPath[] = {"cet", "rtsp"};
    static constexpr auto fields = std::make_tuple(json::fieldAt(kPath, &RtspPortReply::port),
                                                   json::field("error_code", &RtspPortReply::errorCode));
};

struct VhttpdPortReply {
    int32_t errorCode = 0;
    RawServicePort port;

    static constexpr const std::string_view kPath[] = {"cet", "vhttpd"};
    static constexpr auto fields = std::make_tuple(json::fieldAt(kPath, &VhttpdPortReply::port),
                                                   json::field("error_code", &VhttpdPortReply::errorCode));
};

}  // namespace kbusiness::device
