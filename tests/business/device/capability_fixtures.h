#pragma once

// Reading capability replies the way the queries do, for the record tests
// and the mutation run: a reply text through parseNormalisedReply into a
// new record of a chosen type, and the record's dump.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "business/device/capability_replies.h"
#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"
#include "tests/support/test_paths.h"

namespace capabilitytest {

using kbusiness::device::ChannelContext;
using kbusiness::device::json::Json;

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/device/fixtures/capability/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How a query reads its reply: the table prefixes, the channel sections and
// the request's channel context.
struct ReadAs {
    std::vector<std::string> tables;
    std::vector<std::string> sections;
    ChannelContext context;
};

// The result of reading one reply text into a record that held `before`
// (a reply read first into the same record, or nothing).
struct Outcome {
    int code = 0;
    std::string before;  // dump of the record before the second read
    std::string after;   // dump of the record at the end
};

template <class Record>
Outcome readInto(const std::string& first, const std::string& body, const ReadAs& how) {
    Record record;
    Outcome out;
    kbusiness::device::DeviceResponse reply;
    if (!first.empty()) {
        reply.body = first;
        (void)kbusiness::device::parseNormalisedReply(record, reply, how.context, how.tables, how.sections);
    }
    out.before = kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(record));
    reply.body = body;
    out.code = kbusiness::device::parseNormalisedReply(record, reply, how.context, how.tables, how.sections);
    out.after = kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(record));
    return out;
}

using Reader = Outcome (*)(const std::string& first, const std::string& body, const ReadAs& how);

// A record's dump without its empty texts, empty lists and the sections
// left empty by them; rows of a table stay (an empty row as {}).
inline Json pruned(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            Json inner = pruned(it.value());
            const bool empty = (inner.is_string() && inner.get_ref<const std::string&>().empty()) ||
                               ((inner.is_array() || inner.is_object()) && inner.empty());
            if (!empty) out[it.key()] = std::move(inner);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(item.is_object() ? pruned(item) : item);
        return out;
    }
    return value;
}

inline ChannelContext secondSensor() {
    ChannelContext c;
    c.multiSensor = true;
    c.channel = 2;
    return c;
}

inline const ReadAs kPlain{};
inline const ReadAs kScaleTable{{"scale_"}, {}, {}};
inline const ReadAs kScaleAndCapability{{"scale_"}, {"capability"}, {}};
inline const ReadAs kChannelTable{{"chn_info_"}, {}, {}};
inline const ReadAs kChannelNumbers{{"chn"}, {}, {}};
inline const ReadAs kSecondSensorSet{{}, {"capability", "stitch", "smart_white_lamp", "supplement_lamp"}, secondSensor()};

struct FixtureCase {
    const char* name;
    Reader read;
    const ReadAs* how;
};

// Every fixture reply, the record it is read into and how its query reads it.
inline const std::vector<FixtureCase>& fixtureCases() {
    using namespace kbusiness::device;
    static const std::vector<FixtureCase> cases = {
        {"combined_all_members", &readInto<CombinedCapabilityReply>, &kScaleAndCapability},
        {"capability_set_second_sensor", &readInto<CapabilitySetReply>, &kSecondSensorSet},
        {"device_capability_set", &readInto<DeviceCapabilitySetReply>, &kScaleAndCapability},
        {"channel_image", &readInto<ChannelImageReply>, &kChannelNumbers},
        {"multi_sensor", &readInto<MultiSensorReply>, &kChannelTable},
        {"chm_channel_table", &readInto<ChmChannelInfoReply>, &kChannelTable},
        {"channel_names", &readInto<ChannelNameTableReply>, &kChannelTable},
        {"ai_capability", &readInto<AICapabilityReply>, &kPlain},
        {"ai_enhance", &readInto<AIEnhanceCapabilityReply>, &kPlain},
        {"alarm_audio_type", &readInto<AlarmAudioTypeCapabilityReply>, &kPlain},
        {"audio_capability", &readInto<AudioCapabilityReply>, &kPlain},
        {"video_capability", &readInto<VideoCapabilityReply>, &kPlain},
        {"low_power", &readInto<LowPowerCapabilityReply>, &kPlain},
        {"device_info", &readInto<DeviceInfoReply>, &kPlain},
        {"device_detail_info", &readInto<DeviceInfoReply>, &kPlain},
        {"system_capability", &readInto<SystemCapabilityReply>, &kPlain},
        {"battery", &readInto<BatteryCapabilityReply>, &kPlain},
        {"cloud_first_step", &readInto<CloudCapabilityReply>, &kPlain},
        {"cloud_second_step", &readInto<CloudCapabilityReply>, &kPlain},
        {"media_encrypt", &readInto<MediaEncryptReply>, &kPlain},
        {"fish_eye", &readInto<FishEyeCapabilityReply>, &kPlain},
        {"image_capability_flags", &readInto<ImageCapabilityReply>, &kPlain},
        {"image_area_compensation", &readInto<ImageCapabilityReply>, &kPlain},
        {"image_sections", &readInto<ImageCapabilitySectionsReply>, &kPlain},
        {"lte", &readInto<LTECapabilityReply>, &kPlain},
        {"linkage", &readInto<LinkageCapabilityReply>, &kPlain},
        {"harddisk_manage", &readInto<HarddiskManageReply>, &kPlain},
        {"smart_detection", &readInto<SmartDetectionCapabilityReply>, &kScaleTable},
        {"people_detection", &readInto<PeopleDetectionCapabilityReply>, &kPlain},
        {"playback_capability", &readInto<PlaybackCapabilityReply>, &kPlain},
        {"playback_scale", &readInto<PlaybackScaleReply>, &kScaleTable},
        {"smart_msg_push", &readInto<SmartMsgPushCapabilityReply>, &kPlain},
        {"solar_controller", &readInto<SolarControllerCapabilityReply>, &kPlain},
        {"ptz", &readInto<PTZCapabilityReply>, &kScaleTable},
    };
    return cases;
}

}  // namespace capabilitytest
