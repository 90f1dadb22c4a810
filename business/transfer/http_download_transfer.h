#pragma once

#include "business/transfer/http_transfer.h"

namespace kbusiness::transfer {

// The HTTP transfer of downloads: a download whose file already stands at
// its savePath, and that may not overwrite it, finishes at once without a
// request, even while the pool is exhausted.
class HttpDownloadTransfer : public HttpTransfer {
public:
    using HttpTransfer::HttpTransfer;
    ~HttpDownloadTransfer() override;

    bool tryStart(const TransferTask& task) override;
};

}  // namespace kbusiness::transfer
