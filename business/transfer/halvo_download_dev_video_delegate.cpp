#include "business/transfer/halvo_download_dev_video_delegate.h"

#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_source_rtsp.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness::transfer {

namespace {

namespace base = kbusiness::transfer;

constexpr char kLogTag[] = "HalvoDownloadDevVideo";
constexpr char kScheme[] = "rtsp://";
constexpr size_t kSchemeBytes = sizeof(kScheme) - 1;
// The user id a device session opens with when the platform gives none.
constexpr char kDefaultUserId[] = "0";

// Retries 1..kShortRetries wait kShortDelayMs, up to kMediumRetries
// kMediumDelayMs, the rest kLongDelayMs.
constexpr int kShortRetries = 9;
constexpr int kMediumRetries = 14;
constexpr int64_t kShortDelayMs = 100;
constexpr int64_t kMediumDelayMs = 200;
constexpr int64_t kLongDelayMs = 500;

std::shared_ptr<kmedia::player::DataSource> makeRtspSource(const std::string& url, const std::string& user,
                                                           const std::string& password) {
    auto source = std::make_shared<kmedia::player::DataSourceRTSP>(url, false);
    source->setAuthentication(user, password);
    return source;
}

}  // namespace

int64_t urlRetryDelayMs(int retry) {
    if (retry < 1 || retry > kMaxUrlRetries) return -1;
    if (retry <= kShortRetries) return kShortDelayMs;
    if (retry <= kMediumRetries) return kMediumDelayMs;
    return kLongDelayMs;
}

void splitRtspCredentials(std::string& url, std::string& user, std::string& password) {
    user.clear();
    password.clear();
    const size_t scheme = url.find(kScheme);
    if (scheme == std::string::npos) return;
    const std::string rest = url.substr(scheme + kSchemeBytes);
    const size_t at = rest.find('@');
    if (at == std::string::npos) return;
    const std::string userInfo = rest.substr(0, at);
    url = kScheme + rest.substr(at + 1);
    const size_t colon = userInfo.find(':');
    if (colon == std::string::npos) return;
    user = userInfo.substr(0, colon);
    password = userInfo.substr(colon + 1);
}

HalvoDownloadDevVideoDelegate::HalvoDownloadDevVideoDelegate() = default;

HalvoDownloadDevVideoDelegate::~HalvoDownloadDevVideoDelegate() = default;

int HalvoDownloadDevVideoDelegate::openSource() {
    auto video = videoRequest();
    auto platformParams = std::dynamic_pointer_cast<HalvoGetDownloadParamsDelegate>(paramsDelegate());
    if (!video || !platformParams) return base::error::kWrongRequest;
    const int copied = copyParams();
    if (copied != 0) return copied;
    videoDevId = platformParams->device().videoDevId;
    prepareTarget();

    // The platform flag: the recording comes through the platform's stream.
    if (!params.useStreamUrl) return startWithUserId();

    auto urlDelegate = std::dynamic_pointer_cast<HalvoGetDownloadUrlDelegate>(video->urlDelegate);
    if (urlDelegate) {
        urlDelegate->setTimeRange(startMs / 1000, endMs / 1000);
        requestUrl();
        return 0;
    }
    // A step that cannot begin ends the transfer through the result, so
    // that the kind's slot is given back.
    const int opened = openDeviceSource(kDefaultUserId);
    return opened != 0 ? opened : startRecording();
}

void HalvoDownloadDevVideoDelegate::requestUrl() {
    auto video = videoRequest();
    if (!video || !video->urlDelegate) return;
    urlStage_ = UrlStage::Asking;
    std::weak_ptr<base::DownloadDevMediaDelegate> weak = weakSelf();
    // The answer's thread only posts, with a copy of the poster, so it never
    // holds the delegate and never releases it there.
    auto post = poster;
    video->urlDelegate->getDownloadUrl([weak, post](int code, const std::string& url) {
        if (!post) return;
        post([weak, code, url] {
            auto self = std::dynamic_pointer_cast<HalvoDownloadDevVideoDelegate>(weak.lock());
            if (self) self->onUrlAnswer(code, url);
        });
    });
}

