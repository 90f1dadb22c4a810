// The capability requests: module spec, the whole capability and the
// system capability, the section-by-section sequence, the capability set
// and lamp queries, and the single sections.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/capability_request.h"
#include "business/device/device_reply.h"
#include "business/device/module_capabilities_reply.h"
#include "business/device/recording_requests.h"
#include "business/device/json/reply_document.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

using namespace capability_request;

namespace {

// Sub-type of the battery doorbell with repeater, which has no image switch.
constexpr int kSubTypeBatteryDoorbellRepeater = 8;
// directConnection of a channel that may ask the default access point.
constexpr int kHotspotConnection = 2;

const std::vector<std::string> kScaleRows = {"scale_"};
const std::vector<std::string> kCapabilitySection = {"capability"};

json::Json named(const std::string& name) { return {{"name", name}}; }

// A copy of the module spec of `channel`'s slot, every flag off when the
// slot is empty; read without a lock afterwards.
DeviceModuleSpec specOf(DeviceInfo& device, int channel) { return device.getModuleSpecSlot(channel).copyValue(); }

// The capability reply as it came, or, when it does not parse, with the
// quoted percent-escaped lists some devices send made real lists in the text
// (a list of quoted texts cannot sit inside a JSON string).
DeviceResponse withListsMended(DeviceResponse reply) {
    if (reply.code == 0 && !isJsonReply(reply.body)) decodeEscapedBrackets(reply.body);
    return reply;
}

// The escaped brackets of a list sent as a quoted text, in the lower case
// that decodeEscapedBrackets mends in a reply that is not JSON.
constexpr std::string_view kEscapedOpen = "%5b";
constexpr std::string_view kEscapedClose = "%5d";

bool isEscapedList(std::string_view text) {
    return text.size() >= kEscapedOpen.size() + kEscapedClose.size() &&
           text.substr(0, kEscapedOpen.size()) == kEscapedOpen &&
           text.substr(text.size() - kEscapedClose.size()) == kEscapedClose;
}

// Makes `value` the list `text` holds; false, `value` untouched, when the
// text is not a JSON list.
bool takeList(json::Json& value, std::string_view text) {
    json::ReplyDocument list;
    if (!list.parse(text, nullptr) || !list.root().is_array()) return false;
    value = std::move(list.root());
    return true;
}

// A body that is JSON as it stands may still hold escaped lists: those of
// numbers, or empty ones, fit inside a JSON string.
bool mayHoldEscapedList(const DeviceResponse& reply) {
    return reply.code == 0 && reply.body.find(kEscapedOpen) != std::string::npos;
}

// Hands every string value below `value` to `change`, which may replace it.
template <class Change>
void forEachString(json::Json& value, const Change& change) {
    if (value.is_string()) {
        change(value, value.get_ref<const std::string&>());
        return;
    }
    if (value.is_structured())
        for (json::Json& inner : value) forEachString(inner, change);
}

// Each string value in the escaped list form becomes the list its brackets
// give, when that is a list. Nothing else is percent-decoded, so every other
// text (one that only begins with an escaped bracket, say) stays as it came.
void listEscapedLists(json::Json& root) {
    forEachString(root, [](json::Json& value, const std::string& raw) {
        if (!isEscapedList(raw)) return;
        const size_t inner = raw.size() - kEscapedOpen.size() - kEscapedClose.size();
        takeList(value, "[" + raw.substr(kEscapedOpen.size(), inner) + "]");
    });
}

// Percent-decodes every string value in place; a value sent as an escaped
// list that decodes to a JSON list becomes that list. Any other value stays
// a text, even one that reads as a list ("[1]" as a device's name).
// Member names stay as they are.
void decodeStringValues(json::Json& root) {
    forEachString(root, [](json::Json& value, const std::string& raw) {
        const bool escapedList = isEscapedList(raw);
        std::string decoded = kutil::string::urlDecode(raw);
        if (escapedList && takeList(value, decoded)) return;
        value = std::move(decoded);
    });
}

// The lamp reply's supplement lamp types as a list: a device with one type
// sends it as a single text.
void listSingleLampTypes(json::Json& root) {
    auto image = root.find("image");
    if (image == root.end() || !image->is_object()) return;
    for (json::Json& section : *image) {
        if (!section.is_object()) continue;
        auto type = section.find("supplement_lamp_type");
        if (type != section.end() && type->is_string()) *type = json::Json::array({*type});
    }
}

void addStreamPart(json::Json& query, const DeviceModuleSpec& spec, bool recorder, const std::string& capability) {
    BasicInfoDevComm::addAudioCapabilityNames(query, spec, recorder);
    if (spec.ptz) query["ptz"] = named(capability);
    BasicInfoDevComm::addAIEnhanceNames(query, spec);
    if (spec.smartDetection) query["smart_detection"] = named(capability);
}

// The modules of the whole-capability request for a channel of a device of
// `kind` whose module spec is `spec`.
json::Json wholeCapabilityQuery(const DeviceModuleSpec& spec, int kind, int subType, const DeviceCommParam& param,
                                const std::shared_ptr<DeviceCommParam>& shared,
                                const std::shared_ptr<DeviceInfo>& device) {
    const std::string capability = makeChannelPrefixFor(shared, device) + "capability";
    const std::string msgPush = makeChnSectionName("msg_push_info", shared);
    json::Json query = {{"method", "get"}};
    switch (kind) {
        case kKindCamera:
            if (spec.motor) query["motor"] = named(capability);
            if (spec.imageCapability)
                BasicInfoDevComm::addImageCapabilityNames(query, makeChannelSectionNameFor("", shared, device), spec);
            if (spec.wirelessHotspot && param.directConnection == kHotspotConnection)
                query["wlan"] = named("default_ap");
            if (spec.msgPush && param.directConnection == 0) query["msg_push"] = named(msgPush);
            if (subType != kSubTypeBatteryDoorbellRepeater)
                query["image"] = named(makeChannelSectionNameFor("switch", shared, device));
            if (spec.supportLTE) query["lte_capability"] = named(capability);
            addStreamPart(query, spec, false, capability);
            break;
        case kKindSolarCamera:
            if (spec.msgPush && param.directConnection == 0) query["msg_push"] = named(msgPush);
            break;
        case kKindRecorder:
            if (param.channel != -1) addStreamPart(query, spec, true, capability);
            break;
        case kKindSpeaker:
            addStreamPart(query, spec, false, capability);
            break;
        default:
            break;
    }
    if (spec.playbackScale) query["playback"] = {{"table", json::Json::array({"scale_capability"})}};
    if (spec.personalizedAudioAlarm) query["alarm_audio_type_capability"] = named(capability);
    if (spec.fishEye) query["fish_eye"] = named(capability);
    if (spec.mediaEncrypt) query["cet"] = named("media_encrypt");
    if (spec.supportLowPower) query["low_power_capability"] = named("capability");
    if (spec.supportDetectionCapability) query["detection_capability"] = named("capability");
    if (spec.supportSolarControllerCapability) query["solar_controller_capability"] = named("capability");
    if (spec.supportBatteryCapability) query["battery_capability"] = named("capability");
    if (spec.korrinCapability) query["korrin_capability"] = named("capability");
    return query;
}

}  // namespace

