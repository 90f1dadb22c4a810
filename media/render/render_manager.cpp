/*
 * Routes each operation on a program's handle to the AVSync listed in programs_, to the video and
 * audio managers, or to a PrepareInfo that waits for a video render. Calls go down through
 * accessors that copy a manager's shared_ptr under setupLock_ and let the lock go before using it.
 * Events come back up through the bundles made in the constructor, which consult renderState_ and
 * dispatch through the registries this object inherits. A program is listed by addProgram or
 * updateProgram, while removeProgram merely asks its renders to end. Its entry leaves programs_
 * later, when the finished rule calls eraseProgram.
 */
#include "media/render/render_manager.h"

#include <utility>

#include "util/log/log.h"

namespace kmedia::render {

namespace {
constexpr const char* kTag = "RenderManagerWindows";

// Asks for at least 8 buckets up front; at a load factor of 1 the first eight handles go in
// without a rehash.
template <typename Map>
void initMap(Map& map) {
    map.rehash(8);
    map.max_load_factor(1.0f);
}
}  // namespace

RenderManagerWindows& RenderManagerWindows::instance() {
    // Made on first use, thread-safely; destroyed at exit, which joins the
    // render threads.
    static RenderManagerWindows manager;
    return manager;
}

RenderManagerWindows::RenderManagerWindows(AVSync::Clock clock) : clock_(std::move(clock)) {
    initMap(programs_);
    initMap(prepareInfos_);
    // The bundles and the state they consult are made once; the render
    // managers they ask may come later, so each question reads them anew.
    renderState_.videoFlushing = [this](int64_t h) {
        // The local shared_ptr keeps the manager alive for the question, and setupLock_ is already
        // free again when isFlushing runs.
        auto m = videoManager();
        return m && m->isFlushing(h);
    };
    renderState_.audioFlushing = [this](int64_t h) {
        auto m = audioManager();
        return m && m->isFlushing(h);
    };
    renderState_.videoFinished = [this](int64_t h) {
        auto m = videoManager();
        // A missing manager counts as finished here, though it counts as not flushing above:
        // either answer lets the other side's report through. For a program with sound alone and
        // no video manager, videoFinished is true, so the end of the audio render is enough.
        return !m || m->isFinished(h);
    };
    renderState_.audioFinished = [this](int64_t h) {
        auto m = audioManager();
        return !m || m->isFinished(h);
    };
    renderState_.takeFlushReport = [this](int64_t h) {
        std::lock_guard<std::mutex> lock(flushReportsLock_);
        // erase returns how many entries it removed: the first render to ask gets 1 and reports, a
        // second one asking for the same flush gets 0 and stays silent.
        return flushReportsOwed_.erase(h) != 0;
    };
    renderState_.eraseProgram = [this](int64_t h) {
        std::lock_guard<std::mutex> lock(programsLock_);
        // The lookup and the removal are one step under the lock, so of two renders ending
        // together just one gets true. Since this takes programsLock_, nothing that runs with that
        // lock held may end up here on the same thread.
        return programs_.erase(h) != 0;
    };
    // The bundles keep plain pointers to this object and to its renderState_, which stay valid
    // because the class can be neither copied nor moved.
    videoRenderCB_ = makeVideoRenderCB(this, &renderState_);
    audioRenderCB_ = makeAudioRenderCB(this, &renderState_);
    statisticsCB_ = makeStatisticsCB(this);
}

RenderManagerWindows::~RenderManagerWindows() {
    // The managers join their threads, which may still report through the
    // bundles and the registries of this object: they go first.
    std::shared_ptr<VideoRenderManager> video;
    std::shared_ptr<AudioRenderManager> audio;
    {
        std::lock_guard<std::mutex> lock(setupLock_);
        // Moved out under the lock but released after it. A render thread may be inside
        // videoManager() or audioManager() waiting for setupLock_, and joining it with the lock
        // held would deadlock. From here on those accessors return null, so late questions get
        // "not flushing" and "finished".
        video = std::move(videoRenderManager_);
        audio = std::move(audioRenderManager_);
    }
    video.reset();
    audio.reset();
}

std::shared_ptr<VideoRenderManager> RenderManagerWindows::videoManager() const {
    std::lock_guard<std::mutex> lock(setupLock_);
    return videoRenderManager_;
}

std::shared_ptr<AudioRenderManager> RenderManagerWindows::audioManager() const {
    std::lock_guard<std::mutex> lock(setupLock_);
    return audioRenderManager_;
}

// The test and the creation share one hold of setupLock_, so two programs added at the same moment
// cannot make two managers.
std::shared_ptr<VideoRenderManager> RenderManagerWindows::ensureVideoManager() {
    std::lock_guard<std::mutex> lock(setupLock_);
    if (!videoRenderManager_) videoRenderManager_ = std::make_shared<VideoRenderManager>();
    return videoRenderManager_;
}

std::shared_ptr<AudioRenderManager> RenderManagerWindows::ensureAudioManager() {
    std::lock_guard<std::mutex> lock(setupLock_);
    if (!audioRenderManager_) audioRenderManager_ = std::make_shared<AudioRenderManager>();
    return audioRenderManager_;
}

std::shared_ptr<AVSync> RenderManagerWindows::newAVSync(int64_t handle) {
    auto avSync = std::make_shared<AVSync>(handle, clock_);
    // The AVSync gets the address of a member. statisticsCB_ is declared before programs_, so the
    // AVSyncs that programs_ alone still owns are destroyed before the callables they point to.
    avSync->setStatisticsCB(&statisticsCB_);
    return avSync;
}

std::shared_ptr<PrepareInfo> RenderManagerWindows::takePrepareInfo(int64_t handle) {
    std::lock_guard<std::mutex> lock(prepareLock_);
    auto it = prepareInfos_.find(handle);
    if (it == prepareInfos_.end()) return nullptr;
    // The settings are handed over once: the entry goes with them, and a setting that arrives
    // afterwards starts a new record from the defaults.
    std::shared_ptr<PrepareInfo> info = std::move(it->second);
    prepareInfos_.erase(it);
    return info;
}

template <typename Change>
void RenderManagerWindows::prepare(int64_t handle, Change change) {
    std::lock_guard<std::mutex> lock(prepareLock_);
    // operator[] inserts a null pointer for a new handle, which the next line replaces before
    // anyone else can see it. `change` runs with prepareLock_ held and must not call prepare or
    // takePrepareInfo, as the mutex is not recursive.
    std::shared_ptr<PrepareInfo>& info = prepareInfos_[handle];
    if (!info) info = std::make_shared<PrepareInfo>();
    change(*info);
}

// The returned pointer is dropped here, after takePrepareInfo has released prepareLock_, so the
// record is not destroyed under the lock.
void RenderManagerWindows::forgetPrepareInfo(int64_t handle) { takePrepareInfo(handle); }

// Runs `op` with programsLock_ held, so `op` must not call anything that takes this lock. Without
// a program `op` does not run at all, which is how the getters below keep the absent value they
// start with.
template <typename Op>
void RenderManagerWindows::withAVSync(int64_t handle, Op op) {
    std::lock_guard<std::mutex> lock(programsLock_);
    auto it = programs_.find(handle);
    if (it != programs_.end()) op(*it->second);
}

bool RenderManagerWindows::hasProgram(int64_t handle) const {
    std::lock_guard<std::mutex> lock(programsLock_);
    return programs_.count(handle) != 0;
}

bool RenderManagerWindows::holdsRenders(int64_t handle) const {
    if (holdsAudioRender(handle)) return true;
    auto video = videoManager();
    return video && video->holdsRender(handle);
}

bool RenderManagerWindows::holdsAudioRender(int64_t handle) const {
    auto audio = audioManager();
    // The manager may exist while its thread is null, so both are checked before the render is
    // looked up.
    auto audioThread = audio ? audio->thread() : nullptr;
    return audioThread && audioThread->findRender(handle);
}

bool RenderManagerWindows::hasPrepareInfo(int64_t handle) const {
    std::lock_guard<std::mutex> lock(prepareLock_);
    return prepareInfos_.count(handle) != 0;
}

void RenderManagerWindows::addProgram(const RenderProgram& program) {
    std::shared_ptr<AVSync> avSync = newAVSync(program.handle);
    // Listed before the renders start, so that a render that finishes at
    // once erases an entry that exists.
    {
        std::lock_guard<std::mutex> lock(programsLock_);
        programs_.emplace(program.handle, avSync);
    }
    if (program.audioInput) ensureAudioManager()->addProgram(program, avSync, &audioRenderCB_);
    if (program.videoInput) {
        // Taken just for a program with a video input; the settings of one with sound alone stay
        // in prepareInfos_ until a later call takes or forgets them.
        std::shared_ptr<PrepareInfo> info = takePrepareInfo(program.handle);
        ensureVideoManager()->addProgram(program, avSync, std::move(info), &videoRenderCB_);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "add program, %p", reinterpret_cast<void*>(program.handle));
}

void RenderManagerWindows::updateProgram(const RenderProgram& program) {
    std::shared_ptr<AVSync> avSync;
    {
        std::lock_guard<std::mutex> lock(programsLock_);
        // An unknown handle gets an entry, so an update also works as an add. A known one keeps
        // its AVSync, and with it the speed and sync mode set earlier.
        std::shared_ptr<AVSync>& slot = programs_[program.handle];
        if (!slot) slot = newAVSync(program.handle);
        avSync = slot;
    }
    std::shared_ptr<PrepareInfo> info = takePrepareInfo(program.handle);
    // An existing manager hears every update, even one without a video input. A missing manager is
    // made only when there is an input for it.
    if (auto video = videoManager()) {
        video->updateProgram(program, avSync, std::move(info), &videoRenderCB_);
    } else if (program.videoInput) {
        ensureVideoManager()->addProgram(program, avSync, std::move(info), &videoRenderCB_);
    }
    if (auto audio = audioManager()) {
        audio->updateProgram(program, avSync, &audioRenderCB_);
    } else if (program.audioInput) {
        ensureAudioManager()->addProgram(program, avSync, &audioRenderCB_);
    }
}

void RenderManagerWindows::removeProgram(int64_t handle) {
    // Settings still waiting are dropped at once, but the programs_ entry stays: the renders end
    // on their own threads and their finished report erases it.
    forgetPrepareInfo(handle);
    if (auto video = videoManager()) video->setRenderMode(handle, 4);
    if (auto audio = audioManager()) audio->setRenderMode(handle, 4);
}

int32_t RenderManagerWindows::setRenderMode(int64_t handle, int32_t mode) {
    auto video = videoManager();
    auto audio = audioManager();
    const int32_t v = video ? video->setRenderMode(handle, mode) : -1;
    const int32_t a = audio ? audio->setRenderMode(handle, mode) : -1;
    // A missing manager counts as -1, like one that refuses. Mode 4 with video answering 0 and
    // audio -1 gives -2, so onFinished will follow; with -1 from both it gives 0 and there is no
    // end to wait for. Other modes give 0 whatever the renders answered.
    return (mode == 4 || mode == 5) && (v != -1 || a != -1) ? -2 : 0;
}

void RenderManagerWindows::setSyncMode(int64_t handle, int32_t mode, int64_t masterHandle) {
    std::lock_guard<std::mutex> lock(programsLock_);
    auto it = programs_.find(handle);
    if (it == programs_.end()) return;
    it->second->setSyncMode(mode);
    std::shared_ptr<AVSync> master;
    // masterHandle matters in mode 3 alone. In another mode, or when the master has no program, a
    // null master is passed on. Both lookups share one hold of the lock, so the master cannot be
    // erased in between.
    if (mode == 3) {
        auto m = programs_.find(masterHandle);
        if (m != programs_.end()) master = m->second;
    }
    it->second->setMaster(std::move(master));
}

void RenderManagerWindows::setFirstPlayPTS(int64_t handle, int64_t pts) {
    if (auto video = videoManager()) video->setFirstPlayPTS(handle, pts);
}

void RenderManagerWindows::setSpeed(int64_t handle, float speed) {
    // A speed of 0 is ignored and the current one stays.
    if (speed == 0.0f) return;
    withAVSync(handle, [speed](AVSync& s) { s.setSpeed(speed); });
}

void RenderManagerWindows::reserved8(int64_t handle, bool flag) {
    if (auto video = videoManager()) video->reserved8(handle, flag);
}
void RenderManagerWindows::reserved9(int64_t handle, bool first, bool second) {
    if (auto video = videoManager()) video->reserved9(handle, first, second);
}
void RenderManagerWindows::reserved10(int64_t handle, bool flag) {
    if (auto video = videoManager()) video->reserved10(handle, flag);
}
void RenderManagerWindows::reserved11(int64_t handle, int64_t value) {
    if (auto video = videoManager()) video->reserved11(handle, value);
}

void RenderManagerWindows::setCruise(int64_t handle, int32_t value) {
    if (auto video = videoManager()) video->setCruise(handle, value);
}

// Answers 1 whether or not a video render took the rectangle, so the result says nothing about the
// zoom itself.
int32_t RenderManagerWindows::zoom(int64_t handle, const ZoomRect& rect) {
    if (auto video = videoManager()) video->zoom(handle, rect);
    return 1;
}

void RenderManagerWindows::cancelZoom(int64_t handle) {
    if (auto video = videoManager()) video->cancelZoom(handle);
}

int32_t RenderManagerWindows::mouseEvent(int64_t handle, const MouseEventInfo& info) {
    if (auto video = videoManager()) video->mouseEvent(handle, info);
    return 1;
}

void RenderManagerWindows::setScaleMode(int64_t handle, int32_t mode, double ratio) {
    auto video = videoManager();
    // 0 means a video render took the setting. Otherwise, with no manager or no render for the
    // handle, it is kept for the render to come. The manager is asked before prepareLock_ is
    // taken.
    if (video && video->setScaleMode(handle, mode, ratio) == 0) return;
    prepare(handle, [&](PrepareInfo& p) {
        p.scaleMode = mode;
        p.scaleRatio = ratio;
    });
}

void RenderManagerWindows::setTransformType(int64_t handle, int32_t type) {
    auto video = videoManager();
    if (video && video->setTransformType(handle, type) == 0) return;
    prepare(handle, [&](PrepareInfo& p) { p.transformType = type; });
}

void RenderManagerWindows::setDisplayType(int64_t handle, int32_t type) {
    // Goes to the waiting record even while a video render runs, so it is handed on at the next
    // addProgram with video or updateProgram.
    prepare(handle, [&](PrepareInfo& p) { p.displayType = type; });
}

void RenderManagerWindows::onPaint(int64_t handle) {
    if (auto video = videoManager()) video->onPaint(handle);
}

void RenderManagerWindows::onSize(int64_t handle) {
    if (auto video = videoManager()) video->onSize(handle);
}

std::shared_ptr<Display> RenderManagerWindows::getDisplay(int64_t handle) {
    auto video = videoManager();
    return video ? video->getDisplay(handle) : nullptr;
}

void RenderManagerWindows::setPlayRateRule(int64_t handle, const player::PlayRateRule& rule) {
    withAVSync(handle, [&](AVSync& s) { s.setPlayRateRule(rule); });
}

void RenderManagerWindows::enableStatistics(int64_t handle, bool on) {
    withAVSync(handle, [on](AVSync& s) { s.enableStatistics(on); });
}

void RenderManagerWindows::reportStatistics(int64_t handle) {
    withAVSync(handle, [](AVSync& s) {
        // Reported before the counters are reset and in the same hold of the lock, so no other
        // operation on the AVSync through this class falls between the two.
        s.reportAbnormalRatio();
        s.resetStatistics();
    });
}

void RenderManagerWindows::setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info) {
    auto video = videoManager();
    // Passed without a move, because the pointer is still needed below when no render takes it.
    if (video && video->setDisplayInfo(handle, info) == 0) return;
    prepare(handle, [&](PrepareInfo& p) { p.displayInfo = std::move(info); });
}

