#include "media/transport/net_device_cmd_handler.h"

#include <charconv>
#include <utility>

#include "media/transport/decimal_text.h"
#include "media/transport/device_session_utils.h"
#include "media/transport/net_device_cmd_json.h"
#include "media/transport/net_device_cmd_log.h"
#include "net/gateway/bounded_json.h"

namespace kmedia::transport {

using Json = NetDeviceCmdHandler::Json;
using Result = NetDeviceCmdHandler::Result;

namespace {

int32_t nextId(kutil::IdGenerator& counter) { return static_cast<int32_t>(counter.next()); }

// Channel numbers go out as integers, negative ones as 0.
Json channelArray(const std::vector<int>& channels) {
    Json out = Json::array();
    for (int c : channels) out.push_back(c < 0 ? 0 : c);
    return out;
}

// Decimal digits of an integer, locale-free, appended in place.
void appendInt(std::string& out, int64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

int firstChannel(const std::vector<int>& channels) { return channels.front() < 0 ? 0 : channels.front(); }

const char* resolutionName(int resolution) {
    if (resolution == 0) return "VGA";
    if (resolution == 2) return "THIRD";
    return "HD";
}

// Bit (t - 1) mod 32 for each type t >= 1; the mask is signed, so type 32
// makes it negative.
int32_t eventMask(const std::vector<int32_t>& types) {
    uint32_t mask = 0;
    for (int32_t t : types) {
        if (t >= 1) mask |= 1u << ((static_cast<uint32_t>(t) - 1u) % 32u);
    }
    return static_cast<int32_t>(mask);
}

Json intArray(const std::vector<int32_t>& values) { return Json(values); }

Json textArray(const std::vector<int32_t>& values) {
    Json out = Json::array();
    for (int32_t v : values) out.push_back(std::to_string(v));
    return out;
}

// Seconds as decimal text from milliseconds, truncating toward zero.
std::string secondsText(int64_t ms) { return std::to_string(ms / 1000); }

bool stringsWellFormed(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return isWellFormedUtf8(value.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const Json& element : value) {
                if (!stringsWellFormed(element)) return false;
            }
            return true;
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!isWellFormedUtf8(it.key()) || !stringsWellFormed(it.value())) return false;
            }
            return true;
        default:
            return true;
    }
}

using cmdjson::emptyContainer;

// The client-id text as the integer "playback" and "download" send.
bool clientIdNumber(const std::string& text, int32_t& out) {
    if (leadingInt32(text, out)) return true;
    kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "Invalid client_id: %s", text.c_str());
    return false;
}

// A share text that is set but not well-formed UTF-8 refuses its command
// (it could not be written out); an unset or unparsable one is only absent.
bool shareTextWritable(const SessionParam& param) {
    const auto& args = param.detectArgs;
    return !args || !args->share || isWellFormedUtf8(args->shareFirst);
}

}  // namespace

kutil::IdGenerator& NetDeviceCmdHandler::requestIdCounter() {
    static kutil::IdGenerator counter(0);
    return counter;
}

NetDeviceCmdHandler::NetDeviceCmdHandler(Delegate* delegate, knet::aio::MonotonicClock clock)
    : seqCounter_(0), delegate_(delegate), clock_(std::move(clock)) {
    if (!clock_) clock_ = knet::aio::monotonicMs;
}

void NetDeviceCmdHandler::beginCommand(int32_t kind, int sessionIndex) {
    current_.kind = kind;
    current_.sessionIndex = sessionIndex;
    current_.seq = nextId(seqCounter_);
    current_.requestId = nextId(requestIdCounter());
}

Result NetDeviceCmdHandler::postRequest(const std::string& text) {
    if (!delegate_) return Result::ofError(kNoDelegate);
    const Result sent = delegate_->sendRequest(current_, text);
    if (sent.hasError()) {
        kutil::Log::print(kutil::Log::Error, cmdlog::tag(), "delegate send request fail:[%d][%d]",
                          current_.requestId, current_.seq);
        return Result::ofError(kFailed);
    }
    if (current_.kind != kCmdNotification) {
        current_.deadlineMs = clock_() + kReplyTimeoutMs;
        if (cmdlog::enabled(kutil::Log::Debug)) {
            kutil::Log::print(kutil::Log::Debug, cmdlog::tag(), "send request:[%d][%d][%lld]%s",
                              current_.requestId, current_.seq,
                              static_cast<long long>(current_.deadlineMs), cmdlog::loggable(text).c_str());
        }
        pending_.push_back(current_);
    }
    return sent;
}

