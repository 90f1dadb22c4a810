// The start of a device-media download: the pre-start check's answers, the
// thread the download opens on, and every way a start that cannot go on
// still ends the transfer and gives its slot back. Runs on the real
// process-wide facade with a kind of limit 1 per group.

#include "business/transfer/download_dev_media_delegate.h"

#include <gtest/gtest.h>

#include <deque>

#include "business/transfer/device_video_download.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/dev_media_support.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.testDevMediaStart";
// A kind whose delegate factory gives no delegate.
constexpr const char* kKindWithoutDelegate = "transfer.testDevMediaNoDelegate";

// What the delegates' openSource return, in the order the kind makes them
// (0 once the list is used up), and where delegates opened.
struct Script {
    std::mutex mutex;
    std::deque<int> openResults;  // guarded by mutex
    std::shared_ptr<OpenLog> log = std::make_shared<OpenLog>();

    void push(int result) {
        std::lock_guard<std::mutex> lock(mutex);
        openResults.push_back(result);
    }
    int next() {
        std::lock_guard<std::mutex> lock(mutex);
        if (openResults.empty()) return 0;
        const int result = openResults.front();
        openResults.pop_front();
        return result;
    }
};

Script& script() {
    static Script s;
    static const bool registered = startDevMediaKinds(
        {makeDevMediaRegistration(
             kKind, [] { return std::make_shared<ScriptedDelegate>(script().next(), script().log); }, 1),
         makeDevMediaRegistration(kKindWithoutDelegate, [] { return std::shared_ptr<DownloadDevMediaDelegate>(); },
                                  1)});
    EXPECT_TRUE(registered);
    return s;
}

TransferID submitWith(const std::string& item, std::shared_ptr<PreStartCheck> check, Finishes& finishes,
                      const char* kind = kKind) {
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kind;
    // One group for every row: a slot left taken would stall the next row.
    delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(item, "one device");
    delegates.preStartCheck = std::move(check);
    return submitDevMediaDownload({}, finishes.callbacks().finish, delegates, 2);
}

struct StartCase {
    const char* name;
    bool withCheck;
    int check, code;  // the check's answer
    int openResult;
    bool opens;
    bool opensOnEngine;
    int finishCode, finishReal;
};

TEST(DownloadDevMediaDelegate, StartRowsEndOnceAndFreeTheSlot) {
    Script& s = script();
    const StartCase cases[] = {
        {"no check: opens inside start on the engine thread", false, 0, 0, 0, true, true, 0, 0},
        {"check (0, 0): opens on the answering thread", true, 0, 0, 0, true, false, 0, 0},
        {"check (-600605, -600605): both codes, never opens", true, -600605, -600605, 0, false, false, -600605,
         -600605},
        {"no check, open fails: (-600601, its result)", false, 0, 0, -600614, true, true, error::kCannotStart,
         -600614},
        {"passed check, open fails: (-600601, its result)", true, 0, 0, -600609, true, false, error::kCannotStart,
         -600609},
        {"check refuses without a code: (-600601, check)", true, -7, 0, 0, false, false, error::kCannotStart, -7},
    };
    const std::thread::id engine = engineThreadId();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.push(c.openResult);
        s.push(0);
        const size_t opensBefore = s.log->count();
        auto check = c.withCheck ? std::make_shared<ThreadedCheck>(c.check, c.code) : nullptr;
        Finishes finishes;
        const TransferID id = submitWith("row", check, finishes);
        // A second download of the same group waits for the first one's slot.
        Finishes next;
        const TransferID nextId = submitWith("follower", nullptr, next);
        ASSERT_TRUE(finishes.waitFor(1));
        ASSERT_TRUE(next.waitFor(1)) << "the slot was not given back";
        if (check) check->join();
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, c.finishCode);
        EXPECT_EQ(got[0].realCode, c.finishReal);
        EXPECT_EQ(got[0].path, "");
        EXPECT_EQ(next.of(nextId).size(), 1u);

        std::lock_guard<std::mutex> lock(s.log->mutex);
        // The row's own open (if any), then the follower's on the engine thread.
        ASSERT_EQ(s.log->threads.size() - opensBefore, c.opens ? 2u : 1u);
        if (c.opens) {
            EXPECT_EQ(s.log->threads[opensBefore] == engine, c.opensOnEngine);
        }
        EXPECT_EQ(s.log->threads.back(), engine);
    }
}

// A transfer without a delegate has nothing to start: it ends at once
// rather than run for ever with its slot taken.
TEST(DownloadDevMediaDelegate, AKindWithoutADelegateEndsAtStartAndFreesTheSlot) {
    script();
    Finishes finishes;
    const TransferID id = submitWith("row", nullptr, finishes, kKindWithoutDelegate);
    Finishes next;
    const TransferID nextId = submitWith("follower", nullptr, next, kKindWithoutDelegate);
    ASSERT_TRUE(finishes.waitFor(1));
    ASSERT_TRUE(next.waitFor(1)) << "the slot was not given back";
    const auto got = finishes.of(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, error::kCannotStart);
    EXPECT_EQ(got[0].realCode, 0);
    EXPECT_EQ(next.of(nextId).size(), 1u);
}

TEST(DownloadDevMediaDelegate, AnswerAfterTheDelegateIsGoneIsIgnored) {
    auto log = std::make_shared<OpenLog>();
    auto check = std::make_shared<ThreadedCheck>(0, 0, true);
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->preStartCheck = check;
    int finishes = 0;
    {
        auto delegate = std::make_shared<ScriptedDelegate>(0, log);
        delegate->request = request;
        TransferProcessListener listener;
        listener.finish = [&](knet::gateway::Error, knet::gateway::Error, const std::string&) { ++finishes; };
        delegate->listeners.push_back(listener);
        EXPECT_EQ(delegate->start(), 0);
        EXPECT_TRUE(check->hasKept());
    }
    check->answerKept();
    EXPECT_EQ(log->count(), 0u);
    EXPECT_EQ(finishes, 0);
}

TEST(DownloadDevMediaDelegate, RequestOfAnotherClassIsRefused) {
    class OtherRequest : public TransferRequest {
        std::string key() const override { return "x"; }
    };
    auto delegate = std::make_shared<ScriptedDelegate>(0, std::make_shared<OpenLog>());
    delegate->request = std::make_shared<OtherRequest>();
    EXPECT_EQ(delegate->start(), error::kWrongRequest);
}

}  // namespace
