#pragma once

#include "business/device/device_reply.h"
#include "business/device/device_request.h"
#include "business/device/json/read_status.h"

// The one synchronous exchange of the device request families: the request
// object sent compactly (members in byte order) with the families' gateway
// flag and the transport's own time-out, and the reply check.
namespace kbusiness::device {

// Every request function sends with this gateway flag and the transport's
// own time-out.
inline constexpr int kRequestSendFlag = 1;
inline constexpr int kRequestDefaultTimeout = -1;

DeviceResponse sendRequestObject(DeviceRequest& request, const json::Json& body);

// The reply check's code of the exchange.
int sendChecked(DeviceRequest& request, const json::Json& body);

// Sends `body` and, when the reply checks as 0, reads it into `record` all
// or nothing (kReplyNotJson for a body that is not JSON or a member of the
// wrong kind; `record` is then as it was).
template <class Record>
int exchangeRecord(DeviceRequest& request, const json::Json& body, Record& record) {
    const DeviceResponse reply = sendRequestObject(request, body);
    const int result = getDeviceReplyErrorCode(reply);
    if (result != 0) return result;
    return parseDeviceReply(reply.body, record);
}

}  // namespace kbusiness::device
