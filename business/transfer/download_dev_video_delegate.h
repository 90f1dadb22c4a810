#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "business/transfer/device_media_params.h"
#include "business/transfer/download_dev_media_delegate.h"
#include "business/transfer/download_dev_video_request.h"
#include "business/transfer/download_video_player.h"

namespace kbusiness::transfer {

// Downloads one channel's recording over a time range into an MP4 file: a
// temporary file beside the target (or the one an interrupted download left,
// with its info file), a device download session or a stream the derived
// class opens, and a DownloadVideoPlayer that records it; the player's
// status handling moves finished files onto the target's free names.
// Derived classes implement openSource from the steps below.
//
// Threads: openSource and the steps it calls run on the engine thread (on
// the pre-start check's answering thread when the request has a check);
// a user-id answer comes on the fetch's thread and only posts the rest to
// the engine thread through `poster`. stop runs on the engine thread.
// `params` to `tempPath` are written by openSource's steps before any
// continuation is posted, and read after; `player` is guarded by
// playerMutex_, since stop may look at it while a checked start creates it.
class DownloadDevVideoDelegate : public DownloadDevMediaDelegate {
public:
    ~DownloadDevVideoDelegate() override;
    void stop() override;
    int32_t stopCode() override { return DownloadVideoPlayer::kDataId; }

    // The request's delegates; empty when it is no DownloadDevVideoRequest.
    std::shared_ptr<GetDownloadParamsDelegate> paramsDelegate() const;
    std::shared_ptr<GetDownloadUrlDelegate> urlDelegate() const;

    // Copies the parameters delegate's record into `params` (startMs from
    // its start). kWrongRequest without a recording request or delegate.
    int copyParams();
    // With recordMode 1, the interrupted download of the target and its
    // range when its info file can be trusted; otherwise a new temporary
    // file beside the target, as for a first download. An interrupted
    // download whose info file is there but cannot be trusted (unreadable,
    // damaged, of another file, an impossible range, or a media file
    // shorter than it says) is deleted with its info file.
    void prepareTarget();
    int openDeviceSource(const std::string& clientId);
    void attachSource(std::shared_ptr<kmedia::player::DataSource> source);
    int ensureDownloadPlayer();
    // Asks the request's user-id delegate; the answer opens the device
    // source and records, or ends the transfer with its code.
    int startWithUserId();
    // Records the source into tempPath and starts the player. After stop it
    // ends the transfer as cancelled instead (-600601, -600601).
    int startRecording();

    // The download item's parameters and the range asked of the device.
    DeviceMediaParams params;
    std::string videoDevId;
    // An interrupted download was found and its range read.
    bool resumable = true;
    int64_t startMs = 0;
    int64_t endMs = 0;
    // "file://" + a new temporary file, or the interrupted file continued.
    std::string tempPath;

protected:
    // Runs `work` on the engine thread while this delegate lives; a
    // non-zero result of it ends the transfer (-600601, result).
    // The interrupted download of the target, when its info file names it
    // and holds a sane range: sets startMs, endMs and tempPath. Deletes the
    // files of one whose info file cannot be trusted.
    bool findResumable();
    void postStep(std::function<int(DownloadDevVideoDelegate&)> work);
    std::shared_ptr<DownloadDevVideoRequest> videoRequest() const;

    std::mutex playerMutex_;
    // Guarded by playerMutex_; created on first use.
    std::shared_ptr<DownloadVideoPlayer> player;

private:
    // The empty temporary file prepareTarget made, until a recording into it
    // is launched; a download that ends before (refused, cancelled, no
    // source) removes it when the delegate goes. Guarded by playerMutex_.
    std::string unusedTemp_;
};

// Whether `storedPath`, the file an info file names, belongs to the
// temporary file `tempFile`: the file itself or one of its numbered
// segments ("name-N.tmp").
bool infoNamesTempFile(const std::string& storedPath, const std::string& tempFile);

// `path` with a segment suffix "-N.tmp" at its end turned into ".tmp".
std::string firstSegmentPath(const std::string& path);

}  // namespace kbusiness::transfer
