#pragma once

#include <string>

namespace kbusiness::message {

// How this client describes itself to the push server and to the consumer
// cloud's business API: the seven texts, always copied in this order.
struct PushClientInfo {
    std::string appType;
    std::string terminalUuid;
    std::string ospf;
    std::string appVer;
    std::string netType;
    std::string locale;
    std::string model;
};

}  // namespace kbusiness::message
