// Before any Qt header: the media headers use "signals" as a plain name.
#include "app/registry/halvo_biz_media_delegate.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_switch.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "business/media/biz_media_player.h"
#include "business/media/net_device_player.h"
#include "media/transport/device_session_utils.h"
#include "media/transport/session_param.h"
#include "net/npm/npm_dev_param.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <gtest/gtest.h>

#include <memory>

#include "app/halvo_app_config_manager.h"
#include "tests/app/main_window/app_config_fixture.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
using hb::deviceList::MonitorInfo;

// Tests store a monitor point or a device record and read it back through the delegate's different
// answers. Device records go to the manager behind HalvoDeviceInfoManager::instance(), which this
// fixture does not empty, so a new test should use device ids of its own.
class BizMediaDelegate : public ::testing::Test {
protected:
    // The configuration store is a process-wide singleton: each test opens
    // it in a folder of its own and closes it again, so tests of the same
    // program that open their own store find it closed.
    void SetUp() override { config_ = std::make_unique<halvo::test::AppConfigFolder>(); }
    void TearDown() override { config_.reset(); }

    // Putting a point needs the exclusive lock. It is released on return, before a test calls the
    // delegate; held any longer, it could block a delegate call that takes the same mutex on this
    // thread.
    void addPoint(const MonitorInfo& point) {
        std::unique_lock<std::shared_mutex> fill(registry_.monitorPointsMutex());
        registry_.monitorPoints()->putDevice(point);
    }
    // Fields a test leaves alone keep the defaults of MonitorInfo, and such a point counts as
    // offline. Parent "0" is used here for a device that belongs to no recorder.
    static MonitorInfo point(const std::string& id, const std::string& parent = "0") {
        MonitorInfo info;
        info.deviceId = id;
        info.parentId = parent;
        info.deviceType = "SURVEILLANCECAMERA";
        return info;
    }

    ServiceRegistry registry_;
    std::unique_ptr<halvo::test::AppConfigFolder> config_;
    // Must stay below registry_: members are initialised in the order of declaration, and the
    // delegate is built from the registry.
    HalvoBizMediaDelegate delegate_{registry_};
};

TEST_F(BizMediaDelegate, ADeviceThatIsNoPointGetsNoParametersAndCountsAsOffline) {
    knet::npm::NPMDevParam params;
    EXPECT_FALSE(delegate_.getDevicePipeParams("BMNOPE01", params));
    EXPECT_TRUE(delegate_.isPointOffline("BMNOPE01"));
    kbusiness::media::DeviceMediaInfo info;
    EXPECT_FALSE(delegate_.fillDeviceMediaInfo({"BMNOPE01"}, info));

    // One stored point is online and one is not, so a delegate that called everything offline
    // would fail here although it passes the checks on the unknown id.
    MonitorInfo online = point("BMON0001");
    online.isOnline = true;
    addPoint(online);
    addPoint(point("BMOFF001"));
    EXPECT_FALSE(delegate_.isPointOffline("BMON0001"));
    EXPECT_TRUE(delegate_.isPointOffline("BMOFF001"));
    EXPECT_TRUE(delegate_.isDeviceOffline({"BMOFF001"}, -1, false));
}

