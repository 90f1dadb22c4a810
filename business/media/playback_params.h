#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::media {

// The playback parameters of one device, made by a playback page and
// shared with the player before the start. The core reads the speed; the
// variants' records carry what their sources need.
struct PlaybackParams {
    virtual ~PlaybackParams() = default;
    int32_t speedNumerator = 1;
    int32_t speedDenominator = 1;
};

// Device and recorder playback: the protocol version (2 is "1.1", which
// plays with the page's playback context), the client id sent with the
// command, and the recording kinds asked for or, with excludeEventTypes,
// left out.
struct NormalPlaybackParams : PlaybackParams {
    int32_t version = 0;
    std::string clientId;
    std::vector<int32_t> eventTypes;
    bool excludeEventTypes = false;
};
// Cloud-storage playback: how the clips are read and what the program
// plays of them.
struct CloudStorageParams : PlaybackParams {
    bool useHttpReader = true;   // false: a file reader
    bool singleEvent = false;    // only the first event, with a small buffer
    bool audioEnabled = true;
    bool highSpeedSkip = false;  // drop close index entries above double speed
    // Public-cloud servers: no pinned certificate name; the chain and the
    // host name are still checked.
    bool anyCertName = false;
    int32_t eventContext = 0;    // handed back to the event delegate's lookups
    int32_t programValue = 0;    // 0: nothing is set
};
// Playback from the management server: the recording kinds asked for
// (two or more ask the server for all of them) and the storage device the
// recordings are on (empty: the server's choice).
struct HalvoPrivateCloudParams : PlaybackParams {
    std::vector<int32_t> eventTypes;
    std::string storageDeviceId;
};

}  // namespace kbusiness::media
