// The name lists of the capability queries, from the module spec.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_request_error.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using kbusiness::device::BasicInfoDevComm;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::DeviceRequest;
using kbusiness::device::DeviceResponse;

// One row of the table below: set turns flags on in a default-built spec, build runs one name
// builder on the query, and the outcome is compared with the whole query text. Comparing the whole
// object means a section added without cause fails the row just as a missing one does.
struct Case {
    const char* name;
    std::function<void(DeviceModuleSpec&)> set;
    std::function<void(Json&, const DeviceModuleSpec&)> build;
    const char* query;  // the query after the builder, from {"method":"get"}
};

// The three helpers return lambdas of one shape, so that builders with different extra arguments
// fit the same build field.
auto aiEnhance() {
    return [](Json& q, const DeviceModuleSpec& s) { BasicInfoDevComm::addAIEnhanceNames(q, s); };
}
// The flag is captured by value because the lambda runs later, in the loop, when this call's
// parameter is gone.
auto audio(bool recorder) {
    return [recorder](Json& q, const DeviceModuleSpec& s) { BasicInfoDevComm::addAudioCapabilityNames(q, s, recorder); };
}
// Captures the pointer, not the text, so the prefix must outlive the returned lambda. The string
// literals passed below do.
auto image(const char* prefix) {
    return [prefix](Json& q, const DeviceModuleSpec& s) { BasicInfoDevComm::addImageCapabilityNames(q, prefix, s); };
}

