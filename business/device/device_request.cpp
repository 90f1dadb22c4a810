#include "business/device/device_request.h"

#include <utility>

#include "business/device/device_request_impl.h"

namespace kbusiness::device {

DeviceRequest::DeviceRequest(std::shared_ptr<DeviceCommParam> param) : param_(std::move(param)) {}

DeviceRequest::~DeviceRequest() {
    current_.reset();
    param_.reset();
}

void DeviceRequest::cancel() {
    if (current_) (void)current_->markCancelled();
}

DeviceResponse DeviceRequest::login() { return DeviceResponse(); }

bool DeviceRequest::isCancelled() const {
    return current_ && current_->cancelled.load(std::memory_order_acquire);
}

}  // namespace kbusiness::device
