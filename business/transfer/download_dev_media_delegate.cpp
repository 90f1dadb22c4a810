#include "business/transfer/download_dev_media_delegate.h"

#include "business/transfer/download_dev_media_request.h"
#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

DownloadDevMediaDelegate::~DownloadDevMediaDelegate() = default;

int DownloadDevMediaDelegate::start() {
    auto mediaRequest = std::dynamic_pointer_cast<DownloadDevMediaRequest>(request);
    if (!mediaRequest) return error::kWrongRequest;
    if (!mediaRequest->preStartCheck) return openSource();

    std::weak_ptr<DownloadDevMediaDelegate> weak = weakSelf();
    mediaRequest->preStartCheck->check([weak](int check, int code) {
        if (auto self = weak.lock()) self->onPreStartAnswer(check, code);
    });
    return 0;
}

void DownloadDevMediaDelegate::onPreStartAnswer(int check, int code) {
    if (check == 0) {
        const int result = openSource();
        if (result != 0) notifyFinish(error::kCannotStart, result);
        return;
    }
    // A refusal without a code of its own still ends the download: the
    // check value is the only cause at hand.
    if (code != 0) {
        notifyFinish(check, code);
    } else {
        notifyFinish(error::kCannotStart, check);
    }
}

std::shared_ptr<kmedia::player::DataSource> DownloadDevMediaDelegate::createDataSource(
    bool useStreamUrl, const std::string& deviceId, int32_t channel,
    const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
    kbusiness::media::DeviceBizDelegate* bizDelegate) const {
    if (!dataSourceFactory) return nullptr;
    return dataSourceFactory(useStreamUrl, deviceId, channel, args, bizDelegate);
}

void DownloadDevMediaDelegate::notifyFinish(int32_t errorCode, int32_t realError) const {
    NotifyTransferDelegates(listeners, knet::gateway::Error(errorCode), knet::gateway::Error(realError),
                            std::string());
}

std::weak_ptr<DownloadDevMediaDelegate> DownloadDevMediaDelegate::weakSelf() {
    return std::static_pointer_cast<DownloadDevMediaDelegate>(shared_from_this());
}

}  // namespace kbusiness::transfer