void HalvoDownloadDevVideoDelegate::onUrlAnswer(int code, const std::string& url) {
    if (urlStage_ != UrlStage::Asking) return;
    if (stopped) {
        endUrlRoad(base::error::kCannotStart, base::error::kCannotStart);
        return;
    }
    if (code == kUrlNotReady) {
        const int64_t delayMs = urlRetryDelayMs(urlRetries_ + 1);
        if (delayMs < 0) {
            kutil::Log::print(3, kLogTag, "download url still not ready after %d retries", urlRetries_);
            endUrlRoad(kUrlNotReady, kUrlNotReady);
            return;
        }
        ++urlRetries_;
        urlStage_ = UrlStage::Waiting;
        std::weak_ptr<base::DownloadDevMediaDelegate> weak = weakSelf();
        auto post = poster;
        auto due = [weak, post] {
            if (!post) return;
            post([weak] {
                auto self = std::dynamic_pointer_cast<HalvoDownloadDevVideoDelegate>(weak.lock());
                if (self) self->onRetryDue();
            });
        };
        if (retryScheduler_) {
            retryScheduler_(delayMs, std::move(due));
        } else if (!retryRunner_.runAfter(delayMs, std::move(due))) {
            endUrlRoad(kUrlNotReady, kUrlNotReady);
        }
        return;
    }
    if (code < 0) {
        kutil::Log::print(3, kLogTag, "download url refused: %d", code);
        endUrlRoad(code, code);
        return;
    }
    // A positive platform code refuses as well, and a success without a URL
    // leaves nothing to open: either would start a stream on an empty address.
    if (code > 0 || url.empty()) {
        kutil::Log::print(3, kLogTag, "download url refused: %d", code);
        endUrlRoad(base::error::kCannotStart, code > 0 ? code : kNoUrl);
        return;
    }
    urlStage_ = UrlStage::Done;
    const int result = openRtsp(url);
    if (result != 0) notifyFinish(base::error::kCannotStart, result);
}

void HalvoDownloadDevVideoDelegate::onRetryDue() {
    if (urlStage_ != UrlStage::Waiting) return;
    if (stopped) {
        endUrlRoad(base::error::kCannotStart, base::error::kCannotStart);
        return;
    }
    requestUrl();
}

void HalvoDownloadDevVideoDelegate::endUrlRoad(int32_t errorCode, int32_t realError) {
    if (urlStage_ == UrlStage::Done) return;
    urlStage_ = UrlStage::Done;
    notifyFinish(errorCode, realError);
}

int HalvoDownloadDevVideoDelegate::openRtsp(const std::string& url) {
    std::string streamUrl = url;
    std::string user;
    std::string password;
    splitRtspCredentials(streamUrl, user, password);
    kutil::Log::print(1, kLogTag, "download stream %s", knet::utils::redactUrl(streamUrl).c_str());
    auto source = rtspSourceFactory_ ? rtspSourceFactory_(streamUrl, user, password)
                                     : makeRtspSource(streamUrl, user, password);
    attachSource(std::move(source));
    return startRecording();
}

void HalvoDownloadDevVideoDelegate::stop() {
    DownloadDevVideoDelegate::stop();
    retryRunner_.cancel();
    // Nothing else would report a download that waits for its next URL.
    if (urlStage_ == UrlStage::Waiting) endUrlRoad(base::error::kCannotStart, base::error::kCannotStart);
}

kbusiness::transfer::DevMediaDelegateFactory makeHalvoDevVideoDelegateFactory(
    HalvoDownloadDevVideoDelegate::RetryScheduler scheduler) {
    return [scheduler]() -> std::shared_ptr<base::DownloadDevMediaDelegate> {
        auto delegate = std::make_shared<HalvoDownloadDevVideoDelegate>();
        delegate->setRetryScheduler(scheduler);
        return delegate;
    };
}

}  // namespace kbusiness::HalvoBusiness::transfer
