#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/download_dev_media_delegate.h"
#include "business/transfer/transfer_manager.h"
#include "business/transfer/transfer_process.h"

// How a kind of device-media transfer makes its stages: one new delegate per
// transfer, with a data source factory for the session kind, run by a
// SimpleTransferProcess. All of it runs on the engine thread.
namespace kbusiness::transfer {

using DevMediaDelegateFactory = std::function<std::shared_ptr<DownloadDevMediaDelegate>()>;

// Opens a device media session (DataSourceNetDevice) for the download with
// the session parameters of makeDeviceSessionParam.
DownloadDevMediaDelegate::DataSourceFactory makeDeviceDataSourceFactory(int32_t sessionType);

std::function<std::shared_ptr<TransferProcess>()> makeDevMediaProcessFactory(DevMediaDelegateFactory delegateFactory,
                                                                             int32_t sessionType);

// The kind with a Transfer over makeDevMediaProcessFactory(factory, 4) and
// `limit` transfers at a time per group.
TransferRegistration makeDevMediaRegistration(const std::string& kind, DevMediaDelegateFactory delegateFactory,
                                              int32_t limit);

}  // namespace kbusiness::transfer
