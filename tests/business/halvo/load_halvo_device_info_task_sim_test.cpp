// Whole loads against the simulated business cloud and the devices behind
// it: for each device and purpose, what the cloud was asked (in order), the
// device record afterwards and the cells of deviceInfo.db, read back with
// sqlcipher, equal the case's expected file.
//
// HALVO_WRITE_EXPECTED=1 writes the expected files instead of comparing
// (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/load_halvo_device_info_task.h"
#include "tests/business/halvo/device_dump.h"
#include "tests/business/halvo/device_info_load_sim.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::device_load::DeviceInfoLoadSim;
using kbusiness::HalvoBusiness::LoadHalvoDeviceInfoTask;
using nlohmann::json;

const std::vector<std::string> kStoredColumns = {"BasicInfo", "ModuleSpec", "MotorCap", "ImageCap", "AudioCap",
                                                 "PTZCap", "ExtraCapability", "ExtraValue"};

class LoadTaskSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new DeviceInfoLoadSim();
        if (!sim_->start()) {
            error_ = sim_->error();
        }
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

    static DeviceInfoLoadSim* sim_;
    static std::string error_;
};

DeviceInfoLoadSim* LoadTaskSimTest::sim_ = nullptr;
std::string LoadTaskSimTest::error_;

struct Case {
    const char* name;
    const char* deviceId;
    int purpose;  // 1 play, 0 settings
    bool useV2;
};

TEST_F(LoadTaskSimTest, LoadsEqualTheirExpectedFiles) {
    const std::vector<Case> cases = {
        {"camera.play", DeviceInfoLoadSim::kCamera, 1, true},
        {"camera.settings", DeviceInfoLoadSim::kCamera, 0, true},
        {"camera.settings.v1", DeviceInfoLoadSim::kCamera, 0, false},
        {"recorder.settings", DeviceInfoLoadSim::kRecorder, 0, true},
        {"multi_sensor.play", DeviceInfoLoadSim::kMultiSensor, 1, true},
        {"multi_sensor.settings", DeviceInfoLoadSim::kMultiSensor, 0, true},
        {"own_channel.play", DeviceInfoLoadSim::kOwnChannel, 1, true},
        {"own_channel.settings", DeviceInfoLoadSim::kOwnChannel, 0, true},
        {"foreign_channel.play", DeviceInfoLoadSim::kForeignChannel, 1, true},
        {"foreign_channel.settings", DeviceInfoLoadSim::kForeignChannel, 0, true},
        {"sip.play", DeviceInfoLoadSim::kSip, 1, true},
        {"sip.settings", DeviceInfoLoadSim::kSip, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A store and a cache of its own for every case.
        ASSERT_TRUE(sim_->openUser(c.name));
        auto& manager = sim_->manager();
        const size_t from = sim_->logged();
        auto device = manager.getOrCreateDevice(c.deviceId);
        LoadHalvoDeviceInfoTask task(c.useV2, manager, sim_->gateway());
        const int result = c.purpose == 1 ? task.loadDeviceInfoForPlay(device) : task.loadDeviceInfoForSetting(device);

        json got = {{"result", result}, {"requests", sim_->requestsSince(from)},
                    {"device", halvo::test::device_load::dump(*device)}};
        if (device->isChildOfParent()) {
            if (auto parent = manager.getCachedDevice(device->getParentId()))
                got["parent"] = halvo::test::device_load::dump(*parent);
        }
        got["stored"] = sim_->storedRows(kStoredColumns);

        const std::string path =
            halvo::test::sourceDir() + "/tests/business/halvo/fixtures/device_info_load/" + c.name + ".json";
        if (std::getenv("HALVO_WRITE_EXPECTED")) {
            std::ofstream(path) << got.dump(1) << "\n";
            continue;
        }
        const json expected = halvo::test::device_load::readJsonFile(path);
        ASSERT_FALSE(expected.is_discarded()) << path;
        EXPECT_EQ(got, expected) << json::diff(expected, got).dump(1);
    }
}

}  // namespace

