// Loading whole devices from the simulated camera over the direct road:
// identity, module spec, whole and system capability, the capability set
// and lamp queries, the channel tables whole and paged, the
// section-by-section sequence, and the failures that must store nothing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/cloud_capability.h"
#include "business/device/device_request_error.h"
#include "business/device/device_store_cells.h"
#include "business/device/linkage_capability.h"
#include "business/device/smart_msg_push_capability.h"
#include "business/device/recording_requests.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/simulator.h"
#include "util/string/url_coding.h"

namespace {

using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::BasicInfoDevComm;
using kbusiness::device::DeviceInfo;
using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::DeviceRequest;
using nlohmann::json;
namespace error = kbusiness::device::error;

constexpr const char* kPassword = "Adm1n-pw";
constexpr int kReplyNotJson = -600004;
constexpr int kUnsupported = -40106;

json scenario(const std::string& name) {
    std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/load/" + name + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

std::string scenarioMac(const json& s) { return s["modules"]["device_info"]["basic_info"]["mac"]; }

class DeviceLoadSimTest : public ::testing::Test {
protected:
    // Starts the camera on scenario `name`, with `rules` added; with `login`
    // the camera takes only requests of a logged-in client.
    void start(const std::string& name, const json& rules = json::array(), bool login = false) {
        scenario_ = scenario(name);
        ASSERT_TRUE(scenario_.is_object()) << name;
        for (const json& rule : rules) scenario_["rules"].push_back(rule);
        std::vector<std::string> args = {"--encrypt-types", "1", "--account", std::string("admin=") + kPassword};
        login_ = login;
        ASSERT_TRUE(camera_.start(args, login, scenario_)) << camera_.error();
    }
    std::shared_ptr<DeviceRequest> request(int channel = -1) {
        auto param = camera_.param(kPassword);
        param->directConnection = login_ ? 1 : 0;
        param->channel = channel;
        return road_.request(param);
    }
    // A device known by the scenario's MAC, as the device list gives it.
    std::shared_ptr<DeviceInfo> device(int type) const {
        auto d = std::make_shared<DeviceInfo>("dev-1");
        d->setDeviceType(type);
        d->setMac(scenarioMac(scenario_));
        return d;
    }
    // A camera whose module spec announces personalised audio alarms, so
    // the capability queries ask for its alarm sounds.
    std::shared_ptr<DeviceInfo> audioAlarmCamera() const {
        auto d = device(0);
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->personalizedAudioAlarm = true;
        d->getMainModuleSpecSlot().store(spec);
        return d;
    }
    // One rule per body for requests of `module`, each used once, so the
    // bodies are the replies in turn.
    static json repliesInTurn(const std::string& module, const std::vector<json>& bodies) {
        json rules = json::array();
        for (const json& body : bodies)
            rules.push_back({{"match", {{"module", module}}}, {"times", 1}, {"raw", body.dump()}});
        return rules;
    }
    // The bodies of the requests the camera took (login exchanges and
    // requests refused for want of a login left out), once it logged
    // `lines` lines in all.
    std::vector<std::string> bodies(size_t lines = 0) const {
        std::vector<std::string> out;
        for (const json& e : camera_.entries(lines)) {
            if (e.contains("login")) continue;
            const std::string state = e.value("token_state", "");
            if (login_ ? state != "login" : state != "none") continue;
            out.push_back(e.value("body", ""));
        }
        return out;
    }

    DirectRoad road_;
    LoginCamera camera_;
    json scenario_;
    bool login_ = false;
    BasicInfoDevComm comm_;
};

// Every text a camera's load sends, exactly; what lands in the device.
TEST_F(DeviceLoadSimTest, CameraLoadsWithLoginAndSendsTheProtocolTexts) {
    start("camera", json::array(), true);
    auto d = device(0);
    auto r = request();
    ASSERT_EQ(comm_.getBasicInfo(r, d), 0);
    ASSERT_EQ(comm_.getModuleSpec(r, d), 0);
    ASSERT_EQ(comm_.getWholeCapability(r, d), 0);
    ASSERT_EQ(comm_.getSystemCapability(r, d), 0);
    ASSERT_EQ(comm_.getActivateSupport(r, d), 0);
    ASSERT_EQ(comm_.getVideoPort(r, d), 0);

    const std::vector<std::string> expected = {
        R"({"method":"get","device_info":{"name":"basic_info"}})",
        R"({"function":{"name":"module_spec"},"method":"get"})",
        R"({"alarm_audio_type_capability":{"name":"capability"},"audio_capability":{"name":["device_microphone","device_speaker"]},)"
        R"("cet":{"name":"media_encrypt"},"image":{"name":"switch"},"image_capability":{"name":["smart_white_lamp","supplement_lamp"]},)"
        R"("method":"get","motor":{"name":"capability"},"playback":{"table":["scale_capability"]},"ptz":{"name":"capability"},)"
        R"("smart_detection":{"name":"capability"}})",
        R"({"alarm_audio_type_capability":{"name":"capability"},"audio_capability":{"name":["device_microphone","device_speaker"]},)"
        R"("cet":{"name":"media_encrypt"},"method":"get","playback":{"table":"scale_capability"},"system":{"name":"basic"}})",
        R"({"method":"get","system_capability":{"name":"capability"}})",
        R"({"cet":{"name":"rtsp"},"method":"get"})",
    };
    EXPECT_EQ(bodies(expected.size() + 3), expected);

    EXPECT_EQ(d->getAlias(), "Front Door");
    EXPECT_EQ(d->getBaseInfo()->activateStatus, 1);
    EXPECT_EQ(d->getBaseInfo()->videoPort, 554u);
    EXPECT_TRUE(d->getModuleSpecSlot(-1).testWith([](const auto& s) { return s->ptz && s->smartDetection; }));
    ASSERT_TRUE(d->getPTZCapability(-1));
    ASSERT_TRUE(d->getMotorCapability(-1));
    ASSERT_TRUE(d->getSmartDetectionCapability(-1));
    ASSERT_TRUE(d->getSpeedScaleList());
    EXPECT_EQ(d->getSpeedScaleList()->size(), 3u);
    EXPECT_FALSE(d->isMacCheckSkipped());
}

TEST_F(DeviceLoadSimTest, RecorderTablesWholeAndInPages) {
    struct Row {
        const char* scenario;
        std::vector<std::string> tableTexts;
        int channels;
    };
    const Row rows[] = {
        {"recorder16", {R"({"method": "get","chm": {"table": ["chn_info"]}})"}, 16},
        {"recorder70",
         {R"({"chm":{"get_chn_info_by_page":{"count":"32","index":"1"}},"method":"do"})",
          R"({"chm":{"get_chn_info_by_page":{"count":"32","index":"33"}},"method":"do"})",
          R"({"chm":{"get_chn_info_by_page":{"count":"32","index":"65"}},"method":"do"})"},
         70},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        DirectRoad road;
        LoginCamera camera;
        json s = scenario(row.scenario);
        ASSERT_TRUE(camera.start({}, false, s)) << camera.error();
        auto param = camera.param(kPassword);
        param->channel = -1;
        auto r = road.request(param);
        auto d = std::make_shared<DeviceInfo>("nvr");
        d->setDeviceType(1);
        d->setMac(scenarioMac(s));
        ASSERT_EQ(comm_.getModuleSpec(r, d), 0);
        ASSERT_EQ(comm_.getChannelInfo(r, d), 0);
        std::vector<std::string> sent;
        for (const json& e : camera.entries(1 + row.tableTexts.size())) sent.push_back(e.value("body", ""));
        ASSERT_EQ(sent.size(), 1 + row.tableTexts.size());
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), row.tableTexts);

        EXPECT_EQ(d->getMaxChannelNum(), row.channels);
        int active = 0;
        for (int i = 0; i < d->getChannelTable().size(); ++i) {
            auto ch = d->getChannelTable().channelAt(i);
            if (ch && ch->isActive()) ++active;
        }
        EXPECT_EQ(active, row.channels);
        auto seventh = d->getChannelTable().findChannel(6);
        ASSERT_TRUE(seventh);
        // Member names are rewritten, never values.
        EXPECT_EQ(seventh->baseInfo()->name, "cam_chn_info_7");
        EXPECT_EQ(d->getChannelTable().findChannel(0)->baseInfo()->name, "Cam 1");
    }
}