int BasicInfoDevComm::getModuleSpec(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const DeviceResponse reply = sendQuery(*request, {{"method", "get"}, {"function", named("module_spec")}});
    ModuleSpecReply record;
    const int r = readReply(record, reply, *request, device);
    applyModuleSpecReply(record.function, device, moduleSpecAnswer(r), param->directConnection == 0, param->channel);
    return r;
}

int BasicInfoDevComm::getWholeCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const DeviceModuleSpec spec = specOf(*device, param->channel);
    const json::Json query =
        wholeCapabilityQuery(spec, device->getDeviceType(), device->getDeviceSubType(), *param, param, device);
    const std::string text = json::dumpCompact(query);
    if (text == kEmptyQuery) return error::kNothingToAsk;

    const DeviceResponse reply = withListsMended(sendText(*request, text));
    CombinedCapabilityReply record;
    // The escaped lists are mended on the parsed values; the common reply,
    // which holds none, keeps the one-pass read of a fresh record.
    const int r = mayHoldEscapedList(reply)
                      ? parseNormalisedReplyWith(record, reply, makeChannelContext(param, device), kScaleRows,
                                                 kCapabilitySection, listEscapedLists)
                      : readFreshReply(record, reply, *request, device, kScaleRows, kCapabilitySection);
    if (r == 0) applyWholeCapability(record, device, param->channel);
    return r;
}

