// The cloud request sender over a gateway whose "service.smbCloud" holds
// every request until the test answers it, so that the order of sending,
// the cancels and the late replies are the test's to choose.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/platform_request.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "util/container/callback_message.h"

namespace {

using halvo::test::gateway::EventLog;
using halvo::test::gateway::FakeService;
using halvo::test::gateway::Gate;
using halvo::test::gateway::InspectableGateway;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::CloudRequestTask;
using kbusiness::HalvoBusiness::kPlatformService;

// The fake service answers with its name as the body and logs under it: so
// named, every answer is a platform success.
constexpr const char* kService = R"({"error_code":0})";

std::string pathOf(const std::string& name) { return "/korrin/test/v1/" + name; }

// What the tasks and the sender reported, in order.
class Reports {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::move(what));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

class HeldSender : public testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_shared<EventLog>();
        service_ = std::make_shared<FakeService>(kService, log_, true);
        gateway_ = std::make_shared<InspectableGateway>();
        ASSERT_TRUE(gateway_->start());
        gateway_->registerService(kPlatformService, service_);
        sender_ = std::make_shared<CloudRequestSender>([this] { reports_.add("all done"); }, 5,
                                                       gateway_);
    }
    void TearDown() override {
        sender_.reset();
        gateway_->stop();
    }

    CloudRequestTask task(const std::string& name) {
        CloudRequestTask t;
        t.path = pathOf(name);
        t.body = "{\"task\":\"" + name + "\"}";
        t.onError = [this, name](int code) { reports_.add(name + " error " + std::to_string(code)); };
        t.onSuccess = [this, name](const std::string& body) { reports_.add(name + " ok " + body); };
        return t;
    }

    bool sent(const std::string& name) {
        return log_->waitFor(std::string(kService) + ":request:" + pathOf(name));
    }

    // Waits until the worker has run everything posted before.
    bool workerPassed() {
        Gate passed;
        auto message = kutil::container::CallbackMessage::create();
        message->callback = [&passed](std::shared_ptr<kutil::container::Message>) { passed.open(); };
        gateway_->post(message);
        return passed.wait();
    }

    std::vector<std::string> requestOrder() {
        std::vector<std::string> order;
        const std::string prefix = std::string(kService) + ":request:" + pathOf("");
        for (const std::string& e : log_->events()) {
            if (e.rfind(prefix, 0) == 0) order.push_back(e.substr(prefix.size()));
        }
        return order;
    }

    size_t cancelCount() {
        const std::string prefix = std::string(kService) + ":cancel-id:";
        size_t n = 0;
        for (const std::string& e : log_->events()) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::shared_ptr<EventLog> log_;
    std::shared_ptr<FakeService> service_;
    std::shared_ptr<InspectableGateway> gateway_;
    std::shared_ptr<CloudRequestSender> sender_;
    Reports reports_;
};

TEST_F(HeldSender, TwelveTasksGoOutFiveAtATimeAndEndInOneAllDone) {
    for (int i = 0; i < 12; ++i) sender_->enqueue(task("t" + std::to_string(i)), 0);
    EXPECT_EQ(sender_->pendingCount(), 5u);
    EXPECT_EQ(sender_->queuedCount(), 7u);
    ASSERT_TRUE(sent("t4"));
    ASSERT_TRUE(workerPassed());
    EXPECT_EQ(requestOrder().size(), 5u);
    // Each round of answers lets as many new ones out.
    for (const char* last : {"t9", "t11"}) {
        service_->answerHeld();
        ASSERT_TRUE(sent(last));
    }
    service_->answerHeld();
    ASSERT_TRUE(workerPassed());
    EXPECT_EQ(sender_->pendingCount(), 0u);
    const auto reports = reports_.all();
    ASSERT_EQ(reports.size(), 13u);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "all done"), 1);
    EXPECT_EQ(reports.back(), "all done");
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(requestOrder(), expected);

    // A drained sender starts a new walk, which ends in its own all done.
    sender_->enqueue(task("again"), 0);
    ASSERT_TRUE(sent("again"));
    service_->answerHeld();
    ASSERT_TRUE(workerPassed());
    const auto more = reports_.all();
    ASSERT_EQ(more.size(), 15u);
    EXPECT_EQ(more[13], R"(again ok {"error_code":0})");
    EXPECT_EQ(more[14], "all done");
}

