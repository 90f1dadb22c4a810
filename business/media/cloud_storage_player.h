#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/playback_params.h"
#include "media/player/data_source_cs.h"
#include "media/transport/cs_event.h"

namespace kbusiness::media {

// The business player of event clips kept in cloud storage, on the
// playback page: a program's source reads the clips of the device's
// CloudStorageParams through the player's event delegate, and a seek moves
// every program. Everything else is BizMediaPlayer's.
//
// Threads: CreateDataSource on the thread that runs Start; Seek on the
// caller's (the page's window controller). Both reach the engine only by
// posting; Seek holds the instance-map mutex only while copying the ids.
class CloudStoragePlayer : public BizMediaPlayer {
public:
    static constexpr const char* kLogTag = "CloudStoragePlayer";
    static constexpr int32_t kSourceKind = 1;

    CloudStoragePlayer(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate, bool independentThread = false);
    ~CloudStoragePlayer() override;

    void CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) override;
    // Always true.
    bool Seek(int64_t time) override;

    const std::shared_ptr<kmedia::transport::CSEventDelegate>& EventDelegate() const { return delegate_; }

    // The source of a program over the player's delegate: an HTTP reader
    // (with the certificate-name choice) or a file reader.
    std::shared_ptr<kmedia::player::DataSourceCS> MakeSource(const CloudStorageParams& params) const;

protected:
    // The engine commands of a start, one each so that tests can see them.
    virtual void AttachSource(std::shared_ptr<kmedia::player::DataSource> source, int32_t dataID);
    virtual void SetAudioExcluded(bool excluded, int32_t dataID);
    // Engine message 8: the instance's integer setting.
    virtual void SetProgramValue(int32_t value, int32_t dataID);

private:
    std::shared_ptr<kmedia::transport::CSEventDelegate> delegate_;  // set at construction
};

}  // namespace kbusiness::media