void RenderManagerWindows::setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param) {
    auto video = videoManager();
    if (video && video->setDisplayParam(handle, param) == 0) return;
    prepare(handle, [&](PrepareInfo& p) { p.displayParam = std::move(param); });
}

void RenderManagerWindows::reserved28(int64_t handle) {
    if (auto audio = audioManager()) audio->wakeProgram(handle);
}

void RenderManagerWindows::setVolume(int64_t handle, float volume) {
    if (auto audio = audioManager()) audio->setVolume(handle, volume);
}

int32_t RenderManagerWindows::flush(int64_t handle) {
    resetBufferState(handle);
    if (!hasProgram(handle)) {
        // Nothing will flush, but whoever waits for the flush must hear its end.
        oweFlushReport(handle);
        // This runs on the caller's thread, so onFlushed may be heard before flush returns. The
        // caller must not hold a lock that its callback needs.
        reportFlushDone(*this, renderState_, handle);
        return -2;
    }
    // The sound counts as flushing before the pictures' flush is posted:
    // their thread flushes within a pass, and its report would otherwise find
    // the sound not flushing yet and report the program flushed while its
    // sound of before still plays. Owed after the hold, so that a late report
    // of an earlier flush is held back rather than taken for this one.
    auto audio = audioManager();
    auto audioThread = audio ? audio->thread() : nullptr;
    // Keeping the shared_ptr ensures that the hold and the release act on the same render, even if
    // the audio thread lets it go meanwhile.
    const std::shared_ptr<AudioRender> sound = audioThread ? audioThread->findRender(handle) : nullptr;
    if (sound) sound->holdFlushing();
    oweFlushReport(handle);
    if (auto video = videoManager()) video->flush(handle);
    if (audio) audio->flush(handle);
    // Released only after audio->flush has been asked for; earlier would reopen the gap in which
    // the sound seems not to be flushing.
    if (sound) sound->releaseFlushing();
    return -2;
}

