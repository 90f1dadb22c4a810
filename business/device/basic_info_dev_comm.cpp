#include "business/device/basic_info_dev_comm.h"

#include <mutex>
#include <string>
#include <utility>

#include "business/device/device_reply.h"
#include "business/device/device_request_error.h"
#include "business/device/extra_long_storage_info.h"
#include "business/device/json/dump.h"

namespace kbusiness::device {

namespace {

// Every request function sends with this gateway flag and the transport's
// own time-out.
constexpr int kSendFlag = 1;
constexpr int kDefaultTimeout = -1;
// The type that says "send no type".
constexpr int32_t kNoType = -1;

}  // namespace

int BasicInfoDevComm::setExtraLongStorage(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                                          bool enabled, int32_t type) const {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;

    json::Json storage = {{"enabled", enabled ? "on" : "off"}};
    if (type != kNoType) storage["type"] = std::to_string(type);
    const json::Json body = {{"method", "set"}, {"harddisk_manage", {{"extra_long_storage", std::move(storage)}}}};

    const DeviceResponse reply = request->send(json::dumpCompact(body), kSendFlag, kDefaultTimeout);
    const int result = getDeviceReplyErrorCode(reply);
    // Only a reply that says yes is mirrored: a cancelled request (1) or a
    // body nobody can read proves nothing about the device's state.
    if (result != 0) return result;
    if (!isJsonReply(reply.body)) return kReplyNotJson;

    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    const std::shared_ptr<ExtraLongStorageInfo> held = device->getExtraLongStorageInfo();
    auto next = held ? std::make_shared<ExtraLongStorageInfo>(*held) : std::make_shared<ExtraLongStorageInfo>();
    next->enabled = enabled;
    if (type != kNoType) next->type = type;
    device->setExtraLongStorageInfo(std::move(next));
    return 0;
}

}  // namespace kbusiness::device
