// The cloud-storage calls against the simulated business cloud: event
// searches page by page (bodies as sent, where a search ends, failures that
// end it without events), the calendar, deleting events, decrypt keys and
// the clip index queries of every index kind.

#include "business/halvo/halvo_cloud_storage_searcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/platform_request.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace cs = kbusiness::cloudStorage;
using halvo::test::platform::once;
using halvo::test::platform::Outcome;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;

constexpr int64_t kStart = 1767225600000;  // the first simulated event
constexpr int64_t kStep = 1000;
// The last millisecond of the day that begins at kStart. The 120 events of cam1 span 119 seconds,
// so all of them lie well inside the range and a search ends for want of events, not at this
// bound.
constexpr int64_t kEnd = kStart + 86400000 - 1;
constexpr const char* kEventsPath = "/korrin/index/v1/getEventListByPage";

// The counts are chosen around the page limit of 50: cam1's 120 events make two full pages and a
// short one, while cam49 stays one event below a full page. A device not named here, such as cam0,
// has no events. In the "index" entry some lists are shorter than the three urls, so the reader
// also meets pieces without a timestamp or auth of their own, and "collection" names no nextIndex.
json scenario() {
    return {{"cloud_storage",
             {{"events", {{"cam1", {{"count", 120}, {"start", kStart}, {"step", kStep}, {"channel", 0}}},
                          {"cam49", {{"count", 49}, {"start", kStart}, {"step", kStep}}}}},
              {"calendar", {{"cam1", {"2026-01-01", "2026-01-02"}}}},
              {"keys", {{"k1", {{"type", 1}, {"decryptKey", "00ff"}, {"iv", "0a0b"}}}}},
              {"indexes",
               {{"index", {{"nextIndex", 3}, {"urls", {"a.ts", "b.ts", "c.ts"}}, {"timestamps", {0, 40}},
                           {"frameTypes", {"P"}}, {"offsets", {0, 100, 200}}, {"sizes", {100, 100, 50}},
                           {"auths", {"x=1"}}}},
                {"collection", {{"urls", {"v.ts"}}, {"frameTypes", {"I"}}}},
                {"petDetect", {{"nextIndex", 9}, {"urls", {"p.ts"}}}}}}}}};
}

// What one search reported: its pages, their events and sources, its end.
struct Search : halvo::test::platform::Paged<CSEvent> {
    std::vector<std::pair<std::string, int>> sources;
    unsigned finishedId = 0;

    // The source is added after page() returns, and the id is stored before finish() is called, so
    // a test that has waited for the end can read finishedId. The inner scope releases the mutex
    // before finish() runs. The lambdas hold a bare this: the Search must outlive the callbacks.
    cs::EventSearchCallbacks callbacks() {
        cs::EventSearchCallbacks c;
        c.onEvents = [this](const std::list<CSEvent>& events, const std::string& dev, int channel) {
            page(events);
            std::lock_guard<std::mutex> lock(mutex);
            sources.emplace_back(dev, channel);
        };
        c.onFinished = [this](int result, unsigned id) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                finishedId = id;
            }
            finish(result);
        };
        return c;
    }
};

class CloudStorageCalls : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, scenario())) << sim_->error();
    }
    // Needs start() first, since it takes the gateway of the current simulator. The caller gets
    // the only reference the fixture hands out, so a test decides how long the searcher is held
    // from outside.
    std::shared_ptr<cs::HalvoCloudStorageSearcher> searcher() {
        return std::make_shared<cs::HalvoCloudStorageSearcher>(sim_->gateway());
    }
    // n counts from 1 among the requests to this path alone, not among all requests. A missing
    // request gives a text that no expected body equals, so the comparison in the test fails.
    json bodyOf(const std::string& path, size_t n) {
        const auto entries = sim_->entriesOf(path, n);
        if (entries.size() < n) return "<missing>";
        EXPECT_TRUE(entries[n - 1].value("canonical", false)) << path;
        EXPECT_FALSE(entries[n - 1].contains("refused")) << entries[n - 1].dump();
        return json::parse(entries[n - 1].value("body", "null"));
    }
    std::unique_ptr<PlatformSim> sim_;
};

