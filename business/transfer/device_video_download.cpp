#include "business/transfer/device_video_download.h"

#include <algorithm>

namespace kbusiness::transfer {

namespace device_video_download {

namespace {
constexpr std::array<int32_t, 4> kAacOutput{{output_codec::kAac, 0, 0, 0}};
constexpr std::array<int32_t, 4> kUnchangedOutput{{output_codec::kUnchanged, 0, 0, 0}};
}  // namespace

TransferID submitRequest(int32_t recordMode, const std::array<int32_t, 4>& audioOutput, int32_t videoCodec,
                         RequestParams& params) {
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->playMode = params.playMode;
    request->endTime = params.videoParams.endTime;
    request->recordMode = recordMode;
    request->videoCodec = videoCodec;
    request->audioCodec = audioOutput[0];
    std::copy(audioOutput.begin() + 1, audioOutput.end(), request->audioExtra.begin());
    request->userIdDelegate = params.userIdDelegate;
    request->urlDelegate = params.urlDelegate;
    request->paramsDelegate = params.paramsDelegate;
    request->preStartCheck = params.preStartCheck;

    TransferCallbacks callbacks;
    callbacks.progress = params.videoParams.onProgress;
    callbacks.destPathChange = params.videoParams.onDestPathChanged;
    callbacks.finish = params.onFinish;
    return TransferManager::instance().submit(params.kind, request, callbacks, -1);
}

TransferID submitRequest(int32_t recordMode, const int32_t audioOutput[4], int32_t videoCodec, RequestParams& params) {
    std::array<int32_t, 4> block{};
    std::copy(audioOutput, audioOutput + block.size(), block.begin());
    return submitRequest(recordMode, block, videoCodec, params);
}

TransferID submitResumable(RequestParams& params, int32_t videoCodec) {
    return submitRequest(1, kAacOutput, videoCodec, params);
}

TransferID submitResumableSourceCodec(RequestParams& params) { return submitResumable(params, output_codec::kSource); }

TransferID submitResumableH264(RequestParams& params) { return submitResumable(params, output_codec::kH264); }

TransferID submitPlain(RequestParams& params) {
    return submitRequest(0, kUnchangedOutput, output_codec::kUnchanged, params);
}

}  // namespace device_video_download

namespace {

using device_video_download::RequestParams;

TransferID dispatch(int32_t playMode, const dev_video_downloader::DownloadDevVideoParams& params,
                    DeviceDownloadFinish onFinish, const dev_video_downloader::DownloadDelegates& delegates,
                    const device_video_download::Dispatcher& dispatcher) {
    RequestParams block;
    block.playMode = playMode;
    block.kind = delegates.kind;
    block.paramsDelegate = delegates.paramsDelegate;
    block.userIdDelegate = delegates.userIdDelegate;
    block.urlDelegate = delegates.urlDelegate;
    block.preStartCheck = delegates.preStartCheck;
    block.onFinish = std::move(onFinish);
    block.videoParams = params;
    return dispatcher(block);
}

}  // namespace

TransferID submitDevRecordingDownload(const dev_video_downloader::DownloadDevVideoParams& params,
                                      bool keepSourceVideoCodec, DeviceDownloadFinish onFinish,
                                      const dev_video_downloader::DownloadDelegates& delegates) {
    const device_video_download::Dispatcher recording = [keepSourceVideoCodec](RequestParams& block) {
        return keepSourceVideoCodec ? device_video_download::submitResumableSourceCodec(block)
                                    : device_video_download::submitResumableH264(block);
    };
    return dispatch(2, params, std::move(onFinish), delegates, recording);
}

TransferID submitDevMediaDownload(const dev_video_downloader::DownloadDevVideoParams& params,
                                  DeviceDownloadFinish onFinish,
                                  const dev_video_downloader::DownloadDelegates& delegates, int32_t playMode) {
    return dispatch(playMode, params, std::move(onFinish), delegates, &device_video_download::submitPlain);
}

}  // namespace kbusiness::transfer
