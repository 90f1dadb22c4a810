#include "net/gateway/caller_request_form.h"

namespace knet::gateway {

void CallerRequestForm::restore(HTTPRequest& request) {
    if (held_ && request.path == preparedPath_ && request.body == preparedBody_) {
        request.path = callerPath_;
        request.body = callerBody_;
        return;
    }
    held_ = true;
    callerPath_ = request.path;
    callerBody_ = request.body;
}

void CallerRequestForm::prepared(const HTTPRequest& request) {
    preparedPath_ = request.path;
    preparedBody_ = request.body;
}

}  // namespace knet::gateway
