#pragma once

#include <cstddef>
#include <string_view>

#include "business/device/json/member_renamer.h"
#include "business/device/json/read_status.h"
#include "business/device/json/text_fragments.h"
#include "net/gateway/bounded_json.h"

namespace kbusiness::device::json {

// One device reply parsed into a JSON document, with its member names
// rewritten while it is parsed (so string values are never touched) and its
// top-level "error_code" noted under the name the device sent.
//
// Standard JSON only: no comments, nothing but white space after the value,
// and at most kMaxDepth nested arrays and objects. Duplicate member names
// keep the last value, as the JSON library's own parser does.
class ReplyDocument {
public:
    // Device replies nest a handful of levels; anything deeper is refused
    // like text that is not JSON (the bound of every parser of outside JSON).
    static constexpr size_t kMaxDepth = knet::gateway::kMaxJsonDepth;

    // Both return false when the text is not one JSON document; `renamer`
    // may be null.
    bool parse(std::string_view text, const MemberRenamer* renamer);
    bool parse(const TextFragments& text, const MemberRenamer* renamer);

    Json& root() { return root_; }
    const Json& root() const { return root_; }

    // The value of the last top-level "error_code" member as sent; null when
    // the reply has none (or is not an object).
    const Json& errorCodeValue() const { return errorCode_; }

private:
    class Builder;

    Json root_;
    Json errorCode_;
};

// The device's result code from the value of a reply's "error_code": null
// counts as 0; a number keeps its low 32 bits (a fraction cut toward zero);
// true is 1, false 0. A text, array or object is refused.
ReadStatus replyErrorCode(const Json& value, int32_t& code);

}  // namespace kbusiness::device::json
