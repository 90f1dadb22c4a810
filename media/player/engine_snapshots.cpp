// Still pictures of an instance: snapshots now, at the end and from the
// first decoded frame, the render's own snapshot, frame captures and
// snapshot sequences. The engine picks the frame and the file; the image
// work runs as a task on the media pool and its result comes back through
// the callback queue to the driving thread.

#include <algorithm>

#include "media/codec/image_writer.h"
#include "media/codec/surface_copy.h"
#include "media/player/engine.h"
#include "media/player/output_cache.h"
#include "media/player/media_thread_pool.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
// Requests and frame callbacks are turned into pool tasks, each given its own hold on a picture
// before it is submitted. Single pictures are tracked in the instance's tasks list, those waiting
// for the end in snapshotRequests as well, and one waiting for a first decoded frame sits in
// pendingTask; sequence images are tracked apart, in the sequence's own map. A result comes back
// with its task id, which finds the entry to remove. Once both lists are empty during a stop or a
// drain, the tasks stage is marked done, so a stale entry would hold that stage open. The lists
// have no lock here and rely on one thread using them.
constexpr const char* kTag = "Engine";
constexpr int32_t kQualityLevel = 3;  // sequence images

// The log's %p wants a plain void pointer, which a const engine does not convert to; the pointer
// is only printed.
void* self(const Engine* engine) { return const_cast<Engine*>(engine); }

// Grey and raw-sample pictures, which a BMP takes from the decoder side.
bool isGreyFormat(int32_t code) { return code == 23 || code == 24 || code == 25 || code == 28; }

// A new frame over the same pixel buffers, owned by the task alone, so the
// render may move on while the task encodes. A picture that lives in a
// hardware surface is copied into memory instead; null when that fails.
std::shared_ptr<Frame> takeFrame(const Frame& source, bool copySurface) {
    auto frame = std::make_shared<Frame>();
    if (copySurface && source.format == format::kHardware) {
        if (!kmedia::codec::copyFromSurface(source, frame.get())) return nullptr;
        return frame;
    }
    const AVFrame* from = source.avFrame();
    int avFormat = -1;
    // A source without pixels skips the reference but still yields a frame carrying the properties
    // alone, so a non-null result does not prove that there is a picture.
    if (from && from->data[0]) {
        if (av_frame_ref(frame->avFrame(), from) < 0) return nullptr;
        // Remembered here because copyProperties below overwrites the format that av_frame_ref has
        // just set.
        avFormat = frame->avFrame()->format;
    }
    frame->copyProperties(source);
    // The code's table format would hide a frame whose pixels are another.
    if (avFormat >= 0) frame->avFrame()->format = avFormat;
    return frame;
}

// The last frame a queue holds, taken under its lock.
std::shared_ptr<Frame> takeHeldFrame(FrameQueue& queue, bool copySurface) {
    // The lock must last until takeFrame has its own reference or copy. After that the queue may
    // drop or replace the slot without touching the result.
    std::lock_guard<std::mutex> lock(queue.mutex());
    FrameQueue::Slot* held = queue.heldFrame();
    return held ? takeFrame(*held, copySurface) : nullptr;
}

// Without a separate render queue the render side falls back to the decoder's queue, as for a
// program with no processing chain. The result can still be null, so callers check it.
std::shared_ptr<FrameQueue> videoQueue(MediaProgram& program, bool renderSide) {
    if (renderSide && program.videoRenderQueue) return program.videoRenderQueue;
    return program.videoFrameQueue;
}

MediaProgram* programOfIds(MediaInstance& instance, const MediaID& ids) {
    // -2: a handle bound to no program.
    return ids.programID == -2 ? nullptr : instance.getProgram(ids.programID, false);
}
}  // namespace

// Callers list a task just when this returns kQueued: a listed entry is removed by its result, and
// a task that was not queued brings none.
int Engine::submitTask(const std::shared_ptr<kutil::threads::ThreadPoolTask>& task) {
    return mediaThreadPool()->addTask(task);
}

