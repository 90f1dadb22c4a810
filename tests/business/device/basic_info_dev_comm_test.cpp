// Storing the module capabilities into a device (the reply, its defaults,
// the slot update) and the extra-long storage switch, also against the
// simulated camera over the direct road.

#include "business/device/basic_info_dev_comm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_request_error.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/module_capabilities_reply.h"
#include "tests/business/device/device_fixture.h"
#include "tests/business/device/direct_road.h"
#include "tests/business/device/scripted_request.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kbusiness::device;
using devicetest::makeDevice;
using nlohmann::json;

std::shared_ptr<DeviceModuleSpec> mainSpec(DeviceInfo& device) { return device.getMainModuleSpecSlot().copyShared(); }

// The record the main slot holds (not a copy), to tell whether it was replaced.
std::shared_ptr<DeviceModuleSpec> heldSpec(DeviceInfo& device) {
    return device.getMainModuleSpecSlot().readAs<std::shared_ptr<DeviceModuleSpec>>(
        [](const std::shared_ptr<DeviceModuleSpec>& s) { return s; });
}

TEST(StoreModuleSpec, CreatesThenUpdatesInPlace) {
    GuardedPtr<DeviceModuleSpec> slot;
    bool called = false;
    BasicInfoDevComm::storeModuleSpec(slot, [&](std::shared_ptr<DeviceModuleSpec> spec) {
        ASSERT_TRUE(spec);
        EXPECT_TRUE(spec->multiUser);
        EXPECT_EQ(spec->alarmScheduleMaxNum, 6);
        spec->network = 1;
        called = true;
    });
    EXPECT_TRUE(called);
    const auto first = slot.copyShared();
    ASSERT_TRUE(first);
    RawModuleSpec raw;
    raw.network = {"wifi"};
    BasicInfoDevComm comm;
    BasicInfoDevComm::storeModuleSpec(slot, [&](std::shared_ptr<DeviceModuleSpec> spec) { comm.applyModuleSpec(raw, spec); });
    // The slot's own record accumulates: the ethernet bit stays.
    EXPECT_EQ(slot.copyValue().network, 3);
    BasicInfoDevComm::storeModuleSpec(slot, nullptr);
    EXPECT_EQ(slot.copyValue().network, 3);
}

TEST(ModuleSpecAnswer, FromResults) {
    EXPECT_EQ(BasicInfoDevComm::moduleSpecAnswer(0), ModuleSpecAnswer::kReceived);
    EXPECT_EQ(BasicInfoDevComm::moduleSpecAnswer(-40106), ModuleSpecAnswer::kRefused);
    EXPECT_EQ(BasicInfoDevComm::moduleSpecAnswer(-79999), ModuleSpecAnswer::kRefused);
    for (int failed : {1, -1, -600004, -600003, -80705, -80000, -39999, -601226}) {
        EXPECT_EQ(BasicInfoDevComm::moduleSpecAnswer(failed), ModuleSpecAnswer::kFailed) << failed;
    }
}

struct ReplyCase {
    const char* name;
    int kind;
    int subType;
    uint32_t features;
    json moduleSpec;
    ModuleSpecAnswer answer;
    bool viaCloud;
    std::function<void(DeviceInfo&)> check;
};

