/*
 * Drives a Player through one decode-only job that yields a picture and a result code. Each entry
 * point posts the input, then the picture request, and then calls begin(), which resets the
 * result, starts playing and starts the thread. Events come back through onStatus, which records
 * the picture's outcome and, when the instance has stopped, hands the code to the result callback.
 */
#include "media/player/thumbnail_generator.h"

#include "media/player/snapshot_task.h"

namespace kmedia::player {

namespace {
constexpr int32_t kSnapshotKind = 2;  // from the first decoded frame
constexpr int32_t kQualityLevel = 3;
}  // namespace

std::shared_ptr<ThumbnailGenerator> ThumbnailGenerator::create(bool independentThread) {
    auto generator = std::make_shared<ThumbnailGenerator>(independentThread);
    // The callback holds the generator weakly: nothing runs for one that is gone.
    std::weak_ptr<ThumbnailGenerator> weak = generator;
    // A shared pointer in the lambda would close a cycle, generator to callback to generator, and
    // the generator would never be destroyed.
    generator->setStatusCallback(
        [weak](StatusType type, const MediaID& key, void*) {
            // The locked pointer also keeps the generator alive until onStatus returns, even if
            // the last outside owner lets go meanwhile.
            if (auto self = weak.lock()) self->onStatus(type, key);
        },
        nullptr);
    return generator;
}

ThumbnailGenerator::ThumbnailGenerator(bool independentThread) : Player(independentThread) {}

void ThumbnailGenerator::setResultCallback(ResultCallback callback, void* userData) {
    resultCallback_ = std::move(callback);
    resultUserData_ = userData;
}

bool ThumbnailGenerator::requestSnapshot(const std::string& outputPath) {
    auto request = std::make_shared<SnapshotRequest>();
    // This kind comes back in SnapshotStatus::kind, where onStatus uses it to recognise its own
    // picture.
    request->type = kSnapshotKind;
    request->imageFormat = 0;
    request->quality = kQualityLevel;
    request->path = outputPath;
    return snapshot(std::move(request), 0, kThumbnailDataId);
}

bool ThumbnailGenerator::requestCapture(std::shared_ptr<Frame> target) {
    return captureFrame(std::move(target), kSnapshotKind, 0, kThumbnailDataId);
}

bool ThumbnailGenerator::snapshotFromUri(const std::string& uri, int32_t fileOption, bool,
                                         const std::string& outputPath) {
    // The picture is requested only if the input was accepted.
    const bool posted = setDataSourceUri(uri, fileOption, kModeDecodeOnly, kThumbnailDataId) &&
                        requestSnapshot(outputPath);
    // begin() stands on the left so that it runs even after a failed post; the thread is then
    // started all the same, and the caller gets false.
    return begin() && posted;
}

bool ThumbnailGenerator::snapshotFromSource(std::shared_ptr<DataSource> source, bool,
                                            const std::string& outputPath) {
    const bool posted =
        setDataSource(std::move(source), kModeDecodeOnly, kThumbnailDataId) && requestSnapshot(outputPath);
    return begin() && posted;
}

bool ThumbnailGenerator::captureFromUri(const std::string& uri, int32_t fileOption, bool,
                                        std::shared_ptr<Frame> target) {
    const bool posted = setDataSourceUri(uri, fileOption, kModeDecodeOnly, kThumbnailDataId) &&
                        requestCapture(std::move(target));
    return begin() && posted;
}

bool ThumbnailGenerator::captureFromSource(std::shared_ptr<DataSource> source, bool,
                                           std::shared_ptr<Frame> target) {
    const bool posted =
        setDataSource(std::move(source), kModeDecodeOnly, kThumbnailDataId) && requestCapture(std::move(target));
    return begin() && posted;
}

bool ThumbnailGenerator::begin() {
    done_ = false;
    // A run that stops without a picture and without a negative reason keeps this code, so it
    // reads as a failure and not as an old success.
    result_ = Engine::kErrorMissing;
    // The cache is seeded as running before the engine gets the play: an
    // input that ends at once (a missing file, a short clip) may report
    // its stop before a later seed, which would then mark the finished
    // generator running again and turn its result into a failure.
    notifyFinished(1, kThumbnailDataId, 0);
    notifyStatus(1, {kThumbnailDataId, -1, 0}, 0);
    setDecodeMode(kDecodeMode, 0);
    const bool playing = play(PlayParams(), kThumbnailDataId);
    startThread();
    return playing;
}

void ThumbnailGenerator::onStatus(StatusType type, const MediaID& key) {
    if (type == kSnapshotStatus) {
        // The event carries only its type and key; the details are fetched from the player.
        const SnapshotStatus status = getSnapshotStatus(key.dataID, key.pRenderHandle);
        if (status.status == 0 && status.kind == kSnapshotKind) {
            // The code is stored before done_, so a thread that sees done() true reads the code
            // that belongs to it.
            result_ = status.error;
            done_ = true;
        }
    } else if (type == kCaptureResult) {
        const CaptureStatus status = getCaptureResult(key.dataID, key.pRenderHandle);
        if (status.status == 0) {
            result_ = status.error;
            done_ = true;
        }
    } else if (type == kMediaStatus && isStopped(key.dataID) && resultCallback_) {
        const StatusReport status = getStatus(key.dataID);
        // The picture's own result wins over the stop reason. With a snapshot error of 0 followed
        // by a stop with reason -5, the result stays 0; with no picture reported, it becomes -5.
        if (!done_ && status.reason < 0) result_ = status.reason;
        done_ = true;
        resultCallback_(result_, resultUserData_);
    }
}

}  // namespace kmedia::player
