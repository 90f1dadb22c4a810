// Whole devices loaded from the simulated camera by both roads (straight to
// the device with a login, and through the business cloud's passthrough):
// the DeviceInfo each scenario gives, dumped, equals the scenario's expected
// file; saved into deviceInfo.db it loads back into the same dump.
//
// HALVO_WRITE_EXPECTED=1 writes the expected files instead of comparing
// (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_store_cells.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_sqlite.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request.h"
#include "tests/business/device/direct_road.h"
#include "tests/business/halvo/device_dump.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/sim_cloud_context.h"
#include "tests/support/simulator.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::device::BasicInfoDevComm;
using kbusiness::device::DeviceRequest;
using kbusiness::HalvoBusiness::HalvoDeviceInfo;
using kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite;
using nlohmann::json;

constexpr const char* kPassword = "Adm1n-pw";
// The id the business cloud's passthrough knows the camera by.
constexpr const char* kCloudDeviceId = "SIMCAM0001";

// A missing file leaves the text empty, and empty or malformed text gives a discarded value
// instead of an exception. Callers must therefore check the result before indexing it.
json readJson(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

json scenario(const std::string& name) {
    return readJson(halvo::test::Simulator::simDir() + "/camera/scenarios/load/" + name + ".json");
}

// Gives 1 for a recorder and 0 for any other device type. The lookup on a const json adds no
// missing keys, so the scenario must already hold this whole path; the test checks that it is an
// object first.
int deviceType(const json& s) {
    return s["modules"]["device_info"]["basic_info"]["device_type"] == "NETWORKVIDEORECORDER" ? 1 : 0;
}

using halvo::test::device_load::dump;

// The load of a device as the loading tasks run it.
void load(const std::shared_ptr<DeviceRequest>& request, const std::shared_ptr<HalvoDeviceInfo>& d) {
    // A failed ASSERT returns from this helper only, not from the test, so the caller has to look
    // at HasFailure() afterwards. The first step that fails also stops the later ones.
    BasicInfoDevComm comm;
    ASSERT_EQ(comm.getBasicInfo(request, d), 0);
    ASSERT_EQ(comm.getModuleSpec(request, d), 0);
    ASSERT_EQ(comm.getWholeCapability(request, d), 0);
    ASSERT_EQ(comm.getSystemCapability(request, d), 0);
    ASSERT_EQ(comm.getActivateSupport(request, d), 0);
    ASSERT_EQ(comm.getVideoPort(request, d), 0);
    if (d->getDeviceType() == kbusiness::device::kKindRecorder) {
        ASSERT_EQ(comm.getChannelInfo(request, d), 0);
    }
}

// One run of the test: the scenario names the input file, and both fields together name the
// expected file. For example, recorder16 by cloud is compared with recorder16.cloud.json.
struct Case {
    std::string scenario;
    std::string road;
};

class DeviceLoadTest : public ::testing::TestWithParam<Case> {
protected:
    // ASSERT cannot be used in a function that returns a value, so a peer that fails to start is
    // only recorded here and a request is still returned. The test must check HasFailure() before
    // using it. The peers are kept in members because the request is used after this function
    // returns.
    std::shared_ptr<DeviceRequest> startRoad(const json& s) {
        if (GetParam().road == "direct") {
            direct_ = std::make_unique<halvo::test::device::DirectRoad>();
            camera_ = std::make_unique<halvo::test::device::LoginCamera>();
            EXPECT_TRUE(camera_->start({"--encrypt-types", "1", "--account", std::string("admin=") + kPassword},
                                       true, s))
                << camera_->error();
            auto param = camera_->param(kPassword);
            param->channel = -1;
            return direct_->request(param);
        }
        // Any road other than "direct" comes here. The peers have to be started first, since the
        // cloud context is opened on their port.
        peers_ = std::make_unique<halvo::test::gateway::BusinessCloudPeers>();
        EXPECT_TRUE(peers_->start(s)) << peers_->error();
        EXPECT_TRUE(cloud_.open(peers_->port()));
        auto param = std::make_shared<kbusiness::HalvoBusiness::SMBDeviceCommParam>(kCloudDeviceId, "", -1, false);
        return std::make_shared<kbusiness::HalvoBusiness::SMBDeviceRequest>(param, cloud_.context->gateway());
    }
    // Runs after a failed ASSERT too, and on the direct road, where cloud_ was never opened. The
    // context is closed here while the peers it talks to still exist, as members are destroyed
    // only later.
    void TearDown() override {
        cloud_.close();
    }

    std::unique_ptr<halvo::test::device::DirectRoad> direct_;
    std::unique_ptr<halvo::test::device::LoginCamera> camera_;
    std::unique_ptr<halvo::test::gateway::BusinessCloudPeers> peers_;
    halvo::test::gateway::SimCloudContext cloud_;
    halvo::test::TempDir dir_;
};

TEST_P(DeviceLoadTest, LoadsIntoTheExpectedDumpAndBackFromTheStore) {
    const json s = scenario(GetParam().scenario);
    ASSERT_TRUE(s.is_object());
    auto request = startRoad(s);
    ASSERT_FALSE(HasFailure());

    const int type = deviceType(s);
    auto d = std::make_shared<HalvoDeviceInfo>("dev-" + GetParam().scenario, "", -1, type);
    // The MAC is taken from the scenario and set before the load, so it is in place for every
    // request the load makes.
    d->setMac(s["modules"]["device_info"]["basic_info"]["mac"]);
    load(request, d);
    ASSERT_FALSE(HasFailure());
    // The ids are set after the load and before the dump, so both the expected file and the store
    // are compared with the device in this state. Channel 0 gets "ipc-0".
    if (type == kbusiness::device::kKindRecorder) {
        // The cloud's list says which camera sits on each channel.
        for (int i = 0; i < d->getMaxChannelNum(); ++i) d->setChannelChildId(i, "ipc-" + std::to_string(i));
    }
    const json loaded = dump(*d);

    const std::string expectedPath = halvo::test::sourceDir() + "/tests/business/halvo/fixtures/device_load/" +
                                     GetParam().scenario + "." + GetParam().road + ".json";
    // Any value of the variable, even an empty one, selects writing. The store round trip below
    // still runs in that mode.
    if (std::getenv("HALVO_WRITE_EXPECTED")) {
        std::ofstream(expectedPath) << loaded.dump(1) << "\n";
    } else {
        // Without this check a missing expected file would show up as a confusing difference
        // rather than as its path.
        const json expected = readJson(expectedPath);
        ASSERT_FALSE(expected.is_discarded()) << expectedPath;
        // On a mismatch the message is a JSON patch that turns the expected dump into the loaded
        // one.
        EXPECT_EQ(loaded, expected) << json::diff(expected, loaded).dump(1);
    }

    const std::string folder = dir_.file("user");
    // The key is registered under the database path, so this must come before the first open; the
    // second store below relies on the same entry.
    kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder),
                                        halvo::test::makeDatabaseKey(25));
    {
        // This store lives only in the inner block, so it is gone before the second one opens and
        // the device is read through a new connection.
        HalvoDeviceInfoSQLite store;
        ASSERT_EQ(store.open(folder), 0);
        ASSERT_TRUE(store.updateDeviceInfo(d));
    }
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(folder), 0);
    // A fresh object gets only the id, the empty second argument, -1 and the type. Anything else
    // that matches the first dump must have come through getDevice.
    auto back = std::make_shared<HalvoDeviceInfo>(d->getDeviceId(), "", -1, type);
    ASSERT_TRUE(store.getDevice("load", true, back));
    // The store keeps channel rows for a recorder's channels only; a
    // camera's own channel is made again from its module spec on the next
    // load.
    json stored = loaded;
    json reread = dump(*back);
    // The key is dropped from both sides, or the comparison would fail on the side that still has
    // it.
    if (type != kbusiness::device::kKindRecorder) stored.erase("channels"), reread.erase("channels");
    EXPECT_EQ(reread, stored) << json::diff(stored, reread).dump(1);
}

// Five scenarios by two roads make ten cases.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const char* s : {"camera", "battery_camera", "multi_sensor_camera", "recorder16", "recorder70"})
        for (const char* road : {"direct", "cloud"}) out.push_back({s, road});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DeviceLoadTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs each to be unique, so a new scenario name must not
                             // contain a hyphen or a dot.
                             return info.param.scenario + "_" + info.param.road;
                         });

}  // namespace
