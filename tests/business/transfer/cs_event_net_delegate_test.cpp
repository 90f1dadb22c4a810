// The cloud event delegate against the simulated business cloud: what each
// index and key request carries, what its callback gets, cancels, replies
// after the delegate is gone, and the readers under random mutation.

#include "business/transfer/cs_event_net_delegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/cs_event_downloader_delegate.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/json_mutation.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::Outcome;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kbusiness::transfer::CloudRequestContext;
using kbusiness::transfer::CSEventDownloaderDelegate;
using kbusiness::transfer::CSEventNetDelegate;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;
namespace transfer = kbusiness::transfer;

constexpr int64_t kStart = 1767225600000;
constexpr const char* kEventIndexPath = "/korrin/index/v1/getEventIndexesByPage";
constexpr const char* kKeyPath = "/korrin/skm/v1/getDecryptKey";

// The arrays differ in length on purpose: three urls, two timestamps and one auth show what an
// entry gets when a side array is too short. The collection reply has no nextIndex, and each of
// the other two has its own value, 3 and 9, so a test can tell which reply it got.
json scenario() {
    return {{"cloud_storage",
             {{"keys", {{"k1", {{"type", 1}, {"decryptKey", "00ff"}, {"iv", "0a0b"}}}}},
              {"indexes",
               {{"index", {{"nextIndex", 3}, {"urls", {"a.ts", "b.ts", "c.ts"}}, {"timestamps", {0, 40}},
                           {"frameTypes", {"I", "P"}}, {"offsets", {0, 100, 200}}, {"sizes", {100, 100, 50}},
                           {"auths", {"x=1"}}}},
                {"collection", {{"urls", {"v.ts"}}, {"frameTypes", {"I"}}}},
                {"petDetect", {{"nextIndex", 9}, {"urls", {"p.ts"}}}}}}}}};
}

CSEvent clip(uint32_t kind) {
    CSEvent e;
    e.timestamp = kStart;
    // Seven past the timestamp, so the request body shows which of the two times was sent.
    e.indexTimeBase = kStart + 7;
    e.indexTimeMode = kind;
    e.extra = 99;  // the file id of a stored recording
    e.duration = 12000;
    e.encryptionKey = "k1";
    return e;
}

// Accepts a null gateway, which the test of unsent requests uses.
CloudRequestContext contextOn(std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return {[] { return std::make_shared<knet::gateway::SMBCloudRequest>(); }, "korrin",
            kbusiness::HalvoBusiness::kPlatformService, std::move(gateway)};
}

// Polls a condition that has no event of its own (a handler that calls
// nothing) until it holds or a deadline passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    // The condition is tried before the clock is read, so it is checked at least once even with a
    // deadline of zero.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using IndexOutcome = Outcome<int32_t, int32_t, std::vector<CSEventIndex>&>;
using KeyOutcome = Outcome<int32_t, CSCryptKey&>;

// Gives each test its own simulated cloud. start() has to come before delegate(), which takes the
// gateway from it.
class CSEventNetDelegateSim : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, scenario())) << sim_->error();
    }
    std::shared_ptr<CSEventDownloaderDelegate> delegate(uint32_t kind = 0, int32_t channel = 2) {
        return std::make_shared<CSEventDownloaderDelegate>(clip(kind), "cam1", channel, contextOn(sim_->gateway()));
    }
    // n counts from 1 and picks the n-th request logged for the path. If there are fewer, the text
    // "<missing>" comes back, so the comparison fails with a readable value instead of indexing
    // past the end.
    json bodyOf(const std::string& path, size_t n) {
        const auto entries = sim_->entriesOf(path, n);
        if (entries.size() < n) return "<missing>";
        // An entry marked as refused means the simulator did not accept the request, which would
        // make a comparison of its body misleading.
        EXPECT_FALSE(entries[n - 1].contains("refused")) << entries[n - 1].dump();
        return json::parse(entries[n - 1].value("body", "null"));
    }
    std::unique_ptr<PlatformSim> sim_;
};