// Each case goes through both ways a version leaves the delegate, the pipe parameters and the
// media info, and the two must agree. An empty list gives a different default for each of the
// three kinds.
TEST_F(BizMediaDelegate, VersionsAreTheGreatestByTextOrTheDefaults) {
    struct Case {
        const char* name;
        std::vector<std::string> p2p, relay, stream;
        const char* p2pExpected;
        const char* relayExpected;
        const char* streamExpected;
    };
    // In the second case the third character decides: '9' is above '2', which is above '1', so 1.9
    // wins over 1.2 and 1.10. Comparing by number would pick 1.10.
    const Case cases[] = {
        {"empty lists", {}, {}, {}, "1.1", "1.3", "1.0"},
        {"by text, not by number", {"1.2", "1.10", "1.9"}, {"2.0"}, {"1.0", "1.1"}, "1.9", "2.0", "1.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own point, BMVER000 and then BMVER001, so no case reads
        // the lists of the one before.
        MonitorInfo info = point("BMVER00" + std::to_string(n++));
        info.p2pSupportVersions = c.p2p;
        info.relaySupportVersions = c.relay;
        info.streamSupportVersions = c.stream;
        info.channelMonitorIds = {"a", "b"};
        addPoint(info);
        knet::npm::NPMDevParam params;
        ASSERT_TRUE(delegate_.getDevicePipeParams(info.deviceId, params)) << c.name;
        EXPECT_EQ(params.deviceRecord.stunVersion, c.p2pExpected) << c.name;
        EXPECT_EQ(params.deviceRecord.relayVersion, c.relayExpected) << c.name;
        EXPECT_EQ(params.streamVersion, c.streamExpected) << c.name;
        kbusiness::media::DeviceMediaInfo media;
        ASSERT_TRUE(delegate_.fillDeviceMediaInfo({info.deviceId}, media));
        using Media = kbusiness::media::DeviceMediaInfo;
        EXPECT_EQ(media.texts[Media::kTextStunVersion], c.p2pExpected) << c.name;
        EXPECT_EQ(media.texts[Media::kTextRelayVersion], c.relayExpected) << c.name;
        EXPECT_EQ(media.texts[Media::kTextTalkVersion], c.streamExpected) << c.name;
        EXPECT_EQ(media.deviceKind, 1);
        // Counted from the two entries of channelMonitorIds set above.
        EXPECT_EQ(media.channelCount, 2);
    }
}

// The stream version the session is built with chooses how the media of the
// device arrive: 2.0 and above multitrans (4), 1.0 and above multipart (3);
// a device opened with an empty version would be spoken to in plain HTTP.
TEST_F(BizMediaDelegate, ThePointsStreamVersionChoosesTheSessionsDataHandler) {
    struct Case {
        const char* name;
        std::vector<std::string> stream;
        const char* versionExpected;
        int32_t handlerExpected;
    };
    const Case cases[] = {
        {"empty list: the default", {}, "1.0", 3},
        {"one", {"1.0"}, "1.0", 3},
        {"the greatest", {"1.0", "2.0"}, "2.0", 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        MonitorInfo info = point("BMSTR00" + std::to_string(n++));
        info.streamSupportVersions = c.stream;
        addPoint(info);
        kbusiness::media::DeviceMediaInfo media;
        ASSERT_TRUE(delegate_.fillDeviceMediaInfo({info.deviceId}, media)) << c.name;
        kmedia::transport::SessionParam session;
        // The session's login and versions are read back through this pointer, so it is set before
        // the session is filled.
        session.devParam = std::make_shared<knet::npm::NPMDevParam>();
        kbusiness::media::BizMediaPlayer::fillSessionFromPlayInfo(media, session);
        EXPECT_EQ(session.devParam->streamVersion, c.versionExpected) << c.name;
        EXPECT_EQ(kmedia::transport::dataHandlerTypeForVersion(session.devParam->streamVersion), c.handlerExpected)
            << c.name;
        // The point has no talk version of its own here: the session's talk version is the stream
        // version as well.
        EXPECT_EQ(session.devParam->talkVersion, c.versionExpected) << c.name;

        // The pipe is opened from a separate call, which has to name the same stream version as
        // the media session.
        knet::npm::NPMDevParam pipe;
        ASSERT_TRUE(delegate_.getDevicePipeParams(info.deviceId, pipe)) << c.name;
        EXPECT_EQ(pipe.streamVersion, session.devParam->streamVersion) << c.name;
    }
}

// The point's connection kinds for preview and playback reach the device
// player, which tries exactly those (p2p 2, relay 4).
TEST_F(BizMediaDelegate, ThePointsConnectionKindsChooseWhatThePlayerTries) {
    using Player = kbusiness::media::NetDevicePlayer;
    MonitorInfo info = point("BMNET001");
    // 6 is 2 + 4, so preview allows both kinds, while 4 leaves playback the relay alone.
    // GetTryType answers on another scale, where relay is 1 and both together are 3, so its
    // results cannot be compared with the point's numbers.
    info.previewVideoNetwork = 6;
    info.playbackVideoNetwork = 4;
    addPoint(info);
    kbusiness::media::DeviceMediaInfo media;
    ASSERT_TRUE(delegate_.fillDeviceMediaInfo({info.deviceId}, media));
    Player player;
    EXPECT_EQ(player.GetTryType(media, kbusiness::media::BizMediaPlayer::kPreview), 3) << "p2p and relay";
    EXPECT_EQ(player.GetTryType(media, kbusiness::media::BizMediaPlayer::kDevicePlayback), 1) << "relay only";
}

// Checks both edges of the range: 1 and 10 are kept, 0 and 11 become 8. A device with nothing
// stored gets 8 too.
TEST_F(BizMediaDelegate, StoredFishEyeModesOutsideOneToTenGiveEight) {
    auto& store = HalvoAppConfigManager::instance();
    struct Case {
        const char* device;
        int stored;  // -1 nothing stored
        int expected;
    };
    for (const Case& c : {Case{"BMFISH00", 0, 8}, Case{"BMFISH11", 11, 8}, Case{"BMFISHNO", -1, 8},
                          Case{"BMFISH03", 3, 3}, Case{"BMFISH10", 10, 10}, Case{"BMFISH01", 1, 1}}) {
        // The store accepts 0 and 11 without an error, so the range is applied when the mode is
        // read, not when it is written.
        if (c.stored >= 0) { ASSERT_EQ(store.setFishEyeDisplayMode(c.stored, c.device), 0); }
        EXPECT_EQ(HalvoBizMediaDelegate::clampFishEyeDisplayMode(c.device), c.expected) << c.device;
    }
}

// The channel gets a password that differs from the recorder's, so signing in with the wrong
// record shows up as a wrong string. The recorder is named as parent both in the channel's device
// record and in its point.
TEST_F(BizMediaDelegate, ARecorderChannelSignsInWithTheRecordersPassword) {
    auto& manager = hb::HalvoDeviceInfoManager::instance();
    auto recorder = manager.createNewDevice("BMNVR001", "", -1, 1);
    recorder->setPassword("recorder-secret");
    recorder->setUsername("admin");
    auto channel = manager.createNewDevice("BMCHN001", "BMNVR001", 2, 0);
    channel->setPassword("channel-secret");
    addPoint(point("BMCHN001", "BMNVR001"));
    knet::npm::NPMDevParam params;
    ASSERT_TRUE(delegate_.getDevicePipeParams("BMCHN001", params));
    EXPECT_EQ(params.password, "recorder-secret");
    EXPECT_EQ(params.userName, "admin");
    // Compared with what the recorder itself reports, so the check holds whether or not a new
    // recorder supports channel talk.
    EXPECT_EQ(params.recorderTalk, recorder->supportsChannelTalk() ? 1 : 0);
    EXPECT_EQ(params.deviceRecord.parentId, "BMNVR001");

    // A device of its own signs in with its own password and never talks
    // through a recorder.
    auto camera = manager.createNewDevice("BMCAM001", "", -1, 0);
    camera->setPassword("camera-secret");
    addPoint(point("BMCAM001"));
    knet::npm::NPMDevParam own;
    ASSERT_TRUE(delegate_.getDevicePipeParams("BMCAM001", own));
    EXPECT_EQ(own.password, "camera-secret");
    EXPECT_EQ(own.recorderTalk, 0);

    // A media session of either is opened with the same login: the stream
    // protocols answer the device's challenge and derive their keys with it.
    struct Case {
        const char* device;
        const char* password;
        const char* userName;
    };
    // The camera was never given a user name, so its session carries an empty one and not the
    // recorder's "admin".
    for (const Case& c : {Case{"BMCHN001", "recorder-secret", "admin"}, Case{"BMCAM001", "camera-secret", ""}}) {
        kbusiness::media::DeviceMediaInfo media;
        ASSERT_TRUE(delegate_.fillDeviceMediaInfo({c.device}, media)) << c.device;
        kmedia::transport::SessionParam session;
        session.devParam = std::make_shared<knet::npm::NPMDevParam>();
        kbusiness::media::BizMediaPlayer::fillSessionFromPlayInfo(media, session);
        EXPECT_EQ(session.devParam->password, c.password) << c.device;
        EXPECT_EQ(session.devParam->userName, c.userName) << c.device;
    }
}

// No monitor point is added in this test: the device record and the stored display mode are enough
// for display info, and an id without a record gets false.
TEST_F(BizMediaDelegate, DisplayInfoOfAFishEyeCamera) {
    kbusiness::media::DeviceDisplayInfo unknown;
    EXPECT_FALSE(delegate_.getDisplayInfo("BMNOPE02", -1, unknown));

    auto camera = hb::HalvoDeviceInfoManager::instance().createNewDevice("BMFEC001", "", -1, 0);
    auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
    spec->fishEye = true;
    camera->setMainModuleSpec(spec);
    auto fishEye = std::make_shared<kbusiness::device::FishEyeCapability>();
    fishEye->supportTopMode = true;
    fishEye->videoTypeCircle = true;
    fishEye->centerCalibration = 1;
    // The four numbers differ from one another, so two swapped fields cannot pass unnoticed.
    fishEye->invalidPixelRatio = 0.25f;
    fishEye->circleCenterX = 0.5f;
    fishEye->circleCenterY = 0.45f;
    fishEye->radius = 0.4f;
    // The capability is stored for channel -1, the same channel number the display info is asked
    // for below.
    camera->setFishEyeCapability(fishEye, -1);
    // 3 is inside the accepted range and is not the fallback 8, so seeing it again proves that the
    // stored mode was read.
    ASSERT_EQ(HalvoAppConfigManager::instance().setFishEyeDisplayMode(3, "BMFEC001"), 0);

    kbusiness::media::DeviceDisplayInfo info;
    ASSERT_TRUE(delegate_.getDisplayInfo("BMFEC001", -1, info));
    EXPECT_TRUE(info.fishEyeSupported);
    EXPECT_EQ(info.fishEyeDisplayMode, 3);
    // Stops the test on an empty pointer, since the lines below read through it.
    ASSERT_TRUE(info.fishEye);
    EXPECT_EQ(info.fishEye->type, 1);
    EXPECT_TRUE(info.fishEye->bCircle);
    // The record keeps the calibration as a number, the view as a flag: 1 arrives as true.
    EXPECT_TRUE(info.fishEye->bCenterCalibration);
    EXPECT_FLOAT_EQ(info.fishEye->fInvalidPixelRatio, 0.25f);
    EXPECT_FLOAT_EQ(info.fishEye->fCenterX, 0.5f);
    EXPECT_FLOAT_EQ(info.fishEye->fCenterY, 0.45f);
    EXPECT_FLOAT_EQ(info.fishEye->fRadius, 0.4f);
    // The view holds a copy: a later change of the record leaves it as it was.
    fishEye->radius = 0.9f;
    EXPECT_FLOAT_EQ(info.fishEye->fRadius, 0.4f);

    // This camera has neither a module spec nor a fish-eye capability. The call still succeeds,
    // because the device is known, but the pointer stays empty, so a caller must check it before
    // use.
    auto plain = hb::HalvoDeviceInfoManager::instance().createNewDevice("BMPLN001", "", -1, 0);
    kbusiness::media::DeviceDisplayInfo plainInfo;
    ASSERT_TRUE(delegate_.getDisplayInfo("BMPLN001", -1, plainInfo));
    EXPECT_FALSE(plainInfo.fishEyeSupported);
    EXPECT_FALSE(plainInfo.fishEye);
}

// These answers need no stored device: the ids used here have neither a point nor a record.
TEST_F(BizMediaDelegate, FixedAnswers) {
    kbusiness::media::AudioPermissionInfo permission;
    permission.first = "kept";
    // Sets the permission and leaves the caller's other text alone, which is why "kept" has to
    // survive.
    delegate_.fillAudioPermission("BMANY001", {0, 1}, permission);
    EXPECT_EQ(permission.first, "kept");
    EXPECT_TRUE(permission.allowed);
    EXPECT_EQ(delegate_.syncMasterChannel({"BMANY001"}, 3, true), 0);
    kbusiness::media::TalkCapabilityInfo talk;
    EXPECT_FALSE(delegate_.getTalkAudioInfo("BMNOPE03", 0, talk));
}

}  // namespace
