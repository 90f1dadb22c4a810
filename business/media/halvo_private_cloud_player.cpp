#include "business/media/halvo_private_cloud_player.h"

#include <algorithm>
#include <utility>

#include "business/media/biz_media_error_codes.h"
#include "media/player/data_source_rtsp.h"
#include "media/render/render_manager.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {

using kmedia::player::MediaID;
using kmedia::player::StatusReport;
using kutil::Log;

constexpr const char* kTag = HalvoPrivateCloudPlayer::kLogTag;
constexpr const char* kScheme = "rtsp://";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes of user-info; '+' stays itself there.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

DeviceMediaID mediaItem(const std::string& deviceID, int64_t renderHandle) {
    DeviceMediaID item;
    item.deviceID = deviceID;
    item.renderHandle = renderHandle;
    return item;
}

}  // namespace

HalvoPrivateCloudPlayer::HalvoPrivateCloudPlayer(bool independentThread)
    : HalvoPrivateCloudPlayer(independentThread, nullptr) {}

HalvoPrivateCloudPlayer::HalvoPrivateCloudPlayer(bool independentThread, HalvoPrivateCloudCmdHandler::Sender sender)
    : BizMediaPlayer(independentThread) {
    handler_ = sender ? std::make_shared<HalvoPrivateCloudCmdHandler>(this, std::move(sender), nullptr)
                      : std::make_shared<HalvoPrivateCloudCmdHandler>(this);
    if (independentThread) {
        // The loop's wake event, shared with the handler so that a reply
        // wakes the loop.
        setWakeEvent(std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create()));
    }
}

HalvoPrivateCloudPlayer::~HalvoPrivateCloudPlayer() {
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        std::fill(rtspPassword_.begin(), rtspPassword_.end(), '\0');
        rtspUser_.clear();
        rtspPassword_.clear();
        rtspUrl_.clear();
    }
    handler_.reset();
}

bool HalvoPrivateCloudPlayer::SplitUrl(const std::string& url, std::string& user, std::string& password,
                                       std::string& plainUrl, bool& hasCredentials) {
    hasCredentials = false;
    if (url.compare(0, std::char_traits<char>::length(kScheme), kScheme) != 0) return false;
    const size_t start = std::char_traits<char>::length(kScheme);
    const size_t slash = std::min(url.find('/', start), url.size());
    const std::string authority = url.substr(start, slash - start);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        plainUrl = url;
        return true;
    }
    const std::string userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    if (colon == std::string::npos) return false;
    user = percentDecode(userInfo.substr(0, colon));
    password = percentDecode(userInfo.substr(colon + 1));
    plainUrl = std::string(kScheme) + url.substr(start + at + 1);
    hasCredentials = true;
    return true;
}

std::string HalvoPrivateCloudPlayer::RtspUrl() {
    std::lock_guard<std::mutex> lock(urlMutex_);
    return rtspUrl_;
}

// Driver operations.

bool HalvoPrivateCloudPlayer::processOnce() {
    if (auto handler = handler_) handler->process();
    return BizMediaPlayer::processOnce();
}

bool HalvoPrivateCloudPlayer::isIdle() {
    auto handler = handler_;
    return (!handler || handler->isIdle()) && BizMediaPlayer::isIdle();
}

int64_t HalvoPrivateCloudPlayer::nextWakeTime() {
    auto handler = handler_;
    const int64_t retry = handler ? std::max<int64_t>(0, handler->timeUntilRetry()) : HalvoPrivateCloudCmdHandler::kNoRetry;
    return std::min(retry, BizMediaPlayer::nextWakeTime());
}

void HalvoPrivateCloudPlayer::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    if (handler_) handler_->setWakeSemaphore(event);
    BizMediaPlayer::setWakeEvent(std::move(event));
}

// Engine callbacks.

