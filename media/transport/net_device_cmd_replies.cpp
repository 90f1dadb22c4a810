// Received texts: telling replies from notifications, matching replies to
// the pending queue, and the readers of reply payloads.
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "media/codec/adts_header.h"
#include "media/transport/decimal_text.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/net_device_cmd_json.h"
#include "media/transport/net_device_cmd_log.h"
#include "net/gateway/bounded_json.h"

namespace kmedia::transport {

using Json = NetDeviceCmdHandler::Json;

namespace {

using cmdjson::emptyContainer;
using cmdjson::member;
using cmdjson::stringMember;

// A received "seq" against a queued one: equal as numbers, so 12.0 is 12.
bool seqMatches(const Json& seq, int32_t expected) {
    if (seq.is_number_unsigned()) return expected >= 0 && seq.get<uint64_t>() == static_cast<uint64_t>(expected);
    if (seq.is_number_integer()) return seq.get<int64_t>() == expected;
    return seq.get<double>() == static_cast<double>(expected);
}

// A received "seq" for "%d": clamped into the int range.
int seqForLog(const Json& seq) {
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    const double v = seq.is_number_unsigned() ? static_cast<double>(seq.get<uint64_t>())
                     : seq.is_number_integer() ? static_cast<double>(seq.get<int64_t>())
                                               : seq.get<double>();
    if (!(v > kMin)) return std::numeric_limits<int>::min();
    if (!(v < kMax)) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

void logText(int level, const char* format, const std::string& text) {
    if (cmdlog::enabled(level)) kutil::Log::print(level, cmdlog::tag(), format, cmdlog::loggable(text).c_str());
}

}  // namespace

int NetDeviceCmdHandler::parseMessage(int sessionId, const std::string& text) {
    if (!delegate_) return kNoDelegate;
    CmdRequest header;
    const int result = parseMessageText(sessionId, text, header);
    if (cmdlog::enabled(kutil::Log::Debug)) {
        kutil::Log::print(kutil::Log::Debug, cmdlog::tag(), "parse json:[%d][%d][%s]", header.requestId, sessionId,
                          cmdlog::loggable(text).c_str());
    }
    return result;
}

namespace {

// Reads one received message in a single pass: the top-level "type" and
// "seq" are kept as values and a document is built only for "params", the
// one part a delegate reads. Duplicate members count by their last copy,
// as in a parsed document.
class MessageReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    enum class Top { none, null, scalar, object, array };

    // False for text that is not JSON or nests past the bound.
    bool read(const std::string& text) {
        if (readPlain(text)) return true;
        knet::gateway::DepthBoundedSax<MessageReader> bounded(*this);
        return Json::sax_parse(text.data(), text.data() + text.size(), &bounded, Json::input_format_t::json,
                               true, false);
    }
    // Null, an empty object or an empty array: nothing to read.
    bool empty() const {
        return top_ == Top::null || ((top_ == Top::object || top_ == Top::array) && members_ == 0);
    }
    bool isObject() const { return top_ == Top::object; }
    // The "type" text; null when it is missing or not a string.
    const std::string* type() const { return typeIsText_ ? &type_ : nullptr; }
    const Json& seq() const { return seq_; }
    const Json* params() const { return hasParams_ ? &params_ : nullptr; }

