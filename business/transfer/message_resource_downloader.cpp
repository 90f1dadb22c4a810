#include "business/transfer/message_resource_downloader.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/device_info.h"
#include "business/transfer/cached_download.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/download_dev_image_delegate.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_error.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/biz_cloud_request.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/service_gateway_context.h"
#include "util/log/log.h"

namespace kbusiness::transfer {

namespace {

using Json = nlohmann::json;
constexpr const char* kTag = "MessageResourceDownloader";
constexpr int32_t kRecorderType = 1;
constexpr int32_t kMessageMediaType = 1;
constexpr int32_t kMessageClipPlayMode = 3;

const char* wordOf(MessageResourceSource source) { return source == MessageResourceSource::device ? "device" : "cloud"; }

const char* wordOf(MessageResourceType kind) {
    switch (kind) {
    case MessageResourceType::live: return "live";
    case MessageResourceType::image: return "image";
    case MessageResourceType::cloudAI: return "cloudAI";
    }
    return "";
}

// A body that is not JSON, or not an object, reads as an empty object.
Json readObject(const std::string& body) {
    Json document = knet::gateway::parseBoundedJson(body);
    if (document.is_discarded() || !document.is_object()) return Json::object();
    return document;
}

// An unsigned code past INT64_MAX must not wrap onto a real (negative) one.
int32_t codeOf(const Json& reply) {
    int32_t code = 0;
    return knet::gateway::readInt32Member(reply, "error_code", code) ? code : 0;
}

std::string textOf(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& resultOf(const Json& reply) {
    static const Json empty = Json::object();
    const auto it = reply.find("result");
    return it != reply.end() && it->is_object() ? *it : empty;
}

bool hasBody(const std::shared_ptr<std::string>& body) { return body && !body->empty(); }

}  // namespace

std::string messageResourceKey(int64_t messageTime, const std::string& deviceId, int32_t channel,
                               MessageResourceSource source, MessageResourceType kind) {
    std::string key = "image_msg_" + std::to_string(messageTime) + "_" + deviceId;
    if (channel >= 0) key += "_" + std::to_string(channel);
    key += std::string("_") + wordOf(source) + "_" + wordOf(kind);
    return key;
}

std::string messageImageUrlBody(const std::string& deviceId, int32_t channel, int64_t messageTime) {
    const Json body = {{"deviceId", deviceId},
                       {"channelId", channel > 0 ? std::to_string(channel) : std::string("0")},
                       {"msgTimeList", Json::array({std::to_string(messageTime / 1000)})}};
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int32_t readResourceUrls(const std::string& body, std::string& liveUrl, std::string& snapshotUrl) {
    const Json reply = readObject(body);
    const Json& result = resultOf(reply);
    liveUrl = textOf(result, "liveUrl");
    snapshotUrl = textOf(result, "snapshotUrl");
    return codeOf(reply);
}

int32_t readMessageImageUrl(const std::string& body, std::string& imageUrl, bool* listed) {
    const Json reply = readObject(body);
    imageUrl.clear();
    const Json& result = resultOf(reply);
    const auto list = result.find("imgUrlList");
    const bool any = list != result.end() && list->is_array() && !list->empty();
    if (any) imageUrl = textOf(list->front(), "imgUrl");
    if (listed) *listed = any;
    return codeOf(reply);
}

MessageResourceDownloader::MessageResourceDownloader(const MessageResourceRequest& request,
                                                     MessageResourceCallback callback,
                                                     std::shared_ptr<kutil::FileCache> fileCache,
                                                     std::shared_ptr<MessageDownloadDelgate> delegate,
                                                     MessageDelegatesFactory delegatesFactory,
                                                     std::shared_ptr<knet::gateway::ServiceGateway> bizGateway)
    : callback_(std::move(callback)),
      request_(request),
      fileCache_(std::move(fileCache)),
      delegate_(std::move(delegate)),
      delegatesFactory_(std::move(delegatesFactory)),
      bizGateway_(bizGateway ? std::move(bizGateway) : kbusiness::gateway::ServiceGatewayContext::instance().gateway()) {
    if (delegate_) deviceInfo_ = delegate_->getDeviceInfo(request_.deviceId);
}

void MessageResourceDownloader::setCallback(MessageResourceCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = std::move(callback);
}

void MessageResourceDownloader::stop() { stopped_.store(true); }

void MessageResourceDownloader::report(TransferError error, const std::string& path, MessageResourceType kind) {
    MessageResourceCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
    }
    if (callback) callback(error, path, kind);
}

std::string MessageResourceDownloader::deviceIdOfInfo() const {
    return deviceInfo_ ? deviceInfo_->getDeviceId() : std::string();
}

std::string MessageResourceDownloader::currentKey() const {
    return messageResourceKey(request_.messageTime, deviceIdOfInfo(), request_.channel, source_, kind_);
}

bool MessageResourceDownloader::checkCache() {
    if (!fileCache_) return false;
    std::string path;
    if (!fileCache_->getPath(path, currentKey())) return false;
    report(0, path, kind_);
    return true;
}

void MessageResourceDownloader::start() {
    using K = MessageResourceType;
    using S = MessageResourceSource;
    const std::pair<K, S> order[] = {{K::cloudAI, S::cloud}, {K::live, S::cloud}, {K::live, S::device},
                                     {K::image, S::cloud}, {K::image, S::device}};
    for (const auto& [kind, source] : order) {
        kind_ = kind;
        source_ = source;
        if (checkCache()) return;
    }
    kind_ = K::cloudAI;
    source_ = S::cloud;
    if (!request_.hasCloudAiImage) return resume(0);
    if (checkCache()) return;
    retriesLeft_ = kResourceUrlRetries;
    sendImageUrlRequest();
}

void MessageResourceDownloader::resume(TransferError error) {
    using K = MessageResourceType;
    using S = MessageResourceSource;
    for (;;) {
        if (stopped_.load()) return;
        if (kind_ == K::cloudAI) {
            kind_ = K::live;
            source_ = S::cloud;
            if (checkCache()) return;
            if (!request_.hasCloudResources) continue;
            retriesLeft_ = kResourceUrlRetries;
            return sendResourceUrlRequest();
        }
        if (kind_ == K::live && source_ == S::cloud) {
            source_ = S::device;
            if (!deviceInfo_) {
                if (error == 0) error = error::kCannotStart;
                continue;
            }
            if (checkCache()) return;
            if (request_.clipFileId.empty()) {
                error = error::kNotFound;
                continue;
            }
            return downloadDevice();
        }
        if (kind_ == K::live) {
            kind_ = K::image;
            source_ = S::cloud;
            if (checkCache()) return;
            if (!request_.hasCloudResources || snapshotUrl_.empty()) continue;
            return downloadCloud(snapshotUrl_);
        }
        if (source_ == S::cloud) {
            source_ = S::device;
            if (!deviceInfo_) {
                if (error == 0) error = error::kCannotStart;
                continue;
            }
            if (checkCache()) return;
            if (request_.imageFileId.empty()) {
                error = error::kNotFound;
                continue;
            }
            return downloadDevice();
        }
        return report(error, "", K::image);
    }
}

void MessageResourceDownloader::sendImageUrlRequest() {
    if (!bizGateway_) return onImageUrlReply(nullptr);
    auto request = std::make_shared<knet::gateway::BizCloudRequest>();
    request->path = kMessageImageUrlPath;
    request->method = "POST";
    request->body = std::make_shared<std::string>(messageImageUrlBody(deviceIdOfInfo(), request_.channel,
                                                                      request_.messageTime));
    if (!request_.shareId.empty()) request->shareId = request_.shareId;
    std::weak_ptr<MessageResourceDownloader> weak = weak_from_this();
    bizGateway_->sendRequest(kbusiness::gateway::ServiceGatewayContext::kBizCloudService, request,
                             [weak](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
                                    std::shared_ptr<std::string> body) {
                                 if (auto self = weak.lock()) self->onImageUrlReply(std::move(body));
                             });
}

void MessageResourceDownloader::onImageUrlReply(std::shared_ptr<std::string> body) {
    bool again = !hasBody(body);
    if (!again) {
        std::string url;
        bool listed = false;
        const int32_t code = readMessageImageUrl(*body, url, &listed);
        // A listed message is the cloud's answer even without an address:
        // asking again would not give one, and the chain goes on.
        if (code >= 0 && listed) {
            cloudAiUrl_ = std::move(url);
        } else {
            again = true;
        }
    }
    if (again && retriesLeft_ > 0 && !stopped_.load() && bizGateway_) {
        --retriesLeft_;
        return sendImageUrlRequest();
    }
    if (!cloudAiUrl_.empty() && !stopped_.load()) return downloadCloud(cloudAiUrl_);
    resume(0);
}

void MessageResourceDownloader::sendResourceUrlRequest() {
    if (!delegate_) return onResourceUrlReply(nullptr);
    std::weak_ptr<MessageResourceDownloader> weak = weak_from_this();
    knet::gateway::RequestDelegate handler([weak](uint32_t, knet::gateway::Error,
                                                  std::shared_ptr<knet::gateway::Response>,
                                                  std::shared_ptr<std::string> body) {
        if (auto self = weak.lock()) self->onResourceUrlReply(std::move(body));
    });
    delegate_->requestResourceUrls(handler, deviceIdOfInfo(), request_.channel, request_.shareId,
                                   request_.messageTime);
}

void MessageResourceDownloader::onResourceUrlReply(std::shared_ptr<std::string> body) {
    if (!hasBody(body)) {
        if (retriesLeft_ >= 1 && !stopped_.load() && delegate_) {
            --retriesLeft_;
            return sendResourceUrlRequest();
        }
    } else {
        std::string live;
        std::string snapshot;
        if (readResourceUrls(*body, live, snapshot) == kNoMoreResourceRetries) {
            retriesLeft_ = 0;
        } else {
            liveUrl_ = std::move(live);
            snapshotUrl_ = std::move(snapshot);
        }
    }
    const std::string& url = kind_ == MessageResourceType::live ? liveUrl_ : snapshotUrl_;
    if (!url.empty() && !stopped_.load()) return downloadCloud(url);
    resume(error::kNotFound);
}

FinishCallback MessageResourceDownloader::finishHandler() {
    std::weak_ptr<MessageResourceDownloader> weak = weak_from_this();
    return [weak](uint32_t, knet::gateway::Error errorCode, knet::gateway::Error, const std::string& path) {
        if (auto self = weak.lock()) self->onFinish(errorCode, path);
    };
}

void MessageResourceDownloader::downloadCloud(const std::string& url) {
    std::string path;
    FinishCallback finish;
    if (prepareCachedDownload(fileCache_, currentKey(), finishHandler(), path, finish)) {
        return report(0, path, kind_);
    }
    HttpDownloadParams params;
    params.overwrite = false;
    params.queuePosition = -1;
    params.url = url;
    params.savePath = path;
    if (kind_ == MessageResourceType::cloudAI) params.headers["Accept"] = "application/octet-stream";
    params.onFinish = std::move(finish);
    StartHttpDownload(params, {}, {});
}

void MessageResourceDownloader::downloadDevice() {
    std::string path;
    FinishCallback finish;
    if (prepareCachedDownload(fileCache_, currentKey(), finishHandler(), path, finish)) {
        return report(0, path, kind_);
    }
    const bool live = kind_ == MessageResourceType::live;
    DeviceMediaParams media;
    media.useStreamUrl = false;
    media.channel = request_.channel;
    media.startTime = request_.messageTime;
    media.bizDelegate = request_.bizDelegate;
    media.deviceId = request_.deviceId;
    media.mediaType = kMessageMediaType;
    media.targetPath = path;
    media.fileId = live ? request_.clipFileId : request_.imageFileId;
    media.eventTypes = request_.eventTypes;
    if (!live) {
        const bool recorder = deviceInfo_ && deviceInfo_->getDeviceType() == kRecorderType;
        submitDeviceImageDownload(recorder ? kNvrMessageImageKind : kIpcMessageImageKind, media, std::move(finish),
                                  delegate_ ? delegate_->getPreStartCheck(request_.deviceId, 0, request_.channel)
                                            : nullptr);
        return;
    }
    dev_video_downloader::DownloadDevVideoParams params;
    params.endTime = -1;
    params.media = std::move(media);
    dev_video_downloader::DownloadDelegates delegates;
    if (delegatesFactory_) delegates = delegatesFactory_(params, kDeviceMessageVideoKind);
    if (delegates.kind.empty()) delegates.kind = kDeviceMessageVideoKind;
    submitDevMediaDownload(params, std::move(finish), delegates, kMessageClipPlayMode);
}

void MessageResourceDownloader::onFinish(knet::gateway::Error errorCode, const std::string& path) {
    if (errorCode.code != 0) return resume(errorCode.code);
    if (!path.empty()) return report(0, path, kind_);
    resume(0);
}

std::vector<TransferRegistration> makeMessageResourceRegistrations(
    std::function<std::shared_ptr<DownloadDevMediaDelegate>()> clipDelegateFactory) {
    return {makeDevMediaRegistration(kDeviceMessageVideoKind, std::move(clipDelegateFactory), 1),
            makeDevImageRegistration(kNvrMessageImageKind, 1), makeDevImageRegistration(kIpcMessageImageKind, 5)};
}

}  // namespace kbusiness::transfer
