#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/delayed_runner.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/download_dev_video_delegate.h"
#include "media/player/data_source.h"

namespace kbusiness::HalvoBusiness::transfer {

// The platform's answer while the recorder prepares the download channel.
constexpr int kUrlNotReady = -80703;
// At most this many repeated URL requests after "not ready"; the answer to
// the last one that is still "not ready" ends the download with that code.
constexpr int kMaxUrlRetries = 135;
// The real error of a download whose URL answer was a success naming no URL.
constexpr int kNoUrl = -600004;

// The wait before repeated URL request `retry` (1 for the first): 100 ms
// for the first nine, 200 ms for the next five, 500 ms after; -1 outside
// 1..kMaxUrlRetries.
int64_t urlRetryDelayMs(int retry);

// Takes the user information out of an RTSP URL: "rtsp://name:pass@rest"
// becomes "rtsp://rest" with `user` "name" and `password` "pass" (only the
// first ':' separates them, the first '@' ends them; without ':' both stay
// empty). A text without "rtsp://", or with no '@' after it, is left as it
// is. Anything before "rtsp://" is dropped once credentials are taken out.
void splitRtspCredentials(std::string& url, std::string& user, std::string& password);

// The recording download of the business platform: a device media session
// opened with the user id the request's user-id delegate gives, or, with
// the platform flag, the platform's RTSP download URL read through an RTSP
// source. While the platform answers "not ready" the URL is asked again on
// a bounded schedule.
//
// Threads: openSource, stop, the posted tasks and openRtsp run on the
// transfer's thread. The URL answer comes on the gateway's worker and only
// posts through `poster`; the retry wait runs on a thread of its own
// ("UrlRetryTimer") and likewise only posts. Every callback and posted task
// holds this delegate weakly. urlStage_ and urlRetries_ are touched on the
// transfer's thread alone.
class HalvoDownloadDevVideoDelegate : public kbusiness::transfer::DownloadDevVideoDelegate {
public:
    // Runs `task` on any thread after `delayMs`; tests put their own clock
    // here. Empty: the delegate's own timer thread.
    using RetryScheduler = std::function<void(int64_t delayMs, std::function<void()> task)>;
    // Makes the stream's source from the URL without credentials, with the
    // credentials for its authentication. Empty: a DataSourceRTSP.
    using RtspSourceFactory = std::function<std::shared_ptr<kmedia::player::DataSource>(
        const std::string& url, const std::string& user, const std::string& password)>;

    HalvoDownloadDevVideoDelegate();
    ~HalvoDownloadDevVideoDelegate() override;

    // kWrongRequest when the request is no recording download or its
    // parameters are not the platform's; else the result of the first
    // step of the road the parameters choose.
    int openSource() override;
    // Also ends a wait for the next URL request, and the download with it.
    void stop() override;

    // Asks the request's URL delegate for the URL; nothing without one.
    void requestUrl();
    // Reads the stream of `url` into the target: the result of startRecording.
    int openRtsp(const std::string& url);

    // Set before start.
    void setRetryScheduler(RetryScheduler scheduler) { retryScheduler_ = std::move(scheduler); }
    void setRtspSourceFactory(RtspSourceFactory factory) { rtspSourceFactory_ = std::move(factory); }

private:
    enum class UrlStage { None, Asking, Waiting, Done };

    void onUrlAnswer(int code, const std::string& url);
    void onRetryDue();
    // Ends the download with these codes unless it already ended.
    void endUrlRoad(int32_t errorCode, int32_t realError);

    RetryScheduler retryScheduler_;
    RtspSourceFactory rtspSourceFactory_;
    UrlStage urlStage_ = UrlStage::None;
    int urlRetries_ = 0;
    // Last member: joined first, before anything its task could reach.
    kbusiness::transfer::DelayedRunner retryRunner_{"UrlRetryTimer"};
};

// New HalvoDownloadDevVideoDelegates, each with `scheduler` (empty: their
// own timer).
kbusiness::transfer::DevMediaDelegateFactory makeHalvoDevVideoDelegateFactory(
    HalvoDownloadDevVideoDelegate::RetryScheduler scheduler = {});

}  // namespace kbusiness::HalvoBusiness::transfer
