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

#include "business/halvo/load_halvo_device_info_task.h"
#include "tests/business/halvo/device_dump.h"
#include "tests/business/halvo/device_info_load_sim.h"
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
