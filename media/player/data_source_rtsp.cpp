/*
 * Plays an RTSP URL by turning player commands into calls on an RTSP client and the client's
 * callbacks into listener reports. A process pass runs the client first and then, when an end time
 * is set, checks whether the stream has reached it: by the server's goodbye, by the estimated
 * render position, or by the UTC time last received. The end checks and stop share stopSent_, so
 * the client is told to stop once. The end itself is reported from onStopped.
 */
#include "media/player/data_source_rtsp.h"

#include <chrono>

#include "util/container/es_buffer_queue.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char kTag[] = "DataSourceRTSP";
constexpr int64_t kNoWake = 2147483647;
}  // namespace

DataSourceRTSP::DataSourceRTSP(const std::string& sourceUrl, bool serverControl) : serverControl_(serverControl) {
    url = sourceUrl;
    containerFormat = 2;
    client_ = kmedia::transport::RTSPClient::create(sourceUrl);
    client_->setInterleaved(true);
    client_->setCallback(this);
    client_->setWakeEvent(wakeEvent_);
}

DataSourceRTSP::~DataSourceRTSP() {
    // The client holds a plain pointer to this object, and client() hands out shared ownership, so
    // the client can outlive the source. Clearing the callback keeps it from calling a destroyed
    // object.
    if (client_) client_->setCallback(nullptr);
}

int64_t DataSourceRTSP::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DataSourceRTSP::setAuthentication(const std::string& user, const std::string& password) {
    client_->setCredentials(user, password);
}

void DataSourceRTSP::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = event;
    client_->setWakeEvent(std::move(event));
}

void DataSourceRTSP::setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                      std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    // Kept here as well as passed on, because a local seek in changePlayOptions has to empty both
    // queues.
    videoQueue_ = video;
    audioQueue_ = audio;
    client_->setEsQueues(std::move(video), std::move(audio));
}

int32_t DataSourceRTSP::play(const PlayParams* params) {
    if (params) playParams = *params;
    client_->start();
    state = kPlaying;
    return 0;
}

int32_t DataSourceRTSP::pause() {
    if (serverControl_) client_->pause();
    client_->setKeepAlive(true);
    state = kPaused;
    return 0;
}

int32_t DataSourceRTSP::resume() {
    if (serverControl_) client_->resume();
    client_->setKeepAlive(false);
    state = kPlaying;
    // The render clock restarts so that the pause does not count as playback. Without this, a 60 s
    // pause would add 60000 ms to the elapsed time in process and could end the stream early.
    renderLocalTime_ = nowMs();
    return 0;
}

int32_t DataSourceRTSP::changePlayOptions(const PlayOptions* options) {
    if (!options) return 0;
    float scale = 1.0f;
    if (options->hasSpeed()) {
        playParams.speedNum = options->speedNum;
        playParams.speedDen = options->speedDen;
        scale = static_cast<float>(options->speedNum) / static_cast<float>(options->speedDen);
    }
    if (serverControl_) {
        client_->seek(options->startTime, scale);
    } else {
        if (options->startTime >= 0) {
            if (audioQueue_) audioQueue_->clear();
            if (videoQueue_) videoQueue_->clear();
            client_->seekReceiver(options->startTime);
        }
        if (options->endTime >= 0) playParams.endTime = options->endTime;
    }
    // No picture renders until the stream reaches the new position: the end
    // check counts from there, not from the position left behind.
    if (options->startTime >= 0 && renderTime_ != -1) {
        // A renderTime_ of -1 is left alone: before the first picture, process goes on judging the
        // end by the received UTC time.
        renderTime_ = options->startTime;
        renderLocalTime_ = nowMs();
    }
    state = kPlaying;
    return 0;
}

int32_t DataSourceRTSP::onRenderTime(int64_t timeMs) {
    if (inputEnded) return 0;
    renderTime_ = timeMs;
    renderLocalTime_ = nowMs();
    return 0;
}

int32_t DataSourceRTSP::stop() {
    if (state == kStopped) return 0;
    // An end check in process may have stopped the client already. The result -1 says that the
    // stop is under way; 0 comes back only once the state is kStopped.
    if (!stopSent_) {
        stopSent_ = true;
        client_->stop();
    }
    state = kStopping;
    return -1;
}

