#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "business/transfer/transfer_process_listener.h"
#include "media/player/data_out_file.h"
#include "media/player/data_source.h"
#include "media/player/player.h"

namespace kbusiness::transfer {

// One device image download: a player plays the device's media source and
// takes one snapshot into a temporary file beside the target. When the
// player has stopped, the file moves to a free form of the target name, or
// is deleted when the snapshot or the play failed, and the listeners hear
// (mapped code, raw code, path) once; a move that fails is heard as
// (-600619, the negative errno, the file where it lies).
//
// Threads: prepare, setSource and start run on the caller's thread; the
// status callback runs on the thread that drives the player and holds this
// object and the player weakly. snapshotResult_ and snapshotEnded_ are
// written there and read there, atomic because a player may report from
// more than one thread.
//
// A play that ends before the snapshot's final report (a stream that held
// no picture) ends with kNoPicture, never with the empty temporary file
// moved into place as a success.
class DownloadImagePlayer : public std::enable_shared_from_this<DownloadImagePlayer> {
public:
    // The data id of every player call.
    static constexpr int32_t kDataId = 0xE0002;
    // The request: a snapshot of the first picture, then the play ends.
    static constexpr int32_t kSnapshotType = 2;
    static constexpr int32_t kSnapshotFormat = 0;
    static constexpr int32_t kSnapshotQuality = 2;
    static constexpr int32_t kSourceKind = 2;
    // The end of a play that gave no picture: nothing worth keeping was written.
    static constexpr int32_t kNoPicture = kmedia::player::DataOutFile::kErrorTooShort;

    DownloadImagePlayer() = default;
    ~DownloadImagePlayer();

    // Takes `existing`, or a player driven by the media master thread, makes
    // the temporary file and installs the status callback. False when no
    // temporary file can be made.
    bool prepare(const std::string& targetPath, const TransferProcessListeners& listeners,
                 std::shared_ptr<kmedia::player::Player> existing = nullptr);
    bool setSource(std::shared_ptr<kmedia::player::DataSource> source);
    // Marks the data id running, asks for the snapshot and plays.
    bool start();

    const std::string& tempPath() const { return tempPath_; }
    const std::shared_ptr<kmedia::player::Player>& player() const { return player_; }

private:
    void onStatus(kmedia::player::Player& player, kmedia::player::Player::StatusType type,
                  const kmedia::player::MediaID& key, const TransferProcessListeners& listeners,
                  const std::string& target);

    std::atomic<int32_t> snapshotResult_{0};
    std::atomic<bool> snapshotEnded_{false};
    std::shared_ptr<kmedia::player::Player> player_;
    std::string tempPath_;
    bool started_ = false;  // set by start, read when the player goes
};

}  // namespace kbusiness::transfer
