#include "business/transfer/upload_media_player.h"

#include <atomic>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

using kmedia::player::MediaID;
using kmedia::player::Player;

UploadEnd uploadEndOf(int32_t reason, bool cancelled) {
    if (reason < 0) return {toTransferError(reason), reason};
    // A cancelled upload is no success, even when its file was read whole
    // before the cancel: the device may not have it all.
    if (cancelled || reason == 0) return {error::kCannotStart, error::kCannotStart};
    // The source's own end, and the session ended well: the device has it.
    return {0, 0};
}

void UploadMediaPlayer::cancel() {
    cancelled_ = true;
    stop(kDataId, true);
}

void UploadMediaPlayer::setTransferCallbacks(const TransferProcessListeners& listeners) {
    std::weak_ptr<UploadMediaPlayer> weak = std::static_pointer_cast<UploadMediaPlayer>(shared_from_this());
    // A stopped play may be reported by more than one event; the upload
    // ends once.
    auto told = std::make_shared<std::atomic<bool>>(false);
    setStatusCallback(
        [weak, listeners, told](StatusType type, const MediaID& key, void*) {
            if (type != kmedia::player::kMediaStatus && type != kmedia::player::kRecordStatus) return;
            auto player = weak.lock();
            if (!player || !player->isStopped(key.dataID)) return;
            if (told->exchange(true)) return;
            const UploadEnd end = uploadEndOf(player->getStatus(key.dataID).reason, player->cancelled_.load());
            NotifyTransferDelegates(listeners, knet::gateway::Error(end.errorCode), knet::gateway::Error(end.realError),
                                    std::string());
        },
        nullptr);
}

void UploadMediaPlayer::setUploadIdCallback(std::function<void(int32_t)> callback) {
    std::lock_guard<std::mutex> lock(idMutex_);
    uploadIdCallback = std::move(callback);
}

void UploadMediaPlayer::onGreeterFileId(const kmedia::transport::SessionKey&, int32_t id) { tellUploadId(id); }

void UploadMediaPlayer::onPictureId(const kmedia::transport::SessionKey&, int32_t id) { tellUploadId(id); }

void UploadMediaPlayer::tellUploadId(int32_t id) {
    std::function<void(int32_t)> callback;
    {
        std::lock_guard<std::mutex> lock(idMutex_);
        callback = uploadIdCallback;
    }
    // Called without the lock: the receiver may do what it likes.
    if (callback) callback(id);
}

}  // namespace kbusiness::transfer
