#include "business/device/json/reply_document.h"

#include <string>
#include <utility>
#include <vector>

#include "business/device/json/text_rules.h"

namespace kbusiness::device::json {

// The SAX handler that builds the document (the same steps as the JSON
// library's own DOM builder, plus the renaming and the error-code note).
class ReplyDocument::Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(ReplyDocument& doc, const MemberRenamer* renamer)
        : doc_(doc), renamer_(renamer && !renamer->empty() ? renamer : nullptr) {
        stack_.reserve(16);
    }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        const bool topLevel = stack_.size() == 1;
        noteErrorCode_ = topLevel && name == "error_code";
        if (renamer_) renamer_->apply(name);
        member_ = &stack_.back()->get_ref<Json::object_t&>()[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    template <class V>
    bool put(V&& v) {
        Json* slot = place(std::forward<V>(v));
        if (noteErrorCode_ && stack_.size() == 1) {
            doc_.errorCode_ = *slot;
            noteErrorCode_ = false;
        }
        return true;
    }

    bool open(Json::value_t kind) {
        Json* slot = place(kind);
        if (noteErrorCode_ && stack_.size() == 1) {
            // An object or array is no error code; keep its kind for the check.
            doc_.errorCode_ = Json(kind);
            noteErrorCode_ = false;
        }
        stack_.push_back(slot);
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    template <class V>
    Json* place(V&& v) {
        if (stack_.empty()) {
            doc_.root_ = Json(std::forward<V>(v));
            return &doc_.root_;
        }
        Json* parent = stack_.back();
        if (parent->is_array()) {
            auto& items = parent->get_ref<Json::array_t&>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *member_ = Json(std::forward<V>(v));
        return member_;
    }

    ReplyDocument& doc_;
    const MemberRenamer* renamer_;
    std::vector<Json*> stack_;  // open containers, innermost last
    Json* member_ = nullptr;    // the member the next value of an object fills
    bool noteErrorCode_ = false;
};

bool ReplyDocument::parse(std::string_view text, const MemberRenamer* renamer) {
    root_ = Json();
    errorCode_ = Json();
    Builder builder(*this, renamer);
    knet::gateway::DepthBoundedSax<Builder> bounded(builder, kMaxDepth);
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &bounded, Json::input_format_t::json, true,
                         false)) {
        root_ = Json(Json::value_t::discarded);
        errorCode_ = Json();
        return false;
    }
    return true;
}

bool ReplyDocument::parse(const TextFragments& text, const MemberRenamer* renamer) {
    root_ = Json();
    errorCode_ = Json();
    Builder builder(*this, renamer);
    knet::gateway::DepthBoundedSax<Builder> bounded(builder, kMaxDepth);
    if (!Json::sax_parse(text.begin(), text.end(), &bounded, Json::input_format_t::json, true, false)) {
        root_ = Json(Json::value_t::discarded);
        errorCode_ = Json();
        return false;
    }
    return true;
}

ReadStatus replyErrorCode(const Json& value, int32_t& code) {
    if (value.is_null()) {
        code = 0;
        return ReadStatus::ok;
    }
    uint64_t bits = 0;
    if (!isOk(readIntegerBits(value, true, bits))) return ReadStatus::refused;
    code = static_cast<int32_t>(bits);
    return ReadStatus::ok;
}

}  // namespace kbusiness::device::json
