#pragma once

#include <cstdint>
#include <string>

#include "business/halvo/smb_long_connection_push_msg_request.h"

namespace kbusiness::HalvoBusiness::message {

// What the banner listeners of the interface get of a device alarm message.
struct PushBannerMessage {
    int64_t logId = 0;
    // data.time read as a decimal number: leading blanks and a sign, the
    // digits up to the first other character; 0 without digits.
    int64_t time = 0;
    int32_t msgType = 0;
    int32_t msgSubType = 0;
    std::string title;
    std::string content;
    std::string devId;
    std::string projectId;
    std::string devName;
    std::string devType;

    static PushBannerMessage from(const SMBLongConnectionPushMsgRequest& request);
};

}  // namespace kbusiness::HalvoBusiness::message