void HalvoPrivateCloudPlayer::onMediaStatus(const StatusReport& report, const MediaID& key) {
    if (report.status == 0 && key.dataID != kTalkDataId) {
        const bool restart = restartPending_.exchange(false);
        // A stream that keeps failing before it ever plays is ended after a
        // few reopens instead of being opened for ever.
        if (restart || (report.reason == kReasonReopen && reopensInARow_.fetch_add(1) < kMaxReopens)) {
            // Only a play still wanted is opened again; one stopped by its
            // owner meanwhile ends here like any other. Held while the
            // reopen is posted, so that a stop comes before the check or
            // after the play.
            std::lock_guard<std::mutex> lock(wantedMutex_);
            if (wanted_.count(key.dataID) != 0) {
                Reopen(key.dataID);
                return;
            }
        }
        reopensInARow_.store(0);
        if (auto handler = handler_) handler->deleteChannel();
    }
    BizMediaPlayer::onMediaStatus(report, key);
}

void HalvoPrivateCloudPlayer::onProgramStatus(const StatusReport& report, const MediaID& key) {
    if (report.status == 0 && (report.reason == kReasonReopen || restartPending_.load())) return;
    BizMediaPlayer::onProgramStatus(report, key);
}

void HalvoPrivateCloudPlayer::onSourceFinished(int32_t dataID, int32_t reason) {
    UnregisterRenderCallbacks(dataID);
    BizMediaPlayer::onSourceFinished(dataID, reason);
}

void HalvoPrivateCloudPlayer::UnregisterRenderCallbacks(int32_t dataID) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    std::vector<int64_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& entry : instance->bindings) handles.push_back(entry.first);
    }
    for (int64_t handle : handles) kmedia::render::RenderManagerWindows::instance().unregisterStatisticsCallback(handle);
}

bool HalvoPrivateCloudPlayer::FirstBinding(int32_t dataID, int64_t& handle, int64_t& window) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return false;
    std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
    if (instance->bindings.empty()) return false;
    handle = instance->bindings.begin()->first;
    window = instance->bindings.begin()->second.windowHandle;
    return true;
}

std::shared_ptr<kmedia::player::DataSource> HalvoPrivateCloudPlayer::MakeSource() {
    std::lock_guard<std::mutex> lock(urlMutex_);
    if (rtspUrl_.empty()) return nullptr;
    // The server's channel is paused and sought by the command handler's
    // requests; the RTSP session only keeps playing (kept alive while paused)
    // and drops what it queued before a seek.
    auto source = std::make_shared<kmedia::player::DataSourceRTSP>(rtspUrl_, false);
    if (!rtspUser_.empty() && !rtspPassword_.empty()) source->setAuthentication(rtspUser_, rtspPassword_);
    return source;
}

void HalvoPrivateCloudPlayer::Reopen(int32_t dataID) {
    int64_t handle = 0;
    int64_t window = 0;
    if (!FirstBinding(dataID, handle, window)) return;
    auto source = MakeSource();
    if (!source) return;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    Log::print(Log::Debug, kTag, "[%p] reopen dataID = %d\n", static_cast<void*>(this), dataID);
    setDataSource(source, 1, dataID);
    setRenderBindings(dataID, {{-1, handle}});
    setAuxRenderBindings(dataID, {{-1, window}});
    const std::vector<DeviceMediaID> items = {MakeDeviceMediaID(dataID, handle)};
    // The display settings of the window went with the old render (the next
    // render takes and forgets those kept for it): a fisheye or corridor
    // camera would come back as a plain, stretched picture.
    ApplyDisplayInfo(dataID, items);
    // The engine let go of the instance with the stop and builds a new one
    // for these messages: it needs the start's setup again, and the renders,
    // whose callbacks went with the old instance, are watched again.
    const int32_t playType = PlayType();
    SetUpEngineInstance(dataID, playType, items);
    WatchRenders(dataID, playType);
    play(BuildPlayParams(instance->deviceID), dataID);
}

