#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"

namespace kmedia::transport {

// The parameters of one media session, built by the business players and
// copied by every session client. A new one is what the players start
// from: every flag and number 0 but uploadId -1, the texts empty, no detect
// arguments and no device parameters.
//
// Of the six flag bytes only two are read by the device commands: the first
// says that event types are sent as a list rather than a mask, the sixth
// that a talk names its channel. Their places are not written down anywhere;
// they are taken so because a talk player copies the fifth flag into the
// sixth before it starts. The other four are carried for the session layer.
struct SessionParam {
    uint8_t eventTypesAsList = 0;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    uint8_t flag4 = 0;
    uint8_t flag5 = 0;  // a talk copies it into talkNamesChannel
    uint8_t talkNamesChannel = 0;
    // 1 preview, 2 playback, 3 talk, 4 download, 6 panorama, 7 upload,
    // 8 photo; any other value starts no command.
    int32_t sessionType = 0;
    int32_t deviceKind = 0;
    // 1 greeter, 2 user audio, 3 face photo, 4 screen-saver photo, 5 audio
    // library, 6 music player.
    int32_t uploadTarget = 0;
    int32_t uploadId = -1;
    int32_t uploadSubType = 0;
    int32_t musicLength = 0;
    std::string md5;
    // What a talk or an upload sends, as its parts are typed ("audio/mp2t",
    // "audio/alaw", "image/jpeg", "image/png"); empty reads as "audio/mp2t".
    std::string contentType;
    std::string name;
    std::string newId;
    std::string concernedId;
    std::string alias;
    uint64_t timestamp = 0;  // playback context sent as "timestamp"; 0 none
    std::string playbackVersion;  // chooses "playback2" from "1.1" below "2.0"
    std::shared_ptr<knet::npm::NetworkStartDetectArgs> detectArgs;
    std::shared_ptr<knet::npm::NPMDevParam> devParam;
};

}  // namespace kmedia::transport