// Each row pairs the arguments of RequestIndex with the exact body expected. A channel, start or
// startTimestamp of -1 is left out of the body, while 0 is sent; the limit is sent even when it is
// 0. Kind 2 names the recording by its file id and carries no device, channel or timestamp.
TEST_F(CSEventNetDelegateSim, IndexRequestsCarryTheMembersOfTheirKind) {
    start();
    const std::string t0 = std::to_string(kStart);
    const std::string t1 = std::to_string(kStart + 7);
    struct Case {
        const char* what;
        uint32_t kind;
        int32_t channel, start, startTimestamp, limit;
        const char* path;
        json body;
        size_t entries;
        int32_t next;
    } cases[] = {
        {"kind 0 from the event's start", 0, 2, 0, -1, 20, kEventIndexPath,
         {{"devId", "cam1"}, {"channelId", 2}, {"timestamp", t0}, {"start", 0}, {"limit", 20}}, 3, 3},
        {"kind 1 from the index time base", 1, 2, -1, 5, 10, kEventIndexPath,
         {{"devId", "cam1"}, {"channelId", 2}, {"timestamp", t1}, {"startTimestamp", 5}, {"limit", 10}}, 3, 3},
        {"no channel, no paging but the limit", 0, -1, -1, -1, 0, kEventIndexPath,
         {{"devId", "cam1"}, {"timestamp", t0}, {"limit", 0}}, 3, 3},
        {"kind 2 by file id and paging only", 2, 2, 4, 6, 20, "/korrin/collection/v1/getVideoIndexes",
         {{"fileId", 99}, {"start", 4}, {"startTimestamp", 6}, {"limit", 20}}, 1, -1},
        {"kind 3 as kind 0 on the highlights", 3, 0, 0, -1, 20, "/korrin/petDetect/v1/getHighlightIndexListByPage",
         {{"devId", "cam1"}, {"channelId", 0}, {"timestamp", t0}, {"start", 0}, {"limit", 20}}, 1, 9},
    };
    // The first three rows share a path, so requests are counted for each path: the third row has
    // to look at entry 3, while the rows with their own path look at entry 1.
    std::map<std::string, size_t> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = delegate(c.kind, c.channel);
        IndexOutcome o;
        // The callback belongs to an outcome declared inside the loop, so the wait below must end
        // before the next row begins.
        const auto id = d->RequestIndex(clip(c.kind), c.start, c.startTimestamp, c.limit, o.callback());
        ASSERT_TRUE(id.has_value());
        // Not asked whether it is still pending: the simulator on this host
        // may already have answered. A request in flight is shown pending
        // by the cancel test, whose replies are held back.
        ASSERT_TRUE(o.wait());
        EXPECT_EQ(bodyOf(c.path, ++sent[c.path]), c.body);
        EXPECT_EQ(std::get<0>(o.got), 0);
        EXPECT_EQ(std::get<1>(o.got), c.next);
        EXPECT_EQ(std::get<2>(o.got).size(), c.entries);
        // Polled, because the callback can wake this thread before the request has left the map.
        EXPECT_TRUE(eventually([&] { return d->pendingIndexRequests() == 0; }));
        EXPECT_TRUE(d->IsIndexRequestDone(*id));
        // For kind 2 this is -1, since its reply carries no nextIndex.
        EXPECT_EQ(d->lastNextIndex(), c.next);
        EXPECT_EQ(d->lastIndexEntries().size(), c.entries);
    }
    // The body is compact JSON: no space anywhere.
    const std::string text = sim_->entriesOf(kEventIndexPath, 1).at(0).value("body", "");
    // Rules that search the body for text such as "start":20, depend on this form; a space after
    // the colon would stop them from matching.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
}

// The urls decide how many entries there are, and the other arrays are read by the same position.
// Entry 1 takes time 40 and offset 100, while entry 2 finds no third timestamp and no auth and
// gets 0 and an empty query.
TEST_F(CSEventNetDelegateSim, IndexEntriesTakeTheSideArraysByPosition) {
    start();
    auto d = delegate();
    IndexOutcome o;
    ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20, o.callback()));
    ASSERT_TRUE(o.wait());
    const auto& e = std::get<2>(o.got);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].path, "a.ts");
    EXPECT_EQ(e[0].query, "x=1");
    EXPECT_EQ(e[0].frameType, 0) << "\"I\"";
    EXPECT_EQ(e[1].frameType, 1) << "any other text";
    EXPECT_EQ(e[1].time, 40);
    EXPECT_EQ(e[2].time, 0) << "a shorter array gives the default";
    EXPECT_EQ(e[2].offset, 200);
    EXPECT_EQ(e[2].size, 50);
    EXPECT_EQ(e[2].query, "");
}