void HalvoPrivateCloudPlayer::SetUpEngineInstance(int32_t dataID, int32_t playType,
                                                  const std::vector<DeviceMediaID>& items) {
    setPlayMode(PlayModeOf(playType), dataID);
    FinishEngineSetUp(dataID, playType, items);
}

int32_t HalvoPrivateCloudPlayer::PlayModeOf(int32_t playType) {
    if (playType == kPreview) return 1;
    if (playType == kDevicePlayback || playType == kCloudPlayback || playType == kOpenPlayback) return 2;
    return 0;
}

void HalvoPrivateCloudPlayer::FinishEngineSetUp(int32_t dataID, int32_t playType,
                                                const std::vector<DeviceMediaID>& items) {
    if (!AudioPermission()) setProgramFlag(true, dataID);
    AfterStart(playType, items);
}

void HalvoPrivateCloudPlayer::WatchRenders(int32_t dataID, int32_t playType) {
    if (playType != kPreview && playType != kDevicePlayback) return;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    std::vector<int64_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& entry : instance->bindings) handles.push_back(entry.first);
    }
    // The render threads call these; the player may be gone by then.
    std::weak_ptr<Player> weak = weak_from_this();
    for (int64_t handle : handles) {
        kmedia::render::StatisticsCB callbacks;
        callbacks.onStatus = [weak, dataID](int64_t, int32_t code) {
            if (code != 2) return;
            if (auto player = std::static_pointer_cast<HalvoPrivateCloudPlayer>(weak.lock())) {
                player->OnRenderAbnormal(dataID);
            }
        };
        kmedia::render::RenderManagerWindows::instance().registerStatisticsCallback(handle, callbacks);
    }
}

void HalvoPrivateCloudPlayer::OnRenderAbnormal(int32_t dataID) {
    const int64_t time = getPlayTime(dataID);
    if (time > 0) SetPlaybackTime(time, endTime());
    // Set before the stop, so that the finish it brings finds it.
    restartPending_.store(true);
    if (!isStopped(dataID)) {
        stopDataId(dataID);
    } else {
        restartPending_.store(false);
    }
}

bool HalvoPrivateCloudPlayer::StopAndWait(int32_t dataID) {
    if (isStopped(dataID)) return true;
    stopDataId(dataID);
    if (waitStopped(dataID, kStopWaitMs)) return true;
    Log::print(Log::Error, kTag, "[%p] dataID %d did not stop within %llu ms\n", static_cast<void*>(this), dataID,
               static_cast<unsigned long long>(kStopWaitMs));
    return false;
}

// Slots.

int32_t HalvoPrivateCloudPlayer::Start(const std::vector<DeviceMediaID>& items,
                                       std::shared_ptr<BizStartArgs> startArgs) {
    if (items.empty() || !startArgs) return kBizErrorMissing;
    std::shared_ptr<Player> self = weak_from_this().lock();
    if (!self) return kBizErrorMissing;
    const DeviceMediaID& first = items.front();
    int32_t dataID = FindDataId(first);
    const int32_t playType = PlayType();
    Log::print(Log::Debug, kTag, "[%p] start: playType: %d, dataID = %d\n", static_cast<void*>(this), playType,
               dataID);
    if (!PrepareInstance(items, playType, dataID)) return kBizErrorBusy;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return kBizErrorMissing;
    // This play has shown nothing yet: a confirmation left by an earlier
    // play would let a seek reach a channel and a stream not yet open.
    playConfirmed_.store(false);

    setPlayMode(PlayModeOf(playType), dataID);
    ApplyStartArgs(dataID, playType, startArgs);

    // The bindings go first, so that a URL that comes back at once finds them.
    setRenderBindings(dataID, {{-1, first.renderHandle}});
    setAuxRenderBindings(dataID, {{-1, first.windowHandle}});
    ApplyDisplayInfo(dataID, items);

    std::shared_ptr<BizStartArgs> request;
    if (playType == kPreview) {
        auto preview = std::make_shared<PreviewStartArgs>();
        preview->streamType = InstanceStreamType(dataID);
        request = preview;
    } else if (playType == kDevicePlayback || playType == kCloudPlayback) {
        auto playback = std::make_shared<PlaybackStartArgs>();
        playback->startTime = startTime();
        playback->endTime = endTime();
        request = playback;
    }
    {
        std::lock_guard<std::mutex> lock(wantedMutex_);
        wanted_.insert(dataID);
    }
    if (!handler_->start(first, first.renderHandle, request, GetPlaybackParams(first.deviceID), playType)) {
        std::lock_guard<std::mutex> lock(wantedMutex_);
        wanted_.erase(dataID);
        return kBizErrorMissing;
    }
    WatchRenders(dataID, playType);
    FinishEngineSetUp(dataID, playType, items);
    ReportInstanceStatus(dataID, 1, 0);
    ReportProgramStatus({dataID, -1, first.renderHandle}, 1, 0);
    launch(self);
    return 0;
}

