#pragma once

#include <string>

#include "business/transfer/device_media_params.h"

namespace kbusiness::transfer {

// Carries a device-media download's parameters into the transfer layer and
// says which download they make.
class GetDownloadParamsDelegate {
public:
    virtual ~GetDownloadParamsDelegate() = default;
    // The identifying text of the download; the recording download request
    // makes it the first part of its own key.
    virtual std::string key() const = 0;
    // The device whose downloads share one concurrency group.
    virtual std::string groupKey() const = 0;
    // The item's parameters, which the recording download copies before it
    // starts. Lives as long as the delegate.
    virtual const DeviceMediaParams& params() const = 0;
};

}  // namespace kbusiness::transfer