// In each row the first request meets the faulty reply and the second the normal one, through the
// same delegate. This shows the error code that reaches the callback, and that a failure does not
// keep the delegate from storing the next good page.
TEST_F(CSEventNetDelegateSim, FailedRepliesReachTheCallbackAndKeepTheLastResult) {
    struct Case {
        const char* what;
        json rule;
        int32_t error;
    } cases[] = {
        {"a cloud code", {{"error_code", -5}}, -5},
        {"not JSON", {{"fault", "non_json"}}, transfer::kCSReplyNotJson},
        {"a wrong-typed array", {{"wrong_type", {"result.urls"}}}, transfer::kCSReplyUnreadable},
        {"a wrong-typed side array", {{"wrong_type", {"result.offsets"}}}, transfer::kCSReplyUnreadable},
        {"an empty body", {{"fault", "empty"}}, transfer::kCSNoReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(json::array({once(kEventIndexPath, c.rule)}));
        auto d = delegate();
        IndexOutcome failed;
        ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20, failed.callback()));
        ASSERT_TRUE(failed.wait());
        EXPECT_EQ(std::get<0>(failed.got), c.error);
        // A failed page must not name a next one, or a caller could go on paging from a position
        // the cloud never gave.
        EXPECT_EQ(std::get<1>(failed.got), -1);
        EXPECT_TRUE(std::get<2>(failed.got).empty());
        EXPECT_EQ(d->lastNextIndex(), -1) << "a failure stores nothing";
        IndexOutcome ok;
        ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20, ok.callback()));
        ASSERT_TRUE(ok.wait());
        EXPECT_EQ(std::get<0>(ok.got), 0);
        EXPECT_EQ(d->lastIndexEntries().size(), 3u);
        // Dropped before the next row, which starts a simulator with its own rule and an empty
        // request log.
        sim_.reset();
    }
}

// The reply carries only the key's own data; the id in the result is the one that was asked for.
// On failure the result stays at its defaults, id included, so nobody can take a half-filled key
// for a usable one.
TEST_F(CSEventNetDelegateSim, DecryptKeysComeWithTheAskedId) {
    struct Case {
        const char* what;
        json rules;
        int32_t error;
    } cases[] = {
        {"the key", json::array(), 0},
        {"a cloud code", json::array({once(kKeyPath, {{"error_code", -8}})}), -8},
        {"not JSON", json::array({once(kKeyPath, {{"fault", "non_json"}})}), transfer::kCSReplyNotJson},
        {"a key that is an array", json::array({once(kKeyPath, {{"patch", {{"result.decryptKey", {1}}}}})}),
         transfer::kCSReplyUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.rules);
        auto d = delegate();
        KeyOutcome o;
        const auto id = d->RequestDecryptKey("k1", o.callback());
        ASSERT_TRUE(id.has_value());
        ASSERT_TRUE(o.wait());
        EXPECT_EQ(bodyOf(kKeyPath, 1), json({{"secretKeyId", "k1"}}));
        // Compares the text as well as the parsed value, which would be equal even if the spacing
        // differed.
        EXPECT_EQ(sim_->entriesOf(kKeyPath, 1).at(0).value("body", ""), "{\"secretKeyId\":\"k1\"}");
        const CSCryptKey& key = std::get<1>(o.got);
        EXPECT_EQ(std::get<0>(o.got), c.error);
        const bool good = c.error == 0;
        EXPECT_EQ(key.keyId, good ? "k1" : "");
        EXPECT_EQ(key.type, good ? 1u : 0u);
        EXPECT_EQ(key.key, good ? "00ff" : "");
        EXPECT_EQ(key.iv, good ? "0a0b" : "");
        // The stored key follows the same rule as the callback's: after a failure on a fresh
        // delegate it is still empty.
        EXPECT_EQ(d->lastCryptKey().key, good ? "00ff" : "");
        EXPECT_TRUE(eventually([&] { return d->pendingKeyRequests() == 0; }));
        EXPECT_TRUE(d->IsKeyRequestDone(*id));
        sim_.reset();
    }
}