TEST(ModuleSpecReplyStore, DefaultsAndDeviceKinds) {
    const ReplyCase cases[] = {
        {"RefusedPlainCamera", kKindCamera, 0, 0, json::object(), ModuleSpecAnswer::kRefused, false,
         [](DeviceInfo& d) {
             const auto s = mainSpec(d);
             ASSERT_TRUE(s);
             EXPECT_TRUE(s->changePwd);
             EXPECT_EQ(s->playback, 1);
             EXPECT_EQ(s->preview, 1);
             EXPECT_EQ(s->vstrRelaySupportVersion, (std::vector<std::string>{"1.2", "1.1"}));
             EXPECT_EQ(s->vstrP2PSupportVersion, (std::vector<std::string>{"1.0"}));
             EXPECT_EQ(s->maxChannelNum, 0);  // the single-channel set-up is not stored
             EXPECT_TRUE(d.getBaseInfo()->notSupportModuleSpec);
             ASSERT_TRUE(devicetest::channel(d, 0));
             EXPECT_TRUE(devicetest::channel(d, 0)->isActive());
         }},
        {"RefusedWithRemoteRoads", kKindCamera, 0, 0x1, json::object(), ModuleSpecAnswer::kRefused, false,
         [](DeviceInfo& d) {
             EXPECT_EQ(mainSpec(d)->playback, 7);
             EXPECT_EQ(mainSpec(d)->preview, 7);
         }},
        {"ReceivedWithoutRelayVersions", kKindCamera, 0, 0x1,
         {{"p2p_support_versions", {"2.1"}}, {"playback", {"local"}}}, ModuleSpecAnswer::kReceived, false,
         [](DeviceInfo& d) {
             const auto s = mainSpec(d);
             EXPECT_EQ(s->vstrRelaySupportVersion, (std::vector<std::string>{"1.2"}));
             EXPECT_EQ(s->vstrP2PSupportVersion, (std::vector<std::string>{"2.1"}));
             EXPECT_EQ(s->playback, 1);
             EXPECT_FALSE(s->changePwd);
             EXPECT_FALSE(d.getBaseInfo()->notSupportModuleSpec);
         }},
        {"PlainCameraIsOneChannel", kKindCamera, 0, 0, {{"max_channels", "4"}}, ModuleSpecAnswer::kReceived, true,
         [](DeviceInfo& d) {
             EXPECT_EQ(mainSpec(d)->maxChannelNum, 1);
             EXPECT_EQ(d.getChannelTable().size(), 1);
             const auto ch = devicetest::channel(d, 0);
             ASSERT_TRUE(ch);
             EXPECT_TRUE(ch->isActive());
             EXPECT_EQ(ch->baseInfo()->state, 2);
             EXPECT_EQ(ch->getName(), "Porch");
             EXPECT_EQ(ch->getNameForUI(), "通道1-Porch");
         }},
        {"DirectCameraIsOnlineLocally", kKindCamera, 0, 0, json::object(), ModuleSpecAnswer::kReceived, false,
         [](DeviceInfo& d) { EXPECT_EQ(devicetest::channel(d, 0)->baseInfo()->state, 1); }},
        {"MultiSensorKeepsItsChannels", kKindCamera, 0, 0, {{"multi_sensor", "1"}, {"max_channels", "2"}},
         ModuleSpecAnswer::kReceived, false,
         [](DeviceInfo& d) {
             EXPECT_EQ(mainSpec(d)->maxChannelNum, 2);
             EXPECT_FALSE(devicetest::channel(d, 0));
         }},
        {"RecorderStoresLocally", kKindRecorder, 0, 0,
         {{"local_storage", "0"}, {"record_max_slot_cnt", "4"}, {"max_channels", "16"}}, ModuleSpecAnswer::kReceived,
         false,
         [](DeviceInfo& d) {
             const auto s = mainSpec(d);
             EXPECT_TRUE(s->localStorage);
             EXPECT_EQ(s->recordPlanMaxSection, 6);
             EXPECT_EQ(s->maxChannelNum, 16);
             EXPECT_FALSE(devicetest::channel(d, 0));
         }},
        {"SubType5IsOneChannelWhateverItsKind", kKindRecorder, 5, 0, {{"max_channels", "8"}},
         ModuleSpecAnswer::kReceived, false,
         [](DeviceInfo& d) {
             EXPECT_EQ(mainSpec(d)->maxChannelNum, 1);
             EXPECT_TRUE(devicetest::channel(d, 0)->isActive());
         }},
        {"FailedChangesNothing", kKindCamera, 0, 0x1, {{"max_channels", "4"}}, ModuleSpecAnswer::kFailed, false,
         [](DeviceInfo& d) {
             const auto s = mainSpec(d);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->appVersion, "previous");
             EXPECT_FALSE(s->changePwd);
             EXPECT_TRUE(s->vstrRelaySupportVersion.empty());
             EXPECT_FALSE(d.getBaseInfo()->notSupportModuleSpec);
             EXPECT_FALSE(devicetest::channel(d, 0));
         }},
    };
    // Every case through the three-way answer, and each read or refused one
    // also through the plain received flag, which must mean the same.
    for (const bool byFlag : {false, true}) {
        for (const ReplyCase& c : cases) {
            if (byFlag && c.answer == ModuleSpecAnswer::kFailed) continue;
            SCOPED_TRACE(std::string(c.name) + (byFlag ? " (received flag)" : ""));
            auto device = makeDevice(c.kind, c.subType);
            device->setAlias("Porch");
            auto base = *device->getBaseInfo();
            base.features = c.features;
            device->setBaseInfo(base);
            if (c.answer == ModuleSpecAnswer::kFailed) {
                devicetest::setMainSpec(*device, [](DeviceModuleSpec& s) { s.appVersion = "previous"; });
            }
            RawModuleSpec raw;
            ASSERT_TRUE(kbusiness::device::json::isOk(kbusiness::device::json::read(c.moduleSpec, raw)));
            if (byFlag) {
                BasicInfoDevComm().applyModuleSpecReply(raw, device, c.answer == ModuleSpecAnswer::kReceived,
                                                        c.viaCloud, -1);
            } else {
                BasicInfoDevComm().applyModuleSpecReply(raw, device, c.answer, c.viaCloud, -1);
            }
            c.check(*device);
        }
    }
}