bool NetDeviceCmdHandler::buildEnvelope(const Json& params) {
    if (!stringsWellFormed(params)) return false;
    // The envelope's three members in byte order around the params, which
    // the JSON library writes; only constants and the sequence number are
    // added here. Every string was checked above, so the replacing handler
    // never acts; it only keeps the writer from throwing.
    text_.assign("{\"params\":");
    text_ += params.dump(-1, ' ', false, Json::error_handler_t::replace);
    endEnvelope();
    return true;
}

void NetDeviceCmdHandler::endEnvelope() {
    if (current_.kind == kCmdNotification) {
        text_ += ",\"type\":\"notification\"}";
    } else {
        text_ += ",\"seq\":";
        appendInt(text_, current_.seq);
        text_ += ",\"type\":\"request\"}";
    }
}

Json NetDeviceCmdHandler::buildParams(const char* method, const char* name, Json body, const Json* shareInfo) {
    Json params = Json::object();
    params["method"] = method;
    params[name] = std::move(body);
    if (shareInfo && !shareInfo->is_null() && !shareInfo->is_discarded() && !emptyContainer(*shareInfo)) {
        params["extra_data"] = Json{{"share_info", *shareInfo}};
    }
    return params;
}

Json NetDeviceCmdHandler::buildShareInfo(const SessionParam& param) {
    const auto& args = param.detectArgs;
    if (!args || !args->share || args->shareFirst.empty()) return Json();
    Json info = knet::gateway::parseBoundedJson(args->shareFirst);
    return info.is_discarded() ? Json() : info;
}

template <class MakeBody>
Result NetDeviceCmdHandler::sendStartCommand(int sessionIndex, const SessionParam& param, const char* name,
                                             bool needsArgs, MakeBody makeBody) {
    if (needsArgs && !param.detectArgs) return Result::ofError(kFailed);
    beginCommand(kCmdStart, sessionIndex);
    Json body;  // stays null when no member is set
    const int refusal = makeBody(body);
    if (refusal != 0) return Result::ofError(refusal);
    if (!shareTextWritable(param)) return Result::ofError(kFailed);
    const Json share = buildShareInfo(param);
    if (!buildEnvelope(buildParams("get", name, std::move(body), &share))) return Result::ofError(kFailed);
    return postRequest(text_);
}

Result NetDeviceCmdHandler::sendStart(int sessionIndex, const SessionParam& param) {
    switch (param.sessionType) {
        case 1:
            return sendPreview(sessionIndex, param);
        case 2:
            return isPlayback2Version(param.playbackVersion) ? sendPlayback2(sessionIndex, param)
                                                             : sendPlayback(sessionIndex, param);
        case 3:
            return sendTalk(sessionIndex, param);
        case 4:
            return sendDownload(sessionIndex, param);
        case 6:
            return sendPanorama(sessionIndex, param);
        case 7:
            return sendUpload(sessionIndex, param);
        case 8:
            return sendPhoto(sessionIndex, param);
        default:
            return Result::ofValue(0);
    }
}

// The most frequent command is written straight into the reused buffer:
// its body holds only integers and constant names, so no document is built.
// The members stay in byte order ("extra_data" < "method" < "preview"),
// and the share information is written by the JSON library as in every
// other command.
Result NetDeviceCmdHandler::sendPreview(int sessionIndex, const SessionParam& param) {
    if (!param.detectArgs) return Result::ofError(kFailed);
    beginCommand(kCmdStart, sessionIndex);
    if (!shareTextWritable(param)) return Result::ofError(kFailed);
    const Json share = buildShareInfo(param);
    text_.assign("{\"params\":{");
    if (!share.is_null() && !emptyContainer(share)) {
        if (!stringsWellFormed(share)) return Result::ofError(kFailed);
        text_ += "\"extra_data\":{\"share_info\":";
        text_ += share.dump(-1, ' ', false, Json::error_handler_t::replace);
        text_ += "},";
    }
    text_ += "\"method\":\"get\",\"preview\":";
    const auto& args = *param.detectArgs;
    if (args.channels.empty()) {
        text_ += "null";
    } else {
        text_ += "{\"channels\":[";
        for (size_t i = 0; i < args.channels.size(); ++i) {
            if (i != 0) text_ += ',';
            appendInt(text_, args.channels[i] < 0 ? 0 : args.channels[i]);
        }
        text_ += "],\"resolutions\":[";
        const char* name = resolutionName(args.resolution);
        for (size_t i = 0; i < args.channels.size(); ++i) {
            if (i != 0) text_ += ',';
            text_ += '"';
            text_ += name;
            text_ += '"';
        }
        text_ += "]}";
    }
    text_ += '}';
    endEnvelope();
    return postRequest(text_);
}