// Each delay applies once, so the first index and key requests are held for 1.5 s while the later
// index request is answered without it.
TEST_F(CSEventNetDelegateSim, ACancelledRequestCallsNothingAndLeavesTheMap) {
    start(json::array({{{"match", {{"path", kEventIndexPath}}}, {"delay_ms", 1500}, {"times", 1}},
                       {{"match", {{"path", kKeyPath}}}, {"delay_ms", 1500}, {"times", 1}}}));
    auto d = delegate();
    IndexOutcome index;
    KeyOutcome key;
    const auto indexId = d->RequestIndex(clip(0), 0, -1, 20, index.callback());
    const auto keyId = d->RequestDecryptKey("k1", key.callback());
    ASSERT_TRUE(indexId && keyId);
    // Let both reach the cloud, so the cancel meets replies in flight.
    ASSERT_TRUE(eventually([&] {
        return !sim_->loggedEntriesOf(kEventIndexPath).empty() && !sim_->loggedEntriesOf(kKeyPath).empty();
    }));
    EXPECT_FALSE(d->IsIndexRequestDone(*indexId));
    EXPECT_FALSE(d->IsKeyRequestDone(*keyId));
    d->Cancel();
    // Done is reported as soon as Cancel returns, although the entries may leave the map a little
    // later; that is why the pending counts below are polled.
    EXPECT_TRUE(d->IsIndexRequestDone(*indexId));
    EXPECT_TRUE(d->IsKeyRequestDone(*keyId));
    EXPECT_TRUE(eventually([&] { return d->pendingIndexRequests() == 0 && d->pendingKeyRequests() == 0; }));
    // A later request of the same delegate is answered as usual.
    IndexOutcome after;
    ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20, after.callback()));
    ASSERT_TRUE(after.wait());
    EXPECT_EQ(std::get<0>(after.got), 0);
    // Read only after another request has gone there and back, which gives a wrongly kept callback
    // time to show itself.
    EXPECT_EQ(index.calls, 0);
    EXPECT_EQ(key.calls, 0);
}

// A request that never left the gateway's queue has no reply to clear it from the map, so the
// cleanup has to happen when the gateway gets to the cancelled request.
TEST_F(CSEventNetDelegateSim, ACancelBeforeDispatchStillEmptiesTheMap) {
    start();
    sim_->gateway()->stop();  // requests wait in the gateway's queue
    auto d = delegate();
    IndexOutcome index;
    ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20, index.callback()));
    d->Cancel();
    // Until the gateway runs again nothing works through the queue, so the pending count is
    // checked only after this.
    ASSERT_TRUE(sim_->gateway()->start());
    EXPECT_TRUE(eventually([&] { return d->pendingIndexRequests() == 0; }));
    EXPECT_EQ(index.calls, 0);
}

// The requests outlive the delegate here: both replies are held for a second, and the delegate is
// released in the meantime. The late replies must neither run a callback nor keep the delegate
// alive.
TEST_F(CSEventNetDelegateSim, AReplyAfterTheDelegateIsReleasedDoesNothing) {
    start(json::array({{{"match", {{"path", kEventIndexPath}}}, {"delay_ms", 1000}, {"times", 1}},
                       {{"match", {{"path", kKeyPath}}}, {"delay_ms", 1000}, {"times", 1}}}));
    auto d = delegate();
    // Both callbacks hold a copy. Once the test has dropped its own, watch expires exactly when
    // the last callback has been destroyed, which tells that both handlers are finished without
    // their calling anything.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    int calls = 0;
    ASSERT_TRUE(d->RequestIndex(clip(0), 0, -1, 20,
                                [&calls, sentinel](int32_t, int32_t, std::vector<CSEventIndex>&) { ++calls; }));
    ASSERT_TRUE(d->RequestDecryptKey("k1", [&calls, sentinel](int32_t, CSCryptKey&) { ++calls; }));
    sentinel.reset();
    std::weak_ptr<CSEventNetDelegate> gone = d;
    d.reset();
    EXPECT_TRUE(gone.expired()) << "pending requests hold the delegate only weakly";
    // The handlers have run (and let go of their callbacks) once both
    // replies came back.
    ASSERT_TRUE(eventually([&] { return watch.expired(); }));
    // Shows that the request did reach the cloud, so the missing call is not just a request that
    // was never sent.
    EXPECT_EQ(sim_->entriesOf(kEventIndexPath, 1).size(), 1u);
    EXPECT_EQ(calls, 0);
}