int BasicInfoDevComm::getSystemCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const DeviceModuleSpec spec = specOf(*device, -1);
    const std::string capability = makeChannelSectionNameFor("capability", param, device);
    json::Json query = {{"method", "get"}};
    if (param->channel < 0) query["system"] = named("basic");
    if (spec.playbackScale) query["playback"] = {{"table", "scale_capability"}};
    if (spec.personalizedAudioAlarm) query["alarm_audio_type_capability"] = named(capability);
    if (spec.fishEye) query["fish_eye"] = named(capability);
    if (spec.supportChannelCapability) query["chm_capability"] = named(capability);
    if (spec.mediaEncrypt) query["cet"] = named("media_encrypt");
    addAudioCapabilityNames(query, spec, device->getDeviceType() == kKindRecorder);
    const std::string text = json::dumpCompact(query);
    if (text == kEmptyQuery) return 0;

    const DeviceResponse reply = withListsMended(sendText(*request, text));
    DeviceCapabilitySetReply record;
    const int r = parseNormalisedReplyWith(record, reply, makeChannelContext(param, device), kScaleRows,
                                           kCapabilitySection, decodeStringValues);
    if (r == 0) applySystemCapability(record, device, param->channel);
    return r;
}

int BasicInfoDevComm::getCapabilitiesBySection(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const int channel = param->channel;
    const DeviceModuleSpec spec = specOf(*device, channel);
    const std::string capability = makeChannelSectionNameFor("capability", param, device);
    const bool recorder = device->getDeviceType() == kKindRecorder;

    int result = 0;
    // Sends one section and applies it when it was read; the first failure
    // is the sequence's result, the sections that succeeded stay stored.
    // Each reply is read under the section name "capability", as the
    // whole-capability request reads it: a second sensor answers under its
    // prefixed name ("chn2_capability"), which reading no name would miss.
    auto step = [&](json::Json query, auto apply) {
        const DeviceResponse reply = sendQuery(*request, query);
        CombinedCapabilityReply record;
        const int r = readFreshReply(record, reply, *request, device, kScaleRows, kCapabilitySection);
        if (r == 0)
            apply(record);
        else if (result == 0)
            result = r;
    };
    const json::Json get = {{"method", "get"}};
    auto with = [&get](const char* module, json::Json value) {
        json::Json query = get;
        query[module] = std::move(value);
        return query;
    };
    if (spec.fishEye)
        step(with("fish_eye", named(capability)),
             [&](const auto& r) { applyFishEyeCapability(r.fishEye, device, channel); });
    if (spec.ptz)
        step(with("ptz", named(capability)), [&](const auto& r) { applyPtzCapability(r.ptz, device, channel); });
    json::Json audio = get;
    addAudioCapabilityNames(audio, spec, recorder);
    step(audio, [&](const auto& r) { applyAudioCapability(r.audioCapability, device, channel); });
    if (spec.supportAIEnhance) {
        json::Json enhance = get;
        addAIEnhanceNames(enhance, spec);
        step(enhance, [&](const auto& r) { applyAIEnhanceCapability(r.aiEnhanceCapability, device, channel); });
    }
    if (spec.smartDetection)
        step(with("smart_detection", named(capability)),
             [&](const auto& r) { applySmartDetectionCapability(r.smartDetection, device, channel); });
    if (spec.playbackScale)
        step(with("playback", {{"table", json::Json::array({"scale_capability"})}}),
             [&](const auto& r) { applyPlaybackScales(r.playback, device); });
    if (spec.imageCapability && spec.stitch)
        step(with("image_capability", {{"name", json::Json::array({"stitch"})}}),
             [&](const auto& r) { applyImageCapability(r.imageCapability, device, channel); });
    return result;
}

