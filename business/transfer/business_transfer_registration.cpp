/*
 * Builds the list of transfer kinds for start-up and hands it to a TransferManager in a single
 * start call. One decryptor factory serves both HTTP downloads and cloud thumbnails, and one
 * delegate factory serves both recording downloads and message resources. The overloads without a
 * cloud video registration supply the one from makeCloudVideoRegistration and then take the same
 * path.
 */
#include "business/transfer/business_transfer_registration.h"

#include "business/transfer/cloud_video_download.h"

#include "business/transfer/cloud_thumb_fetch.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/dev_media_upload.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/http_upload_start.h"
#include "business/transfer/message_resource_downloader.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::transfer {

namespace base = kbusiness::transfer;

namespace {
constexpr char kPlatformWord[] = "korrin";
}  // namespace

base::CloudRequestContext makeCloudRequestContext() {
    base::CloudRequestContext context;
    context.requestFactory = []() -> std::shared_ptr<knet::gateway::HTTPRequest> {
        return std::make_shared<knet::gateway::SMBCloudRequest>();
    };
    context.platform = kPlatformWord;
    context.serviceName = kbusiness::gateway::SMBServiceGateWayContext::kSMBCloudService;
    // The gateway is looked up now, when the context is built, while requests are created later,
    // one for each call of the factory above.
    context.gateway = kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
    return context;
}

// `makeContext` is kept by value in the returned factory and runs once per decryptor, not during
// this call, so making the factory builds no context and does not touch the gateway.
base::DecryptorFactory makeBizCloudDecryptorFactory(std::function<base::CloudRequestContext()> makeContext) {
    return [makeContext]() -> std::shared_ptr<base::TransferAESDecryptor> {
        return std::make_shared<base::BizCloudAESDecryptor>(makeContext());
    };
}

std::vector<base::TransferRegistration> businessTransferRegistrations(base::TransferRegistration cloudVideo) {
    const base::DecryptorFactory decryptors = makeBizCloudDecryptorFactory();
    const base::DevMediaDelegateFactory recordings = makeHalvoDevVideoDelegateFactory();
    std::vector<base::TransferRegistration> list;
    list.push_back(base::makeHttpDownloadRegistration(decryptors));
    list.push_back(base::makeHttpUploadRegistration());
    list.push_back(base::makeCloudThumbRegistration(decryptors));
    // `cloudVideo` is moved from here and must not be used further down.
    list.push_back(std::move(cloudVideo));
    list.push_back(base::makeDevMediaRegistration(kDevVideoDownloaderKind, recordings, kDevVideoDownloadLimit));
    list.push_back(base::makeDevMediaUploadRegistration());
    // The loop variable is a non-const reference so that each registration can be moved into the
    // list.
    for (base::TransferRegistration& message : base::makeMessageResourceRegistrations(recordings)) {
        list.push_back(std::move(message));
    }
    return list;
}

bool registerBusinessTransfers(base::TransferRegistration cloudVideo, base::TransferManager& manager) {
    return manager.start(businessTransferRegistrations(std::move(cloudVideo)));
}

std::vector<base::TransferRegistration> businessTransferRegistrations() {
    return businessTransferRegistrations(base::makeCloudVideoRegistration());
}

bool registerBusinessTransfers(base::TransferManager& manager) {
    return manager.start(businessTransferRegistrations());
}

}  // namespace kbusiness::HalvoBusiness::transfer
