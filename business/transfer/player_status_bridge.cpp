#include "business/transfer/player_status_bridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

using knet::gateway::Error;
using kmedia::player::MediaID;
using kmedia::player::Player;

namespace {
// The finish reason of a source that reached its own end.
constexpr int32_t kSourceEnded = 1;
}  // namespace

PlayerStatusBridge::PlayerStatusBridge(std::weak_ptr<Player> player, TransferProcessListeners listeners,
                                       std::string target, int64_t offset,
                                       std::shared_ptr<std::atomic<bool>> cancelled)
    : player_(std::move(player)),
      listeners_(std::move(listeners)),
      target_(std::move(target)),
      offset_(offset),
      state_(std::make_shared<State>()),
      cancelled_(std::move(cancelled)) {}

std::string PlayerStatusBridge::recordedPath(Player& player, int32_t dataId) {
    std::string path = player.getRecordStatus(dataId, 0).path;
    stripFileScheme(path);
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (path.empty()) return state_->lastPath;
    state_->lastPath = path;
    return path;
}

void PlayerStatusBridge::operator()(Player::StatusType type, const MediaID& key, void*) {
    const std::shared_ptr<Player> player = player_.lock();
    if (!player) return;
    const int32_t id = key.dataID;
    switch (type) {
        case kmedia::player::kRecordFile: {
            std::string path = recordedPath(*player, id);
            if (path.empty()) return;
            const std::string from = path;
            if (moveToUniqueTarget(path, target_) == 0) {
                std::lock_guard<std::mutex> lock(state_->mutex);
                state_->movedFrom = from;
                state_->movedTo = path;
            }
            NotifyTransferDestPathChange(listeners_, path);
            return;
        }
        case kmedia::player::kTraffic: {
            TransferDataParams params;
            params.doneSize = player->getSourceState(id);
            params.totalSize = -1;
            params.extra = player->getRecordProgress(id, 0) + offset_;
            NotifyTransferProgress(listeners_, params);
            return;
        }
        case kmedia::player::kRecordStatus: {
            const std::string path = recordedPath(*player, id);
            if (!path.empty()) NotifyTransferDestPathChange(listeners_, path);
            return;
        }
        case kmedia::player::kMediaStatus: {
            if (!player->isStopped(id)) return;
            const int32_t reason = player->getStatus(id).reason;
            std::string path = recordedPath(*player, id);
            bool inPlace = false;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                if (!path.empty() && path == state_->movedFrom) {
                    path = state_->movedTo;
                    inPlace = true;
                }
            }
            stripFileScheme(path);
            if (reason == kSourceEnded && !path.empty() && !inPlace) {
                struct stat info {};
                if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
                    ::unlink(path.c_str());
                    NotifyTransferDelegates(listeners_, Error(toTransferError(kNothingRecorded)),
                                            Error(kNothingRecorded), std::string());
                    return;
                }
                // A complete recording that cannot be put in place is a
                // failure: the user would otherwise be told of a success
                // while the file still lies under its temporary name.
                const int moved = moveToUniqueTarget(path, target_);
                if (moved != 0) {
                    if (::access(path.c_str(), F_OK) != 0) path.clear();
                    NotifyTransferDelegates(listeners_, Error(error::kCannotCreateFile), Error(moved), path);
                    return;
                }
            }
            if (reason == 0 && cancelled_ && cancelled_->load()) {
                NotifyTransferDelegates(listeners_, Error(error::kCannotStart), Error(error::kCannotStart), path);
                return;
            }
            // A failed end names the file it leaves, and none that is not
            // there: the output removes a recording with nothing worth
            // keeping, and one that never began made no file at all.
            if (reason < 0 && !path.empty() && ::access(path.c_str(), F_OK) != 0) path.clear();
            NotifyTransferDelegates(listeners_, Error(toTransferError(reason)), Error(reason), path);
            return;
        }
        default:
            return;
    }
}

}  // namespace kbusiness::transfer
