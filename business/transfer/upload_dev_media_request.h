#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "business/transfer/transfer_data_params.h"
#include "business/transfer/transfer_request.h"
#include "net/utils/error.h"

namespace kbusiness::media {
class DeviceBizDelegate;
}

namespace kbusiness::transfer {

// What a caller fills to send a media file to a camera or recorder.
struct UploadDevMediaParams {
    int32_t remoteAccess = 0;  // non-zero: reached as a remote client
    int32_t channel = 0;
    int64_t sessionArg = -1;  // handed unchanged to the session's set-up
    kbusiness::media::DeviceBizDelegate* deviceAccess = nullptr;  // not owned
    std::string deviceId;
    // 1 greeting, 2 user alarm sound, 3 face picture, 4 screen-saver
    // picture, 5 audio-library item, 6 music file.
    int32_t kind = 0;
    // Kinds 1, 2, 5: above 0 the item's id; below 1 the device gives one.
    int32_t uploadId = 0;
    int32_t types = 0;
    int32_t length = 0;
    int32_t format = 0;      // 0: chosen from kind
    int32_t outputKind = 0;  // always chosen
    std::string md5;
    std::string name;
    std::string newId;
    std::string concernedId;
    std::string alias;
    std::string filePath;
    std::function<void(uint32_t, const TransferDataParams&)> onProgress;
    std::function<void(uint32_t, knet::gateway::Error errorCode, knet::gateway::Error realError,
                       const std::string& path)>
        onFinish;
    // The device's id of the new item; called on the media session's thread.
    std::function<void(int32_t)> onUploadId;
};

// One upload as the engine holds it: the caller's parameters, with format
// and outputKind filled in when the upload starts (engine thread only).
class UploadDevMediaRequest : public TransferRequest, public UploadDevMediaParams {
public:
    // channel, sessionArg, deviceId, kind, uploadId, types, length, format,
    // outputKind, md5, name, newId, concernedId, alias and filePath joined
    // by "-": the same file to the same place twice is one upload.
    std::string key() const override;
    // Uploads count against the kind's limit per device.
    std::string groupKey() const override { return deviceId; }

    // The copy of onUploadId the upload's player calls.
    std::function<void(int32_t)> playerUploadId;
};

}  // namespace kbusiness::transfer
