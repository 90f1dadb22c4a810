/*
 * Runs the wake-up status query and the wake-up command against a scripted request that hands back
 * a prepared reply and records the texts sent. Each table row makes a fresh request, queues one
 * reply with its transport code, makes the call, and compares the returned code and the single
 * text sent. The last test leaves out arguments and expects error codes with nothing sent.
 */
#include "business/device/low_power_dev_comm.h"

#include <gtest/gtest.h>

#include "business/device/device_request_error.h"
#include "tests/business/device/scripted_request.h"

namespace {

using halvo::test::device::ScriptedRequest;
using kbusiness::device::DeviceInfo;
using kbusiness::device::LowPowerDevComm;

constexpr int kNotJson = -600004;
constexpr int kUntouched = -1;  // what the wake-up flow starts its status from
// Compared character for character, so member order and spacing count as part of the expected
// text.
constexpr const char* kStatusQuery = R"({"low_power":{"name":"wakeup_status"},"method":"get"})";
constexpr const char* kWakeUpCommand = R"({"low_power":{"wakeup":"null"},"method":"do"})";

std::shared_ptr<DeviceInfo> camera() { return std::make_shared<DeviceInfo>("cam-1"); }

TEST(LowPowerRequests, StatusReplies) {
    struct Row {
        const char* name;
        const char* body;
        int transportCode;
        int result;
        int status;
    };
    // The transport code wins over the body: the empty body with -600001 returns -600001, not
    // kNotJson. A missing section or module is a valid answer of 0, but a status of the wrong kind
    // is refused like a body that is not JSON.
    const Row rows[] = {
        {"awake", R"({"error_code":0,"low_power":{"wakeup_status":{"status":"2"}}})", 0, 0, 2},
        {"waking as a number", R"({"error_code":0,"low_power":{"wakeup_status":{"status":1}}})", 0, 0, 1},
        {"leading integer", R"({"error_code":0,"low_power":{"wakeup_status":{"status":" 2x"}}})", 0, 0, 2},
        {"no section reads asleep", R"({"error_code":0,"low_power":{}})", 0, 0, 0},
        {"no module reads asleep", R"({"error_code":0})", 0, 0, 0},
        {"device refuses", R"({"error_code":-40106})", 0, -40106, kUntouched},
        {"transport fails", "", -600001, -600001, kUntouched},
        {"not JSON", "<html>", 0, kNotJson, kUntouched},
        {"wrong kind", R"({"error_code":0,"low_power":{"wakeup_status":{"status":{}}}})", 0, kNotJson, kUntouched},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto request = ScriptedRequest::make();
        request->reply(r.body, r.transportCode);
        // A failed query must leave -1 here. Starting from 0 would hide a stray write, since 0 is
        // also the asleep answer.
        int32_t status = kUntouched;
        EXPECT_EQ(LowPowerDevComm().getWakeupStatus(request, camera(), status), r.result);
        EXPECT_EQ(status, r.status);
        // Ends the test when nothing was sent, because the next line needs an entry to read.
        ASSERT_EQ(request->texts().size(), 1u);
        EXPECT_EQ(request->texts()[0], kStatusQuery);
    }
}

TEST(LowPowerRequests, WakeUpSendsTheTextNullAndReturnsTheReplyCheck) {
    struct Row {
        const char* body;
        int transportCode;
        int result;
    };
    // The status query answers the same "<html>" body with kNotJson, so the two calls treat an
    // unreadable reply differently and need separate tables.
    const Row rows[] = {
        {R"({"error_code":0})", 0, 0},
        {R"({"error_code":-69604})", 0, -69604},
        {"", -600001, -600001},
        // A "do" reply that is not JSON carries no error code: success.
        {"<html>", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        auto request = ScriptedRequest::make();
        request->reply(r.body, r.transportCode);
        EXPECT_EQ(LowPowerDevComm().wakeUpDevice(request, camera()), r.result);
        ASSERT_EQ(request->texts().size(), 1u);
        EXPECT_EQ(request->texts()[0], kWakeUpCommand);
    }
}

TEST(LowPowerRequests, MissingArgumentsSendNothing) {
    namespace error = kbusiness::device::error;
    auto request = ScriptedRequest::make();
    // A request object built on nullptr must give the same code as no request at all.
    auto bare = std::make_shared<ScriptedRequest>(nullptr);
    int32_t status = kUntouched;
    LowPowerDevComm comm;
    EXPECT_EQ(comm.getWakeupStatus(request, nullptr, status), error::kDeviceMissing);
    EXPECT_EQ(comm.getWakeupStatus(nullptr, camera(), status), error::kChannelMissing);
    EXPECT_EQ(comm.getWakeupStatus(bare, camera(), status), error::kChannelMissing);
    EXPECT_EQ(comm.wakeUpDevice(request, nullptr), error::kDeviceMissing);
    EXPECT_EQ(comm.wakeUpDevice(nullptr, camera()), error::kChannelMissing);
    EXPECT_EQ(comm.wakeUpDevice(bare, camera()), error::kChannelMissing);
    // Checked after all six calls, so a stray write or send in any one of them shows up here.
    EXPECT_EQ(status, kUntouched);
    EXPECT_TRUE(request->texts().empty());
    EXPECT_TRUE(bare->texts().empty());
}

}  // namespace