TEST(ModuleSpecReplyStore, RecorderChannelMissingItsModuleSpec) {
    auto device = makeDevice(kKindRecorder);
    device->ensureChannelCount(4);
    BasicInfoDevComm().applyModuleSpecReply(RawModuleSpec(), device, ModuleSpecAnswer::kRefused, false, 2);
    EXPECT_TRUE(devicetest::channel(*device, 2)->baseInfo()->notSupportModuleSpecProtocol);
    EXPECT_FALSE(device->getBaseInfo()->notSupportModuleSpec);
    const auto spec = devicetest::channel(*device, 2)->getModuleSpecSlot().copyShared();
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->changePwd);
    // A channel that does not exist: nothing to mark, and its slot is the main one.
    BasicInfoDevComm().applyModuleSpecReply(RawModuleSpec(), device, ModuleSpecAnswer::kRefused, false, 9);
    EXPECT_FALSE(device->getBaseInfo()->notSupportModuleSpec);

    // Received for a channel: stored in that channel's slot.
    RawModuleSpec raw;
    raw.appVersion = "cam";
    BasicInfoDevComm().applyModuleSpecReply(raw, device, ModuleSpecAnswer::kReceived, false, 1);
    EXPECT_EQ(devicetest::channel(*device, 1)->getModuleSpecSlot().copyValue().appVersion, "cam");
    EXPECT_TRUE(device->getMainModuleSpecSlot().empty() ||
                device->getMainModuleSpecSlot().copyValue().appVersion != "cam");
}

// ---- Against the simulated camera ----

class CameraRoadTest : public ::testing::Test {
protected:
    // The default camera with extra-long storage, shaped by `rules`.
    void startCamera(const json& rules) {
        std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/default.json");
        json scenario = json::parse(in, nullptr, false);
        ASSERT_TRUE(scenario.is_object());
        scenario["modules"]["harddisk_manage"]["extra_long_storage"] = {{"enabled", "off"}, {"type", "0"}};
        scenario["rules"] = rules;
        std::ofstream(dir_.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) << camera_.error();
        auto param = std::make_shared<DeviceCommParam>();
        param->deviceId = "cam-1";
        param->directConnection = 1;
        param->host = "127.0.0.1";
        param->port = camera_.port("http");
        param->channel = -1;
        request_ = road_.request(param);
    }