// Finds the program by render handle and not by ids.programID. The picture keeps its hardware
// surface if it has one, because takeHeldFrame is told not to copy. A missing program or queue
// gives null without a log line.
std::shared_ptr<Frame> Engine::grabLastFrame(const MediaID& ids, bool renderSide) {
    MediaInstance* instance = getInstance(ids.dataID);
    MediaProgram* program = instance->programByHandle(ids.pRenderHandle);
    std::shared_ptr<FrameQueue> queue = program ? videoQueue(*program, renderSide) : nullptr;
    if (!queue) return nullptr;
    std::shared_ptr<Frame> frame = takeHeldFrame(*queue, false);
    if (!frame) kutil::Log::print(kutil::Log::Error, kTag, "[%p] no valid frame, snapshot failed", self(this));
    return frame;
}

// Builds the task without a picture; whoever submits it sets the frame first. The callback holds
// the engine weakly, so a running task does not keep the engine alive, and a result that arrives
// after the engine has gone is dropped when the posted call fails to lock it.
std::shared_ptr<SnapshotTask> Engine::createSnapshotTask(const SnapshotRequest& request, const MediaID& ids) {
    std::weak_ptr<Engine> weak = weak_from_this();
    auto task = std::make_shared<SnapshotTask>(
        [weak, ids](const SnapshotStatus& result, uint32_t taskId) {
            postCallback(weak, [weak, ids, result, taskId] {
                if (auto engine = weak.lock()) engine->onSnapshotResult(ids, result, taskId);
            }, "snapshot");
        },
        request);
    // Kept on the task too, since checkTasksFinished must find the program again long after the
    // request was made.
    task->ids = ids;
    return task;
}

// Works like createSnapshotTask but with two frames: the target comes from the caller now, the
// source is set by takeCapture or runFirstFrameTask just before the task is submitted.
std::shared_ptr<CaptureFrameTask> Engine::createCaptureFrameTask(std::shared_ptr<Frame> target, const MediaID& ids) {
    std::weak_ptr<Engine> weak = weak_from_this();
    return std::make_shared<CaptureFrameTask>(
        [weak, ids](const CaptureStatus& result, uint32_t taskId) {
            postCallback(weak, [weak, ids, result, taskId] {
                if (auto engine = weak.lock()) engine->onCaptureFrameResult(ids, result, taskId);
            }, "capture");
        },
        std::move(target));
}

// Types 0 and 4 take a picture at once, 1 waits for checkTasksFinished, 2 for the next decoded
// frame, and 8 is left to the render. Other types are ignored. Types 1 and 2 report nothing here;
// the listener hears of them when their task's result comes back.
void Engine::takeSnapshot(MediaInstance& instance, std::shared_ptr<SnapshotRequest> request, int64_t handle) {
    if (!request) return;
    const MediaID ids{instance.dataId, instance.programIdOfHandle(handle), handle};
    SnapshotStatus status{0, 0, request->type, request->path};
    switch (request->type) {
        case 0:
        case 4: {
            std::shared_ptr<Frame> frame;
            if (request->imageFormat == kmedia::codec::image::kKindRaw) {
                frame = grabLastFrame(ids, false);
            } else if (request->imageFormat == kmedia::codec::image::kKindBmp) {
                // The decoder side is tried first only to learn its format. A frame with code 23
                // is grey and is kept; with a code outside the grey set, or with no frame at all,
                // the picture is taken again from the render side.
                frame = grabLastFrame(ids, false);
                if (!frame || !isGreyFormat(frame->format)) frame = grabLastFrame(ids, true);
            } else {
                frame = grabLastFrame(ids, true);
            }
            // Set before the outcome is known: a missing frame and a refused task both report this
            // code, and only the queued path clears it.
            status.error = kErrorMissing;
            if (!frame) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] no frame snapshot failed, uri:%s", self(this),
                                  request->path.c_str());
            } else {
                auto task = createSnapshotTask(*request, ids);
                // The frame must be in place before submitTask, as a pool thread may start on the
                // task at once.
                task->frame = std::move(frame);
                if (submitTask(task) != kutil::threads::ThreadPool::kQueued) {
                    kutil::Log::print(kutil::Log::Error, kTag, "[%p] enqueue snapshot task failed, uri:%s",
                                      self(this), request->path.c_str());
                } else {
                    // Listing it after the submit is early enough, because the result is posted to
                    // the driving thread and cannot be handled until this call returns. For the
                    // same reason the status 1 sent below reaches the listener before the final
                    // one.
                    instance.tasks.push_back(std::move(task));
                    status.status = 1;
                    status.error = 0;
                }
            }
            if (listener_) listener_->onSnapshotStatus(status, ids);
            break;
        }
        case 1:
            // The task has no frame and no pool id yet; the missing id is how checkTasksFinished
            // knows that it still has to be submitted.
            instance.snapshotRequests.push_back(createSnapshotTask(*request, ids));
            break;
        case 2:
            // There is one slot for first-frame work, shared with captures of mode 2, so a newer
            // request of either kind replaces one still waiting.
            instance.pendingTask = createSnapshotTask(*request, ids);
            break;
        case 8:
            // No pool task is made for this type, so nothing is added to the lists. Status 1 says
            // it was handed over; the outcome follows through onRenderSnapshotFinished.
            renderManager().snapshot(handle, request->path, request->type);
            status.status = 1;
            if (listener_) listener_->onSnapshotStatus(status, ids);
            break;
        default:
            break;
    }
}

