// Device media uploads through the transfer engine: the file goes to the
// simulated camera over a real upload session, the device's new item id
// comes back, and the format and output follow the device's protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/dev_media_upload.h"
#include "business/transfer/media_download_functions.h"
#include "business/transfer/upload_dev_media_delegate.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/data_out_net_device_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::CancelDevMediaUpload;
using kbusiness::transfer::StartDevMediaUpload;
using kbusiness::transfer::TransferID;
using kbusiness::transfer::TransferManager;
using kbusiness::transfer::UploadDevMediaDelegate;
using kbusiness::transfer::UploadDevMediaParams;
using kbusiness::transfer::UploadDevMediaRequest;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

// Three seconds of a tone as raw A-law at 8 kHz, as the alarm-sound page records it.
std::string writeAlarmSound(const halvo::test::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    const auto made = halvo::test::ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=8000:duration=3", "-ac", "1", "-f", "alaw", path});
    return made.exitCode == 0 ? path : std::string();
}

// The device as the settings hub describes it: its media protocol and, for
// a real session, where it listens.
std::shared_ptr<halvo::test::biz::RecordingDelegate> deviceWithProtocol(const std::string& protocol, int port = 0) {
    auto device = std::make_shared<halvo::test::biz::RecordingDelegate>();
    device->info.texts[5] = "127.0.0.1";
    device->info.texts[6] = protocol;
    device->info.numbers[0] = port;
    return device;
}

// What one upload told its caller, in order.
struct UploadLog {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> paths;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    bool finished() {
        const auto e = snapshot();
        return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("finish", 0) == 0; });
    }
};

void bindLog(UploadDevMediaParams& params, const std::shared_ptr<UploadLog>& log) {
    params.onFinish = [log](TransferID, knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->paths.push_back(path);
        }
        log->add("finish " + std::to_string(e1.code) + " " + std::to_string(e2.code));
    };
    params.onUploadId = [log](int32_t id) { log->add("id " + std::to_string(id)); };
}

// Sessions of the test's own service toward the camera at `port`, reached
// directly on 127.0.0.1 with the device's own protocol.
UploadDevMediaDelegate::SessionFactoryMaker cameraSessions(kmedia::transport::NetDeviceService* service, int port) {
    return [service, port](NetDeviceClient::BusinessListener* listener, std::weak_ptr<void> owner) {
        auto real = kmedia::player::DataOutNetDevice::clientSessions(service, listener, std::move(owner));
        return [real, port](NetDeviceClient::Callback* callback, const SessionParam& param, int type,
                            std::shared_ptr<kutil::container::MsgQueue> queue) {
            SessionParam direct = param;
            direct.detectArgs->devId = "DEV-U1";
            direct.detectArgs->streamBoundary = "client";
            direct.devParam->tryType = knet::npm::kLocalBit;
            direct.devParam->useBusinessCloud = 0;
            direct.devParam->deviceIp = "127.0.0.1";
            direct.devParam->deviceRecord.devId = "DEV-U1";
            direct.devParam->deviceRecord.devicePort = port;
            direct.devParam->deviceRecord.localVersion = "1.0";
            return real(callback, direct, type, std::move(queue));
        };
    };
}

std::vector<json> loggedOfKind(halvo::test::ScenarioCamera& camera, const std::string& kind) {
    std::vector<json> out;
    for (const std::string& line : camera.sim.logLines()) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("kind", "") == kind) out.push_back(std::move(j));
    }
    return out;
}

