#include "business/transfer/download_image_player.h"

#include <unistd.h>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"
#include "media/player/snapshot_task.h"

namespace kbusiness::transfer {

using knet::gateway::Error;
using kmedia::player::MediaID;
using kmedia::player::Player;

DownloadImagePlayer::~DownloadImagePlayer() {
    // A picture download that never started (no source) made its temporary
    // file for nothing.
    if (!started_) removeUnusedTempFile(tempPath_);
}

bool DownloadImagePlayer::prepare(const std::string& targetPath, const TransferProcessListeners& listeners,
                                  std::shared_ptr<Player> existing) {
    player_ = existing ? std::move(existing) : std::make_shared<Player>(false);
    tempPath_ = makeTempFilePathWithDirs(targetPath);
    std::weak_ptr<Player> weakPlayer = player_;
    std::weak_ptr<DownloadImagePlayer> weakSelf = shared_from_this();
    player_->setStatusCallback(
        [weakPlayer, weakSelf, listeners, targetPath](Player::StatusType type, const MediaID& key, void*) {
            auto player = weakPlayer.lock();
            auto self = weakSelf.lock();
            if (player && self) self->onStatus(*player, type, key, listeners, targetPath);
        },
        player_.get());
    return !tempPath_.empty();
}

bool DownloadImagePlayer::setSource(std::shared_ptr<kmedia::player::DataSource> source) {
    if (!player_) return false;
    return player_->setDataSource(std::move(source), kSourceKind, kDataId);
}

bool DownloadImagePlayer::start() {
    if (!player_ || tempPath_.empty()) return false;
    started_ = true;
    // Running from now on: the report this causes is not the end.
    player_->notifyFinished(1, kDataId, 0);
    auto request = std::make_shared<kmedia::player::SnapshotRequest>();
    request->type = kSnapshotType;
    request->imageFormat = kSnapshotFormat;
    request->quality = kSnapshotQuality;
    request->path = tempPath_;
    player_->snapshot(request, 0, kDataId);
    Player::launch(player_);
    return player_->play(kmedia::player::PlayParams(), kDataId);
}

void DownloadImagePlayer::onStatus(Player& player, Player::StatusType type, const MediaID& key,
                                   const TransferProcessListeners& listeners, const std::string& target) {
    const int32_t id = key.dataID;
    if (type == kmedia::player::kSnapshotStatus) {
        const kmedia::player::SnapshotStatus status = player.getSnapshotStatus(id, key.pRenderHandle);
        if (status.status == 0) {
            snapshotResult_ = status.error;
            snapshotEnded_ = true;
        }
        return;
    }
    if (type != kmedia::player::kMediaStatus || !player.isStopped(id)) return;
    int32_t code = snapshotResult_;
    if (code >= 0) code = player.getStatus(id).reason;
    if (code >= 0 && !snapshotEnded_) code = kNoPicture;
    std::string path = player.getSnapshotStatus(id, 0).path;
    if (path.empty()) path = tempPath_;
    if (code < 0) {
        removeFileUri(path);
    } else if (const int moved = moveToUniqueTarget(path, target); moved != 0) {
        // A picture that cannot be put in place is no success; the file
        // is kept where it lies, when it still does.
        if (::access(path.c_str(), F_OK) != 0) path.clear();
        NotifyTransferDelegates(listeners, Error(error::kCannotCreateFile), Error(moved), path);
        return;
    }
    NotifyTransferDelegates(listeners, Error(toTransferError(code)), Error(code), path);
}

}  // namespace kbusiness::transfer
