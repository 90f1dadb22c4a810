// The connection figures a session tells its business listener: how it got
// its connection (once, at its first media or else at its end) and, on a
// relay or STUN connection, how it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/transport/net_device_client.h"
#include "net/npm/pipe.h"
#include "net/p2p/p2p_stun_log_info.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScriptedPipeManager;
using kmedia::transport::ConnectStatisticsInfo;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::Relay2StunInfo;
using kmedia::transport::SessionKey;
using kmedia::transport::SessionP2PInfo;
using kmedia::transport::SessionParam;

// Every report as one line, in the order told.
struct ReportListener : NetDeviceClient::BusinessListener {
    // Formats the end report. Its three times print as start/first media/end, so the relay preview
    // gives 1000/3000/4000, and the quotes make an empty session id visible.
    void onP2PInfo(const SessionKey& key, const SessionP2PInfo& i) override {
        add(key, "p2p kind " + std::to_string(i.kind) + " stop " + std::to_string(i.stopReason) + " times " +
                     std::to_string(i.startTime) + "/" + std::to_string(i.streamStartTime) + "/" +
                     std::to_string(i.endTime) + " bytes " + std::to_string(i.bytesReceived) + " session '" +
                     i.sessionID + "'");
    }
    // No row expects a "switch" line, so a report arriving here fails the comparison of the whole
    // list.
    void onRelayToStun(const SessionKey& key, const Relay2StunInfo& i) override {
        add(key, "switch " + std::to_string(i.errorCode));
    }
    // The two times are clock readings, not durations: a pipe answered at 2000 for a session
    // started at 1000 reads 2000, not 1000.
    void onConnectStatistics(const SessionKey& key, const ConnectStatisticsInfo& i) override {
        add(key, "statistics pre " + std::to_string(i.preRelayFlag) + " talk " + std::to_string(i.talk) + " type " +
                     std::to_string(i.connectionType) + " retries " + std::to_string(i.retryCount) + " punch " +
                     std::to_string(i.punchTime) + " session " + std::to_string(i.getSessionTime) + " first " +
                     std::to_string(i.firstDataTime));
    }
    // Reports may come from another thread than the one reading them, so both sides take the
    // mutex. Appending keeps the order told, which the rows check.
    void add(const SessionKey& key, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(key.deviceId + ": " + line);
    }
    // Returns a copy, so the caller compares it without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Relay and STUN are both allowed here. Which kind the session gets is decided by the p2pType the
// test later answers with, even local, which tryType does not name.
SessionParam httpSession(int32_t sessionType) {
    SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-R1";
    p.detectArgs->channels = {0};
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kRelayBit | knet::npm::kStunBit;
    p.devParam->deviceRecord.devId = "DEV-R1";
    p.devParam->streamVersion = "0.5";  // a plain HTTP stream
    return p;
}

// Source of "retries 3 punch 1500" in the punched row. Rows answered with no record expect 0 for
// both.
std::shared_ptr<knet::p2p::P2PLogInfo> punchRecord() {
    auto stun = std::make_shared<knet::p2p::P2PStunLogInfo>();
    stun->requestTimes = 3;
    stun->punchSuccessMs = 1500;
    return stun;
}

TEST(NetDeviceSessionReports, ConnectionFiguresAndTheEndOfRelayAndStunSessions) {
    struct Row {
        const char* name;
        int32_t sessionType;
        int32_t p2pType;
        // What the pipe answer claims, not what is reported: the punched preview is answered with
        // true yet expects "pre 0".
        bool preRelay;
        bool punched;
        bool media;  // the stream brings (or the talk sends) 1000 bytes before the stop
        // The complete expected list, in order, so a missing, extra or swapped report fails the
        // row.
        std::vector<std::string> reports;
    };
    // Expected times follow the clock steps below: start at 1000, pipe answered at 2000, media at
    // 3000, stop at 4000. Without media, the first-data time stays 0.
    const std::vector<Row> rows = {
        {"relay preview", 1, knet::npm::kRelayBit, true, false, true,
         {"DEV-R1: statistics pre 1 talk 0 type 1 retries 0 punch 0 session 2000 first 3000",
          "DEV-R1: p2p kind 1 stop 0 times 1000/3000/4000 bytes 1000 session ''"}},
        {"punched preview", 1, knet::npm::kStunBit, true, true, true,
         {"DEV-R1: statistics pre 0 talk 0 type 2 retries 3 punch 1500 session 2000 first 3000",
          "DEV-R1: p2p kind 2 stop 0 times 1000/3000/4000 bytes 1000 session ''"}},
        {"local preview", 1, knet::npm::kLocalBit, false, false, true,
         {"DEV-R1: statistics pre 0 talk 0 type 2 retries 0 punch 0 session 2000 first 3000"}},
        {"relay preview without media", 1, knet::npm::kRelayBit, false, false, false,
         {"DEV-R1: statistics pre 0 talk 0 type 1 retries 0 punch 0 session 2000 first 0",
          "DEV-R1: p2p kind 1 stop 0 times 1000/0/4000 bytes 0 session ''"}},
        {"relay talk", 3, knet::npm::kRelayBit, false, false, true,
         {"DEV-R1: statistics pre 0 talk 1 type 1 retries 0 punch 0 session 2000 first 3000",
          "DEV-R1: p2p kind 1 stop 0 times 1000/3000/4000 bytes 1000 session ''"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Atomic because the service's clock callback reads it while the test sets it. Declared
        // before the driver, so it outlives it.
        std::atomic<int64_t> now{1000};
        halvo::test::ServiceDriver driver([&now] { return now.load(); });
        ScriptedPipeManager pipes;
        driver.service.setPipeManager(&pipes);
        RecordingCallback callback;
        auto listener = std::make_shared<ReportListener>();
        NetDeviceClient client(&callback, httpSession(row.sessionType), 1);
        client.setService(&driver.service);
        client.setBusinessListener(listener.get(), listener);
        auto data = knet::p2p::LockedBuffer::create(1 << 20);
        client.setDataBuffer(data);
        ASSERT_EQ(client.startSession(), 0);
        ScriptedPipeManager::Request request;
        ASSERT_TRUE(pipes.waitForRequest(0, request));
        driver.onThread([] {});  // the request's pass has read the clock
        // Moved any earlier, the start could be stamped 2000 instead of the expected 1000.
        now = 2000;
        auto connection =
            ScriptedPipeManager::answer(request, row.p2pType, row.preRelay, row.punched ? punchRecord() : nullptr);
        // Lets the service work through the answer while the clock still shows 2000, before the
        // next step moves it.
        driver.onThread([] {});
        now = 3000;
        if (row.media) {
            const std::string bytes(1000, '\x47');
            // A talk sends what the client's own buffer holds, while a preview receives from the
            // connection, so the 1000 bytes go in at opposite ends.
            auto& target = row.sessionType == 3 ? data : connection.recv;
            target->locked([&](kutil::container::SystemBuffer& b) { return b.write(bytes.data(), 1000); });
            // The first media must be noticed while the clock shows 3000; otherwise it could be
            // stamped 4000.
            ASSERT_TRUE(callback.waitForEvent("first"));
        }
        driver.onThread([] {});
        now = 4000;
        // The -2 means the stop finishes later, through the callback. The reports are compared
        // only after that result, since the end report is made during the stop.
        EXPECT_EQ(client.stopSession(row.sessionType == 3), -2);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(listener->snapshot(), row.reports);
        // Locals are destroyed in reverse order, so the client, callback and pipes go before the
        // driver. It is stopped while they still exist.
        driver.stop();
    }
}

}  // namespace