// Pages only pay off past one page: a recorder that pages its table is read
// whole up to 32 channels and in pages from 33 on; one that does not page
// is read whole whatever its count. Asked for pages itself, the table asks
// one page for every 32 channels of the maximum, the first at 1 and each
// next one 32 higher; with no channel it asks nothing, and without paging
// announced it asks the whole table.
TEST_F(DeviceLoadSimTest, ChannelTablePagesOnlyPastOnePage) {
    const std::string whole = R"({"method": "get","chm": {"table": ["chn_info"]}})";
    auto page = [](int index) {
        return R"({"chm":{"get_chn_info_by_page":{"count":"32","index":")" + std::to_string(index) +
               R"("}},"method":"do"})";
    };
    struct Row {
        const char* name;
        bool byPage;  // getChannelInfoByPage rather than getChannelInfo
        int channels;
        std::vector<int32_t> pagedTables;
        std::vector<std::string> texts;
    };
    const Row rows[] = {
        {"OnePageIsReadWhole", false, 32, {1}, {whole}},
        {"PastOnePageInPages", false, 33, {1}, {page(1), page(33)}},
        {"NoPagingReadWhole", false, 33, {0}, {whole}},
        {"ThirtyTwoIsOnePage", true, 32, {1}, {page(1)}},
        {"ThirtyThreeIsTwo", true, 33, {1}, {page(1), page(33)}},
        {"SixtyFourIsTwo", true, 64, {1}, {page(1), page(33)}},
        {"SixtyFiveIsThree", true, 65, {1}, {page(1), page(33), page(65)}},
        {"NoChannelAsksNothing", true, 0, {1}, {}},
        {"NotAnnouncedAsksTheWholeTable", true, 64, {0}, {whole}},
    };
    start("recorder70");
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(1);
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->maxChannelNum = row.channels;
        spec->supportGetByPage = row.pagedTables;
        d->getMainModuleSpecSlot().store(spec);
        EXPECT_EQ(row.byPage ? comm_.getChannelInfoByPage(request(), d) : comm_.getChannelInfo(request(), d), 0);
        expected.insert(expected.end(), row.texts.begin(), row.texts.end());
    }
    EXPECT_EQ(bodies(expected.size()), expected);
}

TEST_F(DeviceLoadSimTest, AFailingPageLeavesTheTableAsItWas) {
    start("recorder70", json::array({{{"match", {{"body_contains", R"("index":"65")"}}}, {"error_code", kUnsupported}}}));
    auto d = device(1);
    auto r = request();
    ASSERT_EQ(comm_.getModuleSpec(r, d), 0);
    ASSERT_EQ(d->getChannelTable().size(), 0);
    EXPECT_EQ(comm_.getChannelInfoByPage(r, d), kUnsupported);
    EXPECT_EQ(bodies(4).size(), 4u);  // module spec and three pages
    EXPECT_EQ(d->getChannelTable().size(), 0);
}

// A row naming a channel outside the table ends the copying of its own
// page only: the later pages are copied, and they rename every channel.
TEST_F(DeviceLoadSimTest, AnOutOfRangeRowEndsOnlyTheCopyingOfItsPage) {
    start("recorder70", json::array({{{"match", {{"body_contains", R"("index":"1")"}}},
                                      {"patch", {{"chm.chn_info.4.chn_info_5.id", "999"}}}}}));
    auto d = device(1);
    auto r = request();
    ASSERT_EQ(comm_.getModuleSpec(r, d), 0);
    ASSERT_EQ(comm_.getChannelInfoByPage(r, d), 0);
    EXPECT_EQ(bodies(4).size(), 4u);  // module spec and three pages
    const json& rows = scenario_["modules"]["chm"]["chn_info"];
    ASSERT_EQ(rows.size(), 70u);
    ASSERT_EQ(d->getChannelTable().size(), 70);
    for (int id = 0; id < 70; ++id) {
        SCOPED_TRACE(id);
        auto ch = d->getChannelTable().findChannel(id);
        ASSERT_TRUE(ch);
        // The first page's rows before the bad one, and both later pages.
        const bool copied = id < 4 || id >= kbusiness::device::BasicInfoDevComm::kChannelPageSize;
        EXPECT_EQ(ch->isActive(), copied);
        const std::string name = kutil::string::urlDecode(rows[size_t(id)]["name"].get<std::string>());
        if (copied) { EXPECT_EQ(ch->getName(), name); }
        EXPECT_EQ(ch->getNameForUI(), "通道" + std::to_string(id + 1) + (copied ? "-" + name : std::string()));
    }
}

TEST_F(DeviceLoadSimTest, CapabilitySetAsksWhatTheSpecAnnounces) {
    start("camera");
    auto d = device(0);
    auto r = request();
    // A device that names no modules: nothing leaves the client.
    EXPECT_EQ(comm_.getCapability(r, d), 0);
    DeviceModuleSpec spec;
    spec.ptz = true;
    spec.smartDetection = true;
    d->getModuleSpecSlot(-1).store(std::make_shared<DeviceModuleSpec>(spec));
    EXPECT_EQ(comm_.getCapability(r, d), 0);
    EXPECT_EQ(bodies(1), (std::vector<std::string>{
                             R"({"method":"get","ptz":{"name":"capability"},"smart_detection":{"name":"capability"}})"}));
    EXPECT_TRUE(d->getPTZCapability(-1));
    EXPECT_TRUE(d->getSmartDetectionCapability(-1));
}

TEST_F(DeviceLoadSimTest, BatteryRefusalStoresNothing) {
    start("battery_camera",
          json::array({{{"match", {{"module", "battery_capability"}}}, {"times", 1}, {"reply", {{"error_code", -1}}}}}));
    auto d = device(0);
    auto r = request();
    EXPECT_EQ(comm_.getBatteryCapability(r, d), -1);
    EXPECT_FALSE(d->getBatteryCapability());
    EXPECT_EQ(comm_.getBatteryCapability(r, d), 0);
    ASSERT_TRUE(d->getBatteryCapability());
}

