#include "business/transfer/upload_media_player.h"

#include <atomic>

#include "business/transfer/media_download_functions.h"

namespace kbusiness::transfer {

using kmedia::player::MediaID;
using kmedia::player::Player;

void UploadMediaPlayer::setTransferCallbacks(const TransferProcessListeners& listeners) {
    std::weak_ptr<Player> weak = shared_from_this();
    // A stopped play may be reported by more than one event; the upload
    // ends once.
    auto told = std::make_shared<std::atomic<bool>>(false);
    setStatusCallback(
        [weak, listeners, told](StatusType type, const MediaID& key, void*) {
            if (type != kmedia::player::kMediaStatus && type != kmedia::player::kRecordStatus) return;
            auto player = weak.lock();
            if (!player || !player->isStopped(key.dataID)) return;
            if (told->exchange(true)) return;
            const int32_t code = player->getStatus(key.dataID).reason;
            NotifyTransferDelegates(listeners, knet::gateway::Error(toTransferError(code)),
                                    knet::gateway::Error(code), std::string());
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
