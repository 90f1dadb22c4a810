/*
 * Turns queued pictures into timed drawing for one window. Requests from other threads become
 * closures in a command queue, and process, on the render thread, runs one per pass, asks refresh
 * which picture is due, draws it, pops it and then tells the listeners. When nothing is due,
 * refresh leaves a wait behind that canWait and nextWaitTime hand to the thread. The display and
 * the input queue change on the render thread through those commands, so the drawing path needs no
 * lock for them. An ending goes through finish, which answers the open snapshots and moves the
 * mode to stop.
 */
#include "media/render/video_render.h"

#include "media/codec/image_writer.h"
#include "media/render/display/display_factory.h"
#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::render {

namespace {
const char* const kTag = "Video";
constexpr int32_t kModeIdle = 0;
constexpr int32_t kModePlay = 1;
constexpr int32_t kModeConsume = 3;
constexpr int32_t kModeStop = 4;
constexpr int32_t kModeDrain = 5;
constexpr int32_t kAgain = 1;           // a display asks to be called again without a frame
constexpr int32_t kNotSupported = -2;   // a display cannot go on

// Modes 1, 3 and 5 consume the queue. In idle and pause the frames stay where they are, and
// process still runs commands and answers snapshots.
bool takesFrames(int32_t mode) { return mode == kModePlay || mode == kModeConsume || mode == kModeDrain; }

// The stamp counts ticks of the frame's clockRate: at a rate of 90000, a distance of 45000 is half
// a second. The frame must not be null.
int64_t ptsOf(const Frame* frame) { return frame->avFrame()->pts; }
}  // namespace

// No display is made here; that waits for the setInputQueue command, so it happens on the render
// thread. avSync must not be null, as process and nextWaitTime use it unchecked.
VideoRender::VideoRender(int64_t handle, NativeWindow window, std::shared_ptr<AVSync> avSync)
    : handle_(handle), window_(window), avSync_(std::move(avSync)) {}

VideoRender::~VideoRender() {
    // Open requests are answered as failed without touching the input queue, which belongs to the
    // render thread. Closing the list makes the answer final.
    answerSnapshots(false, true);
    releaseDisplay();
}

void VideoRender::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    // The member takes its copy first because the next line moves the event away. The command
    // queue gets the same event, so a pushed command can end the thread's sleep.
    wakeEvent_ = event;
    commands_.setNotEmptySemaphore(std::move(event));
}

// The closures hold a plain this. That works because the queue holding them is a member, so a
// waiting command cannot outlive the render.
bool VideoRender::post(const char* failureText, Command command) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [command = std::move(command)](std::shared_ptr<kutil::container::Message>) { command(); };
    if (commands_.push(std::move(message))) return true;
    kutil::Log::print(kutil::Log::Debug, kTag, "%s", failureText);
    return false;
}

// Post the input queue before a mode that takes frames. Commands run in order, one per pass, and a
// pass in such a mode without a queue finishes the program for good.
bool VideoRender::setRenderMode(int32_t mode) {
    return post("setRenderMode enqueue failed", [this, mode] { renderMode_ = mode; });
}

bool VideoRender::setInputQueue(std::shared_ptr<FrameQueue> queue) {
    return post("setInputQueue enqueue failed", [this, queue] {
        inputQueue_ = queue;
        if (inputQueue_) {
            // The decoder is woken to refill half the queue at a time rather
            // than for every frame shown.
            inputQueue_->setWakeWriterAtHalf(true);
            initDisplay();
        } else {
            // Taking the queue away also ends a playing program: refresh in the same pass finds no
            // queue and calls finish.
            releaseDisplay();
        }
    });
}

bool VideoRender::setFirstPlayPTS(int64_t pts) {
    return post("setFirstPlayPTS enqueue failed", [this, pts] { firstPTS_ = pts; });
}

bool VideoRender::setDisplayParam(std::shared_ptr<DisplayParam> param) {
    return post("setDisplayParam enqueue failed", [this, param] { applyDisplayParam(param); });
}

bool VideoRender::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
    // The display is looked up when the command runs, not when it is posted, so the request
    // reaches whichever display is current then. Without one it is dropped, although the caller
    // was told true; the other display commands work the same way.
    return post("setDisplayInfo enqueue failed", [this, info] {
        if (auto d = getDisplay()) d->setDisplayInfo(info);
    });
}

