#include "business/device/device_exchange.h"

#include "business/device/json/dump.h"

namespace kbusiness::device {

DeviceResponse sendRequestObject(DeviceRequest& request, const json::Json& body) {
    return request.send(json::dumpCompact(body), kRequestSendFlag, kRequestDefaultTimeout);
}

int sendChecked(DeviceRequest& request, const json::Json& body) {
    return getDeviceReplyErrorCode(sendRequestObject(request, body));
}

}  // namespace kbusiness::device
