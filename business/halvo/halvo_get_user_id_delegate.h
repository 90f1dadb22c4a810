#pragma once

#include <memory>
#include <string>

#include "business/halvo/halvo_playback_id.h"
#include "business/halvo/record_segment.h"
#include "business/transfer/get_user_id_delegate.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::transfer {

// Asks the platform for the media list of a recording and answers the user
// id in its reply. Keeps no state between calls.
//
// Threads: getUserId on the transfer side's thread; the reply on the
// gateway's worker.
class HalvoGetUserIdDelegate : public kbusiness::transfer::GetUserIdDelegate {
public:
    static constexpr const char* kMediaListPath = "/korrin/playback/v1/getMediaList";
    static constexpr const char* kLogTag = "getMediaList";

    HalvoGetUserIdDelegate(const playback::HalvoPlaybackID& playbackId, int storageType,
                           const playback::RecordSegment& segment,
                           std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    void getUserId(Callback callback) override;
    void getMediaList(int storageType, const playback::RecordSegment& segment, Callback callback);

    static std::string mediaListBody(const playback::HalvoPlaybackID& id, int storageType,
                                     const playback::RecordSegment& segment);

private:
    const playback::HalvoPlaybackID playbackId_;
    const int storageType_;
    const playback::RecordSegment segment_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace kbusiness::HalvoBusiness::transfer
