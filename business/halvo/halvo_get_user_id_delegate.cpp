#include "business/halvo/halvo_get_user_id_delegate.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/platform_value_call.h"

namespace kbusiness::HalvoBusiness::transfer {

HalvoGetUserIdDelegate::HalvoGetUserIdDelegate(const playback::HalvoPlaybackID& playbackId, int storageType,
                                               const playback::RecordSegment& segment,
                                               std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : playbackId_(playbackId), storageType_(storageType), segment_(segment), gateway_(std::move(gateway)) {}

void HalvoGetUserIdDelegate::getUserId(Callback callback) {
    getMediaList(storageType_, segment_, std::move(callback));
}

std::string HalvoGetUserIdDelegate::mediaListBody(const playback::HalvoPlaybackID& id, int storageType,
                                                  const playback::RecordSegment& segment) {
    nlohmann::json body = nlohmann::json::object();
    if (!id.videoDevId.empty()) body["videoDevIndex"] = id.videoDevId;
    if (!id.storageDevId.empty()) body["storageDevIndex"] = id.storageDevId;
    if (static_cast<unsigned>(id.channelId) < 2) body["channelId"] = id.channelId;
    if (storageType > 0) body["storageType"] = storageType;
    if (std::any_of(segment.types.begin(), segment.types.end(), [](int t) { return t > 0; })) {
        body["eventType"] = segment.types;
    }
    if (segment.startTime >= 0) body["startTimestamp"] = segment.startTime;
    if (segment.endTime >= 0) body["endTimestamp"] = segment.endTime;
    body["mediaType"] = nlohmann::json::array({0});
    return device::json::dumpCompact(body);
}

void HalvoGetUserIdDelegate::getMediaList(int storageType, const playback::RecordSegment& segment,
                                          Callback callback) {
    callForValue(gateway_, kLogTag, kMediaListPath, mediaListBody(playbackId_, storageType, segment), "userId",
                 std::move(callback));
}

}  // namespace kbusiness::HalvoBusiness::transfer
