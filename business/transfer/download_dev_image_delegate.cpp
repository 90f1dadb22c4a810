#include "business/transfer/download_dev_image_delegate.h"

#include "business/media/device_session_param.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/download_dev_image_request.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

namespace {
// A picture session asks for no user's client id.
constexpr char kPictureClientId[] = "0";
}  // namespace

DownloadDevImageDelegate::~DownloadDevImageDelegate() = default;

int DownloadDevImageDelegate::openSource() {
    auto picture = std::dynamic_pointer_cast<DownloadDevImageRequest>(request);
    if (!picture) return error::kWrongRequest;

    std::lock_guard<std::mutex> lock(playerMutex_);
    if (!imagePlayer) imagePlayer = std::make_shared<DownloadImagePlayer>();
    if (!imagePlayer->prepare(picture->targetPath, listeners, sharedPlayer())) return error::kCannotStart;

    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    kbusiness::media::addDetectChannel(picture->channel, sessionType(), args);
    args->startTime = picture->time;
    args->mediaType = picture->mediaType;
    args->fileId = picture->fileId;
    args->eventTypes = picture->eventTypes;
    args->clientId = kPictureClientId;
    // endTime keeps -1: the command then carries no end.
    auto source = createDataSource(picture->useStreamUrl, picture->deviceId, picture->channel, args,
                                   picture->bizDelegate);
    if (!source || !imagePlayer->setSource(std::move(source)) || !imagePlayer->start()) return error::kCannotStart;
    return 0;
}

void DownloadDevImageDelegate::stop() {
    std::lock_guard<std::mutex> lock(playerMutex_);
    if (!imagePlayer || !imagePlayer->player()) return;
    if (!imagePlayer->player()->isStopped(stopCode())) imagePlayer->player()->stop(stopCode(), true);
}

TransferRegistration makeDevImageRegistration(const std::string& kind, int32_t limit) {
    TransferRegistration registration;
    registration.kind = kind;
    registration.transfer = std::make_shared<Transfer>(
        makeDevMediaProcessFactory([] { return std::make_shared<DownloadDevImageDelegate>(); },
                                   DownloadDevMediaDelegate::kDownloadSessionType),
        limit);
    return registration;
}

TransferID submitDeviceImageDownload(
    const std::string& kind, const DeviceMediaParams& params,
    std::function<void(TransferID, knet::gateway::Error, knet::gateway::Error, const std::string&)> onFinish,
    std::shared_ptr<PreStartCheck> preStartCheck) {
    auto request = std::make_shared<DownloadDevImageRequest>();
    request->channel = params.channel;
    request->mediaType = params.mediaType;
    request->time = params.startTime;
    request->deviceId = params.deviceId;
    request->fileId = params.fileId;
    request->eventTypes = params.eventTypes;
    request->targetPath = params.targetPath;
    request->useStreamUrl = params.useStreamUrl;
    request->bizDelegate = params.bizDelegate;
    request->preStartCheck = std::move(preStartCheck);
    TransferCallbacks callbacks;
    callbacks.finish = std::move(onFinish);
    return TransferManager::instance().submit(kind, request, callbacks, -1);
}

}  // namespace kbusiness::transfer