TEST_F(DeviceLoadSimTest, LampTypesBecomeListsAndKeepTheirBlanks) {
    struct Row {
        const char* name;
        json sent;
        std::vector<std::string> stored;
    };
    const Row rows[] = {
        {"SingleType", "ir", {"ir"}},
        {"List", json::array({"ir", "white"}), {"ir", "white"}},
        {"Blank", "Front Door", {"Front Door"}},
    };
    json rules = json::array();
    for (const Row& row : rows)
        rules.push_back({{"match", {{"module", "image"}}},
                         {"times", 1},
                         {"skip", 0},
                         {"patch", {{"image.chn1_supplement_lamp.supplement_lamp_type", row.sent}}}});
    // Each rule answers one request, in order.
    for (size_t i = 0; i < rules.size(); ++i) rules[i]["skip"] = 0;
    start("camera", rules);
    auto d = device(0);
    auto r = request();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(comm_.getImageLampCapability(r, d), 0);
        auto image = d->getImageCommon(-1);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->supplementLampTypeList, row.stored);
    }
    EXPECT_EQ(bodies(1).front(),
              R"({"image":{"name":["chn1_image_list","chn1_smart_white_lamp","chn1_supplement_lamp"]},"method":"get"})");
}

TEST_F(DeviceLoadSimTest, MacMismatchStoresNothing) {
    start("camera");
    auto d = device(0);
    d->setMac("9c-53-22-10-20-3F");
    auto r = request();
    EXPECT_EQ(comm_.getBasicInfo(r, d), error::kMacMismatch);
    EXPECT_EQ(d->getAlias(), "");
    // One reply may pass without the check; the pass is used up.
    d->setSkipMacCheck(true);
    EXPECT_EQ(comm_.getBasicInfo(r, d), 0);
    EXPECT_EQ(d->getAlias(), "Front Door");
    EXPECT_FALSE(d->isMacCheckSkipped());
    d->setMac("9c-53-22-10-20-3f");
    EXPECT_EQ(comm_.getBasicInfo(r, d), error::kMacMismatch);  // letter case counts
    EXPECT_EQ(d->getMac(), "9c-53-22-10-20-3f");
}

// The basic information's own code and its texts: a positive code is the
// result of a reply that is still stored, a negative one, a reply without a
// MAC or one that is not JSON stores nothing and keeps the allowance to pass
// the MAC check, and texts arrive decoded ("+" a blank).
TEST_F(DeviceLoadSimTest, BasicInfoCodesAndTexts) {
    struct Row {
        const char* name;
        json rule;
        int result;
        const char* alias;
    };
    const Row rows[] = {
        {"EscapesAndPlusDecoded", {{"patch", {{"device_info.basic_info.device_alias", "Front%20Door+1"}}}}, 0,
         "Front Door 1"},
        {"PositiveCodeStoredAndReturned",
         {{"patch", {{"error_code", 5}, {"device_info.basic_info.device_alias", "Gate"}}}}, 5, "Gate"},
        {"NegativeCodeStoresNothing", {{"patch", {{"error_code", -40210}}}}, -40210, ""},
        {"NoMacStoresNothing", {{"unset", json::array({"device_info.basic_info.mac"})}}, error::kMacMissing, ""},
        {"EmptyMacStoresNothing", {{"patch", {{"device_info.basic_info.mac", ""}}}}, error::kMacMissing, ""},
        {"NotJsonStoresNothing", {{"fault", "non_json"}}, kReplyNotJson, ""},
    };
    json rules = json::array();
    for (const Row& row : rows) {
        json rule = row.rule;
        rule["match"] = {{"module", "device_info"}};
        rule["times"] = 1;
        rules.push_back(rule);
    }
    start("camera", rules);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(0);
        d->setSkipMacCheck(true);
        EXPECT_EQ(comm_.getBasicInfo(request(), d), row.result);
        EXPECT_EQ(d->getAlias(), row.alias);
        EXPECT_EQ(d->isMacCheckSkipped(), row.result < 0) << "only a stored reply uses up the allowance";
    }
}

// The section-by-section sequence stores what the whole-capability request
// stores; a device error on one section leaves that section's record and
// the others still stored, and the sequence reports the failure.
TEST_F(DeviceLoadSimTest, SectionSequenceMatchesTheWholeRequestAndReportsItsFailure) {
    start("camera", json::array({{{"match", {{"module", "smart_detection"}}}, {"skip", 2}, {"error_code", -40210}}}));
    auto whole = device(0);
    auto sections = device(0);
    auto r = request();
    ASSERT_EQ(comm_.getModuleSpec(r, whole), 0);
    ASSERT_EQ(comm_.getModuleSpec(r, sections), 0);
    ASSERT_EQ(comm_.getWholeCapability(r, whole), 0);
    ASSERT_EQ(comm_.getCapabilitiesBySection(r, sections), 0);
    using kbusiness::device::cellText;
    auto cells = [](const std::shared_ptr<DeviceInfo>& d) {
        return std::vector<std::string>{cellText(d->getPTZCapability(-1)),
                                        cellText(d->getAudioCapability(-1)),
                                        cellText(d->getSmartDetectionCapability(-1)),
                                        cellText(d->getSpeedScaleList())};
    };
    EXPECT_EQ(cells(sections), cells(whole));
    for (const std::string& cell : cells(whole)) EXPECT_FALSE(cell.empty());

    const auto smartBefore = sections->getSmartDetectionCapability(-1);
    const auto ptzBefore = sections->getPTZCapability(-1);
    EXPECT_EQ(comm_.getCapabilitiesBySection(r, sections), -40210);
    EXPECT_EQ(sections->getSmartDetectionCapability(-1), smartBefore);
    EXPECT_NE(sections->getPTZCapability(-1), ptzBefore);  // stored anew
    EXPECT_EQ(cells(sections), cells(whole));
}

// A member of the wrong kind anywhere makes that request -600004 and stores
// nothing; nothing crashes.
TEST_F(DeviceLoadSimTest, WrongTypedMembersAreRefusedWhole) {
    using Call = int (BasicInfoDevComm::*)(BasicInfoDevComm::Request, BasicInfoDevComm::Device) const;
    struct Row {
        const char* name;
        const char* scenario;
        int type;
        const char* module;
        const char* member;
        Call call;
    };
    const Row rows[] = {
        {"BasicInfo", "camera", 0, "device_info", "error_code", &BasicInfoDevComm::getBasicInfo},
        {"ModuleSpec", "camera", 0, "function", "function.module_spec.preview", &BasicInfoDevComm::getModuleSpec},
        {"Battery", "battery_camera", 0, "battery_capability", "battery_capability.capability.low_percent_range",
         &BasicInfoDevComm::getBatteryCapability},
        {"WholeCapability", "camera", 0, "ptz", "ptz.capability.position_pan_range",
         &BasicInfoDevComm::getWholeCapability},
        {"ChannelTable", "recorder16", 1, "chm", "chm.chn_info", &BasicInfoDevComm::getChannelInfoTable},
        {"ErrorCode", "camera", 0, "system_capability", "error_code", &BasicInfoDevComm::getActivateSupport},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DirectRoad road;
        LoginCamera camera;
        json s = scenario(row.scenario);
        s["rules"].push_back({{"match", {{"module", row.module}}}, {"wrong_type", json::array({row.member})}});
        ASSERT_TRUE(camera.start({}, false, s)) << camera.error();
        auto param = camera.param(kPassword);
        param->channel = -1;
        auto d = std::make_shared<DeviceInfo>("dev");
        d->setDeviceType(row.type);
        d->setMac(scenarioMac(s));
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->supportSystemCapability = true;
        spec->ptz = true;
        spec->maxChannelNum = 16;
        d->getMainModuleSpecSlot().store(spec);
        EXPECT_EQ((comm_.*row.call)(road.request(param), d), kReplyNotJson);
        EXPECT_EQ(d->getAlias(), "");
        EXPECT_FALSE(d->getBatteryCapability());
        EXPECT_EQ(d->getChannelTable().size(), 0);
        EXPECT_EQ(d->getBaseInfo()->activateStatus, 0);
        EXPECT_FALSE(d->getPTZCapability(-1));
    }
}