bool VideoRender::setScaleMode(int32_t mode, double ratio) {
    return post("setScaleMode enqueue failed", [this, mode, ratio] {
        if (auto d = getDisplay()) d->setScaleMode(mode, ratio);
    });
}

bool VideoRender::setTransformType(int32_t type) {
    return post("setTransformType enqueue failed", [this, type] {
        // The address is that of the command's own copy, which lives only as long as the command.
        // The zoom and mouse commands likewise copy the caller's structure, whose reference may be
        // gone by the time they run.
        if (auto d = getDisplay()) d->setTransformType(&type);
    });
}

bool VideoRender::setCruise(int32_t value) {
    return post("setCruise enqueue failed", [this, value] {
        if (auto d = getDisplay()) d->setCruise(value);
    });
}

bool VideoRender::zoom(const ZoomRect& rect) {
    return post("zoom enqueue failed", [this, rect] {
        if (auto d = getDisplay()) d->zoom(&rect);
    });
}

bool VideoRender::cancelZoom() {
    return post("cancelZoom enqueue failed", [this] {
        if (auto d = getDisplay()) d->cancelZoom();
    });
}

bool VideoRender::mouseEvent(const MouseEventInfo& info) {
    return post("mouseEvent enqueue failed", [this, info] {
        if (auto d = getDisplay()) d->mouseEvent(&info);
    });
}

bool VideoRender::onPaint() {
    return post("onPaint enqueue failed", [this] {
        if (auto d = getDisplay()) d->onPaint();
    });
}

bool VideoRender::onSize() {
    return post("onSize enqueue failed", [this] {
        if (auto d = getDisplay()) d->onSize();
    });
}

bool VideoRender::setDrawRectsInfo(const std::vector<DrawRectInfo>& rects) {
    return post("setDrawRectsInfo enqueue failed", [this, rects] {
        if (auto d = getDisplay()) d->setDrawRectsInfo(rects);
    });
}

bool VideoRender::flush() {
    // Raised before posting: the render thread may run the command before post returns, and
    // setting the flag afterwards would leave it up with nobody to lower it.
    flushing_ = true;
    const bool queued = post("flush enqueue failed", [this] {
        // Dropped from the consumer's side: the engine's thread may be
        // filling the next slot right now with a picture its decoder gave
        // before its own flush, and a clear released that slot under it
        // (two threads freeing one picture) and reset its index.
        if (inputQueue_) inputQueue_->dropQueued();
        // The report marks start afresh but firstPTS_ stays, so elapsed time still counts from the
        // original first stamp unless setFirstPlayPTS changes it.
        lastReportedElapsed_ = 0;
        lastReportedTimestamp_ = -1;
        // A dropped frame must not match in canWait, or the thread could sleep on a delay decided
        // for a picture that is gone.
        waitingFrame_ = nullptr;
        flushing_ = false;
        if (callbacks_ && callbacks_->onFlushed) callbacks_->onFlushed(handle_);
    });
    if (!queued) {
        flushing_ = false;
        // Here the callback runs on the calling thread, not on the render thread. The flag is
        // lowered first on both paths, so a listener that asks isFlushing gets false.
        if (callbacks_ && callbacks_->onFlushed) callbacks_->onFlushed(handle_);
    }
    return queued;
}

void VideoRender::snapshot(const std::string& path, int32_t value) {
    SnapshotRequest request{path, value};
    {
        std::lock_guard<std::mutex> lock(snapshotLock_);
        // The closed flag is tested under the same lock as the push. A request therefore either
        // gets into the list before the last answer or is refused and reported below, on the
        // caller's thread.
        if (!snapshotsClosed_) {
            snapshots_.push_back(std::move(request));
            snapshotsWaiting_ = true;
            return;
        }
    }
    reportSnapshot(request, false);
}

void VideoRender::reportSnapshot(const SnapshotRequest& request, bool written) {
    if (callbacks_ && callbacks_->onSnapshotFinished) {
        callbacks_->onSnapshotFinished(handle_, written, request.path, request.value);
    }
}

