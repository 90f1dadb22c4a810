#include "business/transfer/dev_media_upload.h"

#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"

namespace kbusiness::transfer {

TransferID StartDevMediaUpload(const UploadDevMediaParams& params) {
    return StartDevMediaUpload(TransferManager::instance(), params);
}

TransferID StartDevMediaUpload(TransferManager& manager, const UploadDevMediaParams& params) {
    auto request = std::make_shared<UploadDevMediaRequest>();
    static_cast<UploadDevMediaParams&>(*request) = params;
    request->playerUploadId = params.onUploadId;
    TransferCallbacks callbacks;
    callbacks.progress = params.onProgress;
    callbacks.finish = params.onFinish;
    return manager.submit(kMediaUploaderKind, std::move(request), callbacks, -1);
}

void CancelDevMediaUpload(TransferID id) { CancelDevMediaUpload(TransferManager::instance(), id); }

void CancelDevMediaUpload(TransferManager& manager, TransferID id) { manager.cancel(kMediaUploaderKind, id); }

std::shared_ptr<TransferProcess> makeDevMediaUploadProcess(UploadDevMediaDelegate::SessionFactoryMaker sessions) {
    auto process = std::make_shared<SimpleTransferProcess>();
    process->delegate = std::make_shared<UploadDevMediaDelegate>(std::move(sessions));
    return process;
}

TransferRegistration makeDevMediaUploadRegistration(UploadDevMediaDelegate::SessionFactoryMaker sessions) {
    TransferRegistration registration;
    registration.kind = kMediaUploaderKind;
    registration.transfer = std::make_shared<Transfer>(
        [sessions]() { return makeDevMediaUploadProcess(sessions); }, kMediaUploadLimit);
    return registration;
}

}  // namespace kbusiness::transfer