void RenderManagerWindows::oweFlushReport(int64_t handle) {
    std::lock_guard<std::mutex> lock(flushReportsLock_);
    // A set, so two flushes asked for before the first is reported leave one entry and lead to one
    // report.
    flushReportsOwed_.insert(handle);
}

void RenderManagerWindows::snapshot(int64_t handle, const std::string& path, int32_t value) {
    // The handle's video render writes its last picture and reports the end
    // itself; without one the request fails at once, so that whoever waits
    // for it goes on.
    auto video = videoManager();
    if (video && video->snapshot(handle, path, value) == 0) return;
    // Runs onSnapshotFinished on the caller's thread with flag false, returning the request's own
    // path and value.
    dispatchSnapshotFinished(handle, false, path, value);
}

void RenderManagerWindows::resetBufferState(int64_t handle) {
    withAVSync(handle, [](AVSync& s) { s.reset(true); });
    if (auto audio = audioManager()) {
        // Takes back what setBufferState does to the sound: the speed of 1.2 and the shortage mark
        // of 1. The AVSync was reset above, with programsLock_ already free again.
        audio->setSpeed(handle, 1.0f);
        audio->setAudioShortage(handle, 0);
    }
}

void RenderManagerWindows::setPendingPTS(int64_t handle, bool isAudio, int64_t pts) {
    withAVSync(handle, [&](AVSync& s) { s.setPendingPTS(isAudio, pts); });
}

