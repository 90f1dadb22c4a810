#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business/device/device_response.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/json/reply_document.h"

namespace kbusiness::device {

// The reply check of every request function: the transport's code when it
// is not 0; else the body's top-level "error_code" when it is not 0 (a
// number keeps its low 32 bits, a fraction is cut toward zero, true is 1);
// else 0. A body that is not JSON, has no "error_code", a null one, or is
// not an object checks as 0: requests that need content find out when they
// read it. An "error_code" that is a text, an array or an object cannot be
// a device's code, and checks as kReplyNotJson.
int getDeviceReplyErrorCode(const DeviceResponse& reply);

// True when the body is one JSON document (depth-bounded, no comments,
// nothing after the value). Requests that mirror a state they sent, rather
// than read content, use it to refuse a reply they cannot understand.
bool isJsonReply(const std::string& body);

// Reads a reply text into `record`, all or nothing: kReplyNotJson when the
// text is not JSON or a member has a kind its field cannot take (the record
// is then as it was); 0 otherwise. The device's "error_code" is stored, not
// judged.
template <class Record>
int parseDeviceReply(std::string_view text, Record& record) {
    json::ReplyDocument document;
    if (!document.parse(text, nullptr)) return kReplyNotJson;
    return json::commitReply(document, record);
}

// The leading decimal floating-point number of a text (white space, an
// optional sign, digits with an optional point and exponent), read without
// the user's locale and narrowed to float (beyond its range, infinity);
// 0 when nothing fits.
float parseFloat(std::string_view text);

// Each text's leading decimal integer, 0 when it has none, in order.
std::vector<int> parseIntList(const std::vector<std::string>& texts);

}  // namespace kbusiness::device