// Mode 0 captures the last frame of the render side now and mode 2 arms the task for the next
// decoded frame; other modes do nothing.
void Engine::takeCapture(MediaInstance& instance, std::shared_ptr<Frame> target, int32_t mode, int64_t handle) {
    const MediaID ids{instance.dataId, instance.programIdOfHandle(handle), handle};
    if (mode == 0) {
        std::shared_ptr<Frame> frame = grabLastFrame(ids, true);
        if (!frame) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] no frame capture frame task failed", self(this));
            return;
        }
        auto task = createCaptureFrameTask(std::move(target), ids);
        task->source = std::move(frame);
        if (submitTask(task) != kutil::threads::ThreadPool::kQueued) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] enqueue capture frame task failed", self(this));
            return;
        }
        instance.tasks.push_back(std::move(task));
    } else if (mode == 2) {
        instance.pendingTask = createCaptureFrameTask(std::move(target), ids);
    }
}

// Gives the armed task its picture and submits it. The slot holds a base pointer, so the casts
// decide which field takes the frame: a snapshot's frame or a capture's source. Each early return
// leaves the slot armed, and onFrameDecoded then tries again with the next frame.
void Engine::runFirstFrameTask(MediaInstance& instance, Frame* frame) {
    // A reference to the slot itself, not a copy: moving from it at the end is what disarms the
    // instance.
    std::shared_ptr<kutil::threads::ThreadPoolTask>& armed = instance.pendingTask;
    if (auto snapshot = std::dynamic_pointer_cast<SnapshotTask>(armed)) {
        if (!frame) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] there are no valid avframe, thumbnail failed", self(this));
            return;
        }
        // A snapshot has a hardware picture copied into memory, while the capture branch below
        // keeps a reference to the surface.
        std::shared_ptr<Frame> taken = takeFrame(*frame, true);
        if (!taken) return;  // stays armed for the next frame
        snapshot->frame = std::move(taken);
    } else if (auto capture = std::dynamic_pointer_cast<CaptureFrameTask>(armed)) {
        if (!frame) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] there are no valid avframe, capture image failed",
                              self(this));
            return;
        }
        std::shared_ptr<Frame> taken = takeFrame(*frame, false);
        if (!taken) return;
        capture->source = std::move(taken);
    } else {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] unkonwn task", self(this));
        return;
    }
    // On failure the slot still holds the task with this frame set; the next attempt replaces the
    // frame.
    if (submitTask(armed) != kutil::threads::ThreadPool::kQueued) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] enqueue first frame task failed", self(this));
        return;
    }
    // From here the task counts as running: a stop can cancel it through the list, and
    // onTaskFinished removes it by id.
    instance.tasks.push_back(std::move(armed));
    armed.reset();
}