TEST_F(CloudStorageCalls, SearchWalksThePagesFromEachNextTimestamp) {
    start();
    auto s = searcher();
    Search search;
    const unsigned first = s->searchEvents("cam1", -1, kStart, kEnd, search.callbacks());
    ASSERT_TRUE(search.wait());
    EXPECT_EQ(search.code, 0);
    EXPECT_EQ(search.pages, (std::vector<size_t>{50, 50, 20}));
    ASSERT_EQ(search.items.size(), 120u);
    // Each page is a request with its own id, so after three pages the id that searchEvents
    // returned is out of date. The callback and requestId() must agree on the newest one.
    EXPECT_NE(search.finishedId, first);
    EXPECT_EQ(search.finishedId, s->requestId()) << "the last page's id replaces the first";

    const json one = bodyOf(kEventsPath, 1);
    EXPECT_EQ(one, json({{"devId", "cam1"}, {"startTimestamp", std::to_string(kStart)},
                         {"endTimestamp", std::to_string(kEnd)}, {"limit", "50"}}))
        << "no channel for -1, every number as text";
    // The next page starts one millisecond after the last event delivered. Page 1 holds events 0
    // to 49, the last at kStart + 49000, so page 2 asks from kStart + 49001; page 3 follows event
    // 99 in the same way. Starting at the event's own time would bring it twice. The end of the
    // range stays as it was.
    EXPECT_EQ(bodyOf(kEventsPath, 2)["startTimestamp"], std::to_string(kStart + 49 * kStep + 1));
    EXPECT_EQ(bodyOf(kEventsPath, 3)["startTimestamp"], std::to_string(kStart + 99 * kStep + 1));
    EXPECT_EQ(bodyOf(kEventsPath, 2)["endTimestamp"], std::to_string(kEnd));

    const CSEvent& e = search.items.front();
    EXPECT_EQ(e.timestamp, kStart);
    EXPECT_EQ(e.indexTimeBase, kStart + 49 * kStep + 1) << "the page cursor";
    EXPECT_EQ(e.fileSize, 1048576u);
    EXPECT_EQ(e.duration, 12000) << "milliseconds as the platform sends them";
    EXPECT_EQ(e.eventType, 10u);
    EXPECT_EQ(e.indexTimeMode, 0u);
    EXPECT_EQ(e.encryptionKey, "key-0");
    EXPECT_EQ(e.baseUrl, "https://oss.test/clips/");
    EXPECT_EQ(e.extra, 0);
    EXPECT_EQ(search.items.back().timestamp, kStart + 119 * kStep);
    // The callback names the channel as the caller gave it, so -1 comes back although the request
    // body left it out.
    EXPECT_EQ(search.sources.front(), std::make_pair(std::string("cam1"), -1));
}

// How a search ends on its first page, one simulator per row.
struct EndCase {
    const char* name;
    const char* device;
    json rule;  // on the first page
    int code;
    // {} means that onEvents was not called at all, {0} that it was called once with an empty
    // list. The tables below rely on this difference between a failed page and an empty one.
    std::vector<size_t> pages;
};

class SearchEnds : public CloudStorageCalls {
protected:
    // Each row gets its own simulator because its rule is meant for the first page of a search. An
    // empty rule object leaves the reply as the scenario gives it.
    void run(const std::vector<EndCase>& cases) {
        for (const EndCase& c : cases) {
            SCOPED_TRACE(c.name);
            start(json::array({once(kEventsPath, c.rule)}));
            auto s = searcher();
            Search search;
            s->searchEvents(c.device, -1, kStart, kEnd, search.callbacks());
            ASSERT_TRUE(search.wait());
            EXPECT_EQ(search.code, c.code);
            EXPECT_EQ(search.pages, c.pages);
            EXPECT_EQ(search.finished, 1);
        }
    }
};

// A search goes on only after a full page of 50 whose cursor lies above the page's start and below
// the end of the range. The rows break one condition at a time: 49 events end it even with a
// usable cursor, and a cursor equal to kStart or kEnd ends it as well. Without the check against
// the start, a cursor that stands still would fetch the same page for ever.
TEST_F(SearchEnds, WhereTheCursorSays) {
    const std::string inRange = std::to_string(kStart + 5000);
    run({
        {"no events at all: one empty page", "cam0", json::object(), 0, {0}},
        {"49 events, whatever the cursor says", "cam49", {{"patch", {{"result.nextTimestamp", inRange}}}}, 0, {49}},
        {"cursor 0", "cam1", {{"patch", {{"result.nextTimestamp", "0"}}}}, 0, {50}},
        {"no cursor", "cam1", {{"unset", {"result.nextTimestamp"}}}, 0, {50}},
        {"cursor past the end", "cam1", {{"patch", {{"result.nextTimestamp", std::to_string(kEnd + 1)}}}}, 0, {50}},
        {"cursor at the end", "cam1", {{"patch", {{"result.nextTimestamp", std::to_string(kEnd)}}}}, 0, {50}},
        {"cursor that does not move on", "cam1", {{"patch", {{"result.nextTimestamp", std::to_string(kStart)}}}},
         0, {50}},
        {"a positive platform code: the page holds", "cam49", {{"patch", {{"error_code", 7}}}}, 0, {49}},
    });
}