TEST(RecordingRequestsTest, SectionNamesAndEscapedBrackets) {
    auto param = std::make_shared<kbusiness::device::DeviceCommParam>();
    const std::pair<int, const char*> names[] = {{-1, "chn1_record"}, {0, "chn1_record"}, {3, "chn4_record"}};
    for (const auto& [channel, name] : names) {
        param->channel = channel;
        EXPECT_EQ(kbusiness::device::makeChnSectionName("record", param), name);
    }
    EXPECT_EQ(kbusiness::device::makeChnSectionName("record", nullptr), "chn1_record");

    const std::pair<const char*, const char*> texts[] = {
        {R"({"a":"%5b"x","y"%5d"})", R"({"a":["x","y"]})"},
        {R"({"a":"%5b%5d"})", R"({"a":[]})"},
        {R"({"a":"%5B"x"%5D"})", R"({"a":"%5B"x"%5D"})"},  // only the lower-case escapes
        // The closing escapes go first: their quote is then no longer there
        // to open a list.
        {R"(%5d"%5b)", R"(]%5b)"},
        {"no brackets", "no brackets"},
    };
    for (const auto& [in, out] : texts) {
        std::string text = in;
        kbusiness::device::decodeEscapedBrackets(text);
        EXPECT_EQ(text, out) << in;
    }
}

// A reply of many escapes, some megabytes long, is mended at once.
TEST(RecordingRequestsTest, ManyEscapedBracketsAtOnce) {
    constexpr size_t kLists = 2000000;
    auto text = std::make_shared<std::string>();
    std::string expected;
    for (size_t i = 0; i < kLists; ++i) {
        text->append("\"%5b\"x\"%5d\",");
        expected.append("[\"x\"],");
    }
    // Replacing in place would move the rest of the text once per escape,
    // minutes for this text; the deadline only bounds a failing run.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> mended = done->get_future();
    std::thread([text, done] {
        kbusiness::device::decodeEscapedBrackets(*text);
        done->set_value();
    }).detach();
    ASSERT_EQ(mended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(*text == expected) << "mended text differs; its size is " << text->size();
}

}  // namespace

namespace {

// Replies that devices send in forms of their own: a list sent as a quoted
// percent-escaped text in a reply that is not JSON as it stands, and a
// system reply whose texts are percent-encoded.
TEST_F(DeviceLoadSimTest, EscapedListsAndEncodedTextsAreReadAsValues) {
    const std::string wholeBody =
        R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}},"alarm_audio_type_capability":{"capability":)"
        R"({"alarm_type":"%5b"0","2"%5d"}},"playback":{"scale_capability":[{"scale_1":{"value":"1/2"}}]}})";
    const std::string systemBody =
        R"({"error_code":0,"system":{"basic":{"dev_name":"Gate+1","factory_default":"no"}},)"
        R"("alarm_audio_type_capability":{"capability":{"alarm_type":"%5b%221%22%2C%223%22%5d"}},)"
        R"("playback":{"scale_capability":[{"scale_1":{"value":"1%2F4"}}]}})";
    start("recorder16",
          json::array({{{"match", {{"module", "alarm_audio_type_capability"}}}, {"times", 1}, {"raw", wholeBody}},
                       {{"match", {{"module", "system"}}}, {"times", 1}, {"raw", systemBody}}}));
    auto d = device(0);
    auto spec = std::make_shared<DeviceModuleSpec>();
    spec->personalizedAudioAlarm = true;
    spec->playbackScale = true;
    spec->mediaEncrypt = true;
    d->getMainModuleSpecSlot().store(spec);
    auto r = request();
    ASSERT_EQ(comm_.getWholeCapability(r, d), 0);
    ASSERT_TRUE(d->getAlarmAudioTypeCapability(-1));
    EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, (std::vector<int32_t>{0, 2}));

    ASSERT_EQ(comm_.getSystemCapability(r, d), 0);
    EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, (std::vector<int32_t>{1, 3}));
    ASSERT_TRUE(d->getSpeedScaleList());
    ASSERT_EQ(d->getSpeedScaleList()->size(), 1u);
    EXPECT_EQ(d->getSpeedScaleList()->front().denominator, 4);
}

// A whole-capability body that is JSON as it stands (its escaped lists hold
// numbers or nothing) still has those lists read as lists; a text that only
// starts, or starts and ends, with an escaped bracket stays a text.
TEST_F(DeviceLoadSimTest, WholeCapabilityEscapedListsInJsonBodiesAreLists) {
    struct Row {
        const char* name;
        json section;
        std::vector<int32_t> alarmTypes;
        int32_t maxNum;
    };
    const Row rows[] = {
        {"Empty escaped list", {{"alarm_type", "%5b%5d"}, {"usr_def_audio_alarm_max_num", "4"}}, {}, 4},
        {"Escaped list of numbers", {{"alarm_type", "%5b0,2%5d"}, {"usr_def_audio_alarm_max_num", "4"}}, {0, 2}, 4},
        {"Text opening with an escaped bracket",
         {{"alarm_type", json::array({"1"})}, {"usr_def_audio_alarm_support", "%5bfoo"},
          {"usr_def_audio_alarm_max_num", "4"}},
         {1},
         4},
        {"Escaped brackets around no list",
         {{"alarm_type", json::array({"3"})}, {"usr_def_audio_alarm_max_num", "%5bfoo%5d"}},
         {3},
         0},
    };
    std::vector<json> bodies;
    for (const Row& row : rows)
        bodies.push_back({{"error_code", 0}, {"alarm_audio_type_capability", {{"capability", row.section}}}});
    start("recorder16", repliesInTurn("alarm_audio_type_capability", bodies));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = audioAlarmCamera();
        const int result = comm_.getWholeCapability(request(), d);
        EXPECT_EQ(result, 0);
        if (result != 0) continue;
        ASSERT_TRUE(d->getAlarmAudioTypeCapability(-1));
        EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, row.alarmTypes);
        EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->userCustomAudioAlarmMaxNum, row.maxNum);
    }
}

// Only a value sent in the escaped list form (lower-case escapes, as the
// not-JSON mend takes them) becomes a list; a text that merely reads as a
// list once decoded stays a text, so a device named "[1]" still loads.
TEST_F(DeviceLoadSimTest, SystemTextsThatReadAsListsStayTexts) {
    struct Row {
        const char* name;
        const char* devName;
        const char* alarmType;
        std::vector<int32_t> alarmTypes;
    };
    const Row rows[] = {
        {"Plain list as a name", "[1]", "%5b%221%22%2c%223%22%5d", {1, 3}},
        {"Plain empty list as a name", "[]", "%5b2%5d", {2}},
        {"Upper-case escapes as a name", "%5B1%5D", "%5b0%2c2%5d", {0, 2}},
        {"Escaped brackets around no list", "%5bGate+1%5d", "%5b%223%22%5d", {3}},
    };
    std::vector<json> bodies;
    for (const Row& row : rows)
        bodies.push_back({{"error_code", 0},
                          {"system", {{"basic", {{"dev_name", row.devName}, {"factory_default", "yes"}}}}},
                          {"alarm_audio_type_capability", {{"capability", {{"alarm_type", row.alarmType}}}}}});
    start("recorder16", repliesInTurn("system", bodies));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = audioAlarmCamera();
        const int result = comm_.getSystemCapability(request(), d);
        EXPECT_EQ(result, 0);
        if (result != 0) continue;
        EXPECT_EQ(d->getBaseInfo()->factory, 1u);
        ASSERT_TRUE(d->getAlarmAudioTypeCapability(-1));
        EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, row.alarmTypes);
    }
}

