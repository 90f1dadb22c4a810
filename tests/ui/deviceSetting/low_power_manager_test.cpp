// The fixture comes first (see its header).
#include "tests/ui/deviceSetting/low_power_fixture.h"
#include "ui/deviceSetting/low_power_manager.h"

#include <gtest/gtest.h>

#include <QEventLoop>

#include <mutex>
#include <thread>
#include <vector>

#include "business/device/low_power_dev_comm.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::lowpower::CameraSet;
using halvo::test::lowpower::json;
using halvo::test::lowpower::SignalLog;
using halvo::test::lowpower::WakeStep;

constexpr int kDeviceMissing = -601225;

class LowPowerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cameras.install(manager);
    }
    void TearDown() override {
        manager.stop();
        provider.shutdown();
    }
    size_t count(const std::vector<json>& requests, bool (*what)(const json&)) {
        size_t n = 0;
        for (const json& r : requests) n += what(r);
        return n;
    }
    // The times of the camera's status queries after its first wake-up step.
    std::vector<double> pollTimes(const std::vector<json>& requests, bool skipFirst) {
        std::vector<double> out;
        bool skipped = !skipFirst;
        for (const json& r : requests) {
            if (!CameraSet::isStatusQuery(r)) continue;
            if (!skipped) {
                skipped = true;
                continue;
            }
            out.push_back(r["__time"].get<double>());
        }
        return out;
    }

    UITaskProvider provider{4};
    LowPowerManager manager{provider};
    CameraSet cameras;
    SignalLog log{manager};
};

// Each row: the camera, the mode, the steps the GUI thread sees, and what
// the camera was asked.
TEST_F(LowPowerManagerTest, AttemptsAgainstCameras) {
    struct Row {
        const char* name;
        json lowPower;
        int heldWakeUpSeconds;
        int mode;
        std::vector<WakeStep> steps;
        size_t wakeUps;
        size_t minPolls;  // status queries after the first step
        size_t maxPolls;
    };
    const Row rows[] = {
        {"awake, asked first", {{"status", 2}}, 0, QueryFirst, {{2, 0}}, 0, 0, 0},
        {"asleep, awake 3 s after the wake-up",
         {{"status", 0}, {"wake_after_s", 3}}, 0, QueryFirst, {{1, 0}, {2, 0}}, 1, 3, 4},
        // The limit counts whole seconds from the attempt's start: the last
        // poll comes between 3 and 5 s after the wake-up, so a loaded machine,
        // slower at each poll, may fit only two polls into that time.
        {"never waking within its 3 s", {{"status", 0}, {"wake_after_s", nullptr}}, 3, WakeNow,
         {{1, 0}, {0, 0}}, 1, 2, 4},
        {"wake-up refused", {{"status", 0}, {"wakeup_error", -40210}}, 0, WakeNow, {{0, -40210}}, 1, 0, 0},
        {"status query fails", {{"status", 0}, {"status_error", -40106}}, 0, QueryFirst, {{-1, -40106}}, 0, 0, 0},
        {"only waits", {{"status", 1}, {"wake_after_s", 2}}, 0, WaitOnly, {{1, 0}, {2, 0}}, 0, 1, 3},
        {"mode 7 only waits", {{"status", 1}, {"wake_after_s", 2}}, 0, 7, {{1, 0}, {2, 0}}, 0, 1, 3},
        // The last status it knew, with the failed poll's code; the attempt
        // is over all the same, so a later one can run.
        {"a poll fails while waking",
         {{"status", 1}, {"wake_after_s", nullptr}, {"status_error", -40106}, {"status_error_after", 1}}, 0,
         WaitOnly, {{1, 0}, {1, -40106}}, 0, 2, 2},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "cam-" + std::to_string(++n);
        ASSERT_TRUE(cameras.add(id, r.lowPower, r.heldWakeUpSeconds)) << cameras.error();
        manager.wakeUp(id, r.mode, true);
        ASSERT_TRUE(log.waitFinals(id, 1));
        EXPECT_EQ(log.wakes[id], r.steps);
        EXPECT_EQ(manager.wakeUpStatus(id), r.steps.back().status);
        if (r.steps.back().status != Waking) {
            // The final result frees the attempt before any listener hears it.
            EXPECT_FALSE(manager.isWakingUp(id));
        } else {
            // A failed poll leaves the camera waking: the attempt ends with
            // its task on the pool, which may still be returning.
            EXPECT_TRUE(waitUntil([&] { return !manager.isWakingUp(id); }));
        }

        const auto requests = cameras.requests(id);
        EXPECT_EQ(count(requests, &CameraSet::isWakeUp), r.wakeUps);
        const auto polls = pollTimes(requests, r.mode == QueryFirst);
        std::string seen;
        for (const json& q : requests) seen += q.dump() + "\n";
        EXPECT_GE(polls.size(), r.minPolls) << seen;
        EXPECT_LE(polls.size(), r.maxPolls) << seen;
        // One status poll a second: never two within the same second.
        for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], 0.9) << "poll " << i;
        // Out of time only once more than the camera's whole seconds have
        // passed; the camera logs each request before it answers, so its
        // clock may see up to the last answer's way back less.
        if (r.heldWakeUpSeconds > 0 && r.steps.back().status == Dormant && !polls.empty()) {
            double wokenAt = 0;
            for (const json& q : requests)
                if (CameraSet::isWakeUp(q)) wokenAt = q["__time"].get<double>();
            EXPECT_GT(polls.back() - wokenAt, r.heldWakeUpSeconds - 1.0) << seen;
        }
    }
}