void RenderManagerWindows::setStreamEnd(int64_t handle, bool isAudio) {
    withAVSync(handle, [&](AVSync& s) { s.setStreamEnd(isAudio); });
}

void RenderManagerWindows::setBufferState(int64_t handle, int32_t video, int32_t audio) {
    auto manager = audioManager();  // before programsLock_: never two of these locks at once
    std::lock_guard<std::mutex> lock(programsLock_);
    auto it = programs_.find(handle);
    if (it != programs_.end()) {
        // The two states act independently: video 2 with audio 0 marks a video overflow here and
        // an audio shortage below. Video 0 and -1 for either change nothing.
        if (video == 2) it->second->setVideoOverflow(true);
        if (audio == 2) it->second->setAudioOverflow(true);
    }
    if (!manager) return;
    // The faster speed stays when a later call brings audio 0 or -1; resetBufferState puts it back
    // to 1.0. programsLock_ is still held here, so the audio manager must not reach eraseProgram
    // from these calls.
    if (audio == 2) manager->setSpeed(handle, 1.2f);
    if (audio == 0) manager->setAudioShortage(handle, 1);
}

void RenderManagerWindows::getDisplayParam(int64_t handle, DisplayParam& out) {
    // Without a video manager `out` is left untouched, so the caller must fill it with its
    // defaults first.
    if (auto video = videoManager()) video->getDisplayParam(handle, out);
}