int BasicInfoDevComm::getCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const DeviceModuleSpec spec = specOf(*device, param->channel);
    const std::string capability = makeChannelSectionNameFor("capability", param, device);
    json::Json query = {{"method", "get"}};
    addAudioCapabilityNames(query, spec, device->getDeviceType() == kKindRecorder);
    addImageCapabilityNames(query, "", spec);
    if (spec.ptz) query["ptz"] = named(capability);
    if (spec.motor) query["motor"] = named(capability);
    if (spec.smartDetection) query["smart_detection"] = named(capability);
    addAIEnhanceNames(query, spec);
    if (spec.fishEye) query["fish_eye"] = named(capability);
    const std::string text = json::dumpCompact(query);
    if (text == kEmptyQuery) return 0;

    const DeviceResponse reply = sendText(*request, text);
    CapabilitySetReply record;
    const int r = readReply(record, reply, *request, device, {},
                            {"capability", "stitch", "smart_white_lamp", "supplement_lamp"});
    if (r == 0) applyChannelCapability(record, device, param->channel);
    return r;
}

int BasicInfoDevComm::getImageLampCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    json::Json query = {{"method", "get"}};
    addChannelImageNames(query, request);
    const DeviceResponse reply = sendQuery(*request, query);
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    ChannelImageReply record;
    const int r =
        parseNormalisedReplyWith(record, reply, makeChannelContext(param, device), {"chn"}, {}, listSingleLampTypes);
    if (r == 0) applyImageListCapability(record, device, param->channel);
    return r;
}

int BasicInfoDevComm::getAICapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const DeviceResponse reply = sendQuery(*request, {{"method", "get"}, {"ai_capability", named("capability")}});
    AICapabilityReply record;
    if (const int r = readReply(record, reply, *request, device)) return r;
    const bool mall = record.section.supportAppMall == "1";
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->updateBaseInfo([&](DeviceBaseInfo& base) {
        base.vSupportAIDetections = record.section.aiDetectionSupportedList;
        base.supportAIMall = mall;
    });
    return 0;
}

int BasicInfoDevComm::getAlarmAudioTypeCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const bool offered = device->getModuleSpecSlot(param->channel).testWith(
        [](const std::shared_ptr<DeviceModuleSpec>& s) { return s->personalizedAudioAlarm; });
    if (!offered) return 0;
    const DeviceResponse reply =
        sendQuery(*request, {{"method", "get"}, {"alarm_audio_type_capability", named("capability")}});
    AlarmAudioTypeCapabilityReply record;
    if (const int r = readReply(record, reply, *request, device)) return r;
    const int channel = device->getDeviceType() == kKindRecorder ? param->channel : -1;
    applyAlarmAudioTypeCapability(record.section, device, channel);
    return 0;
}

int BasicInfoDevComm::getAreaCompensation(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const std::string name = makeChannelSectionNameFor("area_compensation", param, device);
    const DeviceResponse reply = sendQuery(*request, {{"method", "get"}, {"image_capability", named(name)}});
    ImageCapabilityReply record;
    if (const int r = readReply(record, reply, *request, device, {}, {"area_compensation"})) return r;
    applyAreaCompensation(record.areaCompensation, device, param->channel);
    return 0;
}

int BasicInfoDevComm::getBatteryCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const DeviceResponse reply =
        sendQuery(*request, {{"method", "get"}, {"battery_capability", named("capability")}});
    BatteryCapabilityReply record;
    if (const int r = readReply(record, reply, *request, device)) return r;
    applyBatteryCapability(record.section, device);
    return 0;
}

}  // namespace kbusiness::device