    bool null() { return capturing_ ? dom_->null() : place(true, [] { return Json(nullptr); }); }
    bool boolean(bool v) { return capturing_ ? dom_->boolean(v) : place(false, [v] { return Json(v); }); }
    bool number_integer(number_integer_t v) {
        return capturing_ ? dom_->number_integer(v) : place(false, [v] { return Json(v); });
    }
    bool number_unsigned(number_unsigned_t v) {
        return capturing_ ? dom_->number_unsigned(v) : place(false, [v] { return Json(v); });
    }
    bool number_float(number_float_t v, const string_t& s) {
        return capturing_ ? dom_->number_float(v, s) : place(false, [v] { return Json(v); });
    }
    bool string(string_t& v) {
        if (capturing_) return dom_->string(v);
        if (atTopMember() && slot_ == Slot::type) {
            type_ = std::move(v);
            typeIsText_ = true;
            return true;
        }
        return place(false, [&v] { return Json(std::move(v)); });
    }
    bool binary(binary_t&) { return false; }
    bool key(string_t& k) {
        if (capturing_) return dom_->key(k);
        if (depth_ == 1 && top_ == Top::object) {
            ++members_;
            slot_ = k == "type" ? Slot::type : k == "seq" ? Slot::seq : k == "params" ? Slot::params : Slot::other;
        }
        return true;
    }
    bool start_object(std::size_t n) { return open(true, n); }
    bool start_array(std::size_t n) { return open(false, n); }
    bool end_object() { return close(true); }
    bool end_array() { return close(false); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    enum class Slot { other, type, seq, params };

    // Devices send their messages in the plainest JSON: ASCII strings
    // without escapes, integers, shallow nesting. Such a text is read here
    // without the general parser's token buffer; anything else (an escape,
    // a byte past ASCII, a fraction or exponent, a repeated envelope member,
    // deep nesting, malformed text) gives false with nothing kept, and the
    // general parser decides, so both ways read the same values and the
    // same texts are refused.
    bool readPlain(const std::string& text) {
        PlainScanner scan{text.data(), text.data() + text.size()};
        scan.skipSpace();
        if (!scan.eat('{')) return false;
        scan.skipSpace();
        if (scan.peek() == '}') return false;  // empty: left to the general parser
        std::string_view type;
        Json seq;
        Json params;
        bool seenType = false, seenSeq = false, seenParams = false;
        size_t members = 0;
        for (;;) {
            std::string_view key;
            if (!scan.string(key)) return false;
            scan.skipSpace();
            if (!scan.eat(':')) return false;
            scan.skipSpace();
            ++members;
            if (key == "type") {
                if (seenType || !scan.string(type)) return false;
                seenType = true;
            } else if (key == "seq") {
                if (seenSeq || !scan.value(seq, 1) || !seq.is_number()) return false;
                seenSeq = true;
            } else if (key == "params") {
                if (seenParams || !scan.value(params, 1)) return false;
                seenParams = true;
            } else {
                Json ignored;
                if (!scan.value(ignored, 1)) return false;
            }
            scan.skipSpace();
            if (scan.eat('}')) break;
            if (!scan.eat(',')) return false;
            scan.skipSpace();
        }
        scan.skipSpace();
        if (!scan.atEnd()) return false;
        top_ = Top::object;
        members_ = members;
        if (seenType) {
            type_.assign(type.data(), type.size());
            typeIsText_ = true;
        }
        if (seenSeq) seq_ = std::move(seq);
        if (seenParams) {
            params_ = std::move(params);
            hasParams_ = true;
        }
        return true;
    }

    // The reader of readPlain: every method gives false where the text
    // leaves the plain form, without telling why.
    struct PlainScanner {
        static constexpr int kMaxDepth = 16;
        const char* at;
        const char* end;

        bool atEnd() const { return at == end; }
        char peek() const { return at == end ? '\0' : *at; }
        bool eat(char c) {
            if (at == end || *at != c) return false;
            ++at;
            return true;
        }
        void skipSpace() {
            while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
        }
        bool string(std::string_view& out) {
            if (!eat('"')) return false;
            const char* first = at;
            while (at != end) {
                const unsigned char c = static_cast<unsigned char>(*at);
                if (c == '"') {
                    out = std::string_view(first, static_cast<size_t>(at - first));
                    ++at;
                    return true;
                }
                if (c < 0x20 || c >= 0x7F || c == '\\') return false;
                ++at;
            }
            return false;
        }
        bool literal(const char* word, size_t n) {
            if (static_cast<size_t>(end - at) < n || std::string_view(at, n) != std::string_view(word, n)) return false;
            at += n;
            return true;
        }
        // An integer of at most 18 digits: unsigned when not negative, as the
        // general parser stores it.
        bool integer(Json& out) {
            const bool negative = eat('-');
            const char* first = at;
            while (at != end && *at >= '0' && *at <= '9') ++at;
            const size_t digits = static_cast<size_t>(at - first);
            if (digits == 0 || digits > 18 || (digits > 1 && *first == '0')) return false;
            if (at != end && (*at == '.' || *at == 'e' || *at == 'E')) return false;
            uint64_t v = 0;
            for (const char* p = first; p != at; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (negative) {
                out = Json(-static_cast<int64_t>(v));
            } else {
                out = Json(v);
            }
            return true;
        }
        bool value(Json& out, int depth) {
            switch (peek()) {
                case '"': {
                    std::string_view text;
                    if (!string(text)) return false;
                    out = Json(std::string(text));
                    return true;
                }
                case '{': {
                    if (depth >= kMaxDepth) return false;
                    ++at;
                    out = Json::object();
                    skipSpace();
                    if (eat('}')) return true;
                    for (;;) {
                        std::string_view key;
                        if (!string(key)) return false;
                        skipSpace();
                        if (!eat(':')) return false;
                        skipSpace();
                        // A repeated member keeps its last copy, as in a
                        // parsed document.
                        if (!value(out[std::string(key)], depth + 1)) return false;
                        skipSpace();
                        if (eat('}')) return true;
                        if (!eat(',')) return false;
                        skipSpace();
                    }
                }
                case '[': {
                    if (depth >= kMaxDepth) return false;
                    ++at;
                    out = Json::array();
                    skipSpace();
                    if (eat(']')) return true;
                    for (;;) {
                        Json element;
                        if (!value(element, depth + 1)) return false;
                        out.push_back(std::move(element));
                        skipSpace();
                        if (eat(']')) return true;
                        if (!eat(',')) return false;
                        skipSpace();
                    }
                }
                case 't':
                    out = Json(true);
                    return literal("true", 4);
                case 'f':
                    out = Json(false);
                    return literal("false", 5);
                case 'n':
                    out = Json(nullptr);
                    return literal("null", 4);
                default:
                    return integer(out);
            }
        }
    };

    bool atTopMember() const { return depth_ == 1 && top_ == Top::object; }

    // A scalar outside "params"; `make` builds its value only where it is kept.
    template <class Make>
    bool place(bool isNull, Make make) {
        if (depth_ == 0) {
            top_ = isNull ? Top::null : Top::scalar;
        } else if (atTopMember()) {
            if (slot_ == Slot::type) typeIsText_ = false;
            if (slot_ == Slot::seq) seq_ = make();
            if (slot_ == Slot::params) {
                params_ = make();
                hasParams_ = true;
            }
        } else if (depth_ == 1) {
            ++members_;  // an element of a top-level array
        }
        return true;
    }

    bool open(bool object, std::size_t n) {
        if (capturing_) {
            ++depth_;
            return object ? dom_->start_object(n) : dom_->start_array(n);
        }
        if (depth_ == 0) {
            top_ = object ? Top::object : Top::array;
        } else if (atTopMember()) {
            if (slot_ == Slot::params) {
                params_ = Json();
                hasParams_ = true;
                dom_.emplace(params_, false);
                capturing_ = true;
                ++depth_;
                return object ? dom_->start_object(n) : dom_->start_array(n);
            }
            // A container is neither a string nor a number.
            if (slot_ == Slot::type) typeIsText_ = false;
            if (slot_ == Slot::seq) seq_ = Json::array();
        } else if (depth_ == 1) {
            ++members_;
        }
        ++depth_;
        return true;
    }

    bool close(bool object) {
        --depth_;
        if (!capturing_) return true;
        const bool ok = object ? dom_->end_object() : dom_->end_array();
        if (depth_ == 1) {
            capturing_ = false;
            dom_.reset();
        }
        return ok;
    }

    Top top_ = Top::none;
    size_t depth_ = 0;
    size_t members_ = 0;  // of the top-level object or array
    Slot slot_ = Slot::other;
    std::string type_;
    bool typeIsText_ = false;
    Json seq_;
    Json params_;
    bool hasParams_ = false;
    bool capturing_ = false;
    std::optional<nlohmann::detail::json_sax_dom_parser<Json>> dom_;  // builds params_ while capturing
};

}  // namespace

int NetDeviceCmdHandler::parseMessageText(int sessionId, const std::string& text, CmdRequest& header) {
    MessageReader message;
    if (!message.read(text) || message.empty()) {
        logText(kutil::Log::Error, "parse response error, resp:[%s]", text);
        return kFailed;
    }
    if (!message.isObject() || !message.type()) {
        logText(kutil::Log::Error, "parse req type error, resp:[%s]", text);
        return kFailed;
    }
    if (*message.type() == "notification") {
        header.kind = kCmdNotification;
    } else {
        const Json& seq = message.seq();
        if (!seq.is_number()) {
            logText(kutil::Log::Error, "parse seq error, resp:[%s]", text);
            return kFailed;
        }
        if (pending_.empty()) {
            kutil::Log::print(kutil::Log::Warning, cmdlog::tag(), "seq:%d not found, skip, WARNNING", seqForLog(seq));
            return 0;
        }
        header = pending_.front();
        if (!seqMatches(seq, header.seq)) {
            kutil::Log::print(kutil::Log::Warning, cmdlog::tag(), "seq not match, skip, WARNNING, %d!=%d", header.seq,
                              seqForLog(seq));
            return 0;
        }
        pending_.pop_front();
        // The next command's reply is due a full timeout from now: it may
        // have waited behind this one.
        if (!pending_.empty()) pending_.front().deadlineMs = clock_() + kReplyTimeoutMs;
    }
    const Json* params = message.params();
    if (!params || params->is_null() || emptyContainer(*params)) {
        logText(kutil::Log::Error, "parse params error, resp:[%s]", text);
        return kFailed;
    }
    return delegate_->onMessage(header, sessionId, *params);
}

const Json* NetDeviceCmdHandler::required(const Json& params, const char* key, int check) const {
    const Json* value = member(params, key);
    if (!value) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "[%p], parse %s error, params:[%d][%p]",
                          static_cast<const void*>(this), key, check, static_cast<const void*>(&params));
    }
    return value;
}

bool NetDeviceCmdHandler::readInt(const Json& params, const char* key, int check, int32_t& out) const {
    const Json* value = required(params, key, check);
    if (!value) return false;
    if (!cmdjson::int32Of(*value, out)) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(),
                          "[%p], parse %s error, type should be interger, params:[%d][%p]",
                          static_cast<const void*>(this), key, check, static_cast<const void*>(&params));
        return false;
    }
    return true;
}