int32_t RenderManagerWindows::getAudioLatency(int64_t handle) {
    auto audio = audioManager();
    return audio ? audio->bufferedDuration(handle) : -1;
}

int64_t RenderManagerWindows::getAudioStartTime(int64_t handle) {
    int64_t start = -1;
    withAVSync(handle, [&](AVSync& s) { start = s.audioStartTime(); });
    return start;
}

float RenderManagerWindows::getFrameRate(int64_t handle) {
    float rate = -1.0f;
    withAVSync(handle, [&](AVSync& s) { rate = static_cast<float>(s.displayedFrameRate()); });
    return rate;
}

void RenderManagerWindows::getRenderPosition(int64_t handle, player::RenderPosition& out) {
    // All five values are read in one hold of the lock, so they belong together as far as calls
    // through this class go. Without a program `out` keeps what the caller put in; a fresh
    // RenderPosition then shows PTS -1 and clock rates of 1.
    withAVSync(handle, [&](AVSync& s) {
        out.lastVideoPTS = s.lastVideoPTS();
        out.audioPTS = s.audioPTS();
        out.videoClockRate = s.videoClockRate();
        out.audioClockRate = s.audioClockRate();
        out.audioLatencyMs = s.audioLatencyMs();
    });
}

int64_t RenderManagerWindows::windowToVideoPoint(int64_t handle, int64_t point) {
    auto video = videoManager();
    return video ? video->windowToVideoPoint(handle, point) : 0;
}

bool RenderManagerWindows::setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects) {
    auto video = videoManager();
    return video ? video->setDrawRectsInfo(handle, rects) : false;
}

}  // namespace kmedia::render