TEST_F(DeviceLoadSimTest, ChannelAmountTakesTextsAndNumbers) {
    struct Row {
        const char* name;
        json amount;
        int result;
        int channels;
        bool missing = false;
        const char* fault = nullptr;
    };
    const Row rows[] = {
        {"Text", "16", 0, 16},
        {"Number", 16, 0, 16},
        {"Fraction", 12.9, 0, 12},
        // Numbers past the 32-bit range saturate, as texts do, never wrap.
        {"Integer past the range", 4294967312u, 0, std::numeric_limits<int32_t>::max()},
        {"Fraction past the range", 1e10, 0, std::numeric_limits<int32_t>::max()},
        {"Negative fraction past the range", -1e10, 0, std::numeric_limits<int32_t>::min()},
        {"Text past the range", "4294967312", 0, std::numeric_limits<int32_t>::max()},
        {"Bool", true, 0, 0},
        {"Null is a value of another kind, not a missing member", nullptr, 0, 0},
        {"Missing", nullptr, -600005, 4, true},
        // A body that is not JSON has no "system" either.
        {"Not JSON", nullptr, -600005, 4, false, "non_json"},
    };
    json rules = json::array();
    for (const Row& row : rows) {
        json rule = {{"match", {{"module", "system"}}}, {"times", 1}};
        if (row.fault)
            rule["fault"] = row.fault;
        else if (row.missing)
            rule["unset"] = json::array({"system.basic_info.chan_amount"});
        else
            rule["patch"] = {{"system.basic_info.chan_amount", row.amount}};
        rules.push_back(rule);
    }
    start("recorder16", rules);
    auto d = device(1);
    auto r = request();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->maxChannelNum = 4;
        d->getModuleSpecSlot(-1).store(spec);
        EXPECT_EQ(comm_.getChannelAmount(r, d), row.result);
        EXPECT_EQ(d->getMaxChannelNum(), row.channels);
    }
}

TEST_F(DeviceLoadSimTest, VideoPortFollowsTheStreamVersions) {
    struct Row {
        const char* name;
        int type;
        std::vector<std::string> versions;
        const char* sent;  // nullptr: nothing is sent
        uint32_t port;
    };
    const Row rows[] = {
        {"NewerVersion", 0, {"1.0", "2.1"}, R"({"cet":{"name":"rtsp"},"method":"get"})", 554},
        {"SameVersion", 0, {"2.0"}, R"({"cet":{"name":"rtsp"},"method":"get"})", 554},
        {"OlderVersion", 0, {"1.0"}, R"({"cet":{"name":"vhttpd"},"method":"get"})", 8080},
        {"NoVersion", 0, {}, R"({"cet":{"name":"vhttpd"},"method":"get"})", 8080},
        {"ComparedAsText", 0, {"10.0"}, R"({"cet":{"name":"vhttpd"},"method":"get"})", 8080},
        {"Speaker", 15, {"2.1"}, nullptr, 1},
    };
    start("camera");
    size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(row.type);
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->vstrStreamSupportVersion = row.versions;
        d->getModuleSpecSlot(-1).store(spec);
        d->updateBaseInfo([](auto& base) { base.videoPort = 1; });
        EXPECT_EQ(comm_.getVideoPort(request(), d), 0);
        EXPECT_EQ(d->getBaseInfo()->videoPort, row.port);
        if (!row.sent) continue;
        const auto all = bodies(++sent);
        ASSERT_EQ(all.size(), sent);
        EXPECT_EQ(all.back(), row.sent);
    }
}

TEST_F(DeviceLoadSimTest, ActivationSupportIsAskedOnlyWhereTheSpecAllows) {
    start("recorder16", json::array({{{"match", {{"module", "system_capability"}}},
                                      {"skip", 1},
                                      {"times", 1},
                                      {"error_code", -40209}}}));
    auto d = device(1);
    auto spec = std::make_shared<DeviceModuleSpec>();
    spec->supportSystemCapability = true;
    d->getMainModuleSpecSlot().store(spec);
    // A recorder's channel the table does not hold: not asked.
    EXPECT_FALSE(d->supportsSystemCapability(7));
    EXPECT_EQ(comm_.getActivateSupport(request(7), d), 0);
    EXPECT_TRUE(d->supportsSystemCapability(-1));
    EXPECT_EQ(comm_.getActivateSupport(request(), d), 0);
    EXPECT_EQ(d->getBaseInfo()->activateStatus, 1);
    // The device does not know the question: an answer, nothing stored.
    d->updateBaseInfo([](auto& base) { base.activateStatus = 5; });
    EXPECT_EQ(comm_.getActivateSupport(request(), d), 0);
    EXPECT_EQ(d->getBaseInfo()->activateStatus, 5);
    EXPECT_EQ(bodies(2).size(), 2u);
}

}  // namespace

namespace {

std::shared_ptr<DeviceModuleSpec> specWith(void (*set)(DeviceModuleSpec&)) {
    auto spec = std::make_shared<DeviceModuleSpec>();
    set(*spec);
    return spec;
}

// What the whole-capability request asks follows the device kind, the
// channel and the road: the sections each kind has, the ones a connection
// may ask, and nothing sent when nothing is left to ask.
TEST_F(DeviceLoadSimTest, WholeCapabilityTextByKindChannelAndRoad) {
    struct Row {
        const char* name;
        int type;
        int subType;
        int channel;
        int directConnection;
        void (*set)(DeviceModuleSpec&);
        const char* text;  // null: -601230, nothing sent
    };
    const Row rows[] = {
        {"CameraMotorOnly", 0, 0, -1, 0, [](DeviceModuleSpec& s) { s.motor = true; },
         R"({"image":{"name":"switch"},"method":"get","motor":{"name":"capability"}})"},
        {"DoorbellWithRepeaterHasNoSwitch", 0, 8, -1, 0, [](DeviceModuleSpec& s) { s.motor = true; },
         R"({"method":"get","motor":{"name":"capability"}})"},
        {"CloudRoadAsksMessagePushAndNoAccessPoint", 0, 0, -1, 0,
         [](DeviceModuleSpec& s) { s.msgPush = s.wirelessHotspot = true; },
         R"({"image":{"name":"switch"},"method":"get","msg_push":{"name":"chn1_msg_push_info"}})"},
        {"DirectRoadAsksNeither", 0, 0, -1, 1, [](DeviceModuleSpec& s) { s.msgPush = s.wirelessHotspot = true; },
         R"({"image":{"name":"switch"},"method":"get"})"},
        {"AccessPointOnlyOnRoadTwo", 0, 0, -1, 2, [](DeviceModuleSpec& s) { s.msgPush = s.wirelessHotspot = true; },
         R"({"image":{"name":"switch"},"method":"get","wlan":{"name":"default_ap"}})"},
        {"RecorderItselfHasNoStreamPart", 1, 0, -1, 0, [](DeviceModuleSpec& s) { s.ptz = true; }, nullptr},
        {"RecorderChannelAsksUnderItsPrefix", 1, 0, 2, 0, [](DeviceModuleSpec& s) { s.ptz = true; },
         R"({"method":"get","ptz":{"name":"chn3_capability"}})"},
        {"RecorderChannelNeverQuickPlay", 1, 0, 2, 0,
         [](DeviceModuleSpec& s) {
             s.audio = 1;
             s.supportNVRAudioCapability = s.supportQuickAudioPlay = true;
         },
         R"({"audio_capability":{"name":["device_speaker","capability"]},"method":"get"})"},
        {"SpeakerHasTheStreamPart", 15, 0, -1, 0, [](DeviceModuleSpec& s) { s.ptz = true; },
         R"({"method":"get","ptz":{"name":"capability"}})"},
        {"SingleChannelDeviceHasNone", 5, 0, -1, 0, [](DeviceModuleSpec& s) { s.ptz = true; }, nullptr},
        {"CommonPartForEveryKind", 5, 0, -1, 0, [](DeviceModuleSpec& s) { s.playbackScale = true; },
         R"({"method":"get","playback":{"table":["scale_capability"]}})"},
    };
    start("recorder16");
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(row.type);
        d->updateBaseInfo([&row](kbusiness::device::DeviceBaseInfo& base) { base.subType = row.subType; });
        d->getMainModuleSpecSlot().store(specWith(row.set));
        auto r = request(row.channel);
        r->getCommParam()->directConnection = row.directConnection;
        const int result = comm_.getWholeCapability(r, d);
        if (row.text) {
            expected.push_back(row.text);
        } else {
            EXPECT_EQ(result, error::kNothingToAsk);
        }
    }
    EXPECT_EQ(bodies(expected.size()), expected);
}

