#pragma once

#include <memory>
#include <string>

#include "business/transfer/transfer_manager.h"
#include "business/transfer/transfer_process.h"
#include "business/transfer/upload_dev_media_delegate.h"
#include "business/transfer/upload_dev_media_request.h"

// Device media uploads as transfers of their own kind. Start and cancel may
// be called from any thread (they only post to the engine); the callbacks
// run on the engine thread, except onUploadId, which runs on the media
// session's thread.
namespace kbusiness::transfer {

constexpr const char* kMediaUploaderKind = "transfer.MediaUploader";
// Uploads that run at once toward one device.
constexpr int32_t kMediaUploadLimit = 6;

// Submits the upload at the end of the kind's queue.
TransferID StartDevMediaUpload(const UploadDevMediaParams& params);
TransferID StartDevMediaUpload(TransferManager& manager, const UploadDevMediaParams& params);
void CancelDevMediaUpload(TransferID id);
void CancelDevMediaUpload(TransferManager& manager, TransferID id);

// A SimpleTransferProcess over a new UploadDevMediaDelegate.
std::shared_ptr<TransferProcess> makeDevMediaUploadProcess(UploadDevMediaDelegate::SessionFactoryMaker sessions = {});
// The kind with its limit per device; sessions as the delegate's.
TransferRegistration makeDevMediaUploadRegistration(UploadDevMediaDelegate::SessionFactoryMaker sessions = {});

}  // namespace kbusiness::transfer