// Called when a drain has run through its stages and again from a stop. It submits the waiting
// end-of-play snapshots with the last held picture, and marks the stage done only if nothing is
// left. Otherwise onTaskFinished marks it when the last result arrives.
void Engine::checkTasksFinished(MediaInstance& instance) {
    auto& requests = instance.snapshotRequests;
    for (auto it = requests.begin(); it != requests.end();) {
        const std::shared_ptr<SnapshotTask>& task = *it;
        // An instance that may not play has no last picture to wait for, so its requests are
        // dropped instead of holding the stage open.
        if (!task || !instance.allowPlay) {
            it = requests.erase(it);
            continue;
        }
        // Submitted on an earlier pass: its result is awaited.
        if (task->id.load() != kutil::threads::ThreadPoolTask::kNoId) {
            ++it;
            continue;
        }
        MediaProgram* program = programOfIds(instance, task->ids);
        std::shared_ptr<FrameQueue> queue = program ? videoQueue(*program, true) : nullptr;
        // Hardware pictures are copied to memory here, unlike in grabLastFrame, so the task does
        // not depend on a decoder surface while the instance is ending.
        std::shared_ptr<Frame> frame = queue ? takeHeldFrame(*queue, true) : nullptr;
        if (!frame) {
            it = requests.erase(it);
            continue;
        }
        task->frame = std::move(frame);
        if (submitTask(task) != kutil::threads::ThreadPool::kQueued) {
            it = requests.erase(it);
            continue;
        }
        // The task now stands in both lists. It stays in requests so that a second pass recognises
        // it by its id, and onTaskFinished has to clear both entries.
        instance.tasks.push_back(task);
        ++it;
    }
    if (requests.empty() && instance.tasks.empty()) {
        instance.stateFlags |= kStageTasks;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d]Task Finished", self(this), instance.dataId);
    }
}

// Must run for each result of a listed task, failed ones included. An id that is in neither list,
// such as that of a task cleared by a stop, simply removes nothing.
void Engine::onTaskFinished(uint32_t taskId, int32_t dataId) {
    MediaInstance* instance = findInstance(dataId);
    if (!instance) return;
    auto sameId = [taskId](const auto& task) { return task && task->id.load() == taskId; };
    auto& tasks = instance->tasks;
    auto running = std::find_if(tasks.begin(), tasks.end(), sameId);
    if (running != tasks.end()) tasks.erase(running);
    auto& requests = instance->snapshotRequests;
    auto request = std::find_if(requests.begin(), requests.end(), sameId);
    if (request != requests.end()) requests.erase(request);
    // During normal play the lists are often empty between requests, which says nothing about an
    // end, so the flag is set just while stopping or draining.
    if ((instance->stopping || instance->draining) && tasks.empty() && requests.empty()) {
        instance->stateFlags |= kStageTasks;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d]Task Finished", self(this), dataId);
    }
    // A thumbnail player has done its one job.
    if (dataId == kThumbnailDataId) stopInstance(*instance);
}

void Engine::onSnapshotResult(const MediaID& ids, const SnapshotStatus& result, uint32_t taskId) {
    // Sequence images are not in the instance's task lists, so they skip onTaskFinished and are
    // settled against the sequence's map.
    if (result.kind == 3) {
        onSequenceImage(ids, result, taskId);
        return;
    }
    // The listener is told first, because onTaskFinished may go on to stop the instance.
    if (listener_) listener_->onSnapshotStatus(result, ids);
    onTaskFinished(taskId, ids.dataID);
}

void Engine::onCaptureFrameResult(const MediaID& ids, const CaptureStatus& result, uint32_t taskId) {
    if (listener_) listener_->onCaptureResult(result, ids);
    onTaskFinished(taskId, ids.dataID);
}

void Engine::onRenderSnapshotFinished(int64_t handle, bool succeeded, const std::string& path, int32_t kind) {
    const MediaID ids = findMediaID(handle);
    // Ends a type 8 request. There was no pool task, so there is no list entry to clear.
    if (listener_) listener_->onSnapshotStatus({0, succeeded ? 0 : kErrorMissing, kind, path}, ids);
}

// Sequences.

bool Engine::startMultiSnapshot(MediaInstance& instance, std::shared_ptr<SnapshotSequenceParams> params) {
    // A second start is refused while a sequence exists, and the running one goes on unchanged.
    if (!params || instance.snapshotSequence) return false;
    // In mode 0 the interval is the period of the timer; in mode 1 it is a number of frames,
    // counted by countSequenceFrame, and no timer is needed.
    if (params->mode == 0) setTimer(kSnapshotTimer, kTimerPeriodic, params->interval, true);
    instance.snapshotSequence = std::make_unique<SnapshotSequence>(*params, nowMs());
    return true;
}

void Engine::stopMultiSnapshot(MediaInstance& instance) {
    // The sequence's images in flight lose their callbacks with it.
    instance.snapshotSequence.reset();
    // The timer is one for the whole engine, so it is removed only when no other instance has a
    // sequence left.
    for (const auto& [dataId, other] : instances_) {
        if (other->snapshotSequence) return;
    }
    removeTimer(kSnapshotTimer);
}

