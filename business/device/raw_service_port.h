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

    static constexpr auto fields = json::fieldList(json::field("port", &RawServicePort::port));
};

// The replies to the stream port queries: a recorder's media server
// ("media_server"/"main"), a camera's RTSP service ("cet"/"rtsp") or, on
// cameras older than version 2.0, its HTTP media service ("cet"/"vhttpd").
// Each reads only its own section of its module, then "error_code"; a
// section that is not an object reads nothing.
template <const std::string_view (&Path)[2]>
struct ServicePortReply {
    int32_t errorCode = 0;
    RawServicePort port;

    static constexpr auto fields = json::fieldList(json::fieldAt(Path, &ServicePortReply::port),
                                                   json::field("error_code", &ServicePortReply::errorCode));
};

inline constexpr std::string_view kMediaServerPortPath[] = {"media_server", "main"};
inline constexpr std::string_view kRtspPortPath[] = {"cet", "rtsp"};
inline constexpr std::string_view kVhttpdPortPath[] = {"cet", "vhttpd"};

using MediaServerPortReply = ServicePortReply<kMediaServerPortPath>;
using RtspPortReply = ServicePortReply<kRtspPortPath>;
using VhttpdPortReply = ServicePortReply<kVhttpdPortPath>;

}  // namespace kbusiness::device