void VideoRender::answerSnapshots(bool write, bool close) {
    std::vector<SnapshotRequest> requests;
    {
        std::lock_guard<std::mutex> lock(snapshotLock_);
        // Swapping the list out lets the encoding and the callbacks run without snapshotLock_, so
        // a listener may request another snapshot from its callback. A request arriving after the
        // swap raises the flag again and waits for the next round.
        requests.swap(snapshots_);
        snapshotsWaiting_ = false;
        if (close) snapshotsClosed_ = true;
    }
    for (const SnapshotRequest& request : requests) {
        // This result stands when writing is not wanted, there is no queue, or no frame is held
        // yet.
        int rc = kmedia::codec::image::kErrorMissing;
        if (write && inputQueue_) {
            // The held frame stays put while this thread does not pop; the
            // lock keeps a repainting display off it meanwhile.
            std::lock_guard<std::mutex> lock(inputQueue_->mutex());
            if (const Frame* shown = inputQueue_->heldFrame()) {
                rc = kmedia::codec::saveFrameAsImage(shown, request.path, -1);  // the encoder's own quality
            }
        }
        if (rc != kmedia::codec::image::kOk) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%lld] render snapshot failed:%d, path:%s",
                              static_cast<long long>(handle_), rc, request.path.c_str());
        }
        reportSnapshot(request, rc == kmedia::codec::image::kOk);
    }
}

std::shared_ptr<DisplayParam> VideoRender::displayParam() const {
    std::lock_guard<std::mutex> lock(paramLock_);
    return displayParam_;
}

std::shared_ptr<DisplayParam> VideoRender::getDisplayParam() const {
    const std::shared_ptr<Display> d = getDisplay();
    const std::shared_ptr<DisplayParam> param = displayParam();
    if (!d || !param) return nullptr;
    // The display fills in a copy, so the stored settings stay as they were applied.
    auto copy = std::make_shared<DisplayParam>(*param);
    if (d->getDisplayParam(copy) != 0) return nullptr;
    return copy;
}

int64_t VideoRender::windowToVideoPoint(int64_t point) const {
    const std::shared_ptr<Display> d = getDisplay();
    // For example, x 3 and y 2 travel as 2 * 4294967296 + 3 = 8589934595. The 0 returned without a
    // display equals the packed point (0, 0).
    return d ? d->windowToVideoPoint(point) : 0;
}

void VideoRender::replaceDisplay(std::shared_ptr<Display> display) { std::atomic_store(&display_, std::move(display)); }

void VideoRender::releaseDisplay() {
    // Shut down explicitly instead of leaving it to the destructor: another thread may still hold
    // a reference from getDisplay, which would put destruction off to an unknown moment.
    if (auto d = getDisplay()) d->uninit();
    replaceDisplay(nullptr);
}

void VideoRender::createDisplay(int32_t type) {
    std::shared_ptr<Display> d = makeDisplay(type);
    if (!d) return;
    // The new display is initialised before the old one is shut down, so a failure leaves the
    // current display in place.
    if (d->init(window_) != 0) {
        d->uninit();
        return;
    }
    if (auto old = getDisplay()) old->uninit();
    replaceDisplay(std::move(d));
}

int32_t VideoRender::initDisplay() {
    if (auto d = getDisplay()) {
        // An existing display is kept and only pointed at the new queue.
        d->setInputQueue(inputQueue_);
        return 0;
    }
    // Without a window no display is made, yet process still takes, times and reports the frames.
    if (!window_) return -1;
    const std::shared_ptr<DisplayParam> param = displayParam();
    createDisplay(displayType_);
    if (auto d = getDisplay(); d && param) d->setDisplayMode(param->displayMode);
    if (!getDisplay() && param && param->displayMode != 0) {
        createDisplay(Display::TypeGL);
        if (auto d = getDisplay()) {
            d->setDisplayMode(param->displayMode);
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] initDisplay AngleDisplay init success.",
                              reinterpret_cast<void*>(handle_));
        }
    }
    for (int32_t type : {Display::TypeXVideo, Display::TypeSharedMemory, Display::TypePlainX11}) {
        if (getDisplay()) break;
        createDisplay(type);
    }
    const std::shared_ptr<Display> d = getDisplay();
    if (!d) return -1;
    d->setInputQueue(inputQueue_);
    return 0;
}

void VideoRender::applyDisplayParam(std::shared_ptr<DisplayParam> param) {
    {
        std::lock_guard<std::mutex> lock(paramLock_);
        // Stored before any rebuilding below, because initDisplay reads the mode from here.
        displayParam_ = param;
    }
    std::shared_ptr<Display> d = getDisplay();
    if (d && param && param->displayMode != 0 && d->type() != Display::TypeGL) {
        releaseDisplay();
        initDisplay();
        d = getDisplay();
    }
    if (d) {
        if (param) d->setDisplayMode(param->displayMode);
        setRenderMode(renderMode_);
    }
}