bool Engine::takeMultiSnapshot(MediaInstance& instance, std::shared_ptr<Frame> frame, const MediaID& ids) {
    SnapshotSequence* sequence = instance.snapshotSequence.get();
    if (!sequence) return false;
    const int32_t inFlight = static_cast<int32_t>(sequence->tasks.size());
    // Bounds the images waiting for the pool. With a limit of 3 and three in flight, a fourth is
    // refused and its frame let go, so slow encoding costs images and not memory.
    if (inFlight >= instance.sequenceTaskLimit) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] too much image[%d] to snapshot just ignore", self(this),
                          inFlight);
        return false;
    }
    // Kind 3 is what sends the result to onSequenceImage instead of the single-picture path.
    auto task = createSnapshotTask({3, sequence->params.imageFormat, kQualityLevel, sequence->nextFileName()}, ids);
    task->frame = std::move(frame);
    if (submitTask(task) != kutil::threads::ThreadPool::kQueued) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] enqueue multi snapshot task failed, uri:%s", self(this),
                          task->result.path.c_str());
        return false;
    }
    // Its result is handled on this thread, so it always finds the entry.
    sequence->tasks[task->id.load()] = task;
    return true;
}

void Engine::onSequenceImage(const MediaID& ids, const SnapshotStatus& result, uint32_t taskId) {
    MediaInstance* instance = findInstance(ids.dataID);
    SnapshotSequence* sequence = instance ? instance->snapshotSequence.get() : nullptr;
    // An image the running sequence does not await was posted before its
    // own sequence ended (a stop, a failure), perhaps before a new one
    // started: that series has had its end, and the new one is not its.
    if (!sequence || sequence->tasks.erase(taskId) == 0) return;
    // Reported before the end is judged, so the last image of a good series gives two calls: its
    // own with true, then the end with false, both with its path.
    if (result.error == 0 && listener_) listener_->onSnapshotSequence({true, 0, result.path}, ids);
    // A positive code neither reports nor ends the sequence by itself.
    const bool finished = sequence && sequence->isFinished(nowMs()) && sequence->tasks.empty();
    // A negative code ends the series at once, whatever is still in flight. A series that has run
    // its course waits for its map to empty: with three images left, the first two only report
    // themselves and the third ends it.
    if (result.error < 0 || finished) {
        if (instance) stopMultiSnapshot(*instance);
        // The last image's file goes with the end of a series that finished.
        if (listener_) listener_->onSnapshotSequence({false, result.error, result.error == 0 ? result.path : std::string()}, ids);
    }
}

// Makes one image per interval of frames and calls pick only when one is due, so the other frames
// cost no reference. With an interval of 3 and both counters at 0, the first two frames give 1 and
// 2, and the third gives 2 - 0 + 1 = 3 and is taken.
void Engine::countSequenceFrame(MediaInstance& instance, const MediaID& ids,
                                const std::function<std::shared_ptr<Frame>()>& pick) {
    SnapshotSequence& sequence = *instance.snapshotSequence;
    const int32_t before = sequence.frameCounter++;
    if (before - sequence.imageCount + 1 != sequence.params.interval) return;
    std::shared_ptr<Frame> frame = pick();
    if (frame && takeMultiSnapshot(instance, std::move(frame), ids)) {
        ++sequence.imageCount;
        // Restarts the count relative to imageCount. After the first image both are 1, so the next
        // frames give 1, 2 and 3 again.
        sequence.frameCounter = sequence.imageCount;
    } else {
        --sequence.frameCounter;  // the next frame is due instead
    }
}

// Serves sequences of mode 0 on each tick, with one image per program. The result of
// takeMultiSnapshot is not needed, since a refused image is simply followed by the next tick's.
void Engine::onSnapshotTimer() {
    for (auto& [dataId, instance] : instances_) {
        SnapshotSequence* sequence = instance->snapshotSequence.get();
        if (!sequence || sequence->params.mode != 0) continue;
        const bool decoderSide = sequence->usesDecodedFrame();
        for (auto& [programId, program] : instance->programs) {
            std::shared_ptr<FrameQueue> queue = videoQueue(*program, !decoderSide);
            if (!queue) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] no valid frame queue, when multi snapshot timer mode",
                                  self(this));
                // Gives up on this instance's remaining programs for this tick; the outer loop
                // goes on with the other instances.
                break;
            }
            std::shared_ptr<Frame> frame = takeHeldFrame(*queue, false);
            if (!frame) {
                kutil::Log::print(kutil::Log::Warning, kTag, "[%p] no valid frame, when multi snapshot timer mode",
                                  self(this));
                break;
            }
            takeMultiSnapshot(*instance, std::move(frame), {dataId, program->programId, program->renderHandle});
        }
    }
}

