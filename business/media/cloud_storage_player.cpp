/*
 * Builds the source of a cloud clip program from the device's stored parameters and moves running
 * programs on a seek. A start copies the parameters, MakeSource picks the HTTP or file reader, and
 * small virtual steps pass the result to the engine. Readers and sources share the player's one
 * event delegate. A seek depends on the program's state: a stopped one keeps the time for its next
 * start, a running one jumps.
 */
#include "business/media/cloud_storage_player.h"

#include "media/transport/cs_reader_file.h"
#include "media/transport/cs_reader_http.h"

namespace kbusiness::media {

CloudStoragePlayer::CloudStoragePlayer(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate,
                                       bool independentThread)
    : BizMediaPlayer(independentThread), delegate_(std::move(delegate)) {}

CloudStoragePlayer::~CloudStoragePlayer() { delegate_.reset(); }

void CloudStoragePlayer::CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t) {
    if (items.empty()) return;
    // Missing parameters, or those of another playback kind, leave the program without a source.
    auto params = std::dynamic_pointer_cast<CloudStorageParams>(GetPlaybackParams(items.front().deviceID));
    if (!params) return;
    CloudStorageParams copy;
    {
        std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
        // Copied so that the mutex is not held while the source is built and attached.
        copy = *params;
    }
    AttachSource(MakeSource(copy), dataID);
    SetAudioExcluded(!copy.audioEnabled, dataID);
    // 0 counts as not set and leaves the engine's setting alone.
    if (copy.programValue != 0) SetProgramValue(copy.programValue, dataID);
}

std::shared_ptr<kmedia::player::DataSourceCS> CloudStoragePlayer::MakeSource(const CloudStorageParams& params) const {
    std::shared_ptr<kmedia::transport::CSReader> reader;
    if (params.useHttpReader) {
        auto http = std::make_shared<kmedia::transport::CSReaderHTTP>(delegate_);
        // Only the pinned name is dropped; the chain and the host name are
        // checked either way.
        http->setSkipNameCheck(params.anyCertName);
        reader = std::move(http);
    } else {
        reader = std::make_shared<kmedia::transport::CSReaderFile>(delegate_);
    }
    auto source =
        std::make_shared<kmedia::player::DataSourceCS>(delegate_, reader, params.singleEvent, params.eventContext);
    source->client()->setHighSpeed(params.highSpeedSkip);
    return source;
}

void CloudStoragePlayer::AttachSource(std::shared_ptr<kmedia::player::DataSource> source, int32_t dataID) {
    setDataSource(std::move(source), kSourceKind, dataID);
}

void CloudStoragePlayer::SetAudioExcluded(bool excluded, int32_t dataID) { setProgramFlag(excluded, dataID); }

void CloudStoragePlayer::SetProgramValue(int32_t value, int32_t dataID) { setAvSyncMode(value, dataID); }

bool CloudStoragePlayer::Seek(int64_t time) {
    for (int32_t dataID : DataIds()) {
        // The ids are a copy, so an instance may be gone by now.
        if (!GetInstance(dataID)) continue;
        if (isStopped(dataID)) {
            // Where the next start begins.
            BizMediaPlayer::SetPlaybackTime(time, endTime());
            continue;
        }
        // Recordings are ended before the jump, so none runs across the break in time.
        StopProgramRecords(dataID);
        kmedia::player::PlayOptions options;
        options.startTime = time;
        changePlayParams(options, dataID);
    }
    return true;
}

}  // namespace kbusiness::media