namespace {

// One load with the cloud shaping some of its answers: the result, the
// requests sent after the detail request, and the task's log.
struct EdgeCase {
    const char* name;
    const char* deviceId;
    int purpose;
    json rules;
    int result;                  // expected result
    std::vector<std::string> lastRequestHas;  // texts the last request sent holds
    const char* logged;          // a text the log must hold, or null
    const char* notLogged;       // a text the log must not hold, or null
};

json failWhenBodyHas(const std::string& device, const std::string& text, int code) {
    return {{"match", {{"device", device}, {"body_contains", text}}}, {"error_code", code}};
}

TEST(LoadTaskEdgeSimTest, StepListsStopAndReportAsTheyShould) {
    const std::string cam = DeviceInfoLoadSim::kCamera;
    const std::string nvr = DeviceInfoLoadSim::kRecorder;
    const json imageFirst = {
        {"match", {{"device", cam}, {"body_contains", "module_spec"}}},
        {"patch", {{"result.responseData.function.module_spec.new_version_capability_list", json::array({"image"})}}}};
    // The recorder reports the channel of the maker's own camera offline.
    const json ownChannelOffline = {
        {"match", {{"device", nvr}, {"body_contains", "get_chn_info_by_page"}}},
        {"patch", {{"result.responseData.chm.chn_info.0.chn_info_1.online", "0"}}}};
    const std::vector<EdgeCase> cases = {
        {"a channel camera on an offline channel is asked nothing (play)", DeviceInfoLoadSim::kOwnChannel, 1,
         json::array({ownChannelOffline}), -601201, {"get_chn_info_by_page"}, nullptr, nullptr},
        {"a channel camera on an offline channel is asked nothing (settings)", DeviceInfoLoadSim::kOwnChannel, 0,
         json::array({ownChannelOffline}), -601201, {"get_chn_info_by_page"}, nullptr, "loadChannel"},
        {"offline in the second optional step ends the list", cam.c_str(), 0,
         json::array({failWhenBodyHas(cam, "media_encrypt", -80327)}), -80327, {"media_encrypt"}, nullptr, nullptr},
        {"access server offline in the first optional step", cam.c_str(), 0,
         json::array({failWhenBodyHas(cam, "basic_info", -80379)}), -80379, {"basic_info"}, nullptr, nullptr},
        {"a failing first optional step lets the others run", cam.c_str(), 0,
         json::array({failWhenBodyHas(cam, "basic_info", -40106)}), 0, {"alarm_audio_type_capability"}, nullptr,
         "fail"},
        {"the third necessary step fails", cam.c_str(), 0,
         json::array({imageFirst, failWhenBodyHas(cam, "image_capability", -40106)}), -40106, {"image_capability"},
         "loadIPCInfoForSetting necessaryFunc[2] fail", nullptr},
        {"the recorder's channel list fails", nvr.c_str(), 0,
         json::array({failWhenBodyHas(nvr, "get_chn_info_by_page", -40106)}), -40106, {"get_chn_info_by_page"},
         "loadNVRInfo fail, initChannelList manually", nullptr},
        {"only the recorder's disk step fails", nvr.c_str(), 0,
         json::array({failWhenBodyHas(nvr, "harddisk_capability", -40106)}), 0, {"get_chn_info_by_page"}, nullptr,
         "loadNVRInfo fail"},
        {"a failing detail request sends nothing more", cam.c_str(), 1,
         json::array({{{"match", {{"body_contains", "deviceIndex"}}}, {"error_code", -80327}}}), -80327,
         {"deviceIndex"}, nullptr, "getDeviceDetail fail"},
        {"a failing detail request of a settings load is logged", cam.c_str(), 0,
         json::array({{{"match", {{"body_contains", "deviceIndex"}}}, {"error_code", -80327}}}), -80327,
         {"deviceIndex"}, "getDeviceDetail fail, spDev = [", nullptr},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfoLoadSim sim;
        ASSERT_TRUE(sim.start(1, c.rules)) << sim.error();
        halvo::test::LogCapture log;
        auto device = sim.manager().getOrCreateDevice(c.deviceId);
        LoadHalvoDeviceInfoTask task(true, sim.manager(), sim.gateway());
        const int result = c.purpose == 1 ? task.loadDeviceInfoForPlay(device) : task.loadDeviceInfoForSetting(device);
        EXPECT_EQ(result, c.result);
        const json requests = sim.requestsSince(0);
        ASSERT_FALSE(requests.empty());
        const std::string last = requests.back()["body"].dump();
        for (const std::string& text : c.lastRequestHas) EXPECT_NE(last.find(text), std::string::npos) << last;
        const std::string text = log.take();
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        if (c.notLogged) {
            EXPECT_EQ(text.find(c.notLogged), std::string::npos) << text;
        }
        if (device->getDeviceType() == kbusiness::device::kKindRecorder) {
            EXPECT_EQ(device->getChannelTable().size(), device->getMaxChannelNum());
        }
    }
}

TEST(LoadTaskEdgeSimTest, EmptyDeviceGivesDeviceMissingForBothPurposes) {
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager manager;
    halvo::test::LogCapture log;
    LoadHalvoDeviceInfoTask task(true, manager);
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> none;
    EXPECT_EQ(task.loadDeviceInfoForPlay(none), -601225);
    EXPECT_EQ(task.loadDeviceInfoForSetting(none), -601225);
    // The settings provider's one-call form, on a task of its own.
    EXPECT_EQ(LoadHalvoDeviceInfoTask::loadDeviceInfoForSetting(true, nullptr), -601225);
    const std::string text = log.take();
    EXPECT_NE(text.find("loadDeviceInfoForPlay cannot find device"), std::string::npos) << text;
    EXPECT_NE(text.find("loadDeviceInfoForSetting cannot find device"), std::string::npos) << text;
}

// The detail step of a channel camera asks for its recorder's details too;
// when that second request fails the recorder stays as it was and the
// camera's own step still succeeds.
TEST(LoadTaskEdgeSimTest, ARecorderDetailThatFailsLeavesTheRecorder) {
    using Service = kbusiness::HalvoBusiness::HalvoDeviceCloudReqService;
    const struct {
        const char* name;
        bool recorderFails;
    } rows[] = {{"both answered", false}, {"the recorder's refused", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json rules = json::array();
        if (row.recorderFails) {
            rules.push_back({{"match",
                              {{"path", {Service::kDetailPathV1, Service::kDetailPathV2}},
                               {"body_contains", DeviceInfoLoadSim::kRecorder}}},
                             {"error_code", -80327}});
        }
        DeviceInfoLoadSim sim;
        ASSERT_TRUE(sim.start(1, rules)) << sim.error();
        auto device = sim.manager().getOrCreateDevice(DeviceInfoLoadSim::kOwnChannel);
        ASSERT_TRUE(device->isChildOfParent());
        auto recorder = sim.manager().getCachedDevice(DeviceInfoLoadSim::kRecorder);
        ASSERT_TRUE(recorder);
        const std::string recorderBefore = halvo::test::device_load::dump(*recorder).dump();
        LoadHalvoDeviceInfoTask task(true, sim.manager(), sim.gateway());
        bool sip = true;
        EXPECT_EQ(task.getDeviceDetail(device, sip), 0);
        EXPECT_FALSE(sip);
        EXPECT_FALSE(device->getAlias().empty()) << "the camera's details are applied";
        const std::string recorderAfter = halvo::test::device_load::dump(*recorder).dump();
        if (row.recorderFails) {
            EXPECT_EQ(recorderAfter, recorderBefore);
        } else {
            EXPECT_NE(recorderAfter, recorderBefore);
        }
    }
}

// A channel camera whose recorder the manager no longer gives out (the
// store was reopened for the next user after the task began): a play load
// ends with the missing device at once; a settings load still goes on to
// the channel's module record (ModuleSpec), which needs that recorder too.
TEST(LoadTaskEdgeSimTest, AChannelCameraWithoutItsRecorder) {
    struct Row {
        const char* name;
        int purpose;
        const char* logged;     // a text the log must hold, or null
    } rows[] = {
        {"play", 1, nullptr},
        {"settings", 0, "loadChannelModuleSpec fail, ret = -601225"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceInfoLoadSim sim;
        ASSERT_TRUE(sim.start()) << sim.error();
        auto device = sim.manager().getOrCreateDevice(DeviceInfoLoadSim::kOwnChannel);
        ASSERT_TRUE(device->isChildOfParent());
        LoadHalvoDeviceInfoTask task(true, sim.manager(), sim.gateway());
        ASSERT_TRUE(sim.openUser("another"));
        halvo::test::LogCapture log;
        const int result = row.purpose == 1 ? task.loadDeviceInfoForPlay(device) : task.loadDeviceInfoForSetting(device);
        EXPECT_EQ(result, -601225);
        const std::string text = log.take();
        if (row.logged) {
            EXPECT_NE(text.find(row.logged), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("loadChannelModuleSpec"), std::string::npos) << text;
        }
    }
}

}  // namespace

namespace {

TEST(LoadTaskEdgeSimTest, TaskOfThePreviousUserWritesNothingIntoTheNewStore) {
    DeviceInfoLoadSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    auto device = sim.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
    LoadHalvoDeviceInfoTask task(true, sim.manager(), sim.gateway());
    // Signed out and in as another user while the task was on its way.
    ASSERT_TRUE(sim.openUser("another"));
    EXPECT_EQ(task.loadDeviceInfoForSetting(device), 0);
    EXPECT_EQ(sim.storedRows({"ModuleSpec"}), json::object());
    // A task of the new user writes as usual.
    LoadHalvoDeviceInfoTask fresh(true, sim.manager(), sim.gateway());
    EXPECT_EQ(fresh.loadDeviceInfoForSetting(device), 0);
    EXPECT_TRUE(sim.storedRows({"ModuleSpec"}).contains(DeviceInfoLoadSim::kCamera));
}

}  // namespace
