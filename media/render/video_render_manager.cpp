/*
 * Keeps a map from render handle to the thread that drives the handle's render, and turns each
 * public operation into a lookup, a call on the render and, for commands, a wake of the thread.
 * Programs enter through addProgram or updateProgram, which bind a render to a listed thread with
 * room or to a new one. They leave in two steps: the render thread's finish report queues the
 * handle, then the remover thread takes the render off its thread and erases the map entry. lock_
 * covers the map and the choice of thread, removerLock_ the queue and the stop flag.
 */
#include "media/render/video_render_manager.h"

#include <set>

#include "util/threads/thread_name.h"

namespace kmedia::render {

VideoRenderManager::VideoRenderManager() {
    threadsByHandle_.rehash(8);
    threadsByHandle_.max_load_factor(1.0f);
    // Started in the body, after every member is constructed, because the new thread uses the
    // queue, its lock and the map at once.
    remover_ = std::thread([this] { runRemover(); });
}

// The remover goes first: it works off what is queued and may stop threads itself. A finish
// reported after its join is still queued but no longer acted on; the locks and the queue are
// alive until the render threads have been stopped below.
VideoRenderManager::~VideoRenderManager() {
    {
        std::lock_guard<std::mutex> lock(removerLock_);
        stopping_ = true;
    }
    removerWake_.notify_one();
    remover_.join();
    // Stopped without lock_: a render thread may be waiting for it in a query.
    std::set<std::shared_ptr<VideoRenderThread>> threads;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A thread is listed once for each of its handles; the set reduces that to one stop per
        // thread, so ten handles on two threads give two stops.
        for (const auto& entry : threadsByHandle_) threads.insert(entry.second);
    }
    for (const auto& thread : threads) thread->stop();
}

// Hands out a shared_ptr copy, so the thread object stays alive for the caller even if the remover
// erases the entry right after the lock is released.
std::shared_ptr<VideoRenderThread> VideoRenderManager::findThread(int64_t handle) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = threadsByHandle_.find(handle);
    return it == threadsByHandle_.end() ? nullptr : it->second;
}

// A map entry alone is no proof: between removeFinishedRender and the erase the handle is still
// listed while its thread no longer holds the render.
bool VideoRenderManager::holdsRender(int64_t handle) const {
    const std::shared_ptr<VideoRenderThread> thread = findThread(handle);
    return thread && thread->findRender(handle);
}

// Entries are per handle, so the distinct thread pointers are counted: nine handles spread over
// two threads answer 2.
int VideoRenderManager::threadCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::set<VideoRenderThread*> threads;
    for (const auto& entry : threadsByHandle_) threads.insert(entry.second.get());
    return static_cast<int>(threads.size());
}

void VideoRenderManager::addProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync,
                                    std::shared_ptr<PrepareInfo> prepare, const VideoRenderCB* callbacks) {
    auto render = std::make_shared<VideoRender>(program.handle, program.window, std::move(avSync));
    if (prepare) {
        render->setDisplayParam(prepare->displayParam);
        render->setDisplayType(prepare->displayType);
    }
    render->setInputQueue(program.videoInput);
    if (prepare && prepare->displayInfo) render->setDisplayInfo(prepare->displayInfo);
    render->setCallbacks(callbacks);
    if (prepare) {
        render->setScaleMode(prepare->scaleMode, prepare->scaleRatio);
        render->setTransformType(prepare->transformType);
    }
    // Binding comes last: once bound, the render can be run by its thread at any moment, so the
    // settings above must already be in it.
    bindToThread(program.handle, program.videoInput, render);
}

// Holds lock_ from the choice of a thread to addRender, so two programs bound at once cannot both
// count the same free place.
void VideoRenderManager::bindToThread(int64_t handle, const std::shared_ptr<FrameQueue>& queue,
                                      const std::shared_ptr<VideoRender>& render) {
    std::lock_guard<std::mutex> lock(lock_);
    // The handle is still listed while its finished render waits for the
    // remover: the new render takes that render's place on its thread.
    auto listed = threadsByHandle_.find(handle);
    if (listed != threadsByHandle_.end()) {
        const std::shared_ptr<VideoRenderThread> thread = listed->second;
        // The listed thread may have been stopped by the remover after it ran empty, so it is
        // started again before the new render relies on it.
        thread->addRender(handle, queue, render);
        thread->start();
        thread->wake();
        return;
    }
    for (const auto& entry : threadsByHandle_) {
        const std::shared_ptr<VideoRenderThread> thread = entry.second;
        if (thread->renderCount() < kProgramsPerThread) {
            // The loop must not go on after this insertion: a rehash would invalidate its
            // iterators. The method therefore returns from inside the loop.
            threadsByHandle_.emplace(handle, thread);
            thread->addRender(handle, queue, render);
            thread->start();
            thread->wake();
            return;
        }
    }
    auto thread = std::make_shared<VideoRenderThread>();
    // Set before the start, so that no finish can go unreported. The captured `this` stays valid
    // because the destructor stops the threads before the members go.
    thread->setFinishedCallback([this](int64_t h) { onRenderFinished(h); });
    threadsByHandle_.emplace(handle, thread);
    thread->start();
    thread->addRender(handle, queue, render);
    thread->wake();
}