// A page is delivered whole or not at all. The last row spoils only event 3, yet events 0 to 2 are
// not reported either, so pages stays empty just as when the entire body is unreadable.
TEST_F(SearchEnds, OnAFailureWithoutEvents) {
    run({
        {"platform failure", "cam1", {{"error_code", -20001}}, -20001, {}},
        {"body not JSON", "cam1", {{"fault", "non_json"}}, cs::kReplyNotJson, {}},
        {"empty body", "cam1", {{"fault", "empty"}}, cs::kNoReply, {}},
        {"event list of the wrong kind", "cam1", {{"wrong_type", {"result.eventList"}}}, cs::kReplyUnreadable, {}},
        {"event member of the wrong kind", "cam1", {{"patch", {{"result.eventList.3.baseUrl", {{"a", 1}}}}}},
         cs::kReplyUnreadable, {}},
    });
}

TEST_F(CloudStorageCalls, FailuresLaterInASearchKeepTheDeliveredPages) {
    // skip 1 lets the first page through and times 1 spoils the second, once by a platform code
    // and once by a dropped connection.
    const json rules[] = {
        {{"match", {{"path", kEventsPath}}}, {"skip", 1}, {"times", 1}, {"error_code", -3}},
        {{"match", {{"path", kEventsPath}}}, {"skip", 1}, {"times", 1}, {"fault", "drop"}},
    };
    for (const json& rule : rules) {
        SCOPED_TRACE(rule.dump());
        start(json::array({rule}));
        auto s = searcher();
        Search search;
        s->searchEvents("cam1", 0, kStart, kEnd, search.callbacks());
        ASSERT_TRUE(search.wait());
        // Both failures must be negative, but only the platform's code is known exactly; the
        // transport code is left open.
        EXPECT_LT(search.code, 0);
        if (rule.contains("error_code")) {
            EXPECT_EQ(search.code, -3);
        }
        EXPECT_EQ(search.pages, (std::vector<size_t>{50}));
        EXPECT_EQ(bodyOf(kEventsPath, 1)["channelId"], 0) << "a channel of 0 is sent, as a number";
    }
}

TEST_F(CloudStorageCalls, EventTypesBecomeABitMask) {
    // Type t sets bit t, for 1 to 31 only. Event 0 gives 2 + 8 = 10: 40 is out of range and 0 sets
    // nothing, or the mask would be 11. Event 1 keeps just bit 31, the highest of 32, while 32 and
    // -1 are dropped. Event 2 has its duration as text, which must read as the number 12, and no
    // fileSize, which must read as 0.
    json patch = {{"result.eventList.0.eventType", {1, 3, 40, 0}},
                  {"result.eventList.1.eventType", {31, 32, -1}},
                  {"result.eventList.2.duration", "12"}};
    json rule = {{"patch", patch}, {"unset", {"result.eventList.2.fileSize"}}};
    start(json::array({once(kEventsPath, rule)}));
    auto s = searcher();
    // cam49 fits on one page, so the patched reply is the only one and the first three items are
    // the patched events.
    Search search;
    s->searchEvents("cam49", -1, kStart, kEnd, search.callbacks());
    ASSERT_TRUE(search.wait());
    ASSERT_EQ(search.items.size(), 49u);
    auto it = search.items.begin();
    EXPECT_EQ(it->eventType, 10u);
    EXPECT_EQ((++it)->eventType, 1u << 31);
    ++it;
    EXPECT_EQ(it->duration, 12);
    EXPECT_EQ(it->fileSize, 0u);
}

