#include "media/render/render_callbacks.h"

#include "util/log/log.h"

namespace kmedia::player {

namespace {

constexpr const char* kTag = "RenderManager";

template <typename Map, typename Value>
void registerIn(std::mutex& lock, Map& map, int64_t handle, const Value& value, const void* self,
                const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    map[handle] = value;
    kutil::Log::print(kutil::Log::Debug, kTag, text, self, static_cast<long long>(handle),
                      static_cast<int>(map.size()));
}

template <typename Map>
void unregisterIn(std::mutex& lock, Map& map, int64_t handle, const void* self, const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    map.erase(handle);
    kutil::Log::print(kutil::Log::Debug, kTag, text, self, static_cast<long long>(handle),
                      static_cast<int>(map.size()));
}

// Calls the entry's callable, still holding the registry's mutex, when the
// handle has an entry and the callable is set.
template <typename Map, typename Member, typename... Args>
void dispatchIn(std::mutex& lock, Map& map, Member member, int64_t handle, Args&&... args) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = map.find(handle);
    if (it == map.end()) return;
    const auto& callable = it->second.*member;
    if (callable) callable(handle, std::forward<Args>(args)...);
}

}  // namespace

RenderCallbackRegistry::RenderCallbackRegistry()
    : statusCallbacks_(makeMap<decltype(statusCallbacks_)>()),
      audioDataCallbacks_(makeMap<decltype(audioDataCallbacks_)>()),
      statisticsCallbacks_(makeMap<decltype(statisticsCallbacks_)>()) {}

void RenderCallbackRegistry::registerStatusCallback(int64_t handle, const RenderStatusCallbacks& callbacks) {
    registerIn(statusLock_, statusCallbacks_, handle, callbacks, this, "[%p] [%lld]register status callback, size:%d");
}

void RenderCallbackRegistry::unregisterStatusCallback(int64_t handle) {
    unregisterIn(statusLock_, statusCallbacks_, handle, this, "[%p] [%lld]uregister status callback, size:%d");
}

void RenderCallbackRegistry::registerStatisticsCallback(int64_t handle, const StatisticsCallbacks& callbacks) {
    registerIn(statisticsLock_, statisticsCallbacks_, handle, callbacks, this,
               "[%p] [%lld]register statistics callback, size:%d");
}

void RenderCallbackRegistry::unregisterStatisticsCallback(int64_t handle) {
    unregisterIn(statisticsLock_, statisticsCallbacks_, handle, this,
                 "[%p] [%lld]unregister statistics callback, size:%d");
}

void RenderCallbackRegistry::registerAudioDataCallback(int64_t handle, const AudioDataCallbacks& callbacks) {
    registerIn(audioDataLock_, audioDataCallbacks_, handle, callbacks, this,
               "[%p] [%lld]register audio data callback, size:%d");
}

void RenderCallbackRegistry::unregisterAudioDataCallback(int64_t handle) {
    unregisterIn(audioDataLock_, audioDataCallbacks_, handle, this,
                 "[%p] [%lld]unregister audio data callback, size:%d");
}

void RenderCallbackRegistry::dispatchPlayTime(int64_t handle, int64_t timestamp, int64_t elapsedMs) {
    dispatchIn(statusLock_, statusCallbacks_, &RenderStatusCallbacks::onPlayTime, handle, timestamp, elapsedMs);
}

void RenderCallbackRegistry::dispatchPlayPTS(int64_t handle, int64_t pts) {
    dispatchIn(statusLock_, statusCallbacks_, &RenderStatusCallbacks::onPlayPTS, handle, pts);
}

void RenderCallbackRegistry::dispatchFlushed(int64_t handle) {
    dispatchIn(statusLock_, statusCallbacks_, &RenderStatusCallbacks::onFlushed, handle);
}

void RenderCallbackRegistry::dispatchSnapshotFinished(int64_t handle, bool flag, const std::string& text,
                                                      int32_t code) {
    dispatchIn(statusLock_, statusCallbacks_, &RenderStatusCallbacks::onSnapshotFinished, handle, flag, text, code);
}

void RenderCallbackRegistry::dispatchFinished(int64_t handle) {
    dispatchIn(statusLock_, statusCallbacks_, &RenderStatusCallbacks::onFinished, handle);
}