// A delegate that serves no events, for the base class on its own.
class NoEvents : public CSEventNetDelegate {
public:
    using CSEventNetDelegate::CSEventNetDelegate;
    std::optional<int> FindEvent(int64_t, int32_t, CSEvent&) override { return std::nullopt; }
    std::optional<int> NextEvent(int32_t, int32_t, CSEvent&) override { return std::nullopt; }
    std::optional<int> FindEventByStart(int64_t, int32_t, CSEvent&) override { return std::nullopt; }
};

// In each row one part that sending needs is absent. The request must then return no id, never run
// its callback and leave nothing pending, and cancelling afterwards must do no harm.
TEST(CSEventNetDelegateTest, WithoutFactoryGatewayOrRequestNothingIsSent) {
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    struct Case {
        const char* what;
        std::shared_ptr<CSEventNetDelegate> delegate;
    } cases[] = {
        {"the no-argument delegate", std::make_shared<NoEvents>()},
        {"no gateway", std::make_shared<NoEvents>("cam1", 0, contextOn(nullptr))},
        {"no factory", std::make_shared<NoEvents>("cam1", 0, CloudRequestContext{nullptr, "korrin", "s", gateway})},
        {"a factory that makes none",
         std::make_shared<NoEvents>(
             "cam1", 0,
             CloudRequestContext{[] { return std::shared_ptr<knet::gateway::HTTPRequest>(); }, "korrin", "s",
                                 gateway})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The callbacks keep copies of this pointer, so it can only expire if a request that was
        // not sent also lets go of its callback.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        EXPECT_FALSE(c.delegate->RequestIndex(clip(0), 0, -1, 20,
                                              [held](int32_t, int32_t, std::vector<CSEventIndex>&) { ADD_FAILURE(); }));
        EXPECT_FALSE(c.delegate->RequestDecryptKey("k1", [held](int32_t, CSCryptKey&) { ADD_FAILURE(); }));
        held.reset();
        EXPECT_TRUE(watch.expired()) << "the callbacks are released";
        c.delegate->Cancel();
        // An id that was never handed out counts as done, so a caller that polls it does not wait
        // for ever.
        EXPECT_TRUE(c.delegate->IsIndexRequestDone(1));
        EXPECT_EQ(c.delegate->pendingIndexRequests(), 0u);
    }
    // Factory and gateway are both present here, which leaves the kind, 7, as the reason for the
    // refusal.
    auto unknownKind = std::make_shared<NoEvents>("cam1", 0, contextOn(gateway));
    EXPECT_FALSE(unknownKind->RequestIndex(clip(7), 0, -1, 20, nullptr)) << "no query for an unknown kind";
}