Result NetDeviceCmdHandler::sendPlayback(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "playback", true, [&](Json& body) {
        const auto& args = *param.detectArgs;
        int32_t clientId = 0;
        if (!clientIdNumber(args.clientId, clientId)) return kFailed;
        if (!args.channels.empty()) body["channels"] = channelArray(args.channels);
        body["client_id"] = clientId;
        body["scale"] = args.scale;
        body["start_time"] = secondsText(args.startTime);
        if (param.eventTypesAsList) {
            body["event_type"] = intArray(args.eventTypes);
        } else {
            body["type"] = eventMask(args.eventTypes);
        }
        return 0;
    });
}

Result NetDeviceCmdHandler::sendPlayback2(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "playback2", true, [&](Json& body) {
        const auto& args = *param.detectArgs;
        if (!args.channels.empty()) body["channels"] = channelArray(args.channels);
        body["client_id"] = args.clientId;
        body["scale"] = args.scale;
        body["start_time"] = secondsText(args.startTime);
        body["end_time"] = secondsText(args.endTime);
        if (param.timestamp != 0) body["timestamp"] = std::to_string(param.timestamp);
        if (param.eventTypesAsList) {
            body[args.typeExclude ? "event_type_exclude" : "event_type"] = intArray(args.eventTypes);
        } else {
            body[args.typeExclude ? "type_exclude" : "type"] = eventMask(args.eventTypes);
        }
        return 0;
    });
}

Result NetDeviceCmdHandler::sendTalk(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "talk", true, [&](Json& body) {
        static const char* const kModes[] = {"half_duplex", "vad", "aec"};
        const auto& args = *param.detectArgs;
        if (args.audioMode < 0 || args.audioMode > 2) return kBadArgument;
        body["mode"] = kModes[args.audioMode];
        if (param.talkNamesChannel && !args.channels.empty()) body["channel"] = firstChannel(args.channels);
        return 0;
    });
}

Result NetDeviceCmdHandler::sendDownload(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "download", true, [&](Json& body) {
        const auto& args = *param.detectArgs;
        int32_t clientId = 0;
        if (!clientIdNumber(args.clientId, clientId)) return kFailed;
        if (!args.channels.empty()) body["channels"] = channelArray(args.channels);
        body["client_id"] = clientId;
        body["media_type"] = args.mediaType;
        if (args.startTime > 0) {
            body["start_time"] = secondsText(args.startTime);
        } else if (args.startTime == -1 && args.mediaType == 3) {
            body["start_time"] = "-1";
        }
        if (args.endTime > 0) body["end_time"] = secondsText(args.endTime);
        if (!args.fileId.empty()) body["file_id"] = args.fileId;
        if (!args.eventTypes.empty()) body["event_type"] = textArray(args.eventTypes);
        return 0;
    });
}

Result NetDeviceCmdHandler::sendUpload(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "upload", false, [&](Json& body) {
        const auto inOrOut = [&]() {
            if (param.uploadSubType == 1) body["types"] = Json::array({"in"});
            if (param.uploadSubType == 2) body["types"] = Json::array({"out"});
        };
        const auto idWhenSet = [&]() {
            if (param.uploadId > 0) body["id"] = std::to_string(param.uploadId);
        };
        switch (param.uploadTarget) {
            case 1:
                body["for"] = "greeter";
                idWhenSet();
                inOrOut();
                return 0;
            case 2:
                body["for"] = "usr_def_audio";
                idWhenSet();
                return 0;
            case 3:
                body["for"] = "face_photo";
                body["types"] = std::to_string(param.uploadSubType);
                if (param.uploadSubType == 4) {
                    body["new_id"] = param.newId;
                    body["concerned_id"] = param.concernedId;
                    body["alias"] = param.alias;
                }
                return 0;
            case 4:
                body["for"] = "screen_saver_photo";
                body["types"] = Json::array({"screen_saver"});
                return 0;
            case 5:
                body["for"] = "audio_lib";
                idWhenSet();
                inOrOut();
                return 0;
            case 6:
                body["for"] = "music_player";
                body["name"] = param.name;
                body["length"] = std::to_string(static_cast<uint32_t>(param.musicLength));
                body["md5"] = param.md5;
                return 0;
            default:
                return kBadArgument;
        }
    });
}

Result NetDeviceCmdHandler::sendPanorama(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "panorama", true, [&](Json& body) {
        const auto& args = *param.detectArgs;
        if (!args.channels.empty()) body["channels"] = channelArray(args.channels);
        return 0;
    });
}

