#pragma once

#include <string>

namespace knet::p2p {

// Who this client is; the protocols send these strings as request headers.
struct P2PClientInfo {
    std::string uuid;         // client id: "X-Client-UUID" and "X-TermID"
    std::string category;     // "Surveillance"
    std::string clientModel;  // "X-Client-Model"
    std::string appVer;       // "X-AppVer"
    std::string appType;      // "X-AppType"
    std::string ospf;         // "X-Ospf"
    std::string netType;      // "X-NetType"
    std::string locale;       // "X-Locale"
    std::string model;        // "X-Model"
};

}  // namespace knet::p2p