    // What the camera received, request by request.
    std::vector<json> requests(size_t count) {
        std::vector<json> out;
        for (const std::string& line : camera_.waitForLogLines(count)) {
            out.push_back(json::parse(json::parse(line)["body"].get<std::string>(), nullptr, false));
        }
        return out;
    }

    // The module-spec request as the loading steps run it.
    void loadModuleSpec(const std::shared_ptr<DeviceInfo>& device, int timeoutMs) {
        const DeviceResponse reply =
            request_->send(R"({"function":{"name":"module_spec"},"method":"get"})", 1, timeoutMs);
        ModuleSpecReply record;
        const int result =
            parseNormalisedReply(record, reply, makeChannelContext(request_->getCommParam(), device), {}, {});
        BasicInfoDevComm().applyModuleSpecReply(record.function, device, BasicInfoDevComm::moduleSpecAnswer(result),
                                                false, -1);
    }

    halvo::test::TempDir dir_;
    halvo::test::Simulator camera_{halvo::test::Simulator::Kind::Camera};
    halvo::test::device::DirectRoad road_;
    std::shared_ptr<halvo::test::device::DirectDeviceRequest> request_;
};

TEST_F(CameraRoadTest, ExtraLongStorageSwitch) {
    startCamera(json::array({{{"match", {{"body_contains", "\"type\":\"3\""}}}, {"error_code", -40210}},
                             {{"match", {{"body_contains", "\"type\":\"4\""}}}, {"fault", "non_json"}}}));
    auto device = makeDevice(kKindRecorder);
    BasicInfoDevComm comm;

    // The first accepted switch creates the record: enabled and type set, the rest zero.
    ASSERT_EQ(comm.setExtraLongStorage(request_, device, true, 2), 0);
    auto info = device->getExtraLongStorageInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->enabled);
    EXPECT_EQ(info->type, 2);
    EXPECT_FALSE(info->supported);
    EXPECT_TRUE(info->typeList.empty());

    // Type -1 sends only "enabled" and keeps the stored type.
    ASSERT_EQ(comm.setExtraLongStorage(request_, device, false, -1), 0);
    EXPECT_FALSE(device->getExtraLongStorageInfo()->enabled);
    EXPECT_EQ(device->getExtraLongStorageInfo()->type, 2);
    EXPECT_TRUE(info->enabled) << "a holder of the old record keeps it whole";

    // A refusal and a body that is not JSON mirror nothing.
    EXPECT_EQ(comm.setExtraLongStorage(request_, device, true, 3), -40210);
    EXPECT_EQ(comm.setExtraLongStorage(request_, device, true, 4), kReplyNotJson);
    EXPECT_FALSE(device->getExtraLongStorageInfo()->enabled);
    EXPECT_EQ(device->getExtraLongStorageInfo()->type, 2);

    const auto sent = requests(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], json::parse(R"({"harddisk_manage":{"extra_long_storage":{"enabled":"on","type":"2"}},"method":"set"})"));
    EXPECT_EQ(sent[1], json::parse(R"({"harddisk_manage":{"extra_long_storage":{"enabled":"off"}},"method":"set"})"));
    // Byte for byte as the protocol writes it.
    const auto lines = camera_.waitForLogLines(1);
    EXPECT_EQ(json::parse(lines.at(0))["body"],
              R"({"harddisk_manage":{"extra_long_storage":{"enabled":"on","type":"2"}},"method":"set"})");
}

