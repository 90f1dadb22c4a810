#pragma once

#include <string>

#include "business/device/json/record_io.h"
#include "net/gateway/bounded_json.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::HalvoBusiness {

// A reply that passed the reply check but whose members have the wrong JSON
// kinds: the caller is told this instead of a half-read record.
constexpr int kCloudReplyUnreadable = knet::gateway::error::kReplyNotJson;

// Reads the body of a checked platform reply into `record` (a described
// record, read from the body's top-level object): 0, or
// kCloudReplyUnreadable with `record` as it was when a member has a kind its
// field does not take (logged under `logTag` by record and member name,
// never by value). Never throws.
template <class Record>
int readCloudReply(const char* logTag, device::json::Json& document, Record& record);

template <class Record>
int readCloudReply(const char* logTag, const std::string& body, Record& record) {
    device::json::Json document = knet::gateway::parseBoundedJson(body);
    return readCloudReply(logTag, document, record);
}

// The same from the reply as the check parsed it (CloudCall's
// onSuccessDocument), whose texts it may take.
template <class Record>
int readCloudReply(const char* logTag, device::json::Json& document, Record& record) {
    if (document.is_discarded()) return kCloudReplyUnreadable;
    Record fresh = record;
    device::json::RefusedMember why;
    if (!device::json::isOk(device::json::readConsuming(document, fresh, &why))) {
        device::json::logRefusedRecord<Record>(logTag, kCloudReplyUnreadable, why);
        return kCloudReplyUnreadable;
    }
    record = std::move(fresh);
    return 0;
}

}  // namespace kbusiness::HalvoBusiness