void RenderCallbackRegistry::dispatchStatus(int64_t handle, int32_t code) {
    dispatchIn(statisticsLock_, statisticsCallbacks_, &StatisticsCallbacks::onStatus, handle, code);
}

void RenderCallbackRegistry::dispatchFrameRate(int64_t handle, int32_t framesPerSecond) {
    dispatchIn(statisticsLock_, statisticsCallbacks_, &StatisticsCallbacks::onFrameRate, handle, framesPerSecond);
}

void RenderCallbackRegistry::dispatchAbnormalRatio(int64_t handle, double ratio) {
    dispatchIn(statisticsLock_, statisticsCallbacks_, &StatisticsCallbacks::onAbnormalRatio, handle, ratio);
}

void RenderCallbackRegistry::dispatchAudioFrame(int64_t handle, const Frame* frame) {
    dispatchIn(audioDataLock_, audioDataCallbacks_, &AudioDataCallbacks::onAudioFrame, handle, frame);
}

void RenderCallbackRegistry::dispatchSilence(int64_t handle, const AudioFrameInfo* info) {
    dispatchIn(audioDataLock_, audioDataCallbacks_, &AudioDataCallbacks::onSilence, handle, info);
}

}  // namespace kmedia::player

namespace kmedia::render {

void reportFlushDone(player::RenderCallbackRegistry& registry, const ProgramRenderState& state, int64_t handle) {
    if (state.videoFlushing && state.videoFlushing(handle)) return;
    if (state.audioFlushing && state.audioFlushing(handle)) return;
    if (state.takeFlushReport && !state.takeFlushReport(handle)) return;
    registry.dispatchFlushed(handle);
}

void reportFinished(player::RenderCallbackRegistry& registry, const ProgramRenderState& state, int64_t handle) {
    if (state.videoFinished && !state.videoFinished(handle)) return;
    if (state.audioFinished && !state.audioFinished(handle)) return;
    // Forgotten before the report: whoever hears it may play a new program
    // into the handle at once, and that program's entry must stay.
    if (state.eraseProgram && !state.eraseProgram(handle)) return;
    registry.dispatchFinished(handle);
}

VideoRenderCB makeVideoRenderCB(player::RenderCallbackRegistry* registry, const ProgramRenderState* state) {
    VideoRenderCB cb;
    cb.onPlayTime = [registry](int64_t h, int64_t ts, int64_t elapsed) { registry->dispatchPlayTime(h, ts, elapsed); };
    cb.onPlayPTS = [registry](int64_t h, int64_t pts) { registry->dispatchPlayPTS(h, pts); };
    cb.onFlushed = [registry, state](int64_t h) { reportFlushDone(*registry, *state, h); };
    cb.onFinished = [registry, state](int64_t h) { reportFinished(*registry, *state, h); };
    cb.onSnapshotFinished = [registry](int64_t h, bool flag, const std::string& text, int32_t code) {
        registry->dispatchSnapshotFinished(h, flag, text, code);
    };
    return cb;
}

AudioRenderCB makeAudioRenderCB(player::RenderCallbackRegistry* registry, const ProgramRenderState* state) {
    AudioRenderCB cb;
    cb.onFlushed = [registry, state](int64_t h) { reportFlushDone(*registry, *state, h); };
    cb.onFinished = [registry, state](int64_t h) { reportFinished(*registry, *state, h); };
    cb.onAudioFrame = [registry](int64_t h, const Frame* f) { registry->dispatchAudioFrame(h, f); };
    cb.onSilence = [registry](int64_t h, const player::AudioFrameInfo* i) { registry->dispatchSilence(h, i); };
    return cb;
}

StatisticsCB makeStatisticsCB(player::RenderCallbackRegistry* registry) {
    StatisticsCB cb;
    cb.onStatus = [registry](int64_t h, int32_t code) { registry->dispatchStatus(h, code); };
    cb.onFrameRate = [registry](int64_t h, int32_t fps) { registry->dispatchFrameRate(h, fps); };
    cb.onAbnormalRatio = [registry](int64_t h, double r) { registry->dispatchAbnormalRatio(h, r); };
    return cb;
}

}  // namespace kmedia::render
