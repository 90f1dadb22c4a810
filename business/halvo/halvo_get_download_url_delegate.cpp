#include "business/halvo/halvo_get_download_url_delegate.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/platform_value_call.h"

namespace kbusiness::HalvoBusiness::transfer {

HalvoGetDownloadUrlDelegate::HalvoGetDownloadUrlDelegate(const playback::HalvoPlaybackID& playbackId,
                                                         int storageType, const playback::RecordSegment& segment,
                                                         std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : playbackId_(playbackId), storageType_(storageType), segment_(segment), gateway_(std::move(gateway)) {}

std::string HalvoGetDownloadUrlDelegate::sessionId() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return sessionId_;
}

void HalvoGetDownloadUrlDelegate::setTimeRange(int64_t startTime, int64_t endTime) {
    segment_.startTime = startTime;
    segment_.endTime = endTime;
}

void HalvoGetDownloadUrlDelegate::getDownloadUrl(Callback callback) {
    const std::string session = sessionId();
    if (!session.empty()) {
        getDownLoadUrl(storageType_, session, std::move(callback));
        return;
    }
    // The continuation keeps the delegate until its reply is handled.
    auto self = weak_from_this().lock();
    addDownloadFileChn(storageType_, segment_,
                       [this, self, callback = std::move(callback)](int code, const std::string& session) {
                           if (code >= 0 && !session.empty()) {
                               {
                                   std::lock_guard<std::mutex> lock(sessionMutex_);
                                   sessionId_ = session;
                               }
                               getDownLoadUrl(storageType_, session, callback);
                               return;
                           }
                           if (callback) callback(code, std::string());
                       });
}

std::string HalvoGetDownloadUrlDelegate::addChannelBody(const playback::HalvoPlaybackID& id, int storageType,
                                                        const playback::RecordSegment& segment) {
    nlohmann::json body = nlohmann::json::object();
    if (!id.videoDevId.empty()) body["videoDevId"] = id.videoDevId;
    if (!id.storageDevId.empty()) body["storageDevId"] = id.storageDevId;
    if (storageType >= 0) body["storageType"] = std::to_string(storageType);
    if (std::any_of(segment.types.begin(), segment.types.end(), [](int t) { return t > 0; })) {
        body["videoType"] = nlohmann::json::array({segment.types.size() == 1 ? segment.types.front() : 3});
    }
    if (segment.startTime >= 0) body["startTime"] = segment.startTime;
    if (segment.endTime >= 0) body["endTime"] = segment.endTime;
    return device::json::dumpCompact(body);
}

std::string HalvoGetDownloadUrlDelegate::urlBody(const playback::HalvoPlaybackID& id, int storageType,
                                                 const std::string& sessionId) {
    nlohmann::json body = nlohmann::json::object();
    if (!id.videoDevId.empty()) body["videoDevId"] = id.videoDevId;
    if (storageType >= 0) body["storageType"] = std::to_string(storageType);
    if (!id.storageDevId.empty()) body["storageDevId"] = id.storageDevId;
    if (!sessionId.empty()) body["sessionId"] = sessionId;
    return device::json::dumpCompact(body);
}

void HalvoGetDownloadUrlDelegate::addDownloadFileChn(int storageType, const playback::RecordSegment& segment,
                                                     Callback callback) {
    callForValue(gateway_, kLogTag, kAddChannelPath, addChannelBody(playbackId_, storageType, segment), "sessionId",
                 std::move(callback));
}

void HalvoGetDownloadUrlDelegate::getDownLoadUrl(int storageType, const std::string& sessionId, Callback callback) {
    callForValue(gateway_, kLogTag, kUrlPath, urlBody(playbackId_, storageType, sessionId), "url",
                 std::move(callback));
}

}  // namespace kbusiness::HalvoBusiness::transfer
