#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "business/transfer/transfer_process_listener.h"
#include "media/player/data_out_file.h"
#include "media/player/player.h"

namespace kbusiness::transfer {

// The status callback of a download player: turns the player's events into
// the calls of a transfer's listeners, so that a player-driven download
// reports progress, its file and its result like an HTTP transfer.
//  - a completed record file is moved to a free name beside the target and
//    reported as the destination;
//  - a record status names the file being written;
//  - traffic reports progress {source state, -1, record progress + offset};
//  - the media's end finishes with (toTransferError(reason), reason, path):
//    reason 1 (the source's own end) moves the file to a free name beside
//    the target first, except an empty file: a source that ended before
//    it sent a byte wrote nothing worth keeping, so the file is removed
//    and the end is kNothingRecorded with no path, never a success
//    naming an empty file; a move that fails ends with (-600619, the
//    negative errno, the file where it lies); any other end leaves it
//    where it was written. An end without a failure of its own after the
//    download was cancelled finishes with the cancel codes (-600601,
//    -600601) instead of 0. A failed end names no file that is not there.
//
// Threads: called on the player's thread. It holds the player weakly and
// does nothing once the player is gone; the player guards its own status
// cache. The record path it remembers is guarded by its own mutex, since a
// player may copy the callback.
class PlayerStatusBridge {
public:
    // The end of a download whose source sent nothing.
    static constexpr int32_t kNothingRecorded = kmedia::player::DataOutFile::kErrorTooShort;

    PlayerStatusBridge(std::weak_ptr<kmedia::player::Player> player, TransferProcessListeners listeners,
                       std::string target, int64_t offset,
                       std::shared_ptr<std::atomic<bool>> cancelled = nullptr);

    void operator()(kmedia::player::Player::StatusType type, const kmedia::player::MediaID& key, void* user);

private:
    struct State {
        std::mutex mutex;
        // The last record file the player named, with "file://" removed.
        std::string lastPath;
        // A completed file already moved beside the target: from, to.
        std::string movedFrom;
        std::string movedTo;
    };
    // The player's record file of the data id, else the last one it named.
    std::string recordedPath(kmedia::player::Player& player, int32_t dataId);

    std::weak_ptr<kmedia::player::Player> player_;
    TransferProcessListeners listeners_;
    std::string target_;
    int64_t offset_ = 0;
    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kbusiness::transfer