TEST_F(LowPowerManagerTest, FailedStatusQueryReportsNoStatus) {
    ASSERT_TRUE(cameras.add("cam-q", {{"status", 0}, {"status_error", -40106}})) << cameras.error();
    ASSERT_TRUE(cameras.add("cam-w", {{"status", 1}, {"wake_after_s", 100}})) << cameras.error();
    manager.queryWakeUpStatus("cam-q");
    manager.queryWakeUpStatus("cam-w");
    ASSERT_TRUE(waitUntil([&] { return log.statuses["cam-q"].size() == 1 && log.statuses["cam-w"].size() == 1; }));
    EXPECT_EQ(log.statuses["cam-q"], std::vector<int>{-1});
    EXPECT_EQ(log.statuses["cam-w"], std::vector<int>{1});
}

TEST_F(LowPowerManagerTest, OneAttemptPerCamera) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}, {"wake_after_s", 2}})) << cameras.error();
    manager.wakeUp("cam-1", WakeNow, true);
    manager.wakeUp("cam-1", WakeNow, true);
    EXPECT_TRUE(manager.isWakingUp("cam-1"));
    ASSERT_TRUE(log.waitFinals("cam-1", 1));
    EXPECT_EQ(log.wakes["cam-1"], (std::vector<WakeStep>{{1, 0}, {2, 0}}));
    EXPECT_FALSE(manager.isWakingUp("cam-1"));
    EXPECT_EQ(count(cameras.requests("cam-1"), &CameraSet::isWakeUp), 1u);

    // The ended attempt let its task go: the next wake-up is an attempt of its own.
    EXPECT_TRUE(manager.hasDevice("cam-1"));
    EXPECT_EQ(manager.wakeUpStatus("cam-1"), Awake);
    manager.wakeUp("cam-1", WakeNow, false);
    ASSERT_TRUE(log.waitFinals("cam-1", 2));
    EXPECT_EQ(count(cameras.requests("cam-1"), &CameraSet::isWakeUp), 2u);
}

// A device list that comes in while a camera wakes keeps that attempt as
// the camera's one: a second wake-up starts nothing.
TEST_F(LowPowerManagerTest, RebuiltTableKeepsTheRunningAttempt) {
    ASSERT_TRUE(cameras.add("battery", {{"status", 0}, {"wake_after_s", 2}}, 5)) << cameras.error();
    manager.wakeUp("battery", WakeNow, true);
    ASSERT_TRUE(manager.isWakingUp("battery"));
    manager.setDevices({"battery"});
    EXPECT_TRUE(manager.isWakingUp("battery"));
    manager.wakeUp("battery", WakeNow, true);
    ASSERT_TRUE(log.waitFinals("battery", 1));
    ASSERT_TRUE(waitUntil([&] { return !manager.isWakingUp("battery"); }));
    EXPECT_EQ(log.finals("battery"), 1u);
    EXPECT_EQ(count(cameras.requests("battery"), &CameraSet::isWakeUp), 1u);
}

TEST_F(LowPowerManagerTest, WaiterGetsItsOwnResultWhileAnAttemptRuns) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}, {"wake_after_s", 2}})) << cameras.error();
    manager.wakeUp("cam-1", WakeNow, true);
    ASSERT_TRUE(manager.isWakingUp("cam-1"));
    EXPECT_EQ(manager.wakeUpAndWait("cam-1", WakeNow), Awake);
    ASSERT_TRUE(log.waitFinals("cam-1", 2));
    // The first attempt's steps and the waiter's, which sent no wake-up.
    EXPECT_EQ(log.wakes["cam-1"].size(), 4u);
    EXPECT_EQ(count(cameras.requests("cam-1"), &CameraSet::isWakeUp), 1u);
    EXPECT_EQ(manager.wakeUpAndWait("unknown", WakeNow), Awake);
}