void VideoRender::finish() {
    // Snapshots come first, while the queue still holds the last picture; from here on new
    // requests are refused.
    answerSnapshots(true, true);
    finished_ = true;
    avSync_->reportAbnormalRatio();
    // Read before the reset below, so the logged figures are those of the finished play.
    const AVSync::ShownOffsets offsets = avSync_->shownOffsets();
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "[%lld] pictures shown against the sound:%lld median offset:%lld ms worst:%lld ms",
                      static_cast<long long>(handle_), static_cast<long long>(offsets.pictures),
                      static_cast<long long>(offsets.medianMs), static_cast<long long>(offsets.worstMs));
    avSync_->reset(true);
    if (callbacks_ && callbacks_->onFinished) callbacks_->onFinished(handle_);
    // With the mode at stop, the end of process no longer ticks the sync.
    renderMode_ = kModeStop;
}

// Says whether play is over, leaving the call to finish to the caller. In drain mode an empty
// queue also releases the display; in the other modes an empty queue just means waiting for more
// frames.
bool VideoRender::drained() {
    if (!inputQueue_) return true;
    if (renderMode_ == kModeDrain && inputQueue_->size() == 0) {
        releaseDisplay();
        return true;
    }
    return false;
}

Frame* VideoRender::refresh() {
    // A wait belongs to the frame it was decided for: one kept after that
    // frame was shown woke the thread at its old delay with nothing to show.
    waitingFrame_ = nullptr;
    waitMs_ = kNoWaitMs;
    if (!inputQueue_) {
        finish();
        return nullptr;
    }
    Frame* frame = inputQueue_->front();
    if (!frame) {
        if (lastDisplayResult_ == kAgain) {
            // Called with no frame because the display asked for another turn. Its new result
            // decides whether canWait keeps the passes going.
            if (auto d = getDisplay()) lastDisplayResult_ = d->render(nullptr);
        }
    } else if (frame->clockRate <= 0) {
        inputQueue_->pop();  // no clock: cannot be timed, dropped unseen
    } else {
        avSync_->setVideoClockRate(frame->clockRate);
        std::optional<int64_t> d = avSync_->syncVideo(ptsOf(frame));
        if (d && *d > 0) {
            // With a result of 12 the thread sleeps at most 12 ms, less if the sync's tick is
            // nearer, and the next pass asks the sync again about the same frame.
            waitMs_ = *d;
            waitingFrame_ = frame;
            waitingPts_ = ptsOf(frame);
            return nullptr;
        }
        if (!d) {
            // No value means the frame is too late. With A, B and C queued and A and B both late,
            // both are popped and C is returned without regard to its own answer. Requiring two
            // frames before a pop ensures that front has one afterwards.
            while (inputQueue_->size() >= 2) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%lld] video refresh delay too much, just advance one frame.",
                                  static_cast<long long>(handle_));
                inputQueue_->pop();
                frame = inputQueue_->front();
                if (frame->clockRate > 0) avSync_->setVideoClockRate(frame->clockRate);
                d = avSync_->syncVideo(ptsOf(frame));
                if (d) break;
            }
        }
        // The last frame of the queue is shown rather than dropped, and a
        // frame reached after dropping is shown at once.
        return frame;
    }
    // Also reached after a frame without a clock was popped, which may have emptied a draining
    // queue.
    if (drained()) finish();
    return nullptr;
}

VideoRender::ShownFrame VideoRender::noteShown(Frame* frame) {
    const int64_t pts = ptsOf(frame);
    // The frame is still at the head of the queue, so one is subtracted: with 4 queued, 3 are left
    // behind it.
    avSync_->setLastVideoPTS(pts, inputQueue_->size() - 1);
    avSync_->noteShown(pts);
    return {pts, frame->clockRate, frame->sideValue};
}

