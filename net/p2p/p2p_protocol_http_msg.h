#pragma once

#include <memory>
#include <string>

#include "net/gateway/http_response.h"
#include "net/utils/error.h"
#include "util/container/callback_message.h"

namespace knet::p2p {

// A gateway completion on its way to the protocol that sent the request.
struct P2PProtocolHttpMsg : kutil::container::CallbackMessage {
    std::shared_ptr<gateway::HTTPResponse> response;  // empty when none came
    gateway::Error error;
    std::shared_ptr<std::string> body;
};

}  // namespace knet::p2p
