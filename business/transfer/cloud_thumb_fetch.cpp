/*
 * Runs picture fetches as HTTP downloads under one kind, which registration, start and cancel must
 * all share for an id to be found again.
 */
#include "business/transfer/cloud_thumb_fetch.h"

namespace kbusiness::transfer {

TransferRegistration makeCloudThumbRegistration(DecryptorFactory decryptorFactory) {
    return makeHttpDownloadRegistration(kCloudThumbKind, std::move(decryptorFactory));
}

TransferID FetchCloudThumb(const CloudThumbRequest& request, const std::string& accept) {
    HttpDownloadParams params;
    params.overwrite = request.overwrite;
    params.queuePosition = request.queuePosition;
    params.url = request.url;
    params.savePath = request.savePath;
    params.headers = {{"Accept", accept}, {"X-Support-Encryption", "true"}, {"X-Support-Redirect", "true"}};
    // Finish is the only callback set here, so a caller gets no progress reports.
    params.onFinish = request.onFinish;
    return StartHttpDownload(params, {}, kCloudThumbKind);
}

TransferID FetchCloudThumbJpeg(const CloudThumbRequest& request) { return FetchCloudThumb(request, "image/jpeg"); }

TransferID FetchCloudThumbTs(const CloudThumbRequest& request) { return FetchCloudThumb(request, "video/mp2t"); }

// An id is looked up within this kind, so ids of ordinary downloads do not belong here.
bool CancelCloudThumb(TransferID id) { return TransferManager::instance().cancel(kCloudThumbKind, id); }

}  // namespace kbusiness::transfer
