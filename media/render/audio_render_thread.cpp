/*
 * Routes program operations from arbitrary threads to per-program audio renders, which a single
 * shared thread drives. An operation looks up the render by handle, calls it and wakes the thread,
 * so the work happens later on the audio thread. Finishes travel the other way: the audio thread
 * queues the handle, and the remover thread detaches the render and stops the audio thread once no
 * renders remain. Binding and stopping share bindLock_, while lookups read the thread pointer
 * atomically without it.
 */
#include "media/render/audio_render_thread.h"

#include "util/threads/thread_name.h"

namespace kmedia::render {

AudioRenderManager::AudioRenderManager() {
    // Started in the body, once every member the remover uses has been constructed.
    remover_ = std::thread([this] { runRemover(); });
}

AudioRenderManager::~AudioRenderManager() {
    {
        std::lock_guard<std::mutex> lock(removerLock_);
        // Changed under the lock so that the remover cannot test its wait condition, miss the
        // change and then sleep through the notify.
        stopping_ = true;
    }
    removerWake_.notify_one();
    remover_.join();
    // Comes after the join because the remover can itself stop this thread while it works off the
    // remaining removals.
    if (auto t = thread()) t->stop();
}

void AudioRenderManager::addProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync,
                                    const AudioRenderCB* callbacks) {
    auto render = std::make_shared<AudioRender>(program.handle, program.window, std::move(avSync));
    // Must precede setInputQueue, since the callbacks have to be in place before the first
    // command.
    render->setRenderCB(callbacks);
    render->setInputQueue(program.audioInput);
    bindToThread(program.handle, program.audioInput, render);
}

void AudioRenderManager::updateProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync,
                                       const AudioRenderCB* callbacks) {
    auto t = thread();
    if (t) {
        // A finished render is a stopped program's: the update starts a new one.
        auto render = t->findRender(program.handle);
        // A live render keeps the AVSync and callbacks it was created with; the ones passed here
        // are then dropped.
        if (render && !render->isFinished()) {
            if (program.audioInput) {
                render->setInputQueue(program.audioInput);
                t->bindInputQueue(program.audioInput);
            } else {
                render->setRenderMode(4);  // the program lost its audio
            }
            t->wake();
            return;
        }
    }
    if (!program.audioInput) return;
    addProgram(program, std::move(avSync), callbacks);
    // Read again because addProgram may just have created the thread.
    t = thread();
    if (auto render = t ? t->findRender(program.handle) : nullptr) {
        // A new render starts in mode 0, idle; addProgram alone leaves it there.
        render->setRenderMode(1);
        t->wake();
    }
}

void AudioRenderManager::bindToThread(int64_t handle, const std::shared_ptr<FrameQueue>& input,
                                      const std::shared_ptr<AudioRender>& render) {
    // Held across the count check, start and add, so releaseProgram cannot stop the thread between
    // them.
    std::lock_guard<std::mutex> lock(bindLock_);
    if (auto t = thread()) {
        if (t->renderCount() == 0) t->start();
        t->addRender(handle, input, render);
        t->start();  // logs "AudioThread already running" for every program joining a running thread
        t->wake();
        return;
    }
    auto t = std::make_shared<AudioRenderThread>();
    // Set before the thread sees its first program, so no finish is missed.
    t->setFinishedCallback([this](int64_t h) { onRenderFinished(h); });
    // Pairs with the atomic load in thread(), whose callers do not hold bindLock_.
    std::atomic_store(&thread_, t);
    t->start();
    t->addRender(handle, input, render);
    t->wake();
}

template <typename Op>
int AudioRenderManager::command(int64_t handle, Op op) {
    auto t = thread();
    if (!t) return -1;
    auto render = t->findRender(handle);
    if (render) op(*render);
    t->wake();
    // 0 means only that the handle has a render; the bool result of the posted operation is not
    // passed on.
    return render ? 0 : -1;
}

int AudioRenderManager::setRenderMode(int64_t handle, int mode) {
    return command(handle, [mode](AudioRender& r) { r.setRenderMode(mode); });
}

int AudioRenderManager::setVolume(int64_t handle, float volume) {
    return command(handle, [volume](AudioRender& r) { r.setVolume(volume); });
}

int AudioRenderManager::flush(int64_t handle) {
    return command(handle, [](AudioRender& r) { r.flush(); });
}

int AudioRenderManager::setSpeed(int64_t handle, float speed) {
    return command(handle, [speed](AudioRender& r) { r.setSpeed(speed); });
}

int AudioRenderManager::setAudioShortage(int64_t handle, int on) {
    return command(handle, [on](AudioRender& r) { r.setAudioShortage(on != 0); });
}

int AudioRenderManager::wakeProgram(int64_t handle) {
    // ignoredRequest does nothing, so the wake in command() is the whole effect.
    return command(handle, [](AudioRender& r) { r.ignoredRequest(); });
}

int AudioRenderManager::bufferedDuration(int64_t handle) {
    auto t = thread();
    auto render = t ? t->findRender(handle) : nullptr;
    return render ? render->bufferedDuration() : -1;
}

bool AudioRenderManager::isFlushing(int64_t handle) {
    auto t = thread();
    auto render = t ? t->findRender(handle) : nullptr;
    return render ? render->isFlushing() : false;
}

bool AudioRenderManager::isFinished(int64_t handle) {
    auto t = thread();
    auto render = t ? t->findRender(handle) : nullptr;
    return render ? render->isFinished() : true;
}

void AudioRenderManager::onRenderFinished(int64_t handle) {
    {
        std::lock_guard<std::mutex> lock(removerLock_);
        removals_.push_back(handle);
    }
    removerWake_.notify_one();
}

void AudioRenderManager::runRemover() {
    kutil::threads::setThreadName("AudioRemover");
    std::unique_lock<std::mutex> lock(removerLock_);
    for (;;) {
        removerWake_.wait(lock, [this] { return stopping_ || !removals_.empty(); });
        if (removals_.empty()) return;  // stopping with nothing left to remove
        const int64_t handle = removals_.front();
        removals_.pop_front();
        // Removal may stop and join the audio thread, which takes this same lock in
        // onRenderFinished; holding it here could deadlock the two.
        lock.unlock();
        removeFinishedProgram(handle);
        lock.lock();
    }
}

void AudioRenderManager::removeFinishedProgram(int64_t handle) {
    auto t = thread();
    if (!t) return;
    std::shared_ptr<AudioRender> render = t->findRender(handle);
    // A new program on the handle may have taken the finished render's
    // place; it stays.
    if (render && render->isFinished() && t->removeFinishedRender(handle)) releaseProgram();
    t->wake();
    // The last reference may go here, so the render is destroyed off the audio thread.
    render.reset();
}

void AudioRenderManager::releaseProgram() {
    std::lock_guard<std::mutex> lock(bindLock_);
    auto t = thread();
    // Counted again under bindLock_: if a program was bound after the removal, the count is 1 and
    // the thread runs on. A stopped thread stays in thread_ for bindToThread to restart.
    if (t && t->renderCount() == 0) t->stop();
}

}  // namespace kmedia::render
