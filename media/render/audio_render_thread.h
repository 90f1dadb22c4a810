#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "media/render/audio_render.h"
#include "media/render/render_program.h"
#include "media/render/render_thread.h"

namespace kmedia::render {

// The one thread that drives every audio render of the process.
class AudioRenderThread : public RenderThread<AudioRender> {
public:
    AudioRenderThread() : RenderThread<AudioRender>("AudioThread") {}
};

// Owns the audio render of every program that has audio and the one
// "AudioThread" that runs them all: posts commands to a program's render and
// wakes the thread, removes a render once it has finished, and stops the
// thread when that was its last program (the next program starts it again).
// A new program on a handle whose render has finished replaces that render
// at once, even before the remover has come to it.
//
// A finished render leaves the thread on the manager's one remover thread
// (the audio thread must not stop and join itself); the remover is joined
// when the manager goes, and then the audio thread is stopped.
//
// Threads: every operation may be called from any thread except the audio
// thread itself. Lock order: bindLock_, then the thread's start/stop and
// programs locks, then a render's command queue.
class AudioRenderManager {
public:
    AudioRenderManager();
    ~AudioRenderManager();
    AudioRenderManager(const AudioRenderManager&) = delete;
    AudioRenderManager& operator=(const AudioRenderManager&) = delete;

    void addProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync, const AudioRenderCB* callbacks);
    void updateProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync, const AudioRenderCB* callbacks);

    // 0 when the handle has a render, -1 when not; each wakes the thread.
    int setRenderMode(int64_t handle, int mode);
    int setVolume(int64_t handle, float volume);
    int flush(int64_t handle);
    int setSpeed(int64_t handle, float speed);
    int setAudioShortage(int64_t handle, int on);
    int wakeProgram(int64_t handle);

    int bufferedDuration(int64_t handle);  // -1 without a render
    bool isFlushing(int64_t handle);       // false without a render
    bool isFinished(int64_t handle);       // true without a render

    // The audio thread, null until the first program; for queries.
    std::shared_ptr<AudioRenderThread> thread() const { return std::atomic_load(&thread_); }

private:
    template <typename Op>
    int command(int64_t handle, Op op);
    void bindToThread(int64_t handle, const std::shared_ptr<FrameQueue>& input,
                      const std::shared_ptr<AudioRender>& render);
    void onRenderFinished(int64_t handle);
    void removeFinishedProgram(int64_t handle);
    void releaseProgram();
    void runRemover();

    std::shared_ptr<AudioRenderThread> thread_;  // written once, under bindLock_
    std::mutex bindLock_;

    std::mutex removerLock_;  // guards removals_ and stopping_
    std::condition_variable removerWake_;
    std::deque<int64_t> removals_;
    bool stopping_ = false;
    std::thread remover_;
};

}  // namespace kmedia::render
