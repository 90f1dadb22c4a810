#pragma once

#include <cstdint>
#include <string>

#include "util/container/message.h"

namespace knet::gateway {

// Configuration for an HTTP-based service: a new base URL, port and
// certificate name for the requests that do not name their own host.
// Posted to one service through ServiceGateway::postServiceConfig.
struct AlterDomainMessage : kutil::container::Message {
    // "https://..." or "http://..."; empty keeps the service's base URL.
    std::string domain;
    // A value outside 0..65535 (such as the default) keeps the service's port.
    int32_t port = -1;
    // Certificate name verified on TLS connections made from now on; always
    // replaces the service's, also when empty.
    std::string sslCN;
};

}  // namespace knet::gateway