TEST_F(CameraRoadTest, MissingDeviceComesBeforeMissingChannel) {
    BasicInfoDevComm comm;
    EXPECT_EQ(comm.setExtraLongStorage(nullptr, nullptr, true, 1), error::kDeviceMissing);
    EXPECT_EQ(comm.setExtraLongStorage(nullptr, makeDevice(kKindRecorder), true, 1), error::kChannelMissing);
    auto empty = road_.request(nullptr);
    EXPECT_EQ(comm.setExtraLongStorage(empty, makeDevice(kKindRecorder), true, 1), error::kChannelMissing);
    EXPECT_EQ(empty->send("{}", 1, -1).code, 0);
    EXPECT_EQ(empty->sendAsync("{}", nullptr, 1, -1), 0u);
}

// The queries a device is asked, each as a call on a temporary object.
using QueryCall = std::function<int(BasicInfoDevComm::Request, BasicInfoDevComm::Device)>;
std::vector<std::pair<const char*, QueryCall>> deviceQueries() {
    using Call = QueryCall;
    auto member = [](int (BasicInfoDevComm::*m)(BasicInfoDevComm::Request, BasicInfoDevComm::Device) const) {
        return Call([m](BasicInfoDevComm::Request r, BasicInfoDevComm::Device d) { return (BasicInfoDevComm().*m)(r, d); });
    };
    return {
        {"getBasicInfo", member(&BasicInfoDevComm::getBasicInfo)},
        {"getChannelAmount", member(&BasicInfoDevComm::getChannelAmount)},
        {"getActivateSupport", member(&BasicInfoDevComm::getActivateSupport)},
        {"getVideoPort", member(&BasicInfoDevComm::getVideoPort)},
        {"getModuleSpec", member(&BasicInfoDevComm::getModuleSpec)},
        {"getWholeCapability", member(&BasicInfoDevComm::getWholeCapability)},
        {"getSystemCapability", member(&BasicInfoDevComm::getSystemCapability)},
        {"getCapabilitiesBySection", member(&BasicInfoDevComm::getCapabilitiesBySection)},
        {"getCapability", member(&BasicInfoDevComm::getCapability)},
        {"getImageLampCapability", member(&BasicInfoDevComm::getImageLampCapability)},
        {"getAICapability", member(&BasicInfoDevComm::getAICapability)},
        {"getAlarmAudioTypeCapability", member(&BasicInfoDevComm::getAlarmAudioTypeCapability)},
        {"getBatteryCapability", member(&BasicInfoDevComm::getBatteryCapability)},
        {"getLinkageCapability", member(&BasicInfoDevComm::getLinkageCapability)},
        {"getLteCapability", member(&BasicInfoDevComm::getLteCapability)},
        {"getLowPowerCapability", member(&BasicInfoDevComm::getLowPowerCapability)},
        {"getSolarControllerCapability", member(&BasicInfoDevComm::getSolarControllerCapability)},
        {"getSmartMsgPushCapability", member(&BasicInfoDevComm::getSmartMsgPushCapability)},
        {"getExtraLongStorage", member(&BasicInfoDevComm::getExtraLongStorage)},
        {"getCloudCapability", member(&BasicInfoDevComm::getCloudCapability)},
        {"getCloudStatus", member(&BasicInfoDevComm::getCloudStatus)},
        {"getMediaEncrypt", member(&BasicInfoDevComm::getMediaEncrypt)},
        {"getImageCapability", member(&BasicInfoDevComm::getImageCapability)},
        {"getVideoCapability", member(&BasicInfoDevComm::getVideoCapability)},
        {"getPeopleDetectionCapability", member(&BasicInfoDevComm::getPeopleDetectionCapability)},
        {"getPlaybackCapability", member(&BasicInfoDevComm::getPlaybackCapability)},
        {"getPlaybackScaleCapability", member(&BasicInfoDevComm::getPlaybackScaleCapability)},
        {"getChannelInfoTable", member(&BasicInfoDevComm::getChannelInfoTable)},
        {"getChannelInfoByPage", member(&BasicInfoDevComm::getChannelInfoByPage)},
        {"getChannelInfo", member(&BasicInfoDevComm::getChannelInfo)},
        {"getChannelNames", member(&BasicInfoDevComm::getChannelNames)},
        {"getMultiSensorInfo", [](BasicInfoDevComm::Request r, BasicInfoDevComm::Device d) {
             return BasicInfoDevComm().getMultiSensorInfo(r, d, false);
         }},
        {"getMultiSensorInfo of a channel", [](BasicInfoDevComm::Request r, BasicInfoDevComm::Device d) {
             return BasicInfoDevComm().getMultiSensorInfo(r, d, true);
         }},
    };
}

