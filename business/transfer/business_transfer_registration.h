#pragma once

#include <functional>
#include <vector>

#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_manager.h"

// What the business side plugs into the transfer engine at start-up: the
// named kinds with the platform's decryptors and recording delegates, and
// the context through which code outside the platform calls sends its
// platform requests.
namespace kbusiness::HalvoBusiness::transfer {

constexpr const char* kDevVideoDownloaderKind = "transfer.HalvoDevVideoDownloader";
// Recording downloads of this kind that run at once per device.
constexpr int32_t kDevVideoDownloadLimit = 5;

// A fresh SMBCloudRequest per call, "korrin", "service.smbCloud" and the
// business gateway of SMBServiceGateWayContext (built on first use).
kbusiness::transfer::CloudRequestContext makeCloudRequestContext();

// Each call: a new BizCloudAESDecryptor with a context of its own from
// `makeContext`.
kbusiness::transfer::DecryptorFactory makeBizCloudDecryptorFactory(
    std::function<kbusiness::transfer::CloudRequestContext()> makeContext = makeCloudRequestContext);

// The nine kinds in start-up order: HTTP download, HTTP upload, cloud
// thumbnails, `cloudVideo` (the cloud clip download's own kind), recording
// downloads (limit 5), media uploads, then the three message resource kinds.
// The recording and message-clip kinds make HalvoDownloadDevVideoDelegates.
std::vector<kbusiness::transfer::TransferRegistration> businessTransferRegistrations(
    kbusiness::transfer::TransferRegistration cloudVideo);
// The same with the cloud clip download's own registration.
std::vector<kbusiness::transfer::TransferRegistration> businessTransferRegistrations();

// Starts `manager` with businessTransferRegistrations; false when its
// engine did not start (TransferManager::start).
bool registerBusinessTransfers(kbusiness::transfer::TransferRegistration cloudVideo,
                               kbusiness::transfer::TransferManager& manager =
                                   kbusiness::transfer::TransferManager::instance());
// The program's start-up: the nine kinds with the cloud clip download's own.
bool registerBusinessTransfers(kbusiness::transfer::TransferManager& manager =
                                   kbusiness::transfer::TransferManager::instance());

}  // namespace kbusiness::HalvoBusiness::transfer
