#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/npm/npm_user_param.h"

namespace knet::npm {

// What is to be streamed from a device, and how the caller is told about
// the pipe: built by the session layer, shared with the media session
// (whose commands read it) and copied by the pipes into their connection
// parameters. Nobody changes a caller's copy but the caller.
struct NetworkStartDetectArgs {
    std::string devId;  // the device's first identifier
    std::string streamBoundary = "--client-stream-boundary--";  // multipart boundary
    int32_t streamType = 0;  // 0 live view, 1 playback, 2 talk, 3 download
    bool share = false;      // reached through a share: shareFirst/shareSecond apply
    bool alternateAccess = false;
    uint8_t privacyAuth = 0;  // relay requests carry the privacy-authorisation mark
    int32_t resolution = -1;  // 0 VGA, 2 third stream, other values HD
    int32_t mediaType = 0;    // media type of a download
    int64_t startTime = -1;   // ms since 1970; -1 unset
    int64_t endTime = -1;     // ms since 1970; -1 unset
    int64_t numericDevId = -1;
    std::string clientId;
    std::string scale;  // play speed text, "num/den"
    std::vector<int32_t> eventTypes;
    std::string fileId;  // recording file id; the picture path of a photo session
    std::vector<int32_t> channels;  // the first is the pipe's channel
    std::string shareSecond;
    std::string shareFirst;  // the share information, a JSON document as text
    bool typeExclude = false;  // eventTypes are excluded rather than selected
    int32_t audioMode = -1;    // talk mode: 0 half duplex, 1 vad, 2 aec
    int32_t serviceLevel = -1;  // 4 "vip", anything else "none"
    std::string multicastIp;
    int32_t multicastPort = 0;
    std::string localIp;  // where the multicast socket binds
    NPMUserParam userParam;
};

}  // namespace knet::npm
