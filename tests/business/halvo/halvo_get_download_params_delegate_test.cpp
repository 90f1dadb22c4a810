// The download-parameter delegate: the identifying text of a download, part
// by part, and the device that groups downloads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business/halvo/halvo_get_download_params_delegate.h"

namespace {

using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::transfer::HalvoGetDownloadParamsDelegate;
using kbusiness::transfer::DeviceMediaParams;

DeviceMediaParams params(int32_t channel, int32_t mediaType, int64_t startTime, const std::string& fileId,
                         std::vector<int32_t> eventTypes) {
    DeviceMediaParams p;
    p.channel = channel;
    p.mediaType = mediaType;
    p.startTime = startTime;
    p.fileId = fileId;
    p.eventTypes = std::move(eventTypes);
    return p;
}

TEST(HalvoGetDownloadParamsDelegate, KeyJoinsSevenPartsKeepingEmptyOnes) {
    struct Case {
        const char* name;
        DeviceMediaParams params;
        HalvoPlaybackID device;
        const char* key;
    };
    const Case cases[] = {
        {"recording", params(3, 0, 1000, "", {5, 9}), {"V", "S", 3}, "3-0-1000--S-V-5"},
        {"message clip, no types", params(0, 0, -1, "", {}), {"V", "S", -1}, "0-0--1--S-V-"},
        {"aux parts", params(12, -4, 0, "k", {-2}), {"V", "S", 12}, "12--4-0-k-S-V--2"},
        {"no storing device", params(1, 7, 1734652800123, "", {0}), {"V", "", 1}, "1-7-1734652800123---V-0"},
        {"int extremes", params(INT32_MIN, INT32_MAX, INT64_MAX, "", {INT32_MAX}), {"", "", 0},
         "-2147483648-2147483647-9223372036854775807----2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HalvoGetDownloadParamsDelegate delegate(c.params, c.device);
        EXPECT_EQ(delegate.key(), c.key);
    }
}

TEST(HalvoGetDownloadParamsDelegate, GroupsByTheStoringDeviceAndKeepsCopies) {
    DeviceMediaParams p = params(2, 0, 5, "", {1});
    p.targetPath = "/tmp/a.mp4";
    p.deviceId = "t";
    HalvoPlaybackID device{"video", "storage", 2};
    const HalvoGetDownloadParamsDelegate delegate(p, device);
    p.targetPath = "/tmp/changed.mp4";
    device.storageDevId = "other";
    EXPECT_EQ(delegate.groupKey(), "storage");
    EXPECT_EQ(delegate.params().targetPath, "/tmp/a.mp4");
    EXPECT_EQ(delegate.params().deviceId, "t");
    EXPECT_EQ(delegate.device().videoDevId, "video");
    EXPECT_EQ(delegate.key(), "2-0-5--storage-video-1");
}

}  // namespace
