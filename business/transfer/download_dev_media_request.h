#pragma once

#include <memory>
#include <string>

#include "business/transfer/get_download_params_delegate.h"
#include "business/transfer/pre_start_check.h"
#include "business/transfer/transfer_request.h"

namespace kbusiness::transfer {

// The base of every request for media kept on a device. It carries no
// address and no file: its delegates say what is fetched and whether it may
// start. Built by the submitter, never changed after submission.
class DownloadDevMediaRequest : public TransferRequest {
public:
    // The parameters delegate's key and group, or empty without one.
    std::string key() const override;
    std::string groupKey() const override;

    std::shared_ptr<GetDownloadParamsDelegate> paramsDelegate;
    std::shared_ptr<PreStartCheck> preStartCheck;
};

}  // namespace kbusiness::transfer