TEST_F(LowPowerManagerTest, TableEdges) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}})) << cameras.error();
    // An unknown id without addIfMissing: nothing sent, nothing emitted.
    manager.wakeUp("cam-1", WakeNow, false);
    EXPECT_FALSE(manager.hasDevice("cam-1"));
    EXPECT_EQ(manager.wakeUpStatus("cam-1"), NoStatus);
    // Not a battery refusal: nothing woken.
    EXPECT_FALSE(manager.handleLowPowerError("cam-1", -40106));
    EXPECT_FALSE(manager.handleLowPowerError("cam-1", 0));
    EXPECT_EQ(manager.wakeUpTimeout("no-such-device"), LowPowerManager::kDefaultTimeoutSeconds);
    // A status query through the road marks the end of what was sent.
    manager.queryWakeUpStatus("cam-1");
    ASSERT_TRUE(waitUntil([&] { return log.statuses["cam-1"].size() == 1; }));
    const auto requests = cameras.requests("cam-1");
    EXPECT_EQ(count(requests, &CameraSet::isWakeUp), 0u);
    EXPECT_EQ(count(requests, &CameraSet::isStatusQuery), 1u);
    EXPECT_TRUE(log.wakes.empty());

    // A final result for an id not in the table adds it with that status.
    manager.slotLowPowerWakeUp("elsewhere", Awake, 0);
    EXPECT_TRUE(manager.hasDevice("elsewhere"));
    EXPECT_EQ(manager.wakeUpStatus("elsewhere"), Awake);
    // A step that is not final adds nothing.
    manager.slotLowPowerWakeUp("other", Waking, 0);
    EXPECT_FALSE(manager.hasDevice("other"));
}