// The alarm-sound page's upload of a recorded sound: the camera is told
// what the file is for, keeps exactly the file's bytes, and a sound sent
// without an id of its own learns the device's id before the end.
TEST(DevMediaUploadCameraTest, TheSoundReachesTheCameraAndItsNewIdComesBack) {
    halvo::test::TempDir media;
    const std::string sound = writeAlarmSound(media, "customize_audio_1712.alaw");
    ASSERT_FALSE(sound.empty());
    const std::string bytes = halvo::test::readWholeFile(sound);
    ASSERT_GT(bytes.size(), 20000u);
    struct Row {
        const char* name;
        int32_t uploadId;
        json command;
        std::vector<std::string> events;
    };
    const std::vector<Row> rows = {
        {"the device gives the id", -1, {{"for", "usr_def_audio"}}, {"id 17", "finish 0 0"}},
        {"the caller's own id", 5, {{"for", "usr_def_audio"}, {"id", "5"}}, {"finish 0 0"}},
    };
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir saved;
        const json granted = {{"type", "response"},
                              {"seq", 0},
                              {"params", {{"error_code", 0}, {"session_id", "1"}, {"id", "17"}}}};
        halvo::test::ScenarioCamera camera;
        ASSERT_TRUE(camera.start(
            {{"kind", "multipart"},
             {"boundary", "camb0und"},
             {"read_client", true},
             {"save_dir", saved.path()},
             {"units", {{{"part", {{"type", "application/json"}, {"session", 1}, {"body", granted.dump()}}}}}}}))
            << camera.sim.error();
        const int port = camera.sim.port("media");
        auto device = deviceWithProtocol("1.5", port);

        TransferManager manager;
        ASSERT_TRUE(manager.start({kbusiness::transfer::makeDevMediaUploadRegistration(
            cameraSessions(&rig.driver.service, port))}));
        auto log = std::make_shared<UploadLog>();
        UploadDevMediaParams params;
        params.deviceAccess = device.get();
        params.deviceId = "DEV-U1";
        params.kind = 2;
        params.uploadId = row.uploadId;
        params.length = -1;
        params.filePath = sound;
        bindLog(params, log);
        StartDevMediaUpload(manager, params);
        ASSERT_TRUE(halvo::test::waitUntil([&] { return log->finished(); })) << camera.sim.output();
        manager.stop();

        EXPECT_EQ(log->snapshot(), row.events);
        EXPECT_EQ(log->paths, std::vector<std::string>{""});
        ASSERT_TRUE(halvo::test::waitUntil([&] { return !loggedOfKind(camera, "client-parts-end").empty(); }));
        EXPECT_EQ(md5Hex(halvo::test::readWholeFile(saved.file("session-1.bin"))), md5Hex(bytes));
        std::vector<json> texts;
        for (const json& j : loggedOfKind(camera, "client-part")) {
            if (j.contains("text")) texts.push_back(json::parse(j.value("text", ""), nullptr, false));
        }
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0]["params"]["upload"], row.command) << texts[0].dump();
    }
}

// Every session the outputs make, each with a fake of its own that sends
// nothing on and ends only when the test ends it.
struct FakeSessions {
    std::mutex mutex;
    std::vector<std::shared_ptr<halvo::test::FakeSessionState>> states;
    std::vector<SessionParam> params;
    std::vector<int32_t> formats;  // of the output that made each session

    UploadDevMediaDelegate::SessionFactoryMaker maker() {
        return [this](NetDeviceClient::BusinessListener*, std::weak_ptr<void>) {
            return [this](NetDeviceClient::Callback* callback, const SessionParam& param, int type,
                          std::shared_ptr<kutil::container::MsgQueue> queue) {
                auto state = halvo::test::makeFakeSessionState();
                state->stopAnswer = -2;  // the end comes when the test says
                auto made = halvo::test::fakeSessions(state)(callback, param, type, std::move(queue));
                auto* out = dynamic_cast<kmedia::player::DataOut*>(callback);
                std::lock_guard<std::mutex> lock(mutex);
                states.push_back(state);
                params.push_back(param);
                formats.push_back(out ? out->format() : -100);
                return made;
            };
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return states.size();
    }
    std::shared_ptr<halvo::test::FakeSessionState> at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return states.at(i);
    }
    // Ends session i as a device does once the output has asked it to stop:
    // an end before that would be the device's own failure. Meanwhile the
    // session takes what the output writes, as a real one sends it.
    bool endAfterStop(size_t i) {
        auto state = at(i);
        std::string sent;
        const bool asked = halvo::test::waitUntil([&] {
            std::lock_guard<std::recursive_mutex> lock(state->mutex);
            state->drainTo(&sent);
            return !state->stops.empty();
        });
        state->end(0);
        return asked;
    }
};

