#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/cs_event_downloader_delegate.h"
#include "business/transfer/download_video_player.h"
#include "business/transfer/http_transfer_process.h"
#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_manager.h"
#include "media/transport/cs_event.h"

// A cloud clip is downloaded by playing it: a cloud-storage source reads the
// clip's index pages and encrypted segments (on the connections of the
// kind's pool) and a download player records the stream into MP4.
namespace kbusiness::transfer {

inline constexpr const char* kCloudVideoKind = "transfer.cloudVideo";
// One clip at a time; every further clip waits in the kind's queue.
inline constexpr int32_t kCloudVideoLimit = 1;

// What the download pages hand in for one clip.
struct CloudVideoDownloadParams {
    // Keep the codec the cloud delivers; false writes H.264.
    bool keepSourceVideoCodec = false;
    // Signed in to the public cloud (false after a management-server login).
    bool cloudLogin = false;
    int32_t channel = 0;
    // Where the clip starts, ms since 1970 (the event's timestamp).
    int64_t startTime = 0;
    std::string deviceId;
    std::string savePath;
    kmedia::transport::CSEvent event;
    std::function<void(uint32_t requestId, const TransferDataParams&)> onProgress;
    std::function<void(uint32_t requestId, const std::string& path)> onDestPathChanged;
    std::function<void(uint32_t requestId, knet::gateway::Error errorCode, knet::gateway::Error realError,
                       const std::string& path)>
        onFinish;
};

// One clip download. Built by StartCloudVideoDownload, then only read (on
// the engine thread and, for the delegate, on the source's threads).
class DownloadCloudVideoRequest : public TransferRequest {
public:
    // The player's record format MP4.
    static constexpr int32_t kFormatMp4 = 1;
    // Output codec numbers of the media framework.
    static constexpr int32_t kCodecAac = 200;
    static constexpr int32_t kCodecH264 = 100;
    static constexpr int32_t kCodecAsSource = -2;

    int32_t recordFormat = -1;
    int32_t audioCodec = -1;
    int32_t videoCodec = -1;
    int64_t startTime = -1;
    std::string savePath;
    bool cloudLogin = false;
    std::shared_ptr<CSEventDownloaderDelegate> eventDelegate;
    // deviceId + "_" + channel.
    std::string deviceKey;

    // deviceKey_format_audio_video_start_: the same clip with the same codec
    // choice is one job, so a second start joins the first.
    std::string key() const override;
};

// The stage of one clip: wires reader, source and player on the engine
// thread; the download then runs on the player's and the reader's threads
// and reports through this stage's inbox.
//
// Threads: start and stop on the engine thread. The player and everything
// it holds are touched only there (the reader reaches the stage through a
// weak reference posted onto the engine thread).
class DownloadCloudVideoProcess : public HttpTransferProcess {
public:
    // The player, made by the first start; tests may put their own in
    // before.
    std::shared_ptr<DownloadVideoPlayer> downloadPlayer;

    ~DownloadCloudVideoProcess() override;
    void start() override;
    void stop() override;

    // The temporary file of the last start, without "file://" (tests).
    const std::string& tempPath() const { return tempPath_; }

private:
    // The player's end as this stage reports it: a complete clip that could
    // not be moved into place is reported with the move's error.
    void reportEnd(knet::gateway::Error errorCode, knet::gateway::Error realError, const std::string& path);

    std::string tempPath_;
    std::string savePath_;
};

// Builds the request and its clip's event delegate and submits it to the
// process's transfer facade (or `manager` when given). Any thread.
TransferID StartCloudVideoDownload(const CloudVideoDownloadParams& params, const CloudRequestContext& context,
                                   TransferManager* manager = nullptr);
// True when the cancel was queued.
bool CancelCloudVideoDownload(TransferID id, TransferManager* manager = nullptr);
TransferRegistration makeCloudVideoRegistration();
std::shared_ptr<TransferProcess> makeCloudVideoProcess();

}  // namespace kbusiness::transfer
