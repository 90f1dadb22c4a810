/*
 * Answers a download from the file already on disk when it may not be overwritten, and passes
 * every other task to HttpTransfer.
 */
#include "business/transfer/http_download_transfer.h"

#include <sys/stat.h>

#include "business/transfer/http_download_request.h"

namespace kbusiness::transfer {

HttpDownloadTransfer::~HttpDownloadTransfer() = default;

bool HttpDownloadTransfer::tryStart(const TransferTask& task) {
    // Other requests are scheduled as any HTTP task.
    auto request = std::dynamic_pointer_cast<HttpDownloadRequest>(task.request);
    struct stat info {};
    if (request && !request->skip && !request->overwrite && !request->savePath.empty() &&
        ::stat(request->savePath.c_str(), &info) == 0) {
        if (task.callbacks.finish) {
            task.callbacks.finish(task.id, knet::gateway::Error(0), knet::gateway::Error(0), request->savePath);
        }
        // Returns before HttpTransfer::tryStart asks the pool for a free context, so none is lent
        // and no stage is created.
        return true;
    }
    return HttpTransfer::tryStart(task);
}

}  // namespace kbusiness::transfer