void DataSourceRTSP::process() {
    client_->process();
    const int64_t endTime = playParams.endTime;
    if (endTime == -1 || inputEnded) return;
    // A range the server ends before its end time: it said goodbye for every
    // medium and sends no more.
    if (client_->sourcesLeft() && !stopSent_) {
        stopSent_ = true;
        client_->stop();
        kutil::Log::print(1, kTag, "[%p] Reach end of stream by the server's goodbye, end time:%lld",
                          static_cast<void*>(this), static_cast<long long>(endTime));
        return;
    }
    const bool speed = playParams.hasSpeed();
    if (renderTime_ != -1) {
        // The position is estimated from the last rendered time plus the time since. With end time
        // 20000 and a picture of 19500 rendered 501 ms ago, 20001 is past the end and the client
        // stops; at exactly 20000 it plays on. A speed of 2/1 adds another 2000 ms.
        int64_t elapsed = nowMs() - renderLocalTime_;
        if (speed) elapsed += static_cast<int64_t>(playParams.speedNum / playParams.speedDen) * 1000;
        if (state != kPlaying || endTime >= renderTime_ + elapsed || stopSent_) return;
        stopSent_ = true;
        client_->stop();
        kutil::Log::print(1, kTag, "[%p] Reach end of stream by check utc time:%lld, end time:%lld, diff:%lld",
                          static_cast<void*>(this), static_cast<long long>(renderTime_),
                          static_cast<long long>(endTime), static_cast<long long>(elapsed));
        return;
    }
    // Reached only while nothing has been rendered. With end time 20000 and no speed, a received
    // time of 19000 is enough to stop, since one step of 1000 reaches the end; at 4/1 the step is
    // 4000.
    const int64_t received = client_->lastReceivedUtc();
    const int64_t step = speed ? static_cast<int64_t>(playParams.speedNum / playParams.speedDen) * 1000 : 1000;
    if (received == -1 || received + step < endTime || stopSent_) return;
    stopSent_ = true;
    client_->stop();
    kutil::Log::print(1, kTag, "[%p] send msg status because recv endtime, recvUTC:%lld, endtime:%lld",
                      static_cast<void*>(this), static_cast<long long>(received), static_cast<long long>(endTime));
}

bool DataSourceRTSP::isIdle() { return client_ ? client_->isIdle() : DataSource::isIdle(); }

int64_t DataSourceRTSP::nextWakeTime() {
    int64_t a = client_ ? client_->nextWakeTime() : -1;
    // A negative answer means the client has no wake time of its own. While the render position is
    // before the end time, a wake after 1000 keeps the end check running; without an end time (-1)
    // the comparison fails and no wake is asked for.
    if (a < 0) a = renderTime_ != -1 && renderTime_ < playParams.endTime ? 1000 : kNoWake;
    return a < kNoWake ? a : kNoWake;
}

int64_t DataSourceRTSP::receivedBytes() { return client_->bytesReceived(); }

bool DataSourceRTSP::queryMediaInfo(int32_t, MediaInfo* out) {
    if (!client_ || !out) return false;
    out->videoCodec = client_->videoCodec();
    client_->audioFormat(out);
    return true;
}

void DataSourceRTSP::onStopped(int32_t code) {
    // Set before the report, so later render times are ignored and process makes no further end
    // check.
    inputEnded = true;
    reportFinished(-1, code < 0 ? -1 : 2, code);
}

void DataSourceRTSP::onPlaying() {
    if (listener_) listener_->onSourceNotify(dataId, 10);
}

void DataSourceRTSP::onStreamInfo(const MediaInfo& info) {
    // Decided before mediaInfo_ is overwritten: 1 for the first description, while both codecs are
    // still -1, and 2 for a later one.
    const int32_t change = mediaInfo_.videoCodec == -1 && mediaInfo_.audioCodec == -1 ? 1 : 2;
    if (listener_) listener_->onMediaChanged(dataId, -1, change, &info);
    mediaInfo_ = info;
}

}  // namespace kmedia::player
