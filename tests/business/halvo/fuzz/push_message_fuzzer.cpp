// libFuzzer entry for the push service's intake of one received message
// (built by run_fuzzers.sh with clang, ASan and UBSan). The first byte says
// whether the push token is settled; the rest is the message text, handed
// to the service as its connection would. A listener must hear a message
// only when it is a readable device message of a ready service, at most
// once, with a banner made of that same record; reading a text twice gives
// the same frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "business/halvo/push_banner_message.h"
#include "business/halvo/smb_long_connection_push_msg_request.h"
#include "business/halvo/smb_message_push_service.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using namespace kbusiness::HalvoBusiness::message;

bool sameRecord(const SMBLongConnectionPushMsgRequest& a, const SMBLongConnectionPushMsgRequest& b) {
    const PushMsgData& x = a.data;
    const PushMsgData& y = b.data;
    return a.id == b.id && x.msgId == y.msgId && x.msgType == y.msgType && x.time == y.time &&
           x.banner.title == y.banner.title && x.banner.content == y.banner.content &&
           x.inner.logId == y.inner.logId && x.inner.msgType == y.inner.msgType &&
           x.inner.msgSubType == y.inner.msgSubType && x.inner.devId == y.inner.devId &&
           x.inner.devType == y.inner.devType && x.inner.devName == y.inner.devName &&
           x.inner.projectId == y.inner.projectId && x.inner.enterpriseId == y.inner.enterpriseId;
}

bool sameBanner(const PushBannerMessage& a, const PushBannerMessage& b) {
    return a.logId == b.logId && a.time == b.time && a.msgType == b.msgType && a.msgSubType == b.msgSubType &&
           a.title == b.title && a.content == b.content && a.devId == b.devId && a.projectId == b.projectId &&
           a.devName == b.devName && a.devType == b.devType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    const bool ready = (data[0] & 1) != 0;
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);

    const PushFrame frame = readPushFrame(payload);
    const PushFrame again = readPushFrame(payload);
    if (frame.status != again.status || frame.refusedMember != again.refusedMember ||
        !sameRecord(frame.record, again.record)) {
        std::abort();
    }
    if (frame.status != PushFrameStatus::Ok && frame.status != PushFrameStatus::NotJson &&
        frame.status != PushFrameStatus::Unreadable) {
        std::abort();
    }
    // A refused frame keeps nothing but its id.
    if (frame.status != PushFrameStatus::Ok) {
        SMBLongConnectionPushMsgRequest empty;
        empty.id = frame.record.id;
        if (!sameRecord(frame.record, empty)) std::abort();
        if (frame.status == PushFrameStatus::NotJson && frame.record.id != -1) std::abort();
    }

    // No gateway: the intake never registers, and nothing is connected, so
    // no acknowledgement goes out.
    auto service = SMBMessagePushService::create(kbusiness::message::PushSettings{}, nullptr);
    if (ready) service->setReady();
    int heard = 0;
    int banners = 0;
    SMBLongConnectionPushMsgRequest heardRecord;
    service->addPushMessageListener("check", [&](bool fromDatabase, const SMBLongConnectionPushMsgRequest& r) {
        if (fromDatabase) std::abort();
        heardRecord = r;
        ++heard;
    });
    service->addBannerListener("check", [&](const PushBannerMessage& banner) {
        if (!sameBanner(banner, PushBannerMessage::from(heardRecord))) std::abort();
        ++banners;
    });
    service->onMessage(payload);
    const bool listened = ready && frame.status == PushFrameStatus::Ok &&
                          frame.record.data.msgType == SMBLongConnectionPushMsgRequest::kDeviceMessageType;
    if (heard != (listened ? 1 : 0) || banners != heard) std::abort();
    if (listened && !sameRecord(heardRecord, frame.record)) std::abort();
    return 0;
}