void HalvoPrivateCloudPlayer::Stop(const std::vector<DeviceMediaID>& items, int32_t reason) {
    {
        std::lock_guard<std::mutex> lock(wantedMutex_);
        for (const DeviceMediaID& item : items) wanted_.erase(FindDataId(item));
    }
    // A seek that waited for this play to start playing goes with it; left
    // waiting, it would move the next play, started at its own time, to
    // the old position as soon as that play shows a picture.
    pendingSeek_.store(-1);
    BizMediaPlayer::Stop(items, reason);
}

void HalvoPrivateCloudPlayer::onGetRTSPUrl(const std::string& deviceID, int64_t renderHandle, const std::string& url) {
    const DeviceMediaID item = mediaItem(deviceID, renderHandle);
    const int32_t dataID = FindDataId(item);
    if (dataID == -1) return;
    std::string user;
    std::string password;
    std::string plain;
    bool hasCredentials = false;
    const bool usable = SplitUrl(url, user, password, plain, hasCredentials);
    std::unique_lock<std::mutex> wantedLock(wantedMutex_);
    if (wanted_.count(dataID) == 0) {
        Log::print(Log::Debug, kTag, "[%p] onGetRTSPUrl: dataID %d was stopped, url dropped\n", static_cast<void*>(this),
                   dataID);
        return;
    }
    if (!usable) {
        Log::print(Log::Error, kTag, "onGetRTSPUrl: invaild url: %s\n", knet::utils::redactUserInfo(url).c_str());
        // No stream will come from an address nothing opens: the play ends
        // as for an answer that cannot be read, and the server's channel is
        // closed. The failure's report takes the lock again.
        wantedLock.unlock();
        if (auto handler = handler_) handler->refuseUrl(HalvoPrivateCloudCmdHandler::kUnreadableReply);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        if (hasCredentials) {
            rtspUser_ = std::move(user);
            rtspPassword_ = std::move(password);
        }
        rtspUrl_ = plain;
    }
    reopensInARow_.store(0);
    CreateDataSource({item}, dataID, PlayType());
    play(BuildPlayParams(deviceID), dataID);
}

void HalvoPrivateCloudPlayer::onGetRTSPUrlFailed(const std::string& deviceID, int64_t renderHandle,
                                                 int32_t errorCode) {
    const int32_t dataID = FindDataId(mediaItem(deviceID, renderHandle));
    if (dataID == -1) return;
    {
        // Not held for the reports, which reach the window's owner, who may stop.
        std::lock_guard<std::mutex> lock(wantedMutex_);
        if (wanted_.count(dataID) == 0) return;  // stopped meanwhile: that stop reports the end
    }
    ReportProgramStatus({dataID, -1, renderHandle}, 0, errorCode);
    ReportInstanceStatus(dataID, 0, errorCode);
}

void HalvoPrivateCloudPlayer::CreateDataSource(const std::vector<DeviceMediaID>&, int32_t dataID, int32_t) {
    if (auto source = MakeSource()) setDataSource(source, 1, dataID);
}