TEST(CapabilityNames, BuildersWriteTheirSectionsInOrder) {
    const Case cases[] = {
        {"enhancement alone", [](DeviceModuleSpec& s) { s.supportAIEnhance = true; }, aiEnhance(),
         R"({"method":"get","ai_enhance_capability":{"name":["traditional_enhance"]}})"},
        {"every enhancement",
         [](DeviceModuleSpec& s) {
             // supportAIEnhance is the gate for the other three. The row after this one sets face
             // and capture without it and expects no section at all.
             s.supportAIEnhance = s.supportFaceEnhance = s.supportPeopleGallery = s.supportPeopleCapture = true;
         },
         aiEnhance(),
         R"({"method":"get","ai_enhance_capability":{"name":["traditional_enhance","face_enhance","people_gallery","people_enhance"]}})"},
        {"no enhancement flag", [](DeviceModuleSpec& s) { s.supportFaceEnhance = s.supportPeopleCapture = true; },
         aiEnhance(), R"({"method":"get"})"},
        {"camera with every audio section",
         [](DeviceModuleSpec& s) {
             // The value is a bit set: 3 gives microphone and speaker, 1 gives the speaker alone,
             // and 4 in a later row gives neither. For a recorder, quick play alone opens the
             // section but leaves its name list empty, while supportNVRAudioCapability alone opens
             // nothing.
             s.audio = 3;
             s.supportQuickAudioPlay = s.supportNVRAudioCapability = true;
         },
         audio(false),
         R"({"method":"get","audio_capability":{"name":["device_microphone","device_speaker","quick_audio_play","capability"]}})"},
        {"speaker only", [](DeviceModuleSpec& s) { s.audio = 1; }, audio(false),
         R"({"method":"get","audio_capability":{"name":["device_speaker"]}})"},
        {"recorder with quick play only", [](DeviceModuleSpec& s) { s.supportQuickAudioPlay = true; }, audio(true),
         R"({"method":"get","audio_capability":{"name":[]}})"},
        {"recorder audio value alone", [](DeviceModuleSpec& s) { s.supportNVRAudioCapability = true; }, audio(true),
         R"({"method":"get"})"},
        {"other audio bits", [](DeviceModuleSpec& s) { s.audio = 4; }, audio(false), R"({"method":"get"})"},
        {"stitch alone",
         [](DeviceModuleSpec& s) {
             s.imageCapability = true;
             s.stitch = true;
         },
         image(""), R"({"method":"get","image_capability":{"name":["stitch"]}})"},
        {"second sensor lamps and stitch",
         [](DeviceModuleSpec& s) {
             s.imageCapability = true;
             // 12 is 4 | 8, the two lamp bits. The prefix goes on the lamp names but not on
             // stitch, which stays bare even for chn2_.
             s.imageList = 12;
             s.stitch = true;
         },
         image("chn2_"),
         R"({"method":"get","image_capability":{"name":["chn2_smart_white_lamp","chn2_supplement_lamp","stitch"]}})"},
        {"every image section",
         [](DeviceModuleSpec& s) {
             s.imageCapability = true;
             // Six bits yield only four names, since 1 and 2 add none. The last row confirms it:
             // with imageList at 3 the section is left out, not written with an empty list.
             s.imageList = 4 | 8 | 16 | 32 | 1 | 2;
         },
         image(""),
         R"({"method":"get","image_capability":{"name":["smart_white_lamp","supplement_lamp","image_scene_mode","focus"]}})"},
        {"image bits without the image flag", [](DeviceModuleSpec& s) { s.imageList = 12; }, image(""),
         R"({"method":"get"})"},
        {"image flag without sections",
         [](DeviceModuleSpec& s) {
             s.imageCapability = true;
             s.imageList = 3;
         },
         image(""), R"({"method":"get"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spec for each row keeps flags set by one row from leaking into the next.
        DeviceModuleSpec spec;
        c.set(spec);
        Json query = {{"method", "get"}};
        c.build(query, spec);
        EXPECT_EQ(query, Json::parse(c.query));
    }
}

// The old names x and y are replaced, not appended to, while the sibling table and the unrelated
// ptz section must survive.
TEST(CapabilityNames, NamesReplaceOnlyTheModulesNameMember) {
    DeviceModuleSpec spec;
    spec.supportAIEnhance = true;
    Json query = Json::parse(R"({"method":"get","ai_enhance_capability":{"name":["x","y"],"table":["t"]},"ptz":{}})");
    BasicInfoDevComm::addAIEnhanceNames(query, spec);
    EXPECT_EQ(query, Json::parse(
                         R"({"method":"get","ai_enhance_capability":{"name":["traditional_enhance"],"table":["t"]},"ptz":{}})"));
}

// Stub that lets a request be built around a parameter without sending anything. The overrides
// return empty or zero values because the test below needs only the channel held in the parameter.
class NoWire : public DeviceRequest {
public:
    using DeviceRequest::DeviceRequest;
    DeviceResponse send(const std::string&, int, int) override { return {}; }
    uint32_t sendAsync(const std::string&, Callback, int, int) override { return 0; }
    int getRequestId() override { return 0; }
};

TEST(CapabilityNames, ChannelImageNamesFollowTheRequestsChannel) {
    struct Row {
        int channel;
        const char* number;
    };
    // The number in the name is the zero-based channel plus one, so 3 gives chn4_. Channel -1 is
    // treated like channel 0, and both give chn1_.
    const Row rows[] = {{-1, "1"}, {0, "1"}, {1, "2"}, {3, "4"}, {15, "16"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.channel);
        auto param = std::make_shared<DeviceCommParam>();
        param->channel = r.channel;
        auto request = std::make_shared<NoWire>(param);
        Json query = {{"method", "get"}};
        ASSERT_EQ(BasicInfoDevComm::addChannelImageNames(query, request), 0);
        const std::string n = std::string("chn") + r.number + "_";
        EXPECT_EQ(query.at("image").at("name"),
                  Json::array({n + "image_list", n + "smart_white_lamp", n + "supplement_lamp"}));
    }
    Json query = {{"method", "get"}};
    // A null request and a request with a null parameter give the same error. Both calls share one
    // query, so the final comparison shows that neither wrote to it before failing.
    EXPECT_EQ(BasicInfoDevComm::addChannelImageNames(query, nullptr), kbusiness::device::error::kChannelMissing);
    EXPECT_EQ(BasicInfoDevComm::addChannelImageNames(query, std::make_shared<NoWire>(nullptr)),
              kbusiness::device::error::kChannelMissing);
    EXPECT_EQ(query, Json::parse(R"({"method":"get"})"));
}

}  // namespace
