#include "net/gateway/msg_alarm_cloud_service.h"

#include <utility>

namespace knet::gateway {

MsgAlarmCloudService::MsgAlarmCloudService(std::string baseUrl, int32_t port)
    : MessageCloudService(std::move(baseUrl), port) {}

MsgAlarmCloudService::~MsgAlarmCloudService() = default;

}  // namespace knet::gateway
