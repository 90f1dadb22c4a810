#include "business/transfer/download_video_player.h"

#include "business/transfer/player_status_bridge.h"

namespace kbusiness::transfer {

using kmedia::player::Player;

DownloadVideoPlayer::DownloadVideoPlayer(std::shared_ptr<Player> player)
    : player_(player ? std::move(player) : std::make_shared<Player>(true)) {}

DownloadVideoPlayer::~DownloadVideoPlayer() {
    if (!player_) return;
    Player::stopThreadOf(player_);
    Player::joinThread(player_);
}

void DownloadVideoPlayer::bindListeners(const std::string& targetPath, const TransferProcessListeners& listeners,
                                        int64_t offset) {
    // weak_from_this would give an empty pointer silently; a player that no
    // shared pointer owns is a caller's fault.
    std::weak_ptr<Player> weak = player_->shared_from_this();
    player_->setStatusCallback(PlayerStatusBridge(weak, listeners, targetPath, offset, cancelled_), nullptr);
}

bool DownloadVideoPlayer::setSource(std::shared_ptr<kmedia::player::DataSource> source) {
    return player_->setDataSource(std::move(source), kSourceKind, kDataId);
}

bool DownloadVideoPlayer::setMode(int32_t mode, int64_t firstMs, int64_t secondMs) {
    const bool modeSet = player_->setPlayMode(mode, kDataId);
    if (firstMs == -1 && secondMs == -1) return modeSet;
    kmedia::player::PlayRange range;
    range.startTime = firstMs;
    range.endTime = secondMs;
    return player_->setPlayRange(range, kDataId) && modeSet;
}

bool DownloadVideoPlayer::setOutputCodecs(int32_t audioCodec, int32_t videoCodec) {
    if (audioCodec == -1 && videoCodec == -1) return true;
    // Only the two codecs and the block's fixed 3; sizes, rates and the
    // rest stay 0, which the engine reads as: as the source.
    kmedia::player::SpliceConfig config;
    for (int32_t& value : config.values) value = 0;
    config.values[0] = videoCodec;
    config.values[4] = 3;
    config.values[5] = audioCodec;
    return player_->setSpliceConfig(config, kDataId);
}

bool DownloadVideoPlayer::recordToFile(const std::string& path, bool resume, int64_t startMs, int64_t endMs) {
    return player_->recordToFile(path, startMs, endMs, resume, kDataId);
}

bool DownloadVideoPlayer::recordToUri(const std::string& uri, int32_t format, int64_t startMs, int64_t endMs) {
    return player_->recordRangeToUri(uri, format, kDataId, startMs, endMs);
}

int DownloadVideoPlayer::launch() {
    player_->notifyFinished(1, kDataId, 0);
    Player::launch(player_);
    return 0;
}

std::string DownloadVideoPlayer::recordedUri(int32_t dataId) { return player_->getRecordStatus(dataId, 0).path; }

void stopDownloadPlayer(int32_t dataId, DownloadVideoPlayer* holder) {
    if (!holder || !holder->player() || holder->player()->isStopped(dataId)) return;
    holder->markCancelled();
    holder->player()->stop(dataId, true);
}

}  // namespace kbusiness::transfer