bool NetDeviceCmdHandler::readString(const Json& params, const char* key, int check,
                                     const std::string*& out) const {
    const Json* value = required(params, key, check);
    if (!value) return false;
    if (!value->is_string()) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(),
                          "[%p], parse %s error, type should be string,params:[%d][%p]",
                          static_cast<const void*>(this), key, check, static_cast<const void*>(&params));
        return false;
    }
    out = &value->get_ref<const std::string&>();
    return true;
}

int NetDeviceCmdHandler::parseErrorCode(const Json& params, int& code) const {
    int32_t value = 0;
    if (!readInt(params, "error_code", 1, value)) return kFailed;
    code = value;
    if (value != 0) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "parse error_code:%d, params:[%p]", value,
                          static_cast<const void*>(&params));
        return kDeviceError;
    }
    return 0;
}

namespace {

// An id member sent as decimal text: converted when it is a string, left
// as it was when missing or of another type.
int readTextId(const Json& params, const char* key, int& id) {
    const std::string* text = stringMember(params, key);
    if (!text) return 0;
    int32_t value = 0;
    if (!leadingInt32(*text, value)) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "Invalid %s : %s", key, text->c_str());
        return NetDeviceCmdHandler::kFailed;
    }
    id = value;
    return 0;
}

// "a-b" read the way "%d-%d" scans it: two numbers, the dash right after
// the first.
bool scanIdPair(const std::string& text, int32_t& first, int32_t& second) {
    size_t end = 0;
    if (!leadingInt32(text, first, &end)) return false;
    if (end >= text.size() || text[end] != '-') return false;
    return leadingInt32(std::string_view(text).substr(end + 1), second);
}

