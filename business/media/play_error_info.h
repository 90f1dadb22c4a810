#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::media {

// What a play window shows when a play fails or ends, and whether it
// offers to try again.
struct PlayErrorInfo {
    bool retry = false;
    bool reserved = false;
    std::string text;
};

// The row of a play error code; codes 2 and 23 always offer a retry and
// carry the engine's code in brackets unless it is -600801. A code without
// a row gives "未知错误" and the code, with a retry. The table is built
// on first use and never changed, so lookups from any thread need no lock.
PlayErrorInfo GetPlayErrorInfo(int32_t code, int32_t subCode);

}  // namespace kbusiness::media
