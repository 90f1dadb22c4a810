#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "business/transfer/transfer_process_listener.h"
#include "media/player/data_source.h"
#include "media/player/player.h"

namespace kbusiness::transfer {

// Holds the one player of a player-driven download and offers the few
// operations a download needs, all on the player's data id -1.
//
// Threads: the operations run on the calling thread (the engine thread in
// the program) and only post to the player; the player reports through the
// bridge on its own thread. The destructor joins that thread.
class DownloadVideoPlayer {
public:
    static constexpr int32_t kDataId = -1;
    // The source feeds a program that only records.
    static constexpr int32_t kSourceKind = 2;

    // Keeps `player`; without one, makes a player on a thread of its own.
    explicit DownloadVideoPlayer(std::shared_ptr<kmedia::player::Player> player = nullptr);
    ~DownloadVideoPlayer();
    DownloadVideoPlayer(const DownloadVideoPlayer&) = delete;
    DownloadVideoPlayer& operator=(const DownloadVideoPlayer&) = delete;

    // Installs a PlayerStatusBridge for the target and a copy of the list.
    void bindListeners(const std::string& targetPath, const TransferProcessListeners& listeners, int64_t offset);
    bool setSource(std::shared_ptr<kmedia::player::DataSource> source);
    // The play mode; then, unless both times are -1, the range (ms) a
    // record program started without times of its own plays. True when
    // everything was queued.
    bool setMode(int32_t mode, int64_t firstMs = -1, int64_t secondMs = -1);
    // The codecs a record program writes (-2: as the source); nothing is
    // posted when both are -1. True when queued or skipped.
    bool setOutputCodecs(int32_t audioCodec, int32_t videoCodec);
    // A record program writing `uri` in `format`, then the source played
    // from start to end (ms; -1 for either end of the source).
    bool recordToUri(const std::string& uri, int32_t format, int64_t startMs, int64_t endMs);
    // A direct MP4 recording of the source from start to end into `path`;
    // with `resume`, the interrupted recording of that path continues.
    // False with nothing posted when the file cannot be set up.
    bool recordToFile(const std::string& path, bool resume, int64_t startMs, int64_t endMs);
    // Marks the data id running (so an end before the first report is
    // seen), then starts the player. Returns 0.
    int launch();
    // The uri of the data id's record program; empty without one.
    std::string recordedUri(int32_t dataId);

    const std::shared_ptr<kmedia::player::Player>& player() const { return player_; }

    // Set before the download's own stop reaches the player, so that the
    // end this stop causes is reported as a cancel, never as a success.
    void markCancelled() { cancelled_->store(true); }

private:
    std::shared_ptr<kmedia::player::Player> player_;
    // Shared with the bridge, which may outlive this holder in a copy the
    // player keeps.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// Marks the download cancelled and stops the data id at once while it
// still runs; nothing without a player.
void stopDownloadPlayer(int32_t dataId, DownloadVideoPlayer* holder);

}  // namespace kbusiness::transfer