// kHz text to the MPEG-4 sampling-frequency index. The product is taken in
// single precision as the devices mean it (44.1 gives 44100, where a double
// product of the float would give 44099); a rate beyond the int range is
// not in the table.
int32_t sampleRateIndexOfKhz(float khz) {
    const float hz = khz * 1000.0f;
    if (!(hz > -2147483648.0f && hz < 2147483648.0f)) return -1;
    return kmedia::codec::aacSampleRateIndex(static_cast<int32_t>(hz));
}

bool readIntText(const Json& entry, const char* key, int32_t& out) {
    const std::string* text = stringMember(entry, key);
    if (!text) return true;
    if (leadingInt32(*text, out)) return true;
    kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "Invalid %s : %s", key, text->c_str());
    return false;
}

}  // namespace

int NetDeviceCmdHandler::parseSessionId(const Json& params, int& code, int& sessionId) const {
    const int result = parseErrorCode(params, code);
    if (result < 0) return result;
    return readTextId(params, "session_id", sessionId);
}

int NetDeviceCmdHandler::parseFileId(const Json& params, int& id) const { return readTextId(params, "id", id); }

int NetDeviceCmdHandler::parsePictureId(const Json& params, int& id) const {
    return readTextId(params, "pic_id", id);
}

int NetDeviceCmdHandler::parseInterleaved(const Json& params, std::vector<InterleaveIds>& out) const {
    const Json* list = required(params, "interleaved", 10);
    if (!list || !list->is_array()) return kFailed;
    out.clear();
    for (const Json& element : *list) {
        int32_t channel = 0;
        const std::string* idText = nullptr;
        if (!readInt(element, "channel", 11, channel)) return kFailed;
        if (!readString(element, "interleaved_id", 12, idText)) return kFailed;
        InterleaveIds ids{channel, 0, 0};
        if (idText->find('-') == std::string::npos) {
            if (!leadingInt32(*idText, ids.first)) {
                kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "Invalid interleavedId: %s", idText->c_str());
                return kFailed;
            }
            ids.second = ids.first;
        } else if (!scanIdPair(*idText, ids.first, ids.second)) {
            kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "get interleaveid failed %s", idText->c_str());
            return kFailed;
        }
        out.push_back(ids);
    }
    return 0;
}