TEST_F(DeviceLoadSimTest, SingleSectionsAreGatedAndStoredByTheirRules) {
    start("camera");
    auto d = device(0);
    auto r = request();
    // No module spec yet: every gate closed, nothing sent.
    EXPECT_EQ(comm_.getLinkageCapability(r, d), 0);
    EXPECT_EQ(comm_.getSmartMsgPushCapability(r, d), 0);
    EXPECT_EQ(comm_.getPlaybackScaleCapability(r, d), 0);
    EXPECT_EQ(comm_.getAlarmAudioTypeCapability(r, d), 0);
    EXPECT_EQ(comm_.getActivateSupport(r, d), 0);
    EXPECT_FALSE(d->getLinkageCapability(-1));

    d->getMainModuleSpecSlot().store(specWith([](DeviceModuleSpec& s) {
        s.supportLinkageCapability = true;
        s.supportSmartMsgPushCapability = true;
        s.msgAlarmSeparateList = 1;  // sound, not light
        s.msgPush = true;
        s.ftpClient = true;
    }));
    ASSERT_EQ(comm_.getLinkageCapability(r, d), 0);
    auto linkage = d->getLinkageCapability(-1);
    ASSERT_TRUE(linkage);
    EXPECT_EQ(linkage->soundAlarmCapability, "s1");
    EXPECT_EQ(linkage->lightAlarmCapability, "");
    EXPECT_EQ(linkage->msgPushCapability, "m1");
    EXPECT_EQ(linkage->ftpCapability, "f1");
    EXPECT_EQ(linkage->captureCapability, "");
    EXPECT_EQ(linkage->linkageTrackCapability, "");

    ASSERT_EQ(comm_.getSmartMsgPushCapability(r, d), 0);
    auto push = d->getSmartMsgPushCapability(-1);
    ASSERT_TRUE(push);
    std::array<bool, kbusiness::device::SmartMsgPushCapability::kCount> expected{};
    expected[0] = expected[19] = expected[24] = true;  // md, cryd, alarm_in; "xx" and "MD" ignored
    EXPECT_EQ(push->supported, expected);

    ASSERT_EQ(comm_.getExtraLongStorage(r, d), 0);
    ASSERT_TRUE(d->getExtraLongStorageInfo());
    EXPECT_TRUE(d->getExtraLongStorageInfo()->enabled);
    EXPECT_EQ(d->getExtraLongStorageInfo()->type, 2);

    ASSERT_EQ(comm_.getCloudCapability(r, d), 0);
    auto cloud = d->getCloudCapability();
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->supportLowpowerCloud);
    EXPECT_FALSE(cloud->supportProxyUpgrade);
    EXPECT_TRUE(cloud->cloudConnStatus);
    EXPECT_TRUE(cloud->mpcsSupported);

    r->getCommParam()->username.clear();
    ASSERT_EQ(comm_.getMediaEncrypt(r, d), 0);
    EXPECT_EQ(r->getCommParam()->username, "admin");
    ASSERT_EQ(comm_.getPlaybackCapability(r, d), 0);
    ASSERT_TRUE(d->getPlaybackCapability());
    ASSERT_EQ(comm_.getImageCapability(r, d), 0);  // and its area compensation
    EXPECT_TRUE(d->hasCustomAreaCompensation());
    ASSERT_EQ(comm_.getLteCapability(r, d), 0);

    const std::vector<std::string> sent = bodies(10);
    const std::vector<std::string> expectedTexts = {
        R"({"linkage_capability":{"name":"capability"},"method":"get"})",
        R"({"method":"get","smart_msg_push_capability":{"name":"capability"}})",
        R"({"harddisk_manage":{"name":"extra_long_storage"},"method":"get"})",
        R"({"cloud_capability":{"name":"cloud_capability"},"method":"get"})",
        R"({"cloud_capability":{"name":["lowpower_cloud","msg_picture_cloud_storage"]},"method":"get"})",
        R"({"method":"get","cet":{"name":"media_encrypt"}})",
        R"({"method":"get","playback_capability":{"name": "capability"}})",
        R"({"image_capability":{"name":"capability"},"method":"get"})",
        R"({"image_capability":{"name":"area_compensation"},"method":"get"})",
        R"({"lte_capability":{"name":"capability"},"method":"get"})",
    };
    EXPECT_EQ(sent, expectedTexts);
}

// The extra-long storage state: on only for the word "on" as written, a
// type only when the device names one, and a refusal changes nothing.
TEST_F(DeviceLoadSimTest, ExtraLongStorageStateReadsItsWordsExactly) {
    struct Row {
        const char* name;
        json reply;
        int result;
        bool enabled;
        int type;
    };
    auto state = [](const char* enabled, const char* type) {
        return json{{"error_code", 0},
                    {"harddisk_manage", {{"extra_long_storage", {{"enabled", enabled}, {"type", type}}}}}};
    };
    const Row rows[] = {
        {"OnWithAType", state("on", "3"), 0, true, 3},
        {"CapitalOnIsOffAndNoTypeKeepsTheType", state("On", ""), 0, false, 3},
        {"OnAgainWithAnotherType", state("on", "5"), 0, true, 5},
        {"RefusalChangesNothing", {{"error_code", -1}}, -1, true, 5},
    };
    std::vector<json> replies;
    for (const Row& row : rows) replies.push_back(row.reply);
    start("camera", repliesInTurn("harddisk_manage", replies));
    auto d = device(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(comm_.getExtraLongStorage(request(), d), row.result);
        auto info = d->getExtraLongStorageInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->enabled, row.enabled);
        EXPECT_EQ(info->type, row.type);
    }
}