Result NetDeviceCmdHandler::sendPhoto(int sessionIndex, const SessionParam& param) {
    return sendStartCommand(sessionIndex, param, "photo", true, [&](Json& body) {
        const auto& args = *param.detectArgs;
        if (!args.channels.empty()) body["channels"] = firstChannel(args.channels);
        body["path"] = args.fileId;
        return 0;
    });
}

Result NetDeviceCmdHandler::sendControl(int32_t kind, int sessionIndex, const char* name, Json body) {
    beginCommand(kind, sessionIndex);
    if (!buildEnvelope(buildParams("do", name, std::move(body), nullptr))) return Result::ofError(kFailed);
    const Result sent = postRequest(text_);
    return sent.hasError() ? Result::ofError(kFailed) : sent;
}

Result NetDeviceCmdHandler::sendStop(int sessionIndex) {
    return sendControl(kCmdStop, sessionIndex, "stop", Json::array({"null"}));
}

Result NetDeviceCmdHandler::sendAddChannels(int sessionIndex, const std::vector<int>& channels) {
    if (channels.empty()) return Result::ofError(kFailed);
    return sendControl(kCmdAddChannels, sessionIndex, "playback_add_channels", channelArray(channels));
}

Result NetDeviceCmdHandler::sendRemoveChannels(int sessionIndex, const std::vector<int>& channels) {
    if (channels.empty()) return Result::ofError(kFailed);
    return sendControl(kCmdRemoveChannels, sessionIndex, "remove_channels", channelArray(channels));
}

Result NetDeviceCmdHandler::sendChangeResolutions(int sessionIndex, const std::vector<int>& channels,
                                                  const std::vector<int>& resolutions) {
    if (channels.empty() || channels.size() != resolutions.size()) return Result::ofError(kFailed);
    Json names = Json::array();
    for (int r : resolutions) names.push_back(resolutionName(r));
    return sendControl(kCmdChangeResolutions, sessionIndex, "change_resolutions",
                       Json{{"channels", channelArray(channels)}, {"resolutions", std::move(names)}});
}

Result NetDeviceCmdHandler::sendPlayOptions(int sessionIndex, const kmedia::player::PlayOptions& options) {
    Json body;  // null when nothing changes
    if (options.startTime > 0) body["start_time"] = secondsText(options.startTime);
    if (options.endTime > 0) body["end_time"] = secondsText(options.endTime);
    if (options.timestamp != 0) body["timestamp"] = std::to_string(options.timestamp);
    if (options.hasSpeed()) {
        body["scale"] = std::to_string(options.speedNum) + "/" + std::to_string(options.speedDen);
    }
    if (options.hasEventFilter && options.eventTypesAsList) {
        body[options.excludeEvents ? "event_type_exclude" : "event_type"] = textArray(options.eventTypes);
    } else if (options.hasEventFilter) {
        body[options.excludeEvents ? "type_exclude" : "type"] = eventMask(options.eventTypes);
    }
    return sendControl(kCmdPlay, sessionIndex, "play", std::move(body));
}

Result NetDeviceCmdHandler::sendKorrinConnect(int sessionIndex, const std::string& sessionId) {
    if (sessionId.empty()) {
        beginCommand(kCmdKorrinConnect, sessionIndex);  // the refusal comes after numbering
        return Result::ofError(kFailed);
    }
    return sendControl(kCmdKorrinConnect, sessionIndex, "korrin_multitrans_connect",
                       Json{{"session_id", sessionId}, {"user_type", "player"}});
}

bool NetDeviceCmdHandler::isReplyOverdue() const {
    return !pending_.empty() && clock_() >= pending_.front().deadlineMs;
}

int64_t NetDeviceCmdHandler::msToReplyDeadline() const {
    if (pending_.empty()) return kNoDeadline;
    return pending_.front().deadlineMs - clock_();
}

int32_t NetDeviceCmdHandler::lastPendingSeq() const { return pending_.empty() ? -1 : pending_.back().seq; }

std::string NetDeviceCmdHandler::buildChannelConfigText(const std::vector<int>& add,
                                                        const std::vector<int>& remove) {
    Json config;
    if (!add.empty()) config["add"] = channelArray(add);
    if (!remove.empty()) config["remove"] = channelArray(remove);
    return Json{{"config", std::move(config)}}.dump();
}

std::string NetDeviceCmdHandler::buildStartTimeText(int64_t seconds) {
    return "{\"playback\":{\"start_time\":" + std::to_string(seconds) + "}}";
}

}  // namespace kmedia::transport
