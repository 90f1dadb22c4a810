#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace knet::npm {

// Extra response data of a connection's protocol, handed to the caller's
// additional-information callback. After the pipe fields comes the P2P
// layer's record, copied unchanged.
struct PipeAdditionalInfos {
    int32_t pipeId = -1;
    uint8_t p2pType = 0;
    std::map<std::string, std::string> infos;
    std::string first;
    std::string second;
    int32_t value = -1;
};

}  // namespace knet::npm