// What the delegate plays the file as and sends it as, and what the upload
// part of the session carries, by kind, types and the device's protocol.
TEST(UploadDevMediaDelegateTest, FormatOutputAndUploadFieldsFollowTheDeviceAndKind) {
    halvo::test::TempDir media;
    const std::string sound = writeAlarmSound(media, "customize_audio_2.alaw");
    ASSERT_FALSE(sound.empty());
    struct Row {
        const char* name;
        const char* protocol;
        int32_t kind;
        int32_t types;
        int32_t format;
        int32_t wantFormat;
        int32_t wantOutput;
        bool names;
    };
    const std::vector<Row> rows = {
        {"alarm sound on protocol 1.5", "1.5", 2, 0, 0, 3, 3, false},
        {"alarm sound on protocol 2.0", "2.0", 2, 0, 0, 3, 2, false},
        {"face picture with names", "1.5", 3, 4, 0, 6, 6, true},
        {"face picture without names", "1.5", 3, 1, 0, 6, 6, false},
        {"the caller's format kept", "1.5", 6, 0, 3, 3, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto device = deviceWithProtocol(row.protocol);
        FakeSessions sessions;
        auto request = std::make_shared<UploadDevMediaRequest>();
        request->deviceAccess = device.get();
        request->deviceId = "DEV-F";
        request->kind = row.kind;
        request->types = row.types;
        request->format = row.format;
        request->newId = "N-1";
        request->concernedId = "C-1";
        request->alias = "Ann";
        request->filePath = sound;
        const std::string submittedKey = request->key();
        auto delegate = std::make_shared<UploadDevMediaDelegate>(sessions.maker());
        delegate->request = request;
        ASSERT_EQ(delegate->start(), 0);
        EXPECT_EQ(delegate->format(), row.wantFormat);
        EXPECT_EQ(delegate->outputKind(), row.wantOutput);
        // A second submission of the same upload must still find this one.
        EXPECT_EQ(request->key(), submittedKey);
        ASSERT_TRUE(halvo::test::waitUntil([&] { return sessions.count() == 1; }));
        {
            std::lock_guard<std::mutex> lock(sessions.mutex);
            const SessionParam& p = sessions.params[0];
            EXPECT_EQ(sessions.formats[0], row.wantOutput);
            EXPECT_EQ(p.sessionType, 7);
            EXPECT_EQ(p.uploadTarget, row.kind);
            EXPECT_EQ(p.uploadSubType, row.types);
            EXPECT_EQ(p.newId, row.names ? "N-1" : "");
            EXPECT_EQ(p.alias, row.names ? "Ann" : "");
            ASSERT_TRUE(p.detectArgs);
            EXPECT_EQ(p.detectArgs->channels, std::vector<int32_t>{0});
        }
        EXPECT_EQ(sessions.at(0)->type, 0);  // an upload, not a talk
        delegate->stop();
        EXPECT_TRUE(sessions.endAfterStop(0));
        delegate.reset();  // joins the player's thread
    }
}

// How the play's end reads to the caller: a file sent whole is a success,
// a stop before that is not, and a session's failure keeps its own code.
TEST(UploadDevMediaDelegateTest, ThePlaysEndIsTheUploadsResult) {
    struct Row {
        int32_t reason;
        bool cancelled;
        int32_t errorCode;
        int32_t realError;
    };
    const int32_t offline = kbusiness::transfer::toTransferError(-600801);
    const Row rows[] = {{1, false, 0, 0},           {1, true, -600601, -600601},      {0, false, -600601, -600601},
                        {-600801, false, offline, -600801}, {-600801, true, offline, -600801}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.reason) + (row.cancelled ? " cancelled" : ""));
        const kbusiness::transfer::UploadEnd end = kbusiness::transfer::uploadEndOf(row.reason, row.cancelled);
        EXPECT_EQ(end.errorCode, row.errorCode);
        EXPECT_EQ(end.realError, row.realError);
    }
    EXPECT_LT(kbusiness::transfer::toTransferError(-600801), 0);
}

TEST(UploadDevMediaDelegateTest, ARequestOfAnotherKindDoesNotStart) {
    auto delegate = std::make_shared<UploadDevMediaDelegate>();
    struct OtherRequest : kbusiness::transfer::TransferRequest {
        std::string key() const override { return "other"; }
        std::string groupKey() const override { return "other"; }
    };
    delegate->request = std::make_shared<OtherRequest>();
    EXPECT_EQ(delegate->start(), -600601);
    EXPECT_FALSE(delegate->player);
}

