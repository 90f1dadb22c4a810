// Readers of parsed replies shared by several requests.
#include <utility>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/json/normalised_reply.h"

namespace kbusiness::device {

namespace {

// All or nothing: a refused member leaves the caller's record as it was.
template <class Record>
int readWhole(const json::Json& reply, Record& record) {
    Record fresh = record;
    json::RefusedMember why;
    if (!json::isOk(json::read(reply, fresh, &why))) {
        json::logRefusedRecord<Record>("BasicInfoDevComm", kReplyNotJson, why);
        return kReplyNotJson;
    }
    record = std::move(fresh);
    return 0;
}

}  // namespace

int BasicInfoDevComm::parseDeviceInfoReply(const json::Json& reply, DeviceInfoReply& record) {
    return readWhole(reply, record);
}

int BasicInfoDevComm::parseDataReply(const json::Json& reply, MediaEncryptReply& record) {
    return readWhole(reply, record);
}

int BasicInfoDevComm::parseMultiSensorReply(const json::Json& reply, MultiSensorReply& record) {
    return readWhole(reply, record);
}

}  // namespace kbusiness::device
