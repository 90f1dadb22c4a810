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

// Device and recorder playback.
struct NormalPlaybackParams : PlaybackParams {};
// Cloud-storage playback.
struct CloudStorageParams : PlaybackParams {};
// Playback from the management server: the recording kinds asked for
// (two or more ask the server for all of them) and the storage device the
// recordings are on (empty: the server's choice).
struct HalvoPrivateCloudParams : PlaybackParams {
    std::vector<int32_t> eventTypes;
    std::string storageDeviceId;
};

}  // namespace kbusiness::media
