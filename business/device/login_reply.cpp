#include "business/device/login_reply.h"

#include "business/device/json/record_io.h"

namespace kbusiness::device {

void readLoginLockInfo(const json::Json& value, LoginLockInfo& info) {
    (void)json::read(value, info);
    (void)json::read(value, info.encryption);
}

void readLoginReply(const json::Json& value, LoginReply& reply) {
    (void)json::read(value, reply);
    if (!value.is_object()) return;
    const auto data = value.find("data");
    if (data != value.end()) readLoginLockInfo(*data, reply.data);
}

}  // namespace kbusiness::device
