#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "business/halvo/halvo_playback_id.h"
#include "business/halvo/record_segment.h"
#include "business/transfer/get_download_url_delegate.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::transfer {

// What the platform's download-URL and user-id replies give.
constexpr int kDownloadReplyUnreadable = -600004;

// Asks the platform for a recording's RTSP download URL: a download
// channel first (its session id is kept), then the channel's URL; a later
// URL of the same delegate costs one request.
//
// Threads: getDownloadUrl and setTimeRange on the transfer side's thread;
// replies and the follow-up request on the gateway's worker. Made with
// std::make_shared: a pending reply keeps the delegate alive.
class HalvoGetDownloadUrlDelegate : public kbusiness::transfer::GetDownloadUrlDelegate,
                                    public std::enable_shared_from_this<HalvoGetDownloadUrlDelegate> {
public:
    static constexpr const char* kAddChannelPath = "/korrin/playback/v2/addDownloadFileChn";
    static constexpr const char* kUrlPath = "/korrin/playback/v1/getDownLoadUrl";
    static constexpr const char* kLogTag = "GetDownloadUrlDelegate";

    // `storageType` negative: the item has none. `gateway` empty: the
    // business gateway.
    HalvoGetDownloadUrlDelegate(const playback::HalvoPlaybackID& playbackId, int storageType,
                                const playback::RecordSegment& segment,
                                std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    void getDownloadUrl(Callback callback) override;
    void setTimeRange(int64_t startTime, int64_t endTime);
    // The two platform requests; the callback gets the session id or the URL.
    void addDownloadFileChn(int storageType, const playback::RecordSegment& segment, Callback callback);
    void getDownLoadUrl(int storageType, const std::string& sessionId, Callback callback);

    std::string sessionId();

    static std::string addChannelBody(const playback::HalvoPlaybackID& id, int storageType,
                                      const playback::RecordSegment& segment);
    static std::string urlBody(const playback::HalvoPlaybackID& id, int storageType, const std::string& sessionId);

private:
    const playback::HalvoPlaybackID playbackId_;
    const int storageType_;
    playback::RecordSegment segment_;  // the range is set on the transfer side's thread
    std::mutex sessionMutex_;
    std::string sessionId_;  // guarded by sessionMutex_; empty until the platform gave one
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace kbusiness::HalvoBusiness::transfer