TEST_F(CloudStorageCalls, CalendarAndDelete) {
    struct Case {
        const char* name;
        bool calendar;
        json rules;
        int code;
        std::vector<std::string> list;
    };
    // The list holds dates for the calendar and, for a delete, the timestamps that were left. Of
    // the two sent, kStart is an event of cam1 and "123" is none, so "123" comes back. A reply
    // without a result is still a success with an empty list. The positive code 4 reaches the
    // caller unchanged, whereas an event search with a positive code ends with 0.
    const Case cases[] = {
        {"calendar", true, json::array(), 0, {"2026-01-01", "2026-01-02"}},
        {"calendar refused", true, json::array({once("/korrin/index/v1/getEventCalendar", {{"error_code", -5}})}),
         -5, {}},
        {"calendar not JSON", true,
         json::array({once("/korrin/index/v1/getEventCalendar", {{"fault", "non_json"}})}), -10100, {}},
        {"calendar of the wrong kind", true,
         json::array({once("/korrin/index/v1/getEventCalendar", {{"wrong_type", {"result.dateList"}}})}),
         cs::kReplyUnreadable, {}},
        {"delete, one left", false, json::array(), 0, {"123"}},
        {"delete without result", false,
         json::array({once("/korrin/index/v1/deleteEvents", {{"reply", {{"error_code", 0}}}})}), 0, {}},
        {"delete, positive code", false,
         json::array({once("/korrin/index/v1/deleteEvents", {{"error_code", 4}})}), 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rules);
        auto s = searcher();
        Outcome<int, const std::vector<std::string>&, unsigned> o;
        // The id returned by the call, the id in the callback and requestId() must be the same:
        // these calls make one request each, unlike a paged search.
        const unsigned id = c.calendar
                                ? s->getEventCalendar("cam1", 0, "2026-01-01", "2026-01-31", o.callback())
                                : s->deleteEvents("cam1", -1, {std::to_string(kStart), "123"}, o.callback());
        ASSERT_TRUE(o.wait());
        EXPECT_EQ(std::get<0>(o.got), c.code);
        EXPECT_EQ(std::get<1>(o.got), c.list);
        EXPECT_EQ(std::get<2>(o.got), id);
        EXPECT_EQ(s->requestId(), id);
        if (c.calendar && c.code == 0) {
            EXPECT_EQ(bodyOf("/korrin/index/v1/getEventCalendar", 1),
                      json({{"devId", "cam1"}, {"channelId", 0}, {"startDate", "2026-01-01"},
                            {"endDate", "2026-01-31"}}));
        }
    }
}

TEST_F(CloudStorageCalls, DecryptKeys) {
    struct Case {
        const char* name;
        json rules;
        int code;
        CSCryptKey key;
    };
    // A refusal still names the key asked for, k1, with no key data. The other failures hand over
    // a key as it is when newly made, without even the id. For the iv of the wrong kind this means
    // that the readable decryptKey beside it is not passed on.
    const Case cases[] = {
        {"key", json::array(), 0, {0, 1, "k1", "00ff", "0a0b"}},
        {"refused", json::array({once("/korrin/skm/v1/getDecryptKey", {{"error_code", -8}})}), -8,
         {0, 0, "k1", "", ""}},
        {"not JSON", json::array({once("/korrin/skm/v1/getDecryptKey", {{"fault", "non_json"}})}), -10100, {}},
        {"empty body", json::array({once("/korrin/skm/v1/getDecryptKey", {{"fault", "empty"}})}), -1, {}},
        {"iv of the wrong kind",
         json::array({once("/korrin/skm/v1/getDecryptKey", {{"patch", {{"result.extraParams.iv", {1}}}}})}),
         cs::kReplyUnreadable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rules);
        Outcome<int, CSCryptKey&> o;
        // Not held here: the request keeps its searcher.
        searcher()->getDecryptKey("k1", o.callback());
        ASSERT_TRUE(o.wait());
        const CSCryptKey& k = std::get<1>(o.got);
        EXPECT_EQ(std::get<0>(o.got), c.code);
        EXPECT_EQ(k.keyId, c.key.keyId);
        EXPECT_EQ(k.type, c.key.type);
        EXPECT_EQ(k.key, c.key.key);
        EXPECT_EQ(k.iv, c.key.iv);
        EXPECT_EQ(bodyOf("/korrin/skm/v1/getDecryptKey", 1), json({{"secretKeyId", "k1"}}));
    }
}

