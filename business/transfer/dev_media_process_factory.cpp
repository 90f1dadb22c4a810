/*
 * Builds a transfer kind from nested factories: the registration holds a Transfer, the Transfer
 * holds a process factory, and each process made gets a delegate that can open device sessions.
 * Nothing is opened while registering; a session is set up only when the delegate calls its data
 * source factory.
 */
#include "business/transfer/dev_media_process_factory.h"

#include "business/media/device_session_param.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_net_device.h"

namespace kbusiness::transfer {

namespace {
// The source reports from the session service's thread (see DataSourceNetDevice).
constexpr int kNetworkClientType = 1;
}  // namespace

DownloadDevMediaDelegate::DataSourceFactory makeDeviceDataSourceFactory(int32_t sessionType) {
    // The session type is captured by value, so the factory can outlive this call. bizDelegate is
    // a plain pointer that this code does not own.
    return [sessionType](bool useStreamUrl, const std::string& deviceId, int32_t channel,
                         const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
                         kbusiness::media::DeviceBizDelegate* bizDelegate)
               -> std::shared_ptr<kmedia::player::DataSource> {
        const kmedia::transport::SessionParam session =
            kbusiness::media::makeDeviceSessionParam(useStreamUrl, sessionType, bizDelegate, deviceId, channel, args);
        return std::make_shared<kmedia::player::DataSourceNetDevice>(session, kNetworkClientType);
    };
}

std::function<std::shared_ptr<TransferProcess>()> makeDevMediaProcessFactory(DevMediaDelegateFactory delegateFactory,
                                                                             int32_t sessionType) {
    // Captures copies, so one factory can serve many transfers.
    return [delegateFactory, sessionType]() -> std::shared_ptr<TransferProcess> {
        auto process = std::make_shared<SimpleTransferProcess>();
        // Calling an empty std::function would throw, so it is tested first; an empty factory and
        // one that returns null end the same way.
        std::shared_ptr<DownloadDevMediaDelegate> delegate = delegateFactory ? delegateFactory() : nullptr;
        // Without a delegate the stage finishes at its start (-600601).
        if (delegate) delegate->setDataSourceFactory(makeDeviceDataSourceFactory(sessionType));
        // Moved last, since the local pointer is empty afterwards.
        process->delegate = std::move(delegate);
        return process;
    };
}

TransferRegistration makeDevMediaRegistration(const std::string& kind, DevMediaDelegateFactory delegateFactory,
                                              int32_t limit) {
    TransferRegistration registration;
    registration.kind = kind;
    // The session type is fixed here for every kind registered this way; kinds differ in name,
    // delegate factory and limit.
    registration.transfer = std::make_shared<Transfer>(
        makeDevMediaProcessFactory(std::move(delegateFactory), DownloadDevMediaDelegate::kDownloadSessionType), limit);
    return registration;
}

}  // namespace kbusiness::transfer