// The delegate knows a single clip with handle 0. Asking for the event after -1 gives it, and
// asking after 0 or later gives none. FindEvent returns it for a time far past its 12000 of
// duration and for another channel, while FindEventByStart gives nothing even for the exact start.
TEST(CSEventDownloaderDelegateTest, TheClipIsTheOnlyEvent) {
    CSEvent event = clip(1);
    event.baseUrl = "https://oss.test/clips/";
    // An empty request context is enough, because looking up events sends nothing.
    CSEventDownloaderDelegate d(event, "cam1", 0, CloudRequestContext{});
    struct Case {
        const char* what;
        std::function<std::optional<int>(CSEvent&)> call;
        std::optional<int> handle;
    } cases[] = {
        {"next of -1", [&](CSEvent& e) { return d.NextEvent(-1, 0, e); }, 0},
        {"next of 0", [&](CSEvent& e) { return d.NextEvent(0, 0, e); }, std::nullopt},
        {"next of 5", [&](CSEvent& e) { return d.NextEvent(5, 0, e); }, std::nullopt},
        {"find any time", [&](CSEvent& e) { return d.FindEvent(kStart + 999999, 3, e); }, 0},
        {"find by start", [&](CSEvent& e) { return d.FindEventByStart(kStart, 0, e); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSEvent out;
        EXPECT_EQ(c.call(out), c.handle);
        EXPECT_EQ(out.baseUrl, c.handle ? event.baseUrl : "");
        // Without a match the output must stay as the caller made it, and -1 is the timestamp of a
        // fresh CSEvent.
        EXPECT_EQ(out.timestamp, c.handle ? kStart : -1);
    }
}

// The readers are called directly, without a gateway. The rows also fix which error wins: a code
// in the body goes before the transport's, so -3 beats -600111, but a body that reports success
// does not hide a transport error.
TEST(CSEventNetDelegateReaders, LongIndexPagesAndSilentSuccessAreRefused) {
    json urls = json::array();
    // Running up to and including the bound makes one entry too many; one is erased further down
    // to get a page of exactly the allowed length.
    for (size_t i = 0; i <= transfer::kMaxIndexEntries; ++i) urls.push_back("s.ts");
    const auto longPage =
        std::make_shared<std::string>(json({{"error_code", 0}, {"result", {{"nextIndex", 1}, {"urls", urls}}}}).dump());
    struct Case {
        const char* what;
        knet::gateway::Error error;
        std::shared_ptr<std::string> body;
        int32_t code;
    } cases[] = {
        {"one entry past the bound", knet::gateway::Error(), longPage, transfer::kCSReplyUnreadable},
        {"no body, no error", knet::gateway::Error(), nullptr, transfer::kCSNoReply},
        {"no body, a transport code", knet::gateway::Error(-600111), nullptr, -600111},
        {"a good body with a transport code", knet::gateway::Error(-600111),
         std::make_shared<std::string>("{\"error_code\":0,\"result\":{\"urls\":[\"a\"]}}"), -600111},
        {"a cloud code with a transport code", knet::gateway::Error(-600111),
         std::make_shared<std::string>("{\"error_code\":-3}"), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = transfer::readIndexOutcome(c.error, c.body);
        EXPECT_EQ(out.error, c.code);
        EXPECT_TRUE(out.entries.empty());
        EXPECT_EQ(out.nextIndex, -1);
    }
    // The same page with one entry less must be accepted whole, so the two checks together pin the
    // bound from both sides.
    urls.erase(urls.begin());
    const auto atBound =
        std::make_shared<std::string>(json({{"error_code", 0}, {"result", {{"nextIndex", 1}, {"urls", urls}}}}).dump());
    EXPECT_EQ(transfer::readIndexOutcome(knet::gateway::Error(), atBound).entries.size(), transfer::kMaxIndexEntries);
}

// Random edits of good replies: the readers never throw, and a failure
// hands on no entries and no key.
TEST(CSEventNetDelegateReaders, MutatedRepliesNeverThrow) {
    const std::string index =
        "{\"error_code\":0,\"result\":{\"nextIndex\":3,\"timestamps\":[0,40],\"urls\":[\"a.ts\",\"b.ts\"],"
        "\"offsets\":[0,100],\"sizes\":[100,50],\"frameTypes\":[\"I\",\"P\"],\"auths\":[\"x=1\"]}}";
    // The iv sits inside extraParams in the reply, not beside the key.
    const std::string key =
        "{\"error_code\":0,\"result\":{\"type\":1,\"decryptKey\":\"00ff\",\"extraParams\":{\"iv\":\"0a0b\"}}}";
    const uint32_t seed = halvo::test::testSeed();
    // Puts the seed into each failure message, so that a failing run can be repeated with the same
    // mutations.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto mutate = [&](const std::string& body) {
        return std::make_shared<std::string>(halvo::test::transfer::mutateJsonText(body, random));
    };
    for (int i = 0; i < 5000; ++i) {
        // Odd rounds start from the index reply and even ones from the key reply, 2500 each. Both
        // readers get each body, so they also meet replies meant for the other.
        const auto body = mutate(i % 2 ? index : key);
        transfer::CSIndexOutcome out;
        EXPECT_NO_THROW(out = transfer::readIndexOutcome(knet::gateway::Error(), body)) << *body;
        // A mutation may leave the reply readable, so success is allowed and only a reported
        // failure has to come without entries.
        if (out.error != 0) {
            EXPECT_TRUE(out.entries.empty()) << *body;
        }
        EXPECT_LE(out.entries.size(), transfer::kMaxIndexEntries);
        // Made anew in each round, so a key left from an earlier success cannot be mistaken for
        // one handed on by a failure.
        CSCryptKey k;
        int32_t code = 0;
        EXPECT_NO_THROW(code = transfer::readKeyOutcome(knet::gateway::Error(), body, "k1", k)) << *body;
        if (code != 0) {
            EXPECT_TRUE(k.key.empty() && k.keyId.empty()) << *body;
        }
    }
}

}  // namespace
