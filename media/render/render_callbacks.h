#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "media/common/frame.h"
#include "media/render/statistics_cb.h"
#include "media/render/video_render_cb.h"

namespace kmedia::player {

// The format of a block of silence the audio output played in place of
// audio; its consumer builds a zero-filled frame of that description.
struct AudioFrameInfo {
    int sampleRate = 0;
    int channels = 0;
    int samples = 0;
    int dataSize = 0;       // bytes
    int clockRate = 0;      // PTS units per second
    int64_t pts = -1;
    int64_t playTime = 0;
    int playTimeBase = 1;   // units per second of playTime
};

// What the engine hears about one program, each call with its render handle first.
struct RenderStatusCallbacks {
    std::function<void(int64_t handle, int64_t timestamp, int64_t elapsedMs)> onPlayTime;
    std::function<void(int64_t handle, int64_t pts)> onPlayPTS;
    std::function<void(int64_t handle)> onFlushed;
    std::function<void(int64_t handle, bool flag, const std::string& text, int32_t code)> onSnapshotFinished;
    std::function<void(int64_t handle)> onFinished;
};

// What a player hears of the audio its program played.
struct AudioDataCallbacks {
    std::function<void(int64_t handle, const Frame* frame)> onAudioFrame;
    std::function<void(int64_t handle, const AudioFrameInfo* info)> onSilence;
};

using StatisticsCallbacks = render::StatisticsCB;

// The three registries, per render handle, through which the renders' events
// reach the engine (status) and the players (statistics, audio data). A
// second registration of a handle replaces its callables; an event for a
// handle without an entry, or whose callable is empty, is dropped.
//
// Threads: registration from the engine's and players' threads, dispatch
// from the render threads and the audio output's thread. Each registry has
// its own mutex, held while its callable runs: a callable must not register
// or unregister on the same registry (it should only post work). No two of
// these mutexes are ever held together.
class RenderCallbackRegistry {
public:
    RenderCallbackRegistry();

    void registerStatusCallback(int64_t handle, const RenderStatusCallbacks& callbacks);
    void unregisterStatusCallback(int64_t handle);
    void registerStatisticsCallback(int64_t handle, const StatisticsCallbacks& callbacks);
    void unregisterStatisticsCallback(int64_t handle);
    void registerAudioDataCallback(int64_t handle, const AudioDataCallbacks& callbacks);
    void unregisterAudioDataCallback(int64_t handle);

    void dispatchPlayTime(int64_t handle, int64_t timestamp, int64_t elapsedMs);
    void dispatchPlayPTS(int64_t handle, int64_t pts);
    void dispatchFlushed(int64_t handle);
    void dispatchSnapshotFinished(int64_t handle, bool flag, const std::string& text, int32_t code);
    void dispatchFinished(int64_t handle);
    void dispatchStatus(int64_t handle, int32_t code);
    void dispatchFrameRate(int64_t handle, int32_t framesPerSecond);
    void dispatchAbnormalRatio(int64_t handle, double ratio);
    void dispatchAudioFrame(int64_t handle, const Frame* frame);
    void dispatchSilence(int64_t handle, const AudioFrameInfo* info);

private:
    template <typename Map>
    static Map makeMap() {
        Map m;
        m.rehash(8);
        m.max_load_factor(1.0f);
        return m;
    }

    std::mutex statusLock_;
    std::unordered_map<int64_t, RenderStatusCallbacks> statusCallbacks_;
    std::mutex audioDataLock_;
    std::unordered_map<int64_t, AudioDataCallbacks> audioDataCallbacks_;
    std::mutex statisticsLock_;
    std::unordered_map<int64_t, StatisticsCallbacks> statisticsCallbacks_;
};

}  // namespace kmedia::player

namespace kmedia::render {

// What an audio render and its output tell their owner, each call with the
// program's render handle first. Made once by the render manager and handed
// to every audio render as a plain pointer that outlives them.
//
// Threads: called on "AudioThread" and on the output's own thread.
struct AudioRenderCB {
    std::function<void(int64_t handle)> onFlushed;
    std::function<void(int64_t handle)> onFinished;
    std::function<void(int64_t handle, const Frame* frame)> onAudioFrame;
    std::function<void(int64_t handle, const player::AudioFrameInfo* info)> onSilence;
};

// The render manager's view of a program's renders that the flush-done and
// finished rules ask; an empty callable means that side has no manager.
struct ProgramRenderState {
    std::function<bool(int64_t handle)> videoFlushing;
    std::function<bool(int64_t handle)> audioFlushing;
    std::function<bool(int64_t handle)> videoFinished;
    std::function<bool(int64_t handle)> audioFinished;
    // True once for each flush asked for: two renders that end their flushes
    // at the same moment each find the other done, and the flush is still
    // reported once. Empty: every report that passes the marks goes out.
    std::function<bool(int64_t handle)> takeFlushReport;
    // Forgets the program once all its renders finished (under the render
    // manager's programs lock); false when it was already forgotten. Two
    // renders that end at the same moment each find the other finished, and
    // only the one that forgets the program reports its end. Empty: every
    // end that passes the marks is reported.
    std::function<bool(int64_t handle)> eraseProgram;
};

// A flush is reported once no render of the program is still flushing (the
// render that flushes last reports it); a program is reported finished, and
// erased, once every render of it has finished, and only once.
void reportFlushDone(player::RenderCallbackRegistry& registry, const ProgramRenderState& state, int64_t handle);
void reportFinished(player::RenderCallbackRegistry& registry, const ProgramRenderState& state, int64_t handle);

// The bundles forward into the registry by those rules; the registry and the
// state outlive them.
VideoRenderCB makeVideoRenderCB(player::RenderCallbackRegistry* registry, const ProgramRenderState* state);
AudioRenderCB makeAudioRenderCB(player::RenderCallbackRegistry* registry, const ProgramRenderState* state);
StatisticsCB makeStatisticsCB(player::RenderCallbackRegistry* registry);

}  // namespace kmedia::render