int32_t HalvoPrivateCloudPlayer::GetTryType(const DeviceMediaInfo&, int32_t) { return 16; }

bool HalvoPrivateCloudPlayer::Pause(const DeviceMediaID& item) {
    const bool server = handler_->pause();
    const bool local = BizMediaPlayer::Pause(item);
    return server && local;
}

bool HalvoPrivateCloudPlayer::Resume(const DeviceMediaID& item) {
    const bool server = handler_->resume();
    const bool local = BizMediaPlayer::Resume(item);
    return server && local;
}

bool HalvoPrivateCloudPlayer::SetSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator) {
    DeviceMediaID any;
    any.deviceID = deviceID;
    const bool server = handler_->setSpeed(GetCurrentPlayTime(any), numerator, denominator);
    const bool local = BizMediaPlayer::SetSpeed(deviceID, numerator, denominator);
    return server && local;
}

bool HalvoPrivateCloudPlayer::Seek(int64_t time) {
    for (int32_t dataID : DataIds()) {
        std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
        if (!instance) continue;
        if (isStopped(dataID)) {
            SetPlaybackTime(time, endTime());
            Restart(dataID);
            continue;
        }
        if (getProgramStatusById(dataID, -1).status == 1 && !playConfirmed_.load()) {
            // Started, not yet playing: carried out once the stream plays.
            pendingSeek_.store(time);
            continue;
        }
        const int64_t end = endTime();
        if (end < 1 || time < end) {
            handler_->seek(time);
            SetPlaybackTime(time, end);
            StopProgramRecords(dataID);
            kmedia::player::PlayOptions options;
            options.startTime = time;
            changePlayParams(options, dataID);
            continue;
        }
        Log::print(Log::Error, kTag, "seek time larger than end time, stop player\n");
        ReportInstanceStatus(dataID, 4, 0);
        std::vector<int64_t> handles;
        {
            std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
            for (const auto& entry : instance->bindings) handles.push_back(entry.first);
        }
        for (int64_t handle : handles) ReportProgramStatus({dataID, -1, handle}, 4, 0);
        stopDataId(dataID);
    }
    return true;
}

bool HalvoPrivateCloudPlayer::UpdateEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes,
                                               bool /*exclude*/) {
    auto params = std::dynamic_pointer_cast<HalvoPrivateCloudParams>(GetPlaybackParams(deviceID));
    if (!params) return false;
    params->eventTypes = eventTypes;
    DeviceMediaID any;
    any.deviceID = deviceID;
    const int32_t dataID = FindDataId(any);
    if (dataID == -1) return false;
    if (!StopAndWait(dataID)) return false;
    const int64_t time = getPlayTime(dataID);
    if (time > 0) SetPlaybackTime(time, endTime());
    Restart(dataID);
    return true;
}

bool HalvoPrivateCloudPlayer::ChangeStreamType(const DeviceMediaID& item, int32_t streamType) {
    const int32_t dataID = FindDataId(item);
    if (dataID == -1 || !GetInstance(dataID)) return false;
    if (InstanceStreamType(dataID) == streamType) return true;
    if (!StopAndWait(dataID)) return false;
    handler_->reset();
    playConfirmed_.store(false);
    streamSwitchPending_.store(true);
    auto args = std::make_shared<PreviewStartArgs>();
    args->streamType = streamType;
    return Start({item}, args) == 0;
}

void HalvoPrivateCloudPlayer::OnSourceState10(int32_t dataID) {
    playConfirmed_.store(true);
    reopensInARow_.store(0);
    int64_t handle = 0;
    int64_t window = 0;
    if (streamSwitchPending_.load() && FirstBinding(dataID, handle, window)) {
        streamSwitchPending_.store(false);
        PostProgramEvent(dataID, handle, kBitResolution);
    }
    const int64_t seek = pendingSeek_.exchange(-1);
    if (seek != -1) Seek(seek);
}

}  // namespace kbusiness::media