// Six uploads run at once toward one device; the seventh waits for one of
// them to end, while an upload to another device does not wait.
TEST(DevMediaUploadQueueTest, SixRunPerDeviceAndTheSeventhWaits) {
    halvo::test::TempDir media;
    FakeSessions sessions;
    auto device = deviceWithProtocol("1.5");
    TransferManager manager;
    ASSERT_TRUE(manager.start({kbusiness::transfer::makeDevMediaUploadRegistration(sessions.maker())}));
    std::vector<std::shared_ptr<UploadLog>> logs;
    std::vector<TransferID> ids;
    auto submit = [&](const std::string& deviceId, int n) {
        const std::string sound = writeAlarmSound(media, "customize_audio_" + std::to_string(n) + ".alaw");
        UploadDevMediaParams params;
        params.deviceAccess = device.get();
        params.deviceId = deviceId;
        params.kind = 2;
        params.uploadId = -1;
        params.filePath = sound;
        logs.push_back(std::make_shared<UploadLog>());
        bindLog(params, logs.back());
        ids.push_back(StartDevMediaUpload(manager, params));
    };
    for (int i = 0; i < 7; ++i) submit("DEV-Q", i);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return sessions.count() >= 6; }));
    submit("DEV-OTHER", 7);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return sessions.count() >= 7; }));
    {
        std::lock_guard<std::mutex> lock(sessions.mutex);
        ASSERT_EQ(sessions.params.size(), 7u);
        const auto of = [&](const std::string& id) {
            return std::count_if(sessions.params.begin(), sessions.params.end(),
                                 [&](const SessionParam& p) { return p.detectArgs && p.detectArgs->devId == id; });
        };
        EXPECT_EQ(of("DEV-Q"), 6);
        EXPECT_EQ(of("DEV-OTHER"), 1);
    }
    // A cancel of a running one gives the seventh its place.
    CancelDevMediaUpload(manager, ids[0]);
    // The cancel has run once a later engine message has.
    ASSERT_TRUE(halvo::test::onEngine(manager.engine(), [] {}));
    ASSERT_TRUE(sessions.endAfterStop(0));
    ASSERT_TRUE(halvo::test::waitUntil([&] { return logs[0]->finished(); }));
    EXPECT_EQ(logs[0]->snapshot(), std::vector<std::string>{"finish -600601 -600601"});
    ASSERT_TRUE(halvo::test::waitUntil([&] { return sessions.count() == 8; }));
    manager.stop();
    for (size_t i = 1; i < sessions.count(); ++i) sessions.at(i)->end(0);
}

}  // namespace

namespace {

// The same file to the same device and channel while it is being sent is
// one upload, and both callers hear its end.
TEST(DevMediaUploadQueueTest, TheSameUploadTwiceIsOneAndBothHearItsEnd) {
    halvo::test::TempDir media;
    const std::string sound = writeAlarmSound(media, "customize_audio_9.alaw");
    ASSERT_FALSE(sound.empty());
    FakeSessions sessions;
    auto device = deviceWithProtocol("2.0");
    TransferManager manager;
    ASSERT_TRUE(manager.start({kbusiness::transfer::makeDevMediaUploadRegistration(sessions.maker())}));
    auto first = std::make_shared<UploadLog>();
    auto second = std::make_shared<UploadLog>();
    UploadDevMediaParams params;
    params.deviceAccess = device.get();
    params.deviceId = "DEV-D";
    params.kind = 2;
    params.uploadId = -1;
    params.filePath = sound;
    bindLog(params, first);
    StartDevMediaUpload(manager, params);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return sessions.count() == 1; }));
    bindLog(params, second);
    StartDevMediaUpload(manager, params);
    // The second is joined on the engine thread; an empty message after it
    // has run it.
    ASSERT_TRUE(halvo::test::onEngine(manager.engine(), [] {}));
    ASSERT_TRUE(sessions.endAfterStop(0));
    ASSERT_TRUE(halvo::test::waitUntil([&] { return first->finished() && second->finished(); }));
    manager.stop();
    EXPECT_EQ(sessions.count(), 1u);
    EXPECT_EQ(first->snapshot(), std::vector<std::string>{"finish 0 0"});
    EXPECT_EQ(second->snapshot(), std::vector<std::string>{"finish 0 0"});
}

}  // namespace