// The cloud status query: only for a device that holds its cloud record,
// sent even with no section to name, each name carrying the channel's
// prefix; the reply's sections are read under their plain names only.
TEST_F(DeviceLoadSimTest, CloudStatusNamesPrefixedSectionsAndReadsPlainOnes) {
    const json prefixed = {{"error_code", 0},
                           {"cloud_capability", {{"chn3_lowpower_cloud", {{"cloud_conn_status", "1"}}}}}};
    const json plain = {{"error_code", 0}, {"cloud_capability", {{"lowpower_cloud", {{"cloud_conn_status", "1"}}}}}};
    start("camera", repliesInTurn("cloud_capability", {{{"error_code", 0}}, prefixed, plain}));
    auto d = device(1);
    auto r = request(2);
    EXPECT_EQ(comm_.getCloudStatus(r, d), error::kDeviceMissing) << "no cloud record: nothing is asked";

    d->setCloudCapability(std::make_shared<kbusiness::device::CloudCapability>());
    EXPECT_EQ(comm_.getCloudStatus(r, d), 0) << "an empty list is asked all the same";

    kbusiness::device::CloudCapability offered;
    offered.supportLowpowerCloud = true;
    d->setCloudCapability(std::make_shared<kbusiness::device::CloudCapability>(offered));
    EXPECT_EQ(comm_.getCloudStatus(r, d), 0);
    EXPECT_FALSE(d->getCloudCapability()->cloudConnStatus) << "a prefixed section is not read";
    EXPECT_EQ(comm_.getCloudStatus(r, d), 0);
    EXPECT_TRUE(d->getCloudCapability()->cloudConnStatus);

    const std::string asked = R"({"cloud_capability":{"name":["chn3_lowpower_cloud"]},"method":"get"})";
    EXPECT_EQ(bodies(3), (std::vector<std::string>{R"({"cloud_capability":{"name":[]},"method":"get"})", asked, asked}));
}

// Where the linkage and smart-push records land: a plain camera keeps both
// at device level whatever channel it is asked for; a recorder's channel
// keeps both, and a channel its table does not hold keeps neither; a
// multi-sensor camera's sensor keeps its linkage (with the tracking text of
// the stitched close-up mode) while the push list stays the device's.
TEST_F(DeviceLoadSimTest, LinkageAndPushRecordsLandWhereTheirTargetSays) {
    constexpr int kNowhere = -2;
    struct Row {
        const char* name;
        int type;
        bool multiSensor;
        int channels;
        int channel;
        int linkageAt;
        int pushAt;
        const char* track;
    };
    const Row rows[] = {
        {"PlainCameraAtDeviceLevel", 0, false, 0, 3, -1, -1, ""},
        {"RecorderChannelOnItsChannel", 1, false, 4, 3, 3, 3, ""},
        {"RecorderChannelOutsideTheTableNowhere", 1, false, 4, 7, kNowhere, kNowhere, ""},
        {"SensorKeepsLinkageDeviceKeepsPush", 0, true, 2, 1, 1, -1, "t1"},
    };
    const json linkage = {{"error_code", 0},
                          {"linkage_capability",
                           {{"capability",
                             {{"sound_alarm_capability", "s1"},
                              {"light_alarm_capability", "l1"},
                              {"msg_push_capability", "m1"},
                              {"capture_capability", "c1"},
                              {"ftp_capability", "f1"},
                              {"linkage_track_capability", "t1"}}}}}};
    // Every channel form of the section gets the plain one, so each row is
    // about where the record lands.
    start("camera", json::array({{{"match", {{"module", "linkage_capability"}}}, {"reply", linkage}}}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(row.type);
        auto announce = [&row](DeviceModuleSpec& s) {
            s.supportLinkageCapability = s.supportSmartMsgPushCapability = true;
            s.msgAlarmSeparateList = 3;
            s.msgPush = s.capture = s.ftpClient = true;
            s.supportMultiSensor = row.multiSensor;
        };
        auto spec = std::make_shared<DeviceModuleSpec>();
        announce(*spec);
        d->getMainModuleSpecSlot().store(spec);
        d->getModuleSpecSlot(-1).store(std::make_shared<DeviceModuleSpec>(*spec));
        if (row.multiSensor) d->setMultiSensorModes(kbusiness::device::kModePanoramaStitchCloseup);
        if (row.channels > 0) d->ensureChannelCount(row.channels);
        for (int c = 0; c < row.channels; ++c)
            d->getChannelTable().findChannel(c)->getModuleSpecSlot().store(std::make_shared<DeviceModuleSpec>(*spec));

        auto r = request(row.channel);
        ASSERT_EQ(comm_.getLinkageCapability(r, d), 0);
        ASSERT_EQ(comm_.getSmartMsgPushCapability(r, d), 0);

        auto linkageOf = [&d](int at) {
            return at < 0 ? d->getLinkageCapability(-1)
                          : d->getChannelTable().findChannel(at)->records().linkageCapability.load();
        };
        auto pushOf = [&d](int at) {
            return at < 0 ? d->getSmartMsgPushCapability(-1)
                          : d->getChannelTable().findChannel(at)->records().smartMsgPushCapability.load();
        };
        for (int at = -1; at < row.channels; ++at) {
            SCOPED_TRACE(at);
            auto stored = linkageOf(at);
            ASSERT_EQ(bool(stored), at == row.linkageAt);
            if (stored) {
                EXPECT_EQ(stored->soundAlarmCapability, "s1");
                EXPECT_EQ(stored->lightAlarmCapability, "l1");
                EXPECT_EQ(stored->msgPushCapability, "m1");
                EXPECT_EQ(stored->captureCapability, "c1");
                EXPECT_EQ(stored->ftpCapability, "f1");
                EXPECT_EQ(stored->linkageTrackCapability, row.track);
            }
            auto push = pushOf(at);
            ASSERT_EQ(bool(push), at == row.pushAt);
            if (push) { EXPECT_TRUE(push->supported[0]); }  // "md"
        }
    }
}

// A device's refusal is the request's result and changes nothing, for the
// members that read content and for those the device answers with a code
// alone.
TEST_F(DeviceLoadSimTest, SingleSectionRefusalsStoreNothing) {
    using Call = int (BasicInfoDevComm::*)(BasicInfoDevComm::Request, BasicInfoDevComm::Device) const;
    struct Row {
        const char* name;
        const char* module;
        Call call;
        bool (*stored)(DeviceInfo&);
    };
    const Row rows[] = {
        {"Lte", "lte_capability", &BasicInfoDevComm::getLteCapability,
         [](DeviceInfo& d) { return d.getLteCapabilityFlags()[0]; }},
        {"ExtraLongStorage", "harddisk_manage", &BasicInfoDevComm::getExtraLongStorage,
         [](DeviceInfo& d) { return bool(d.getExtraLongStorageInfo()); }},
        {"Cloud", "cloud_capability", &BasicInfoDevComm::getCloudCapability,
         [](DeviceInfo& d) { return bool(d.getCloudCapability()); }},
        {"Playback", "playback_capability", &BasicInfoDevComm::getPlaybackCapability,
         [](DeviceInfo& d) { return bool(d.getPlaybackCapability()); }},
    };
    json rules = json::array();
    for (const Row& row : rows)
        rules.push_back({{"match", {{"module", row.module}}}, {"times", 1}, {"reply", {{"error_code", kUnsupported}}}});
    start("camera", rules);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = device(0);
        EXPECT_EQ((comm_.*row.call)(request(), d), kUnsupported);
        EXPECT_FALSE(row.stored(*d));
    }
}

}  // namespace

