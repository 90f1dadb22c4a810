#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/message_cloud_service.h"

namespace knet::gateway {

// The gateway service of the consumer cloud's alarm-message API
// ("service.msgAlarmCloud"): a MessageCloudService for its own endpoint.
class MsgAlarmCloudService : public MessageCloudService {
public:
    MsgAlarmCloudService(std::string baseUrl, int32_t port);
    ~MsgAlarmCloudService() override;
};

}  // namespace knet::gateway
