#pragma once

#include <cstdint>

#include "business/halvo/halvo_playback_id.h"
#include "business/halvo/record_segment.h"
#include "business/transfer/device_video_download.h"

namespace kbusiness::HalvoBusiness::transfer {

// What the device-recording download manager hands over to start one
// download item: where the recording lies, which range and types it was
// searched with, whose recording it is, and the description the transfer
// runs (its callables, its end and its parameter record, whose first
// member is the platform flag). A plain value, copied into the delegates.
struct DeviceVideoDownloadParams {
    int32_t storageType = -1;          // kind of storage the recording lies on; -1 none
    playback::RecordSegment segment;   // seconds since 1970, the searched types
    playback::HalvoPlaybackID playbackId;
    kbusiness::transfer::dev_video_downloader::DownloadDevVideoParams download;
};

}  // namespace kbusiness::HalvoBusiness::transfer
