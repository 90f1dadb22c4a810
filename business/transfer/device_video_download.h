#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/device_media_params.h"
#include "business/transfer/download_dev_video_request.h"
#include "business/transfer/pre_start_check.h"
#include "business/transfer/transfer_manager.h"

// Submission of device recording and message-clip downloads: what a caller
// fills, and the functions that turn it into a DownloadDevVideoRequest under
// the caller's kind. Every function returns the new TransferID at once and
// may be called from any thread (TransferManager::submit only posts).
namespace kbusiness::transfer {

using DeviceDownloadFinish = std::function<void(TransferID, knet::gateway::Error errorCode,
                                                knet::gateway::Error realError, const std::string& path)>;

namespace dev_video_downloader {

// The record of one device media download item.
struct DownloadDevVideoParams {
    std::function<void(TransferID, const TransferDataParams&)> onProgress;
    std::function<void(TransferID, const std::string&)> onDestPathChanged;
    int64_t endTime = -1;  // ms since 1970
    DeviceMediaParams media;
};

// The delegates of one item; any pointer may be empty.
struct DownloadDelegates {
    std::string kind;
    std::shared_ptr<GetDownloadParamsDelegate> paramsDelegate;
    std::shared_ptr<GetUserIdDelegate> userIdDelegate;
    std::shared_ptr<GetDownloadUrlDelegate> urlDelegate;
    std::shared_ptr<PreStartCheck> preStartCheck;
};

}  // namespace dev_video_downloader

namespace device_video_download {

// What the two submissions hand to the request functions.
struct RequestParams {
    int32_t playMode = 0;
    int32_t reserved = 0;
    std::string kind;
    std::shared_ptr<GetUserIdDelegate> userIdDelegate;
    std::shared_ptr<GetDownloadUrlDelegate> urlDelegate;
    DeviceDownloadFinish onFinish;
    std::shared_ptr<GetDownloadParamsDelegate> paramsDelegate;
    std::shared_ptr<PreStartCheck> preStartCheck;
    dev_video_downloader::DownloadDevVideoParams videoParams;
};

using Dispatcher = std::function<TransferID(RequestParams&)>;

// A request with these modes and codecs, appended to the kind's queue.
TransferID submitRequest(int32_t recordMode, const std::array<int32_t, 4>& audioOutput, int32_t videoCodec,
                         RequestParams& params);
// The same with the audio block as four plain values.
TransferID submitRequest(int32_t recordMode, const int32_t audioOutput[4], int32_t videoCodec, RequestParams& params);
TransferID submitResumable(RequestParams& params, int32_t videoCodec);
TransferID submitResumableSourceCodec(RequestParams& params);
TransferID submitResumableH264(RequestParams& params);
TransferID submitPlain(RequestParams& params);

}  // namespace device_video_download

// A resumable recording download in play mode 2, AAC audio, the source's
// video codec or H.264.
TransferID submitDevRecordingDownload(const dev_video_downloader::DownloadDevVideoParams& params,
                                      bool keepSourceVideoCodec, DeviceDownloadFinish onFinish,
                                      const dev_video_downloader::DownloadDelegates& delegates);
// A plain download (a new file, codecs unchanged) in the given play mode.
TransferID submitDevMediaDownload(const dev_video_downloader::DownloadDevVideoParams& params,
                                  DeviceDownloadFinish onFinish,
                                  const dev_video_downloader::DownloadDelegates& delegates, int32_t playMode);

}  // namespace kbusiness::transfer
