#pragma once

// The frame that every capability and identity request of BasicInfoDevComm
// shares: the argument checks, one synchronous send of a compact query, and
// the reply read with the channel context of the request.

#include <memory>
#include <string>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_info.h"
#include "business/device/device_request.h"
#include "business/device/device_request_error.h"
#include "business/device/device_response.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"

namespace kbusiness::device::capability_request {

// Every request goes out with this gateway flag and the transport's own
// time-out, once; nothing is retried.
constexpr int kSendFlag = 1;
constexpr int kDefaultTimeout = -1;
// The text of a query that names no module.
constexpr const char* kEmptyQuery = R"({"method":"get"})";

// -601225 without a device, -601226 without a request channel or its
// parameter record (the device is tested first); 0 otherwise.
inline int checkArguments(const std::shared_ptr<DeviceRequest>& request, const std::shared_ptr<DeviceInfo>& device) {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    return 0;
}

inline DeviceResponse sendText(DeviceRequest& request, const std::string& text) {
    return request.send(text, kSendFlag, kDefaultTimeout);
}

// A query object written compactly, its members in byte order of their names.
inline DeviceResponse sendQuery(DeviceRequest& request, const json::Json& query) {
    return sendText(request, json::dumpCompact(query));
}

// The reply check and read of parseNormalisedReply, in the context of the
// request's channel on `device`: the transport's code, the device's
// "error_code", -600004 for a body that is not JSON or a member of the wrong
// kind (the record then as it was), or 0.
template <class Record>
int readReply(Record& record, const DeviceResponse& reply, const DeviceRequest& request,
              const std::shared_ptr<DeviceInfo>& device, const std::vector<std::string>& tables = {},
              const std::vector<std::string>& sections = {}) {
    return parseNormalisedReply(record, reply, makeChannelContext(request.getCommParam(), device), tables,
                                sections);
}

// readReply for a record just made, as a request's own record is: a reply it
// does not take leaves the record in its default state, and no copy of it is
// kept while it is read (the whole-capability reply's record is large).
template <class Record>
int readFreshReply(Record& record, const DeviceResponse& reply, const DeviceRequest& request,
                   const std::shared_ptr<DeviceInfo>& device, const std::vector<std::string>& tables = {},
                   const std::vector<std::string>& sections = {}) {
    return parseNormalisedReply(record, reply, makeChannelContext(request.getCommParam(), device), tables,
                                sections, json::FreshRecord{});
}

}  // namespace kbusiness::device::capability_request