// A live render takes the new queue, or render mode 4 when the program has no video input;
// `avSync`, `prepare` and `callbacks` are then not used. They matter only when a new render is
// made.
void VideoRenderManager::updateProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync,
                                       std::shared_ptr<PrepareInfo> prepare, const VideoRenderCB* callbacks) {
    const std::shared_ptr<VideoRenderThread> thread = findThread(program.handle);
    const std::shared_ptr<VideoRender> render = thread ? thread->findRender(program.handle) : nullptr;
    // A finished render is a stopped program's: the update starts a new one.
    if (render && !render->isFinished()) {
        if (program.videoInput) {
            render->setInputQueue(program.videoInput);
            thread->bindInputQueue(program.videoInput);
        } else {
            render->setRenderMode(4);
        }
        thread->wake();
        return;
    }
    if (!program.videoInput) return;
    addProgram(program, std::move(avSync), std::move(prepare), callbacks);
    // Has to follow addProgram: the mode is sent by handle, and before the binding it would reach
    // no render or the finished one.
    setRenderMode(program.handle, 1);
}

// Runs `operation` on the caller's thread before it returns, which is why the lambdas below may
// capture their arguments by reference. The two shared_ptrs keep thread and render alive
// meanwhile. The wake follows the operation, so the thread finds the command already posted; it is
// also given when the thread no longer has the render.
int32_t VideoRenderManager::onRender(int64_t handle, bool wake, const std::function<void(VideoRender&)>& operation) {
    const std::shared_ptr<VideoRenderThread> thread = findThread(handle);
    if (!thread) return -1;
    const std::shared_ptr<VideoRender> render = thread->findRender(handle);
    if (render) operation(*render);
    if (wake) thread->wake();
    return render ? 0 : -1;
}

int32_t VideoRenderManager::onLiveRender(int64_t handle, const std::function<void(VideoRender&)>& operation) {
    // A finished render runs no more commands and waits only for the remover:
    // a setting sent to it, or to one that finished while it was posted,
    // counts as sent to no render, so the caller keeps it for the handle's
    // next render.
    bool live = false;
    onRender(handle, true, [&](VideoRender& r) {
        if (r.isFinished()) return;
        operation(r);
        live = !r.isFinished();
    });
    // onRender's own result would not do here, because it is 0 for a finished render that its
    // thread still holds.
    return live ? 0 : -1;
}

// Commands that go through onRender answer 0 even for a finished render not yet removed, since
// only its presence counts. The four display settings use onLiveRender and answer -1 then.
int32_t VideoRenderManager::cancelZoom(int64_t h) {
    return onRender(h, true, [](VideoRender& r) { r.cancelZoom(); });
}
int32_t VideoRenderManager::flush(int64_t h) {
    return onRender(h, true, [](VideoRender& r) { r.flush(); });
}
int32_t VideoRenderManager::mouseEvent(int64_t h, const MouseEventInfo& info) {
    return onRender(h, true, [&](VideoRender& r) { r.mouseEvent(info); });
}
int32_t VideoRenderManager::onPaint(int64_t h) {
    return onRender(h, true, [](VideoRender& r) { r.onPaint(); });
}
int32_t VideoRenderManager::onSize(int64_t h) {
    return onRender(h, true, [](VideoRender& r) { r.onSize(); });
}
int32_t VideoRenderManager::setCruise(int64_t h, int32_t value) {
    return onRender(h, true, [&](VideoRender& r) { r.setCruise(value); });
}
int32_t VideoRenderManager::setDisplayInfo(int64_t h, std::shared_ptr<DisplayInfo> info) {
    return onLiveRender(h, [&](VideoRender& r) { r.setDisplayInfo(info); });
}
int32_t VideoRenderManager::setDisplayParam(int64_t h, std::shared_ptr<DisplayParam> param) {
    return onLiveRender(h, [&](VideoRender& r) { r.setDisplayParam(param); });
}
int32_t VideoRenderManager::setFirstPlayPTS(int64_t h, int64_t pts) {
    return onRender(h, true, [&](VideoRender& r) { r.setFirstPlayPTS(pts); });
}
int32_t VideoRenderManager::setRenderMode(int64_t h, int32_t mode) {
    return onRender(h, true, [&](VideoRender& r) { r.setRenderMode(mode); });
}
int32_t VideoRenderManager::setScaleMode(int64_t h, int32_t mode, double ratio) {
    return onLiveRender(h, [&](VideoRender& r) { r.setScaleMode(mode, ratio); });
}
int32_t VideoRenderManager::setTransformType(int64_t h, int32_t type) {
    return onLiveRender(h, [&](VideoRender& r) { r.setTransformType(type); });
}
int32_t VideoRenderManager::zoom(int64_t h, const ZoomRect& rect) {
    return onRender(h, true, [&](VideoRender& r) { r.zoom(rect); });
}
int32_t VideoRenderManager::reserved8(int64_t h, bool flag) {
    return onRender(h, true, [&](VideoRender& r) { r.reserved8(flag); });
}
int32_t VideoRenderManager::reserved9(int64_t h, bool first, bool second) {
    return onRender(h, true, [&](VideoRender& r) { r.reserved9(first, second); });
}
int32_t VideoRenderManager::reserved10(int64_t h, bool flag) {
    return onRender(h, true, [&](VideoRender& r) { r.reserved10(flag); });
}
int32_t VideoRenderManager::reserved11(int64_t h, int64_t value) {
    return onRender(h, true, [&](VideoRender& r) { r.reserved11(value); });
}
int32_t VideoRenderManager::snapshot(int64_t h, const std::string& path, int32_t value) {
    return onRender(h, true, [&](VideoRender& r) { r.snapshot(path, value); });
}