void VideoRender::reportShown(const ShownFrame& shown) {
    const int64_t pts = shown.pts;
    if (callbacks_ && callbacks_->onPlayPTS) callbacks_->onPlayPTS(handle_, pts);
    const int64_t rate = shown.clockRate;
    // A frame without a clock can get here through the dropping loop in refresh. Its stamp is
    // reported above, but no elapsed time can be worked out.
    if (rate <= 0) return;
    const int64_t ts = shown.sideValue;
    if (firstPTS_ == -1) firstPTS_ = pts;
    if (lastReportedTimestamp_ == -1) lastReportedTimestamp_ = ts;
    // Stamps and side values come from the stream and may lie at opposite
    // ends of the range: their distances are taken exactly.
    auto apart = [](int64_t a, int64_t b) {
        const __int128 d = static_cast<__int128>(a) - b;
        return (d < 0 ? -d : d) >= kReportStepMs;
    };
    // With firstPTS_ 90000, pts 135000 and rate 90000 this gives 500, enough for a report; the
    // next comes at pts 180000, or earlier if the side value moves by 500. The first frame only
    // sets the marks when no first stamp was given, since both distances are then 0.
    const int64_t elapsed = kutil::time::scale(static_cast<__int128>(pts) - firstPTS_, 1000, rate);
    if (apart(ts, lastReportedTimestamp_) || apart(elapsed, lastReportedElapsed_)) {
        lastReportedTimestamp_ = ts;
        lastReportedElapsed_ = elapsed;
        if (callbacks_ && callbacks_->onPlayTime) callbacks_->onPlayTime(handle_, ts, elapsed);
    }
}

void VideoRender::process() {
    if (finished_) return;
    if (commands_.size() > 0) {
        auto message = commands_.pop();
        if (message) message->invoke();
    }
    // Read after the command, so a mode change takes effect in this same pass.
    const int32_t mode = renderMode_;
    if (takesFrames(mode)) {
        if (Frame* frame = refresh()) {
            const ShownFrame shown = noteShown(frame);
            std::shared_ptr<Display> d = getDisplay();
            bool keep = false;
            if (renderMode_ != kModeConsume && d) {
                lastDisplayResult_ = d->render(frame);
                if (lastDisplayResult_ == kNotSupported) {
                    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] video display ret is NotSupport.",
                                      reinterpret_cast<void*>(handle_));
                    // GL is created directly, because initDisplay would begin with the configured
                    // type again. If GL fails too, the next pass finds no display and takes the
                    // frame undrawn.
                    releaseDisplay();
                    createDisplay(Display::TypeGL);
                    if (auto gl = getDisplay()) {
                        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] initDisplay AngleDisplay init success.",
                                          reinterpret_cast<void*>(handle_));
                        if (auto param = displayParam()) gl->setDisplayMode(param->displayMode);
                        gl->setInputQueue(inputQueue_);
                    }
                    keep = true;  // offered to the new display in the next pass
                }
            }
            // The listeners hear of the frame once it is drawn and taken:
            // the engine, woken by the take, then runs the report in the same
            // pass instead of in one of its own, and a listener that reads
            // the queue's held frame finds this one.
            if (!keep) inputQueue_->pop();
            reportShown(shown);
            // A kept frame is still in the queue, so the program cannot be drained yet.
            if (!keep && drained()) finish();
        }
    } else if (mode == kModeStop) {
        releaseDisplay();
        finish();
    }
    // Placed after the drawing, so a snapshot gets the picture shown in this pass.
    if (snapshotsWaiting_) answerSnapshots(true, false);
    if (takesFrames(renderMode_)) avSync_->tick();
}

bool VideoRender::canWait() {
    if (snapshotsWaiting_) return false;
    const int32_t mode = renderMode_;
    if (takesFrames(mode) && inputQueue_) {
        const Frame* frame = inputQueue_->front();
        // The stamp is compared along with the address, since storage that is used again can hold
        // another picture at the same address.
        if (frame) {
            // Only a wait decided for this very frame lets the thread sleep.
            return frame == waitingFrame_ && ptsOf(frame) == waitingPts_ && waitMs_ > 0;
        }
        if (lastDisplayResult_ == kAgain) return false;
    }
    // No frame sets a deadline here. One pass runs one command, so any still queued need another
    // pass at once.
    return commands_.size() == 0;
}

int64_t VideoRender::nextWaitTime() const {
    const int64_t wait = waitMs_;
    const int64_t tick = avSync_->nextTickDelay();
    // The nearer of the frame's due time and the sync's next tick, so a long wait for a picture
    // does not delay the tick.
    return wait < tick ? wait : tick;
}

}  // namespace kmedia::render
