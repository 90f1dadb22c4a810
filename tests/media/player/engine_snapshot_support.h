#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/engine_test_support.h"
#include "util/threads/thread_pool.h"

namespace halvo::test::media {

// Reports with the snapshot and sequence fields that the picture tests read.
struct PictureReports : ReportLog {
    static std::string name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
    void onSnapshotStatus(const kmedia::player::SnapshotStatus& s, const MediaID& id) override {
        add("snapshot " + std::to_string(s.status) + "/" + std::to_string(s.error) + "/" + std::to_string(s.kind) +
                " " + name(s.path),
            id);
    }
    void onSnapshotSequence(const kmedia::player::SequenceReport& r, const MediaID& id) override {
        add("sequence " + std::to_string(r.active) + "/" + std::to_string(r.error) + " " + name(r.path), id);
    }
};

// Fills one slot of a queue with a picture of a plain colour and commits it;
// the queue's last frame is then this one until it is popped.
inline kmedia::FrameQueue::Slot* putPicture(kmedia::FrameQueue& queue, int32_t code, AVPixelFormat pixfmt,
                                            int width, int height, int64_t time = 0, int32_t clockRate = 1,
                                            int64_t pts = AV_NOPTS_VALUE) {
    kmedia::FrameQueue::Slot* slot = queue.writeSlot();
    if (!slot) return nullptr;
    AVFrame* av = slot->avFrame();
    av_frame_unref(av);
    av->format = pixfmt;
    av->width = width;
    av->height = height;
    if (pixfmt != AV_PIX_FMT_NONE) {
        if (av_frame_get_buffer(av, 0) < 0) return nullptr;
        for (int p = 0; p < AV_NUM_DATA_POINTERS && av->buf[p]; ++p) {
            memset(av->buf[p]->data, 0x80, av->buf[p]->size);
        }
    }
    slot->format = code;
    slot->time = time;
    slot->clockRate = clockRate;
    av->pts = pts;
    queue.push();
    return slot;
}

// An engine whose tasks go to the media pool, to a pool of the test's own,
// are refused, or are held for the test to run on its own thread.
class PictureEngine : public TestEngine {
public:
    enum class Pool { media, own, refuse, hold };
    using TestEngine::TestEngine;

    Pool pool = Pool::media;
    std::unique_ptr<kutil::threads::ThreadPool> ownPool;
    std::vector<std::shared_ptr<kutil::threads::ThreadPoolTask>> held;

    // Runs a held task as a pool worker would (onFinished alone when it
    // was cancelled); its result is then posted to the engine.
    void finishHeld(size_t index) {
        auto task = held.at(index);
        if (!task->cancelled.load()) task->run();
        task->onFinished();
    }

protected:
    int submitTask(const std::shared_ptr<kutil::threads::ThreadPoolTask>& task) override {
        switch (pool) {
            case Pool::own:
                return ownPool->addTask(task);
            case Pool::refuse:
                return kutil::threads::ThreadPool::kQueueFull;
            case Pool::hold:
                task->id = nextId_++;
                held.push_back(task);
                return kutil::threads::ThreadPool::kQueued;
            case Pool::media:
            default:
                return Engine::submitTask(task);
        }
    }

private:
    uint32_t nextId_ = 1000;
};

}  // namespace halvo::test::media