// Every query tests the device first, then the channel and its parameter
// record, and sends nothing when either is missing.
TEST(CapabilityQueries, MissingDeviceThenMissingChannelAndNothingSent) {
    using halvo::test::device::ScriptedRequest;
    for (const auto& [name, call] : deviceQueries()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(nullptr, nullptr), error::kDeviceMissing);
        auto connected = ScriptedRequest::make();
        EXPECT_EQ(call(connected, nullptr), error::kDeviceMissing);
        EXPECT_TRUE(connected->sent.empty());
        EXPECT_EQ(call(nullptr, makeDevice(kKindRecorder)), error::kChannelMissing);
        auto bare = std::make_shared<ScriptedRequest>(nullptr);
        EXPECT_EQ(call(bare, makeDevice(kKindRecorder)), error::kChannelMissing);
        EXPECT_TRUE(bare->sent.empty());
    }
}

// With its gates open, every query returns a transport failure unchanged
// and sends nothing after it; the section-by-section sequence goes on with
// its later steps and returns the failure of the last.
TEST(CapabilityQueries, TransportFailureIsReturnedUnchanged) {
    using halvo::test::device::ScriptedRequest;
    constexpr int kTransportFailure = -80705;
    for (const int kind : {kKindCamera, kKindRecorder}) {
        for (const auto& [name, call] : deviceQueries()) {
            SCOPED_TRACE(std::string(name) + (kind == kKindRecorder ? " of a recorder" : " of a camera"));
            auto device = makeDevice(kind);
            devicetest::setMainSpec(*device, [](DeviceModuleSpec& s) {
                s.ptz = s.playbackScale = s.supportSmartMsgPushCapability = s.supportLinkageCapability =
                    s.personalizedAudioAlarm = s.imageCapability = s.supportSystemCapability = true;
                s.maxChannelNum = 2;
            });
            device->setCloudCapability(std::make_shared<CloudCapability>());
            auto request = ScriptedRequest::make();
            request->getCommParam()->channel = -1;
            for (int i = 0; i < 8; ++i) request->reply("", kTransportFailure);
            EXPECT_EQ(call(request, device), kTransportFailure);
            if (std::string(name) != "getCapabilitiesBySection") {
                EXPECT_EQ(request->sent.size(), 1u) << "the first failure ends the query";
            }
        }
    }
}

