#include "business/transfer/upload_dev_media_delegate.h"

#include "business/media/device_session_param.h"
#include "business/transfer/transfer_error.h"
#include "business/transfer/upload_dev_media_request.h"
#include "business/transfer/upload_media_formats.h"
#include "net/npm/npm_dev_param.h"

namespace kbusiness::transfer {

namespace {
// The file is read as a local media file.
constexpr int32_t kFileSourceMode = 2;
// The output starts and ends an upload session (not a talk).
constexpr int32_t kUploadOutputType = 0;
}  // namespace

UploadDevMediaDelegate::UploadDevMediaDelegate(SessionFactoryMaker sessions) : sessions_(std::move(sessions)) {
    if (!sessions_) {
        sessions_ = [](kmedia::transport::NetDeviceClient::BusinessListener* listener, std::weak_ptr<void> owner) {
            return kmedia::player::DataOutNetDevice::clientSessions(nullptr, listener, std::move(owner));
        };
    }
}

UploadDevMediaDelegate::~UploadDevMediaDelegate() {
    if (!player) return;
    kmedia::player::Player::stopThreadOf(player);
    kmedia::player::Player::joinThread(player);
}

int UploadDevMediaDelegate::start() {
    auto upload = std::dynamic_pointer_cast<UploadDevMediaRequest>(request);
    if (!upload) return error::kCannotStart;

    player = std::make_shared<UploadMediaPlayer>();
    player->setTransferCallbacks(listeners);
    player->setUploadIdCallback(upload->playerUploadId);

    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    kbusiness::media::addDetectChannel(upload->channel, kUploadSessionType, args);
    kmedia::transport::SessionParam session = kbusiness::media::makeDeviceSessionParam(
        upload->remoteAccess != 0, kUploadSessionType, upload->deviceAccess, upload->deviceId, upload->channel, args);
    fillUploadSession(*upload, session);

    const int32_t generation = uploadGeneration(session.devParam ? session.devParam->streamVersion : std::string());
    // Kept here rather than written into the request: the request's key is
    // what a second submission of the same upload is matched against while
    // this one runs, and it must stay the key that was submitted.
    format_ = upload->format != 0 ? upload->format : uploadFormatFor(upload->kind, generation);
    outputKind_ = uploadOutputKind(format_, generation);

    player->setDataSourceUri("file://" + upload->filePath, format_, kFileSourceMode, UploadMediaPlayer::kDataId);
    std::weak_ptr<void> owner = player;
    auto output = std::make_shared<kmedia::player::DataOutNetDevice>(outputKind_, session, kUploadOutputType,
                                                                     sessions_(player.get(), owner));
    // Running from now on, so that the reports of the start are not taken
    // for its end.
    player->notifyFinished(1, UploadMediaPlayer::kDataId, 0);
    player->attachOutputAndPlay(std::move(output), UploadMediaPlayer::kDataId);
    kmedia::player::Player::launch(player);
    return 0;
}

void UploadDevMediaDelegate::stop() {
    if (player && !player->isStopped(UploadMediaPlayer::kDataId)) player->cancel();
}

}  // namespace kbusiness::transfer