// A request task that meets a battery camera's refusal hands the code over
// and sends its request again once the call returns: the camera is woken
// (asleep) or only waited for (already waking) in that task's thread, and
// the attempt is over before the call returns.
TEST_F(LowPowerManagerTest, BatteryRefusalsAreWaitedOutInTheCallingThread) {
    struct Row {
        const char* name;
        json lowPower;
        int refusal;
        size_t wakeUps;
    };
    const Row rows[] = {
        {"asleep: woken", {{"status", 0}, {"wake_after_s", 1}}, LowPowerManager::kAsleep, 1},
        {"waking: waited for", {{"status", 1}, {"wake_after_s", 1}}, LowPowerManager::kWaking, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "refused-" + std::to_string(++n);
        ASSERT_TRUE(cameras.add(id, r.lowPower)) << cameras.error();
        // The steps as they are emitted, with the thread that emits them.
        std::mutex mutex;
        std::vector<WakeStep> steps;
        std::vector<std::thread::id> emitters;
        QObject context;
        QObject::connect(
            &manager, &LowPowerManager::signalLowPowerWakeUp, &context,
            [&](const std::string& device, int status, int ret) {
                if (device != id) return;
                std::lock_guard<std::mutex> lock(mutex);
                steps.push_back({status, ret});
                emitters.push_back(std::this_thread::get_id());
            },
            Qt::DirectConnection);

        bool handled = false;
        std::vector<WakeStep> atReturn;
        std::thread::id caller;
        std::thread task([&] {
            caller = std::this_thread::get_id();
            handled = manager.handleLowPowerError(id, r.refusal);
            std::lock_guard<std::mutex> lock(mutex);
            atReturn = steps;
        });
        task.join();

        EXPECT_TRUE(handled);
        EXPECT_EQ(atReturn, (std::vector<WakeStep>{{Waking, 0}, {Awake, 0}}));
        for (const std::thread::id& emitter : emitters) EXPECT_EQ(emitter, caller);
        EXPECT_EQ(count(cameras.requests(id), &CameraSet::isWakeUp), r.wakeUps);
    }
}

TEST_F(LowPowerManagerTest, SetDevicesKeepsOnlyWakeCapableOnes) {
    ASSERT_TRUE(cameras.add("battery", {{"status", 2}}, 5)) << cameras.error();
    ASSERT_TRUE(cameras.add("plain", {{"status", 2}})) << cameras.error();
    auto mains = std::make_shared<kbusiness::device::LowPowerCapability>();
    mains->supportWakeup = false;
    cameras.alias("mains", "plain");
    cameras.device("mains")->setLowPowerCapability(mains);
    manager.slotLowPowerWakeUp("stale", Awake, 0);

    manager.setDevices({"battery", "plain", "mains", "absent"});
    EXPECT_TRUE(manager.hasDevice("battery"));
    EXPECT_FALSE(manager.hasDevice("plain"));
    EXPECT_FALSE(manager.hasDevice("mains"));
    EXPECT_FALSE(manager.hasDevice("stale"));
    EXPECT_EQ(manager.wakeUpStatus("battery"), Dormant);
    // The status and its report arrive apart: the report is queued to
    // the listener, so both are waited for.
    ASSERT_TRUE(
        waitUntil([&] { return manager.wakeUpStatus("battery") == Awake && !log.statuses["battery"].empty(); }));
    EXPECT_EQ(log.statuses["battery"], std::vector<int>{2});
    EXPECT_TRUE(log.statuses["plain"].empty());
}

TEST_F(LowPowerManagerTest, WakeUpTimeoutOnTheGuiThreadNeverBlocks) {
    struct Row {
        const char* name;
        std::string cameraTime;
        int held;
        int answer;
        int later;  // 0: no later report
    };
    const Row rows[] = {
        {"held time", "9", 7, 7, 0},
        {"held time bounded", "9", 500, LowPowerManager::kMaxWakeUpSeconds, 0},
        {"read later", "9", 0, LowPowerManager::kDefaultTimeoutSeconds, 9},
        {"read later, bounded", "400", 0, LowPowerManager::kDefaultTimeoutSeconds, LowPowerManager::kMaxWakeUpSeconds},
        {"read later, at least one second", "0", 0, LowPowerManager::kDefaultTimeoutSeconds, 1},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "cam-" + std::to_string(++n);
        const json lowPower = {{"status", 2}, {"capability", {{"wakeup_supported", "1"}, {"wakeup_time", r.cameraTime}}}};
        ASSERT_TRUE(cameras.add(id, lowPower, r.held)) << cameras.error();
        EXPECT_EQ(manager.wakeUpTimeout(id), r.answer);
        if (r.later) {
            ASSERT_TRUE(waitUntil([&] { return !log.timeouts[id].empty(); }));
            EXPECT_EQ(log.timeouts[id], std::vector<int>{r.later});
        }
    }
}

TEST_F(LowPowerManagerTest, EmptyDelegatesReportTheDeviceMissing) {
    manager.setDelegates({}, {}, {});
    manager.wakeUp("cam-1", QueryFirst, true);
    manager.wakeUp("cam-2", WakeNow, true);
    ASSERT_TRUE(log.waitFinals("cam-1", 1));
    ASSERT_TRUE(log.waitFinals("cam-2", 1));
    EXPECT_EQ(log.wakes["cam-1"], (std::vector<WakeStep>{{-1, kDeviceMissing}}));
    EXPECT_EQ(log.wakes["cam-2"], (std::vector<WakeStep>{{0, kDeviceMissing}}));
    EXPECT_EQ(manager.wakeUpTimeout("cam-1"), LowPowerManager::kDefaultTimeoutSeconds);
    EXPECT_FALSE(manager.handleLowPowerError("cam-1", 5));
}

// A pool stop in mid-attempt: the poll ends, shutdown returns, and nothing
// the pool ran reaches the camera after it.
TEST_F(LowPowerManagerTest, StopInMidAttempt) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}, {"wake_after_s", nullptr}}, 100)) << cameras.error();
    manager.wakeUp("cam-1", WakeNow, true);
    ASSERT_TRUE(waitUntil([&] { return !log.wakes["cam-1"].empty(); }));
    manager.stop();
    provider.shutdown();
    const size_t sent = cameras.camera("cam-1").simulator().logLines().size();
    // One request of our own: it must be the next line of the log.
    auto request = std::make_shared<halvo::test::device::DirectRoad>();
    int32_t status = -1;
    const auto param = cameras.camera("cam-1").param("", "admin", "cam-1");
    auto device = cameras.device("cam-1");
    ASSERT_EQ(kbusiness::device::LowPowerDevComm().getWakeupStatus(request->request(param), device, status), 0);
    const auto lines = cameras.camera("cam-1").entries(sent + 1);
    ASSERT_EQ(lines.size(), sent + 1);
    manager.wakeUp("cam-1", WakeNow, true);
    EXPECT_FALSE(manager.isWakingUp("cam-1"));
    EXPECT_EQ(log.finals("cam-1"), 0u);
}

}  // namespace
