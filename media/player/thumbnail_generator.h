#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/player/player.h"

namespace kmedia::player {

// A player for one job: open one input, decode it without rendering, take
// one picture from its first decoded frame (an image file or a captured
// frame) and keep one result code. The play windows make the thumbnails of
// local recordings with it: create(true), snapshotFromUri, joinThread, then
// success is result() >= 0. It always works on kThumbnailDataId; the engine
// stops that instance once the picture's result is in, and the player's
// thread ends by itself.
//
// Threads: the operations on the caller's thread, before joinThread; the
// status callback on the generator's thread (the seeding reports of begin on
// the caller's). done and result are written there and read after the join.
class ThumbnailGenerator : public Player {
public:
    using ResultCallback = std::function<void(int32_t result, void* userData)>;
    static constexpr int32_t kDecodeMode = 1;

    static std::shared_ptr<ThumbnailGenerator> create(bool independentThread);
    explicit ThumbnailGenerator(bool independentThread);  // through create()

    // Called once when the instance has stopped. Set it before the operations.
    void setResultCallback(ResultCallback callback, void* userData);

    // The input (a URI or a source) and the picture (a JPEG file or the
    // caller's target frame), then begin(). True when every post and the
    // start succeeded.
    bool snapshotFromUri(const std::string& uri, int32_t fileOption, bool ignored, const std::string& outputPath);
    bool snapshotFromSource(std::shared_ptr<DataSource> source, bool ignored, const std::string& outputPath);
    bool captureFromUri(const std::string& uri, int32_t fileOption, bool ignored, std::shared_ptr<Frame> target);
    bool captureFromSource(std::shared_ptr<DataSource> source, bool ignored, std::shared_ptr<Frame> target);
    // Decode mode, play, the thread and the seeded status; the play post's answer.
    bool begin();

    bool done() const { return done_.load(); }
    // 0 or more: the picture was taken; negative: why not.
    int32_t result() const { return result_.load(); }

private:
    void onStatus(StatusType type, const MediaID& key);
    bool requestSnapshot(const std::string& outputPath);
    bool requestCapture(std::shared_ptr<Frame> target);

    ResultCallback resultCallback_;
    void* resultUserData_ = nullptr;
    std::atomic<bool> done_{false};
    std::atomic<int32_t> result_{Engine::kErrorMissing};
};

}  // namespace kmedia::player
