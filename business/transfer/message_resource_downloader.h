#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/device_video_download.h"
#include "business/transfer/message_download_delgate.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_manager.h"
#include "net/gateway/service_gateway.h"
#include "util/file/file_cache.h"

namespace kbusiness::media {
class DeviceBizDelegate;
}

namespace kbusiness::transfer {

enum class MessageResourceType : int32_t { live = 1, image = 2, cloudAI = 3 };
enum class MessageResourceSource : int32_t { cloud = 0, device = 1 };

// 0, or a negative code of the download error table or of a failed transfer.
using TransferError = int32_t;

constexpr const char* kDeviceMessageVideoKind = "transfer.DeviceMessageVideoDownloader";
constexpr const char* kNvrMessageImageKind = "transfer.NVRMessageImageDownload";
constexpr const char* kIpcMessageImageKind = "transfer.IPCMessageImageDownload";
constexpr const char* kMessageImageUrlPath = "/taas/msg/v1/getMsgImgUrl";
// The address reply's code that ends the resends.
constexpr int32_t kNoMoreResourceRetries = -81800;
// Resends of an address request after the first one.
constexpr int32_t kResourceUrlRetries = 2;

// One alarm message, as the message centre describes it.
struct MessageResourceRequest {
    bool hasCloudResources = false;
    bool hasCloudAiImage = false;
    int32_t channel = -1;     // -1: the message belongs to no channel
    int64_t messageTime = 0;  // ms since 1970
    std::string deviceId;
    std::string imageFileId;  // the device's file id of the snapshot; empty: none
    std::string clipFileId;   // the device's file id of the clip; empty: none
    std::string shareId;      // a device shared from another account
    std::vector<int32_t> eventTypes;
    kbusiness::media::DeviceBizDelegate* bizDelegate = nullptr;  // not owned; outlives the download
};

using MessageResourceCallback = std::function<void(TransferError, const std::string& path, MessageResourceType)>;
using MessageDelegatesFactory = std::function<dev_video_downloader::DownloadDelegates(
    const dev_video_downloader::DownloadDevVideoParams&, const std::string& kind)>;

// The cache key of a message's resource of one kind from one source.
std::string messageResourceKey(int64_t messageTime, const std::string& deviceId, int32_t channel,
                               MessageResourceSource source, MessageResourceType kind);
// The body of the cloud-analysis picture address request.
std::string messageImageUrlBody(const std::string& deviceId, int32_t channel, int64_t messageTime);
// An address reply: its code and the two addresses ("" when missing or of
// another type; a body that is not JSON reads as an empty object).
int32_t readResourceUrls(const std::string& body, std::string& liveUrl, std::string& snapshotUrl);
// A cloud-analysis reply: its code and the first "imgUrl" ("" when none);
// `listed`, when given, says whether "imgUrlList" holds any element.
int32_t readMessageImageUrl(const std::string& body, std::string& imageUrl, bool* listed = nullptr);

// Finds one resource of an alarm message: in the file cache, else from the
// cloud-analysis picture, the cloud clip, the device clip, the cloud
// snapshot and the device picture, in that order, and reports one result.
// Always made as a shared object: replies and downloads hold it weakly.
//
// Threads: start, setCallback and stop on the caller's (user interface)
// thread. Each later step of the chain runs on the thread that completed
// the step before it (the gateway's thread for replies, the engine thread
// for downloads); only one step runs at a time, each handing over to the
// next through the gateway's or the engine's queue, so the chain's state
// needs no lock. `stopped_` is atomic; callbackMutex_ guards callback_.
class MessageResourceDownloader : public std::enable_shared_from_this<MessageResourceDownloader> {
public:
    // `bizGateway` carries the cloud-analysis request ("service.bizCloud");
    // empty: the process-wide gateway.
    MessageResourceDownloader(const MessageResourceRequest& request, MessageResourceCallback callback,
                              std::shared_ptr<kutil::FileCache> fileCache,
                              std::shared_ptr<MessageDownloadDelgate> delegate,
                              MessageDelegatesFactory delegatesFactory,
                              std::shared_ptr<knet::gateway::ServiceGateway> bizGateway = {});

    // Once.
    void start();
    void setCallback(MessageResourceCallback callback);
    // The chain advances no further; a download under way still reports
    // its success.
    void stop();

private:
    // Reports a cache hit of the current step.
    bool checkCache();
    std::string currentKey() const;
    void resume(TransferError error);
    void sendImageUrlRequest();
    void onImageUrlReply(std::shared_ptr<std::string> body);
    void sendResourceUrlRequest();
    void onResourceUrlReply(std::shared_ptr<std::string> body);
    // The current kind's address from the cloud.
    void downloadCloud(const std::string& url);
    void downloadDevice();
    void onFinish(knet::gateway::Error errorCode, const std::string& path);
    void report(TransferError error, const std::string& path, MessageResourceType kind);
    FinishCallback finishHandler();
    std::string deviceIdOfInfo() const;

    std::atomic<bool> stopped_{false};
    int32_t retriesLeft_ = 0;
    MessageResourceType kind_ = MessageResourceType::cloudAI;
    MessageResourceSource source_ = MessageResourceSource::cloud;
    std::string liveUrl_;
    std::string snapshotUrl_;
    std::string cloudAiUrl_;

    std::mutex callbackMutex_;
    MessageResourceCallback callback_;

    const MessageResourceRequest request_;
    std::shared_ptr<kbusiness::device::DeviceInfo> deviceInfo_;
    const std::shared_ptr<kutil::FileCache> fileCache_;
    const std::shared_ptr<MessageDownloadDelgate> delegate_;
    const MessageDelegatesFactory delegatesFactory_;
    const std::shared_ptr<knet::gateway::ServiceGateway> bizGateway_;
};

// The three kinds of device message resources, in the order clip (limit 1),
// recorder picture (1), camera picture (5).
std::vector<TransferRegistration> makeMessageResourceRegistrations(
    std::function<std::shared_ptr<DownloadDevMediaDelegate>()> clipDelegateFactory);

}  // namespace kbusiness::transfer