namespace {

TEST_F(DeviceLoadSimTest, ChannelNamesNameChannelsByPosition) {
    start("recorder16");
    auto d = device(1);
    ASSERT_EQ(comm_.getChannelNames(request(), d), 0);
    EXPECT_EQ(d->getMaxChannelNum(), 16);
    ASSERT_EQ(d->getChannelTable().size(), 16);
    EXPECT_EQ(d->getChannelTable().channelAt(0)->baseInfo()->name, "Cam 1");
    EXPECT_EQ(d->getChannelTable().channelAt(6)->baseInfo()->name, "cam_chn_info_7");
    EXPECT_EQ(bodies(1), (std::vector<std::string>{R"({"chm":{"table":["chn_info"]},"method":"get"})"}));
}

TEST_F(DeviceLoadSimTest, MultiSensorInfoAsksTheCapabilityUnlessOneChannelIsAsked) {
    start("multi_sensor_camera");
    auto d = device(0);
    ASSERT_EQ(comm_.getMultiSensorInfo(request(), d, false), 0);
    ASSERT_EQ(comm_.getMultiSensorInfo(request(1), d, true), 0);
    EXPECT_EQ(bodies(3), (std::vector<std::string>{
                             R"({"method":"get","multi_sensor":{"name":["capability"]}})",
                             R"({"method":"get","multi_sensor":{"name":["common_module_spec"],"table":["chn_info"]}})",
                             R"({"method":"get","multi_sensor":{"name":["common_module_spec"],"table":["chn_info"]}})"}));
    EXPECT_NE(d->getMultiSensorModes(), 0);  // from the sensor capability
}

}  // namespace

namespace {

TEST_F(DeviceLoadSimTest, AiAlarmSoundAndPlaybackScaleSections) {
    start("camera", json::array({{{"match", {{"module", "ai_capability"}}},
                                  {"skip", 1},
                                  {"times", 1},
                                  {"reply", {{"error_code", -40401}}}}}));
    auto d = device(0);
    auto r = request();
    ASSERT_EQ(comm_.getAICapability(r, d), 0);
    EXPECT_EQ(d->getBaseInfo()->vSupportAIDetections, (std::vector<int32_t>{1, 5}));
    EXPECT_TRUE(d->getBaseInfo()->supportAIMall);
    EXPECT_EQ(comm_.getAICapability(r, d), -40401);
    EXPECT_TRUE(d->getBaseInfo()->supportAIMall);  // kept

    // Gated by the module spec: first closed, nothing sent.
    EXPECT_EQ(comm_.getAlarmAudioTypeCapability(r, d), 0);
    EXPECT_EQ(comm_.getPlaybackScaleCapability(r, d), 0);
    d->getMainModuleSpecSlot().store(specWith([](DeviceModuleSpec& s) {
        s.personalizedAudioAlarm = true;
        s.playbackScale = true;
    }));
    ASSERT_EQ(comm_.getAlarmAudioTypeCapability(r, d), 0);
    ASSERT_TRUE(d->getAlarmAudioTypeCapability(-1));
    EXPECT_EQ(d->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(comm_.getPlaybackScaleCapability(r, d), 0);
    ASSERT_TRUE(d->getSpeedScaleList());
    EXPECT_EQ(d->getSpeedScaleList()->size(), 3u);
    EXPECT_EQ(bodies(4), (std::vector<std::string>{
                             R"({"ai_capability":{"name":"capability"},"method":"get"})",
                             R"({"ai_capability":{"name":"capability"},"method":"get"})",
                             R"({"alarm_audio_type_capability":{"name":"capability"},"method":"get"})",
                             R"({"method":"get","playback":{"table":["scale_capability"]}})"}));
}

}  // namespace

namespace {


// Asked about its second sensor, a multi-sensor camera has its sections named
// in the sensor's form, and the reply's sections of that form are read as
// the plain ones and stored on the sensor's channel; its alarm sounds stay
// the device's own. A recorder's channel keeps the alarm sounds asked for it.
TEST_F(DeviceLoadSimTest, SecondSensorSectionsAreNamedAndReadInTheSensorsForm) {
    auto section = [](const char* module, const char* name, json body) {
        return json{{"match", {{"module", module}, {"section", name}}},
                    {"reply", {{"error_code", 0}, {module, {{name, std::move(body)}}}}}};
    };
    const json capabilitySet = {{"error_code", 0},
                                {"ptz", {{"chn2_capability", {{"preset_supported", "1"}}}}},
                                {"image_capability", {{"chn2_stitch", {{"dual_stitching", "1"}}}}}};
    start("multi_sensor_camera",
          json::array({{{"match", {{"module", "ptz"}, {"section", "chn2_capability"}}}, {"reply", capabilitySet}},
                       section("image_capability", "chn2_capability", {{"area_compensation", "1"}}),
                       section("image_capability", "chn2_area_compensation", {{"custom_area_compensation", "1"}})}));

    auto camera = device(0);
    camera->getMainModuleSpecSlot().store(specWith([](DeviceModuleSpec& s) { s.supportMultiSensor = true; }));
    camera->ensureChannelCount(2);
    camera->getChannelTable().findChannel(1)->getModuleSpecSlot().store(specWith([](DeviceModuleSpec& s) {
        s.ptz = s.imageCapability = s.stitch = s.personalizedAudioAlarm = true;
    }));
    auto second = request(1);
    ASSERT_EQ(comm_.getCapability(second, camera), 0);
    ASSERT_TRUE(camera->getPTZCapability(1));
    EXPECT_TRUE(camera->getPTZCapability(1)->supportPreset);
    ASSERT_TRUE(camera->getImageCommon(1));
    EXPECT_TRUE(camera->getImageCommon(1)->supportDualStitching);
    EXPECT_FALSE(camera->getPTZCapability(-1)) << "the sensor's capability is not the device's";
    ASSERT_EQ(comm_.getImageCapability(second, camera), 0);  // and the sensor's area compensation
    EXPECT_TRUE(camera->getChannelTable().findChannel(1)->hasCustomAreaCompensation());
    EXPECT_FALSE(camera->hasCustomAreaCompensation());
    ASSERT_EQ(comm_.getAlarmAudioTypeCapability(second, camera), 0);
    ASSERT_TRUE(camera->getAlarmAudioTypeCapability(-1));
    EXPECT_EQ(camera->getAlarmAudioTypeCapability(-1)->alarmAudioTypes, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(camera->getAlarmAudioTypeCapability(1));

    auto recorder = device(1);
    recorder->ensureChannelCount(4);
    recorder->getChannelTable().findChannel(2)->getModuleSpecSlot().store(
        specWith([](DeviceModuleSpec& s) { s.personalizedAudioAlarm = true; }));
    ASSERT_EQ(comm_.getAlarmAudioTypeCapability(request(2), recorder), 0);
    ASSERT_TRUE(recorder->getAlarmAudioTypeCapability(2));
    EXPECT_EQ(recorder->getAlarmAudioTypeCapability(2)->alarmAudioTypes, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(recorder->getAlarmAudioTypeCapability(-1));

    EXPECT_EQ(bodies(5), (std::vector<std::string>{
                             R"({"image_capability":{"name":["stitch"]},"method":"get","ptz":{"name":"chn2_capability"}})",
                             R"({"image_capability":{"name":"chn2_capability"},"method":"get"})",
                             R"({"image_capability":{"name":"chn2_area_compensation"},"method":"get"})",
                             R"({"alarm_audio_type_capability":{"name":"capability"},"method":"get"})",
                             R"({"alarm_audio_type_capability":{"name":"capability"},"method":"get"})"}));
}

}  // namespace