TEST_F(HeldSender, LowerLevelsGoFirstAndOneLevelKeepsItsOrder) {
    for (int i = 0; i < 5; ++i) sender_->enqueue(task("busy" + std::to_string(i)), 3);
    sender_->enqueue(task("p2"), 2);
    sender_->enqueue(task("p0"), 0);
    sender_->enqueue(task("p1"), 1);
    sender_->enqueue(task("p0b"), 0);
    ASSERT_TRUE(sent("busy4"));
    service_->answerHeld();  // five answers, one after the other
    ASSERT_TRUE(sent("p2"));
    const auto order = requestOrder();
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(order.begin() + 5, order.end()),
              (std::vector<std::string>{"p0", "p0b", "p1", "p2"}));
}

TEST_F(HeldSender, LevelsOutsideTheRangeAreClamped) {
    sender_ = std::make_shared<CloudRequestSender>(nullptr, 0, gateway_);  // 0 counts as 1
    sender_->enqueue(task("busy"), 0);
    sender_->enqueue(task("deep"), 1 << 30);
    sender_->enqueue(task("negative"), -5);
    sender_->enqueue(task("deepest"), CloudRequestSender::kMaxPriorityLevel + 1);
    EXPECT_EQ(sender_->pendingCount(), 1u);
    ASSERT_TRUE(sent("busy"));
    for (const char* next : {"negative", "deep", "deepest"}) {
        service_->answerHeld();
        ASSERT_TRUE(sent(next));
    }
    EXPECT_EQ(requestOrder(), (std::vector<std::string>{"busy", "negative", "deep", "deepest"}));
}

TEST_F(HeldSender, CancelAllCancelsThePendingIdsAndReportsNothing) {
    for (const char* name : {"a", "b", "c"}) sender_->enqueue(task(name), 1);
    ASSERT_TRUE(sent("c"));
    sender_->cancelAll();
    EXPECT_EQ(sender_->pendingCount(), 0u);
    EXPECT_EQ(sender_->queuedCount(), 0u);
    // The service completes what it held as cancelled: those ids are gone.
    ASSERT_TRUE(workerPassed());
    EXPECT_EQ(cancelCount(), 3u);
    EXPECT_TRUE(reports_.all().empty());
    // Usable again afterwards.
    sender_->enqueue(task("d"), 0);
    ASSERT_TRUE(sent("d"));
    service_->answerHeld();
    EXPECT_EQ(reports_.all(), (std::vector<std::string>{R"(d ok {"error_code":0})", "all done"}));
}

TEST_F(HeldSender, AReplyThatRacedCancelAllReportsNothing) {
    for (const char* name : {"a", "b"}) sender_->enqueue(task(name), 0);
    ASSERT_TRUE(sent("b"));
    sender_->cancelAll();
    // Whichever comes first, these answers or the service's cancels, both
    // find their ids gone.
    service_->answerHeld();
    ASSERT_TRUE(workerPassed());
    EXPECT_TRUE(reports_.all().empty());
}

TEST_F(HeldSender, ReleasingTheLastOwnerCancelsAndSilencesTheTasks) {
    for (const char* name : {"a", "b", "c", "d", "e", "queued"}) sender_->enqueue(task(name), 0);
    ASSERT_TRUE(sent("e"));
    sender_.reset();
    ASSERT_TRUE(workerPassed());
    EXPECT_EQ(cancelCount(), 5u);
    service_->answerHeld();
    ASSERT_TRUE(workerPassed());
    EXPECT_TRUE(reports_.all().empty());
}

TEST_F(HeldSender, ATaskMayQueueTheNextLevelAndCancelTheWalk) {
    CloudRequestTask parent = task("parent");
    parent.onSuccess = [this](const std::string&) {
        reports_.add("parent ok");
        sender_->enqueue(task("child"), 1);
    };
    sender_->enqueue(parent, 0);
    ASSERT_TRUE(sent("parent"));
    service_->answerHeld();
    ASSERT_TRUE(sent("child"));
    CloudRequestTask stopper = task("stopper");
    stopper.onError = [this](int) {
        reports_.add("stopper error");
        sender_->cancelAll();
    };
    sender_->enqueue(stopper, 0);
    ASSERT_TRUE(sent("stopper"));
    // The child first (its answer sends nothing more), then the stopper's
    // failure, which cancels what is left: no "all done" after a cancel.
    service_->answerHeld(-7);
    ASSERT_TRUE(workerPassed());
    EXPECT_EQ(reports_.all(),
              (std::vector<std::string>{"parent ok", "child error -7", "stopper error"}));
}

}  // namespace
