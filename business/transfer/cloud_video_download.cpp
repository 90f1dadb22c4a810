#include "business/transfer/cloud_video_download.h"

#include <sys/stat.h>

#include "business/transfer/http_transfer.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_cs_http_reader.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_source_cs.h"
#include "util/log/log.h"

namespace kbusiness::transfer {

namespace {

constexpr const char* kTag = "CloudVideoDownload";
// The player's end code of a recording that reached the clip's end.
constexpr int32_t kCompleteEnd = 1;
// The player's play mode of a download: record only, as fast as it reads.
constexpr int32_t kDownloadPlayMode = 2;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TransferManager& managerOr(TransferManager* manager) {
    return manager ? *manager : TransferManager::instance();
}

}  // namespace

std::string DownloadCloudVideoRequest::key() const {
    return deviceKey + "_" + std::to_string(recordFormat) + "_" + std::to_string(audioCodec) + "_" +
           std::to_string(videoCodec) + "_" + std::to_string(startTime) + "_";
}

DownloadCloudVideoProcess::~DownloadCloudVideoProcess() = default;

void DownloadCloudVideoProcess::start() {
    auto request = std::dynamic_pointer_cast<DownloadCloudVideoRequest>(this->request());
    if (!request || !request->eventDelegate) {
        finish(knet::gateway::Error(error::kCannotStart), knet::gateway::Error(0), std::string());
        return;
    }
    auto self = std::static_pointer_cast<DownloadCloudVideoProcess>(shared_from_this());
    const std::weak_ptr<HttpTransferProcess> weakStage = self;

    auto reader =
        std::make_shared<TransferCSHttpReader>(request->eventDelegate, makeTransferReaderCallbacks(weakStage));
    // Outside the public cloud the segment servers answer with certificates
    // for the management server's own names.
    reader->setSkipNameCheck(!request->cloudLogin);

    // The player reports on its own thread; the end is judged here, on the
    // engine thread, where the stage's files are known.
    const std::weak_ptr<DownloadCloudVideoProcess> weak = self;
    const Poster post = poster();
    TransferProcessListener listener = forwardingListener();
    listener.finish = [weak, post](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
        post([weak, e1, e2, path] {
            if (auto stage = weak.lock()) stage->reportEnd(e1, e2, path);
        });
    };
    TransferProcessListeners listeners;
    listeners.push_back(std::move(listener));

    if (!downloadPlayer) downloadPlayer = std::make_shared<DownloadVideoPlayer>();
    savePath_ = request->savePath;
    downloadPlayer->bindListeners(request->savePath, listeners, 0);

    auto source = std::make_shared<kmedia::player::DataSourceCS>(request->eventDelegate, reader, false, 0);
    if (!downloadPlayer->setSource(source)) {
        finish(knet::gateway::Error(error::kCannotStart), knet::gateway::Error(0), std::string());
        return;
    }
    downloadPlayer->setMode(kDownloadPlayMode);
    downloadPlayer->setOutputCodecs(request->audioCodec, request->videoCodec);

    // A new name on every start: a stopped clip is downloaded again from
    // its beginning, never appended to.
    tempPath_ = makeTempFilePath(request->savePath);
    ensureParentDirectories(tempPath_);
    if (!downloadPlayer->recordToUri("file://" + tempPath_, request->recordFormat, request->startTime, -1)) {
        finish(knet::gateway::Error(error::kCannotStart), knet::gateway::Error(0), std::string());
        return;
    }
    kutil::Log::print(kutil::Log::Info, kTag, "[%p] clip %s into %s", static_cast<void*>(this),
                      request->key().c_str(), tempPath_.c_str());
    downloadPlayer->launch();
}

void DownloadCloudVideoProcess::stop() {
    HttpTransferProcess::stop();
    stopDownloadPlayer(DownloadVideoPlayer::kDataId, downloadPlayer.get());
}

void DownloadCloudVideoProcess::reportEnd(knet::gateway::Error errorCode, knet::gateway::Error realError,
                                          const std::string& path) {
    // A complete clip is moved beside the target by the player's bridge;
    // when that move failed the clip still lies in the temporary file (or,
    // when the recorder wrote nothing, nowhere). One more try gives the
    // cause, which is reported rather than a success naming a file the user
    // never asked for; the path is the kept file, empty when there is none.
    if (errorCode.code == 0 && realError.code == kCompleteEnd && !tempPath_.empty() && path == tempPath_) {
        std::string moved = path;
        const int result = moveToUniqueTarget(moved, savePath_);
        if (result != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] clip kept in %s: move failed (%d)",
                              static_cast<void*>(this), path.c_str(), result);
            finish(knet::gateway::Error(error::kCannotCreateFile), knet::gateway::Error(result),
                   isFile(path) ? path : std::string());
            return;
        }
        finish(errorCode, realError, moved);
        return;
    }
    finish(errorCode, realError, path);
}

TransferID StartCloudVideoDownload(const CloudVideoDownloadParams& params, const CloudRequestContext& context,
                                   TransferManager* manager) {
    auto request = std::make_shared<DownloadCloudVideoRequest>();
    request->recordFormat = DownloadCloudVideoRequest::kFormatMp4;
    request->audioCodec = DownloadCloudVideoRequest::kCodecAac;
    request->videoCodec = params.keepSourceVideoCodec ? DownloadCloudVideoRequest::kCodecAsSource
                                                      : DownloadCloudVideoRequest::kCodecH264;
    request->startTime = params.startTime;
    request->savePath = params.savePath;
    request->eventDelegate =
        std::make_shared<CSEventDownloaderDelegate>(params.event, params.deviceId, params.channel, context);
    request->cloudLogin = params.cloudLogin;
    request->deviceKey = params.deviceId + "_" + std::to_string(params.channel);

    TransferCallbacks callbacks;
    callbacks.progress = params.onProgress;
    callbacks.destPathChange = params.onDestPathChanged;
    callbacks.finish = params.onFinish;
    return managerOr(manager).submit(kCloudVideoKind, std::move(request), callbacks, -1);
}

bool CancelCloudVideoDownload(TransferID id, TransferManager* manager) {
    return managerOr(manager).cancel(kCloudVideoKind, id);
}

std::shared_ptr<TransferProcess> makeCloudVideoProcess() { return std::make_shared<DownloadCloudVideoProcess>(); }

TransferRegistration makeCloudVideoRegistration() {
    return {kCloudVideoKind, std::make_shared<HttpTransfer>(&makeCloudVideoProcess, kCloudVideoLimit)};
}

}  // namespace kbusiness::transfer
