#include "business/halvo/smb_long_connection_push_msg_request.h"

#include "business/device/json/record_io.h"
#include "net/gateway/bounded_json.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

// The id alone, for a frame whose other members do not read: it is still
// acknowledged.
struct PushMsgId {
    int32_t id = -1;
    static constexpr auto fields = device::json::fieldList(device::json::field("id", &PushMsgId::id));
};

}  // namespace

PushFrame readPushFrame(std::string_view payload) {
    PushFrame frame;
    const nlohmann::json document = knet::gateway::parseBoundedJson(payload);
    if (document.is_discarded()) return frame;
    device::json::RefusedMember why;
    if (device::json::isOk(device::json::read(document, frame.record, &why))) {
        frame.status = PushFrameStatus::Ok;
        return frame;
    }
    frame.status = PushFrameStatus::Unreadable;
    frame.refusedMember = why.path;
    PushMsgId id;
    frame.record = SMBLongConnectionPushMsgRequest();
    if (device::json::isOk(device::json::read(document, id))) frame.record.id = id.id;
    return frame;
}

}  // namespace kbusiness::HalvoBusiness::message