void Engine::onRawFrame(int32_t dataId, int32_t programId, int32_t flag, Frame* frame) {
    if (!frame || flag != 0) return;
    MediaInstance* instance = findInstance(dataId);
    SnapshotSequence* sequence = instance ? instance->snapshotSequence.get() : nullptr;
    if (sequence) {
        // Noted for sequences of either mode, before the side to take pictures from is asked for.
        sequence->lastFrameFormat = frame->format;
        // onRenderedFrame tests usesDecodedFrame the other way round, so a picture is not counted
        // once when decoded and again when shown.
        if (sequence->params.mode == 1 && sequence->usesDecodedFrame() && !sequence->isFinished(nowMs())) {
            // The handle is 0 because this picture comes from the decoder. onSequenceImage finds
            // the instance by dataID alone, so the result still arrives.
            countSequenceFrame(*instance, {dataId, programId, 0}, [frame] { return takeFrame(*frame, false); });
        }
    }
    // Outside the sequence branch: a recording gets the frame whether or not a sequence runs.
    recordRawFrame(dataId, programId, *frame);
}

void Engine::onFrameDecoded(int32_t dataId, int32_t /*programId*/, int mediaType, Frame* frame) {
    if (!frame || mediaType != 0) return;
    MediaInstance* instance = findInstance(dataId);
    // allowPlay keeps the armed task waiting: frames decoded before play is allowed do not use it
    // up.
    if (instance && instance->allowPlay && instance->pendingTask) runFirstFrameTask(*instance, frame);
}

void Engine::onRenderedFrame(int64_t handle, int64_t pts) {
    const MediaID id = findMediaID(handle);
    MediaInstance* instance = findInstance(id.dataID);
    MediaProgram* program = instance ? instance->getProgram(id.programID, false) : nullptr;
    if (!program) return;
    // Counted for the log line of the program's end.
    ++program->framesShown;
    // A recording takes the cached frames up to the one on screen.
    if (program->outputCache) program->outputCache->flush(pts, false);
    SnapshotSequence* sequence = instance->snapshotSequence.get();
    if (!sequence || sequence->params.mode != 1 || sequence->usesDecodedFrame() || sequence->isFinished(nowMs())) {
        return;
    }
    // The program pointer is captured raw, which holds because countSequenceFrame calls the
    // function before it returns and does not keep it.
    countSequenceFrame(*instance, {id.dataID, id.programID, handle}, [this, program] {
        std::shared_ptr<FrameQueue> queue = videoQueue(*program, true);
        if (!queue) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] no valid frame queue, when multi snapshot image num mode",
                              self(this));
            return std::shared_ptr<Frame>();
        }
        std::shared_ptr<Frame> frame = takeHeldFrame(*queue, false);
        if (!frame) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] no valid frame, when multi snapshot image num mode",
                              self(this));
        }
        return frame;
    });
}

// Wires source, decoder and frame queues for a thumbnail, with no render. The decoded picture
// reaches the armed task through onFrameDecoded, whose result then stops the instance.
void Engine::setupDecodeOnlyProgram(MediaInstance& instance, MediaProgram& program) {
    auto videoEs = program.esQueue(0);
    auto audioEs = program.esQueue(1);
    makeDecodeStage(instance, program);
    program.decodeStage->applyMediaInfo(program.mediaInfo);
    // Only a picture is wanted, so audio is not decoded, although its queues are connected like
    // the video ones.
    program.decodeStage->setAudioDisabled(true);
    program.decodeStage->setOutputQueues(program.frameQueue(false, false), program.frameQueue(true, false));
    program.decodeStage->setInputQueues(videoEs, audioEs);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup DecodeEngine:%p", self(this),
                      static_cast<void*>(program.decodeStage.get()));
    // The source is connected last, so that packets start to flow into a decoder that already has
    // its media info and queues.
    if (instance.source) instance.source->setProgramQueues(program.programId, videoEs, audioEs);
}

}  // namespace kmedia::player
