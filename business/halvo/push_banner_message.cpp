#include "business/halvo/push_banner_message.h"

#include "business/device/json/text_rules.h"

namespace kbusiness::HalvoBusiness::message {

PushBannerMessage PushBannerMessage::from(const SMBLongConnectionPushMsgRequest& request) {
    const PushMsgData& d = request.data;
    PushBannerMessage m;
    m.logId = d.inner.logId;
    m.time = device::json::leadingInt64(d.time);
    m.msgType = d.inner.msgType;
    m.msgSubType = d.inner.msgSubType;
    m.title = d.banner.title;
    m.content = d.banner.content;
    m.devId = d.inner.devId;
    m.projectId = d.inner.projectId;
    m.devName = d.inner.devName;
    m.devType = d.inner.devType;
    return m;
}

}  // namespace kbusiness::HalvoBusiness::message