TEST_F(CloudStorageCalls, IndexQueriesOfEveryKindReachTheirModule) {
    start();
    struct Case {
        uint32_t kind;
        const char* path;
        json body;
        int pieces;
        int next;
    };
    CSEvent event;
    event.timestamp = kStart;
    event.indexTimeBase = kStart + 7;
    event.extra = 99;
    // The kind decides where the query goes and which event field identifies the clip. Kinds 0 and
    // 3 send the event's timestamp, kind 1 sends indexTimeBase, here kStart + 7, and kind 2 sends
    // extra as fileId with no device or channel. The three fields hold different values so that a
    // mix-up shows in the body.
    const Case cases[] = {
        {0, "/korrin/index/v1/getEventIndexesByPage",
         {{"devId", "cam1"}, {"channelId", 2}, {"timestamp", std::to_string(kStart)}, {"start", 0}, {"limit", 20}},
         3, 3},
        {1, "/korrin/index/v1/getEventIndexesByPage",
         {{"devId", "cam1"}, {"channelId", 2}, {"timestamp", std::to_string(kStart + 7)}, {"start", 0}, {"limit", 20}},
         3, 3},
        {2, "/korrin/collection/v1/getVideoIndexes", {{"fileId", 99}, {"start", 0}, {"limit", 20}}, 1, -1},
        {3, "/korrin/petDetect/v1/getHighlightIndexListByPage",
         {{"devId", "cam1"}, {"channelId", 2}, {"timestamp", std::to_string(kStart)}, {"start", 0}, {"limit", 20}},
         1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        event.indexTimeMode = c.kind;
        std::string module, method;
        // The builder fills module and method, from which the path is put together below. Of its
        // numbers, 0 and 20 show up in the body as start and limit; the -1 does not appear there.
        const std::string body = cs::buildEventIndexRequest("cam1", 2, 0, -1, 20, event, module, method);
        Outcome<int, const std::string&> o;
        kbusiness::HalvoBusiness::sendPlatformRequest(
            sim_->gateway(), "/korrin/" + module + "/v1/" + method, body,
            [cb = o.callback()](uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
                                std::shared_ptr<std::string> reply) { cb(error.code, reply ? *reply : ""); });
        ASSERT_TRUE(o.wait());
        ASSERT_EQ(std::get<0>(o.got), 0);
        // Kinds 0 and 1 share a path and the simulator is not restarted between rows, so kind 1 is
        // the second request there. The other kinds are the first on theirs.
        const size_t n = c.kind == 1 ? 2 : 1;
        EXPECT_EQ(bodyOf(c.path, n), c.body);
        int next = -1;
        std::vector<CSEventIndex> entries;
        EXPECT_EQ(cs::readEventIndexReply(std::get<1>(o.got), next, entries), 0);
        EXPECT_EQ(int(entries.size()), c.pieces);
        EXPECT_EQ(next, c.next);
    }
}

TEST_F(CloudStorageCalls, IndexPagesThroughTheSearcher) {
    // The first index query passes and the second is refused with -6, so one searcher shows both
    // outcomes in turn.
    start(json::array({{{"match", {{"path", "/korrin/index/v1/getEventIndexesByPage"}}},
                        {"skip", 1},
                        {"times", 1},
                        {"error_code", -6}}}));
    auto s = searcher();
    Outcome<int, int, std::vector<CSEventIndex>&> ok;
    s->getEventIndexes("cam1", -1, kStart, 0, -1, 20, ok.callback());
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(std::get<0>(ok.got), 0);
    EXPECT_EQ(std::get<1>(ok.got), 3);
    const auto& entries = std::get<2>(ok.got);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "a.ts");
    EXPECT_EQ(entries[0].query, "x=1");
    EXPECT_EQ(entries[1].time, 40);
    EXPECT_EQ(entries[2].size, 50);
    EXPECT_EQ(bodyOf("/korrin/index/v1/getEventIndexesByPage", 1),
              json({{"devId", "cam1"}, {"timestamp", std::to_string(kStart)}, {"start", 0}, {"limit", 20}}));

    Outcome<int, int, std::vector<CSEventIndex>&> failed;
    // Asks from index 3, the next index that the first query gave. On the refusal the caller must
    // get -1 as the next index and no entries, with nothing left over from the earlier page.
    s->getEventIndexes("cam1", -1, kStart, 3, -1, 20, failed.callback());
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(std::get<0>(failed.got), -6);
    EXPECT_EQ(std::get<1>(failed.got), -1);
    EXPECT_TRUE(std::get<2>(failed.got).empty());
}

}  // namespace

namespace {

TEST_F(CloudStorageCalls, ASearchWhoseSearcherIsGoneEnds) {
    // The reply is held back for 1500 ms so that the searcher is let go while its request is still
    // under way.
    start(json::array({{{"match", {{"path", kEventsPath}}}, {"delay_ms", 1500}, {"times", 1}}}));
    auto s = searcher();
    Search search;
    s->searchEvents("cam1", -1, kStart, kEnd, search.callbacks());
    // A search does not keep its searcher alive, unlike getDecryptKey above. The caller is still
    // told of the end, with kNoReply, and the 50 events of the late page are not delivered.
    s.reset();
    ASSERT_TRUE(search.wait());
    EXPECT_EQ(search.code, cs::kNoReply);
    EXPECT_TRUE(search.pages.empty());
}

}  // namespace