// A failed reply, or one that is not JSON, leaves what the channel-table
// and multi-sensor requests store; a multi-sensor request whose table read
// fails keeps the sensor capability it already stored but does not
// complete the module record.
TEST(CapabilityQueries, FailedChannelNamesAndSensorTablesStoreNothing) {
    using halvo::test::device::ScriptedRequest;
    struct Failure {
        const char* name;
        int code;
        const char* body;
        int result;
    };
    const Failure failures[] = {
        {"Transport", -80705, "", -80705},
        {"Device", 0, R"({"error_code":-40210})", -40210},
        {"NotJson", 0, "not json", kReplyNotJson},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        {
            auto recorder = makeDevice(kKindRecorder);
            devicetest::setMainSpec(*recorder, [](DeviceModuleSpec& s) { s.maxChannelNum = 4; });
            recorder->initChannels();
            recorder->getChannelTable().channelAt(1)->setName("kept");
            auto request = ScriptedRequest::make();
            request->getCommParam()->channel = -1;
            request->reply(f.body, f.code);
            EXPECT_EQ(BasicInfoDevComm().getChannelNames(request, recorder), f.result);
            EXPECT_EQ(recorder->getMaxChannelNum(), 4);
            ASSERT_EQ(recorder->getChannelTable().size(), 4);
            EXPECT_EQ(recorder->getChannelTable().channelAt(1)->getName(), "kept");
        }
        for (const bool tableFails : {false, true}) {
            SCOPED_TRACE(tableFails ? "the table read fails" : "the capability read fails");
            auto camera = makeDevice(kKindCamera);
            devicetest::setMainSpec(*camera, [](DeviceModuleSpec& s) {
                s.supportMultiSensor = true;
                s.maxChannelNum = 1;
            });
            const int channelsBefore = camera->getMaxChannelNum();
            auto request = ScriptedRequest::make();
            request->getCommParam()->channel = -1;
            if (tableFails) request->reply(R"({"error_code":0,"multi_sensor":{"capability":{"sensor_num":"2"}}})");
            request->reply(f.body, f.code);
            EXPECT_EQ(BasicInfoDevComm().getMultiSensorInfo(request, camera, false), f.result);
            EXPECT_EQ(request->sent.size(), tableFails ? 2u : 1u);
            EXPECT_EQ(camera->getMaxChannelNum(), tableFails ? 2 : channelsBefore) << "the sensor capability, when read, stays";
            EXPECT_TRUE(camera->getModuleSpecSlot(-1).copyValue().vstrRelaySupportVersion.empty())
                << "the module record is not completed";
        }
    }
}

TEST_F(CameraRoadTest, ModuleSpecOutcomes) {
    startCamera(json::array({
        // First: the camera does not know the request.
        {{"match", {{"module", "function"}}}, {"times", 1}, {"error_code", -40106}},
        // Then it answers, then it is too slow, then it sends text (each
        // rule answers once, in turn).
        {{"match", {{"module", "function"}}}, {"times", 1},
         {"reply", {{"error_code", 0}, {"function", {{"module_spec", {{"app_version", "9.9"}, {"relay_support_versions", {"2.0"}}}}}}}}},
        {{"match", {{"module", "function"}}}, {"times", 1}, {"delay_ms", 3000}},
        {{"match", {{"module", "function"}}}, {"times", 1}, {"fault", "non_json"}},
    }));
    auto device = makeDevice(kKindCamera);
    device->setAlias("Door");

    loadModuleSpec(device, -1);
    auto spec = mainSpec(*device);
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->changePwd) << "legacy defaults for a device that refused";
    EXPECT_EQ(spec->vstrRelaySupportVersion, (std::vector<std::string>{"1.2", "1.1"}));
    EXPECT_TRUE(device->getBaseInfo()->notSupportModuleSpec);

    loadModuleSpec(device, -1);
    spec = mainSpec(*device);
    EXPECT_EQ(spec->appVersion, "9.9");
    EXPECT_FALSE(spec->changePwd);
    EXPECT_EQ(spec->vstrRelaySupportVersion, (std::vector<std::string>{"2.0"}));

    const auto before = heldSpec(*device);
    const std::vector<std::string> relay = before->vstrRelaySupportVersion;
    loadModuleSpec(device, 500);  // times out
    EXPECT_EQ(heldSpec(*device), before) << "a time-out keeps the previous module spec";
    loadModuleSpec(device, -1);  // not JSON
    EXPECT_EQ(heldSpec(*device), before);
    EXPECT_EQ(heldSpec(*device)->vstrRelaySupportVersion, relay);
    EXPECT_FALSE(heldSpec(*device)->changePwd);
    EXPECT_EQ(mainSpec(*device)->appVersion, "9.9");
    EXPECT_EQ(requests(4).size(), 4u);
}

}  // namespace