int NetDeviceCmdHandler::parseAvConfig(const Json& params, std::vector<AvConfig>& out) const {
    const Json* list = required(params, "av_config", 20);
    if (!list) return kFailed;
    out.clear();
    if (list->is_null()) return 0;
    if (!list->is_array()) return kFailed;
    for (const Json& element : *list) {
        AvConfig config;
        if (!readInt(element, "channel", 21, config.channel)) return kFailed;
        if (const std::string* name = stringMember(element, "video_codec")) {
            config.videoCodec = codecFromName(*name, true);
        }
        if (const std::string* name = stringMember(element, "audio_codec")) {
            config.audioCodec = codecFromName(*name, false);
        }
        if (const std::string* rate = stringMember(element, "audio_sampling_rate")) {
            float khz = 0;
            if (!leadingFloat(*rate, khz)) return kFailed;
            config.sampleRateIndex = sampleRateIndexOfKhz(khz);
        }
        if (!readIntText(element, "audio_bitwidth", config.bitWidth)) return kFailed;
        if (!readIntText(element, "audio_channels", config.audioChannels)) return kFailed;
        const Json* extra = member(element, "extra_data");
        if (extra && extra->is_object()) {
            const std::string* fmtp = stringMember(*extra, "audio_fmtp");
            if (fmtp && parseAudioFmtp(*fmtp, config) != 0) return kFailed;
        }
        out.push_back(config);
    }
    return 0;
}

int NetDeviceCmdHandler::parseAudioFmtp(const std::string& text, AvConfig& config) const {
    // Only pieces ended by ';' are read.
    size_t pos = 0;
    for (size_t semi = text.find(';', pos); semi != std::string::npos; semi = text.find(';', pos)) {
        const std::string_view piece(text.data() + pos, semi - pos);
        pos = semi + 1;
        const size_t eq = piece.find('=');
        const std::string_view value = eq == std::string_view::npos ? piece : piece.substr(eq + 1);
        int32_t* field = nullptr;
        if (piece.find("size-length=") != std::string_view::npos) {
            field = &config.sizeLength;
        } else if (piece.find("index-length=") != std::string_view::npos) {
            field = &config.indexLength;
        } else if (piece.find("index-delta-length=") != std::string_view::npos) {
            field = &config.indexDeltaLength;
        } else if (piece.find("profile=") != std::string_view::npos) {
            field = &config.profile;
        } else {
            continue;
        }
        if (!leadingInt32(value, *field)) {
            kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "Invalid audio_fmtp: %s", text.c_str());
            return kFailed;
        }
    }
    return 0;
}

int NetDeviceCmdHandler::codecFromName(const std::string& name, bool video) {
    if (video) {
        if (name == "H264") return 100;
        if (name == "H265") return 101;
        if (name == "JPEG") return 102;
        return -1;
    }
    if (name == "AAC") return 200;
    if (name == "G711alaw") return 210;
    if (name == "G711ulaw") return 211;
    if (name == "G726") return 231;
    return -1;
}

}  // namespace kmedia::transport
