#pragma once

#include <cstdint>

namespace kmedia::transport {

// What a command is, by the reply it waits for.
enum CmdKind : int32_t {
    kCmdStart = 0,          // "preview", "playback", "playback2", "talk", ...
    kCmdStop = 1,           // "stop"
    kCmdAddChannels = 2,    // "playback_add_channels"
    kCmdRemoveChannels = 3,  // "remove_channels"
    kCmdChangeResolutions = 4,  // "change_resolutions"
    kCmdPlay = 5,               // "play"
    kCmdKorrinConnect = 6,      // "korrin_multitrans_connect"
    kCmdNotification = 7,       // a client notification; no reply comes
};

// The header of one command: what it was, which session sent it and by when
// its reply is due. The defaults are the header of a device notification.
struct CmdRequest {
    int32_t kind = -1;
    int32_t infoType = 11;     // StreamInfoType of a client notification
    int32_t sessionIndex = -1;  // the sending session, where the reply goes
    int32_t seq = -1;           // "seq" on the wire; -1 for notifications
    int32_t requestId = -1;     // process-wide running number, for logs
    int64_t deadlineMs = 2147483647;  // monotonic ms by which the reply is due

    bool operator==(const CmdRequest& o) const {
        return kind == o.kind && infoType == o.infoType && sessionIndex == o.sessionIndex &&
               seq == o.seq && requestId == o.requestId && deadlineMs == o.deadlineMs;
    }
};

}  // namespace kmedia::transport