bool VideoRenderManager::setDrawRectsInfo(int64_t h, const std::vector<DrawRectInfo>& rects) {
    bool queued = false;
    onRender(h, false, [&](VideoRender& r) { queued = r.setDrawRectsInfo(rects); });
    return queued;
}

bool VideoRenderManager::isFlushing(int64_t h) {
    bool flushing = false;
    onRender(h, false, [&](VideoRender& r) { flushing = r.isFlushing(); });
    return flushing;
}

// Starts from true, so a handle without a render counts as finished and a caller waiting for the
// end is not left waiting.
bool VideoRenderManager::isFinished(int64_t h) {
    bool finished = true;
    onRender(h, false, [&](VideoRender& r) { finished = r.isFinished(); });
    return finished;
}

std::shared_ptr<Display> VideoRenderManager::getDisplay(int64_t h) {
    std::shared_ptr<Display> display;
    onRender(h, false, [&](VideoRender& r) { display = r.getDisplay(); });
    return display;
}

// An answer of 0 says that the render was found, not that `out` was written.
int32_t VideoRenderManager::getDisplayParam(int64_t h, DisplayParam& out) {
    return onRender(h, false, [&](VideoRender& r) {
        if (auto param = r.getDisplayParam()) out = *param;
    });
}

int64_t VideoRenderManager::windowToVideoPoint(int64_t h, int64_t point) {
    int64_t answer = 0;
    onRender(h, false, [&](VideoRender& r) { answer = r.windowToVideoPoint(point); });
    return answer;
}

void VideoRenderManager::onRenderFinished(int64_t handle) {
    // On the render thread: the removal may stop and join this very thread,
    // so it is handed to the remover.
    {
        std::lock_guard<std::mutex> lock(removerLock_);
        removals_.push_back(handle);
    }
    removerWake_.notify_one();
}

void VideoRenderManager::runRemover() {
    kutil::threads::setThreadName("VideoRemover");
    std::unique_lock<std::mutex> lock(removerLock_);
    for (;;) {
        removerWake_.wait(lock, [this] { return stopping_ || !removals_.empty(); });
        // Stopping does not cut the queue short: with stopping_ set and two handles queued, both
        // are removed before the loop ends.
        if (removals_.empty()) return;  // stopping, and nothing left to remove
        const int64_t handle = removals_.front();
        removals_.pop_front();
        // Released during the removal, which may join a render thread. That thread may itself be
        // in onRenderFinished, waiting for removerLock_, and holding it here would block both for
        // good.
        lock.unlock();
        removeFinishedProgram(handle);
        lock.lock();
    }
}

void VideoRenderManager::removeFinishedProgram(int64_t handle) {
    const std::shared_ptr<VideoRenderThread> thread = findThread(handle);
    // Happens, for example, when a handle was queued twice and the first removal has already
    // erased the entry.
    if (!thread) return;
    // A new program on the handle may have taken the finished render's
    // place; it stays.
    if (thread->removeFinishedRender(handle)) {
        if (thread->renderCount() == 0) thread->stop();
        std::lock_guard<std::mutex> lock(lock_);
        // A program bound to the handle meanwhile keeps the handle's entry.
        auto it = threadsByHandle_.find(handle);
        // The entry goes only if it still names this thread and the thread has no render for the
        // handle. If handle 5 was bound again while the thread was being stopped, findRender
        // returns the new render and the entry stays.
        if (it != threadsByHandle_.end() && it->second == thread && !thread->findRender(handle)) {
            threadsByHandle_.erase(it);
        }
        // A program bound while the thread stopped would be left on a stopped
        // thread: start it again (start does not join, so lock_ may be held).
        if (thread->renderCount() > 0) thread->start();
    }
    thread->wake();
}

}  // namespace kmedia::render
