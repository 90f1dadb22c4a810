// The cloud-storage manager against the simulated business cloud. Its
// storage-service records: a project's 250 packages stored by device before
// the end is told, a device list asked device by device, the first failure
// ending the listing, a new listing forgetting the old records, and the
// replies of a listing that a new one replaced kept out of the new one's
// records. Its event caches: searches per key, one-day searches, failures
// keeping what came, deletes, record days, cancelling, and the player's
// lookups under the type filter.

#include "app/playback/halvo_cloud_storage_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = kbusiness::HalvoBusiness::cloudService;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kmedia::transport::CSEvent;

constexpr const char* kPath = "/korrin/storageService/v1/getMonitorDeviceInfoByPage";

QCoreApplication& app() { return halvo::test::coreApp("cloud-storage-manager-test"); }
using halvo::test::pumpUntil;

class CloudStorageManagerServices : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        app();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, {{"cloud_storage", {{"packages", {{"count", 250}, {"project", "p1"}}}}}}))
            << sim_->error();
        manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
        // Received on this thread, as a window would: queued, after the
        // manager's own slot stored the pages emitted before.
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalOnGetServiceInfos, &receiver_,
                         [this](std::list<svc::CloudServiceInfo> infos) { pages_.push_back(infos.size()); });
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish, &receiver_,
                         [this](int code) {
            codes_.push_back(code);
            storedAtFinish_ = stored();
        });
    }
    // Asks, and waits for the end.
    void list(const std::string& project, const std::list<std::string>& devices) {
        const size_t before = codes_.size();
        manager_->getServiceInfos(project, "", devices);
        ASSERT_TRUE(pumpUntil([&] { return codes_.size() > before; }));
        // Nothing more comes after the end.
        app().processEvents(QEventLoop::AllEvents, 50);
    }
    size_t stored() const {
        size_t n = 0;
        for (int i = 0; i < 250; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "dev%03d", i);
            if (manager_->serviceInfo(id)) ++n;
        }
        return n;
    }
    // Whether the server has been asked for `devId`'s records.
    bool asked(const std::string& devId) {
        for (const json& entry : sim_->loggedEntriesOf(kPath)) {
            if (entry.value("body", "").find("\"" + devId + "\"") != std::string::npos) return true;
        }
        return false;
    }
    json bodyOf(size_t n) {
        const auto entries = sim_->entriesOf(kPath, n);
        if (entries.size() < n) return "<missing>";
        return json::parse(entries[n - 1].value("body", "null"));
    }

    QObject receiver_;  // on the test's thread
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoCloudStorageManager> manager_;
    std::vector<size_t> pages_;
    std::vector<int> codes_;
    size_t storedAtFinish_ = 0;
};

TEST_F(CloudStorageManagerServices, AProjectsPackagesAreStoredByDeviceBeforeTheEnd) {
    start();
    list("p1", {});
    EXPECT_EQ(codes_, std::vector<int>{0});
    EXPECT_EQ(pages_, (std::vector<size_t>{99, 99, 52}));
    EXPECT_EQ(storedAtFinish_, 250u);
    const auto first = manager_->serviceInfo("dev000");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->deviceName, "Camera 0");
    EXPECT_EQ(first->productId, 7);
    EXPECT_EQ(first->state, svc::USING);
    ASSERT_EQ(first->expand.size(), 1u);
    EXPECT_EQ(first->expand.front().productName, "extra");
    EXPECT_FALSE(manager_->serviceInfo("dev250").has_value());
    EXPECT_EQ(bodyOf(1), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"projectId", "p1"}}}}));
}

TEST_F(CloudStorageManagerServices, ADeviceListIsAskedDeviceByDeviceAndReplacesWhatWasStored) {
    start();
    list("p1", {});
    ASSERT_EQ(stored(), 250u);
    list("p1", {"dev007", "dev100"});
    EXPECT_EQ(codes_, (std::vector<int>{0, 0}));
    EXPECT_EQ(bodyOf(4), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"devId", "dev007"}, {"projectId", "p1"}}}}));
    EXPECT_EQ(bodyOf(5), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"devId", "dev100"}, {"projectId", "p1"}}}}));
    EXPECT_EQ(stored(), 2u);
    EXPECT_TRUE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_FALSE(manager_->serviceInfo("dev000").has_value());
}

TEST_F(CloudStorageManagerServices, TheFirstFailureEndsTheListingOnce) {
    json rule = {{"match", {{"path", kPath}}}, {"times", 1}, {"error_code", -3}};
    start(json::array({rule}));
    list("p1", {"dev007", "dev100"});
    EXPECT_EQ(codes_, std::vector<int>{-3});
    EXPECT_TRUE(pages_.empty());
    // Had it gone on, the second device's request would have left before
    // the end was told; a request is logged before it is answered.
    EXPECT_EQ(sim_->loggedEntriesOf(kPath).size(), 1u) << "the second device is not asked for";
    EXPECT_EQ(stored(), 0u);
}

// The operator picks other devices while the first device's records are
// still being fetched: the new listing ends with its own records only, and
// the old listing's late page and end are neither stored nor told.
TEST_F(CloudStorageManagerServices, AListingReplacedWhileItsReplyIsOutLeavesTheNewOneAlone) {
    halvo::test::TempDir dir;
    const std::string go = dir.file("go");
    start(json::array({{{"match", {{"path", kPath}, {"body_contains", "dev007"}}},
                        {"times", 1},
                        {"hold_until", go}}}));
    manager_->getServiceInfos("p1", "", {"dev007", "dev008"});
    ASSERT_TRUE(pumpUntil([&] { return asked("dev007"); }));
    list("p1", {"dev100"});
    ASSERT_EQ(codes_, std::vector<int>{0});
    ASSERT_EQ(stored(), 1u);

    std::ofstream(go).put('1');
    // The old listing asks for its next device once the held page was
    // handed on, so by then that page has been emitted if it ever will be.
    ASSERT_TRUE(pumpUntil([&] { return asked("dev008"); }));
    app().processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_EQ(stored(), 1u);
    EXPECT_EQ(codes_, std::vector<int>{0}) << "the old listing's end is not told";
    EXPECT_EQ(pages_.size(), 1u);
}

// A listing has ended on the gateway's thread, its page still queued to the
// window, when the next listing begins: that page is not stored under the
// new one.
TEST_F(CloudStorageManagerServices, APageQueuedBeforeANewListingIsNotStoredUnderIt) {
    start();
    std::atomic<bool> firstEnded{false};
    QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish,
                     [&firstEnded](int) { firstEnded = true; });
    manager_->getServiceInfos("p1", "", {"dev007"});
    // No events are handled meanwhile, so the page and the end stay queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!firstEnded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(firstEnded);
    manager_->getServiceInfos("p1", "", {"dev100"});
    ASSERT_TRUE(pumpUntil([&] { return codes_.size() >= 2; }));
    app().processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_EQ(stored(), 1u);
}

// The window lets its manager go while the gateway's thread hands it pages:
// at once, or once some pages were stored and while it reads them. The
// listing runs on to its end without it. (The thread
// checker cannot follow Qt's queued calls, whose own locks it does not
// see, so this runs in the plain build only.)
TEST_F(CloudStorageManagerServices, AManagerLetGoWhilePagesArriveIsNotTouchedAgain) {
    start();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
            QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish, &receiver_,
                             [this](int code) { codes_.push_back(code); });
        }
        const size_t requestsBefore = sim_->loggedEntriesOf(kPath).size();
        const size_t endsBefore = codes_.size();
        manager_->getServiceInfos("p1", "", {});
        if (round % 2 == 1) {
            ASSERT_TRUE(pumpUntil([&] { return manager_->serviceInfo("dev100").has_value(); }));
            EXPECT_TRUE(manager_->serviceInfo("dev000").has_value());
        }
        std::weak_ptr<HalvoCloudStorageManager> weak = manager_;
        manager_.reset();
        EXPECT_TRUE(weak.expired()) << "a reply handler holds no manager";
        ASSERT_EQ(sim_->entriesOf(kPath, requestsBefore + 3).size(), requestsBefore + 3);
        app().processEvents(QEventLoop::AllEvents, 50);
        // An end emitted before the manager went may still be delivered,
        // once; a reply handled after it went would touch a destroyed
        // object, which the address checker's pass would report.
        EXPECT_LE(codes_.size(), endsBefore + 1);
    }
}

// The filter's rule for the masks the cloud gives (bit n: event type n).
TEST(CloudEventTypeFilter, ChosenTypesLetTheirEventsThroughOrKeepThemOut) {
    constexpr int kTimed = 1 << 1;
    constexpr int kType2 = 1 << 2;
    constexpr int kHuman = 1 << 21;
    constexpr int kType31 = static_cast<int>(1u << 31);
    struct Case {
        const char* name;
        CloudEventTypeFilter filter;
        int mask;
        bool passes;
    };
    const Case cases[] = {
        {"nothing chosen", {}, kHuman, true},
        {"nothing chosen, excluding", {true, false, false, false, false}, kHuman, true},
        {"a chosen type's bit", {false, false, false, true, false}, kHuman | kTimed, true},
        {"no chosen type's bit", {false, false, true, true, false}, kTimed, false},
        {"the top type", {false, false, false, false, true}, kType31, true},
        {"excluded when exactly a chosen type", {true, true, false, false, false}, kTimed, false},
        {"excluded type among others passes", {true, true, false, false, false}, kTimed | kHuman, true},
        {"another type passes the exclusion", {true, true, false, false, false}, kType2, true},
        {"excluding the second of two chosen", {true, true, false, true, false}, kHuman, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloudEventPassesFilter(c.filter, c.mask), c.passes) << c.name;
    }
}

// The human-detection mark of an event list's rows: type 21's bit, whatever
// else the mask holds.
TEST(CloudEventTypeFilter, HumanDetectionIsTypeTwentyOnesBit) {
    const struct {
        int mask;
        bool human;
    } cases[] = {{0, false},
                 {1 << 21, true},
                 {(1 << 21) | (1 << 1), true},
                 {1 << 20, false},
                 {1 << 22, false},
                 {21, false},
                 {static_cast<int>(1u << 31), false},
                 {-1, true}};
    for (const auto& c : cases) EXPECT_EQ(cloudEventHasHumanDetection(c.mask), c.human) << c.mask;
}

constexpr int64_t kStart = 1767225600000;  // the first simulated event
constexpr int64_t kDayEnd = kStart + 86400000 - 1;
constexpr const char* kEventsPath = "/korrin/index/v1/getEventListByPage";
constexpr const char* kCalendarPath = "/korrin/index/v1/getEventCalendar";
constexpr const char* kDeletePath = "/korrin/index/v1/deleteEvents";

// cam1: 120 events a second apart, half a second long; cam2: three events
// of 10 s, 20 s apart; cam3: one event on channel 1.
json eventScenario() {
    return {{"cloud_storage",
             {{"events",
               {{"cam1", {{"count", 120}, {"start", kStart}, {"step", 1000}, {"duration", 500}, {"channel", 0}}},
                {"cam2", {{"count", 3}, {"start", kStart}, {"step", 20000}, {"duration", 10000}, {"channel", 0}}},
                {"cam3", {{"count", 1}, {"start", kStart}, {"channel", 1}}}}},
              {"calendar", {{"cam1", {"20260101", "20260103"}}}},
              {"keys", {{"k1", {{"type", 1}, {"decryptKey", "00ff"}, {"iv", "0a0b"}}}}},
              {"indexes", {{"index", {{"nextIndex", 2}, {"urls", {"a.ts", "b.ts"}}, {"offsets", {0, 100}},
                                      {"sizes", {100, 50}}}}}}}}};
}

class CloudStorageManagerEvents : public testing::Test {
protected:
    using Key = HalvoCloudStorageManager::DeviceKey;

    void start(const json& rules = json::array()) {
        app();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, eventScenario())) << sim_->error();
        manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
        auto note = [this](const std::string& what) {
            return [this, what](int code) { ends_.push_back(what + " " + std::to_string(code)); };
        };
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalSearchEventsFinish, &receiver_,
                         note("search"));
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetDatesCalendarFinish, &receiver_,
                         note("calendar"));
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalDeleteEventsFinish, &receiver_,
                         note("delete"));
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalReqGetEventListOneDayFinish, &receiver_,
                         [this](int code, std::string devId, int channel) {
            ends_.push_back("day " + std::to_string(code) + " " + devId + "/" + std::to_string(channel));
        });
    }
    // Runs `call` and waits for the end it tells; returns that end.
    template <class Call>
    std::string await(Call call) {
        const size_t before = ends_.size();
        call();
        if (!pumpUntil([&] { return ends_.size() > before; })) return "<no end>";
        return ends_.back();
    }
    std::vector<int64_t> cachedStarts(const Key& key) {
        std::vector<CSEvent> events;
        manager_->copyEvents(key, events);
        std::vector<int64_t> starts;
        for (const CSEvent& e : events) starts.push_back(e.timestamp - kStart);
        return starts;
    }
    size_t cached(const Key& key) { return cachedStarts(key).size(); }

    QObject receiver_;
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoCloudStorageManager> manager_;
    std::vector<std::string> ends_;
};

TEST_F(CloudStorageManagerEvents, ASearchRefillsItsKeyAndAOneDaySearchForgetsTheOthers) {
    start();
    const Key cam1{"cam1", 0}, cam2{"cam2", 0}, cam3{"cam3", 1};
    EXPECT_EQ(await([&] { manager_->searchEvents(cam1, kStart, kDayEnd); }), "search 0");
    EXPECT_EQ(cached(cam1), 120u) << "three pages, appended as they came";
    EXPECT_EQ(await([&] { manager_->searchEvents(cam2, kStart, kDayEnd); }), "search 0");
    EXPECT_EQ(cached(cam1), 120u) << "another key's search leaves this one's events";
    EXPECT_EQ(await([&] { manager_->searchEvents(cam1, kStart + 100000, kDayEnd); }), "search 0");
    EXPECT_EQ(cached(cam1), 20u) << "the key's own search starts it afresh";
    EXPECT_EQ(await([&] { manager_->reqGetEventListOneDay(cam3, kStart, kDayEnd); }), "day 0 cam3/1");
    EXPECT_EQ(cached(cam1), 0u);
    EXPECT_EQ(cached(cam2), 0u);
    EXPECT_EQ(cached(cam3), 1u);
    EXPECT_EQ(json::parse(sim_->entriesOf(kEventsPath, 6).back().value("body", "null"))["channelId"], 1);
}

TEST_F(CloudStorageManagerEvents, AFailedSearchEndsWithItsCodeAndKeepsThePagesThatCame) {
    const struct {
        const char* name;
        json rule;
        const char* end;
        size_t kept;
    } rows[] = {
        {"second page refused", {{"match", {{"path", kEventsPath}}}, {"skip", 1}, {"times", 1}, {"error_code", -3}},
         "search -3", 50},
        {"first page refused", once(kEventsPath, {{"error_code", -7}}), "search -7", 0},
        {"no body", once(kEventsPath, {{"fault", "empty"}}), "search -1", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start(json::array({row.rule}));
        EXPECT_EQ(await([&] { manager_->searchEvents({"cam1", 0}, kStart, kDayEnd); }), row.end);
        EXPECT_EQ(cached({"cam1", 0}), row.kept);
    }
}

// What a delete takes out of the cache: the events the cloud deleted, not
// those its reply lists as failed, and nothing when it refuses.
TEST_F(CloudStorageManagerEvents, ADeleteTakesOutWhatTheCloudDeleted) {
    const std::string t0 = std::to_string(kStart), t1 = std::to_string(kStart + 20000),
                      t2 = std::to_string(kStart + 40000);
    const struct {
        const char* name;
        json rules;
        std::vector<std::string> asked;
        const char* end;
        std::vector<int64_t> left;
    } rows[] = {
        {"all deleted", json::array(), {t0, t2}, "delete 0", {20000}},
        {"one failed",
         json::array({once(kDeletePath, {{"reply", {{"error_code", 0}, {"result", {{"failedTimestampList", {t1}}}}}}})}),
         {t0, t1}, "delete 0", {20000, 40000}},
        {"refused", json::array({once(kDeletePath, {{"error_code", -5}})}), {t0, t1}, "delete -5", {0, 20000, 40000}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.rules);
        const Key cam2{"cam2", 0};
        ASSERT_EQ(await([&] { manager_->searchEvents(cam2, kStart, kDayEnd); }), "search 0");
        EXPECT_EQ(await([&] { manager_->deleteEvents(cam2, row.asked); }), row.end);
        EXPECT_EQ(cachedStarts(cam2), row.left);
    }
}

TEST_F(CloudStorageManagerEvents, RecordDaysAreTheLastCalendarReplysAndAFailureLeavesNone) {
    start(json::array({{{"match", {{"path", kCalendarPath}}}, {"skip", 1}, {"times", 1}, {"error_code", -5}}}));
    const Key cam1{"cam1", 0};
    EXPECT_FALSE(manager_->hasRecordOnDate(cam1, "20260101")) << "never asked";
    EXPECT_EQ(await([&] { manager_->getEventCalendar(cam1, "20260101", "20260131"); }), "calendar 0");
    EXPECT_TRUE(manager_->hasRecordOnDate(cam1, "20260101"));
    EXPECT_TRUE(manager_->hasRecordOnDate(cam1, "20260103"));
    EXPECT_FALSE(manager_->hasRecordOnDate(cam1, "20260102"));
    EXPECT_FALSE(manager_->hasRecordOnDate({"cam1", 1}, "20260101")) << "another channel's days are its own";
    EXPECT_EQ(await([&] { manager_->getEventCalendar(cam1, "20260101", "20260131"); }), "calendar -5");
    EXPECT_FALSE(manager_->hasRecordOnDate(cam1, "20260101"));
}

// A search cancelled while its page is out ends untold; the key's next
// search starts the key afresh.
TEST_F(CloudStorageManagerEvents, ACancelledSearchIsNotToldAndUnknownIdsAreIgnored) {
    halvo::test::TempDir dir;
    const std::string go = dir.file("go");
    start(json::array({{{"match", {{"path", kEventsPath}}}, {"times", 1}, {"hold_until", go}}}));
    const Key cam2{"cam2", 0};
    manager_->cancelRequest(12345);
    const int held = manager_->searchEvents(cam2, kStart, kDayEnd);
    ASSERT_EQ(sim_->entriesOf(kEventsPath, 1).size(), 1u);
    manager_->cancelRequest(held);
    manager_->cancelRequest(held);
    EXPECT_EQ(await([&] { manager_->searchEvents(cam2, kStart + 1, kDayEnd); }), "search 0");
    EXPECT_EQ(cachedStarts(cam2), (std::vector<int64_t>{20000, 40000}));
    std::ofstream(go).put('1');
    EXPECT_EQ(await([&] { manager_->searchEvents({"cam1", 0}, kStart, kStart + 999); }), "search 0");
    EXPECT_EQ(ends_, (std::vector<std::string>{"search 0", "search 0"})) << "the cancelled search's end is not told";
    EXPECT_EQ(cachedStarts(cam2), (std::vector<int64_t>{20000, 40000}));
}

// Requests still out when the manager goes keep nothing of it alive, and
// their replies, coming later, touch nothing (the address checker's pass
// sees a touch); the cloud serves the next manager as before.
TEST_F(CloudStorageManagerEvents, AManagerLetGoWithRequestsOutIsNotHeldByThem) {
    halvo::test::TempDir dir;
    const std::string go = dir.file("go");
    json rules = json::array();
    for (const char* path : {kEventsPath, kCalendarPath, kDeletePath})
        rules.push_back({{"match", {{"path", path}}}, {"times", 1}, {"hold_until", go}});
    start(rules);
    const Key cam2{"cam2", 0};
    manager_->searchEvents(cam2, kStart, kDayEnd);
    manager_->getEventCalendar(cam2, "20260101", "20260131");
    manager_->deleteEvents({"cam1", 0}, {std::to_string(kStart)});
    for (const char* path : {kEventsPath, kCalendarPath, kDeletePath}) ASSERT_EQ(sim_->entriesOf(path, 1).size(), 1u);
    std::weak_ptr<HalvoCloudStorageManager> weak = manager_;
    manager_.reset();
    EXPECT_TRUE(weak.expired()) << "a request out holds no manager";
    std::ofstream(go).put('1');

    manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
    QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalSearchEventsFinish, &receiver_,
                     [this](int code) { ends_.push_back("search " + std::to_string(code)); });
    EXPECT_EQ(await([&] { manager_->searchEvents(cam2, kStart, kDayEnd); }), "search 0");
    EXPECT_EQ(cached(cam2), 3u);
    EXPECT_EQ(ends_, (std::vector<std::string>{"search 0"})) << "the first manager's requests end untold";
}

// Decrypt keys and clip indexes go to the caller's callback, on a searcher
// the manager does not keep, and tell no end of their own.
TEST_F(CloudStorageManagerEvents, DecryptKeysAndClipIndexesReachOnlyTheCaller) {
    start();
    halvo::test::platform::Outcome<int, kmedia::transport::CSCryptKey&> key;
    manager_->getDecryptKey("k1", key.callback());
    halvo::test::platform::Outcome<int, int, std::vector<kmedia::transport::CSEventIndex>&> index;
    manager_->requestEventIndexes({"cam1", 0}, kStart, -1, -1, 20, index.callback());
    ASSERT_TRUE(key.wait());
    ASSERT_TRUE(index.wait());
    EXPECT_EQ(std::get<0>(key.got), 0);
    EXPECT_EQ(std::get<1>(key.got).key, "00ff");
    EXPECT_EQ(std::get<1>(key.got).iv, "0a0b");
    EXPECT_EQ(std::get<0>(index.got), 0);
    EXPECT_EQ(std::get<1>(index.got), 2);
    ASSERT_EQ(std::get<2>(index.got).size(), 2u);
    EXPECT_EQ(std::get<2>(index.got)[1].path, "b.ts");
    const auto sent = sim_->entriesOf("/korrin/index/v1/getEventIndexesByPage", 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].value("body", "null")),
              json({{"devId", "cam1"}, {"channelId", 0}, {"timestamp", std::to_string(kStart)}, {"limit", 20}}))
        << "negative start values are left out";
    // An end told for them would come queued before this search's own.
    EXPECT_EQ(await([&] { manager_->searchEvents({"cam3", 1}, kStart, kDayEnd); }), "search 0");
    EXPECT_EQ(ends_, std::vector<std::string>{"search 0"});
}

// The player's lookups over cam2's events [0 s, 10 s), [20 s, 30 s) and
// [40 s, 50 s) from the first; the middle one is of type 21 only.
TEST_F(CloudStorageManagerEvents, ThePlayersLookupsFollowTheTimeAndTheTypeFilter) {
    start(json::array({once(kEventsPath, {{"patch", {{"result.eventList.1.eventType", {21}}}}})}));
    const Key cam2{"cam2", 0};
    ASSERT_EQ(await([&] { manager_->searchEvents(cam2, kStart, kDayEnd); }), "search 0");
    const CloudEventTypeFilter all{};
    const CloudEventTypeFilter human{false, false, false, true, false};
    const CloudEventTypeFilter notHuman{true, false, false, true, false};
    const std::optional<int> none;
    enum Lookup { kAt, kNext, kByStart };
    const struct {
        const char* name;
        CloudEventTypeFilter filter;
        Lookup lookup;
        int64_t time;  // from the first event; for kNext the given event's start
        int index;     // for kNext
        std::optional<int> found;
    } rows[] = {
        {"before the first", all, kAt, -5000, 0, 0},
        {"inside the first", all, kAt, 9999, 0, 0},
        {"in a gap", all, kAt, 15000, 0, 1},
        {"after the last", all, kAt, 55000, 0, none},
        {"filtered: before the only passing one", human, kAt, 5000, 0, 1},
        {"filtered: after it", human, kAt, 35000, 0, none},
        {"excluding: the middle is skipped", notHuman, kAt, 25000, 0, 2},
        {"next of none", all, kNext, 0, -1, 0},
        {"next of the one at its index", all, kNext, 20000, 1, 2},
        {"index no longer the event", all, kNext, 0, 2, 1},
        {"index out of the list", all, kNext, 20000, 9, 2},
        {"next passing", notHuman, kNext, 0, 0, 2},
        {"next of the last", all, kNext, 40000, 2, none},
        {"by start", all, kByStart, 20000, 0, 1},
        {"by start, filtered out", notHuman, kByStart, 20000, 0, none},
        {"by start, no event", all, kByStart, 20001, 0, none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        manager_->setEventTypeFilter(row.filter);
        CSEvent event;
        event.timestamp = kStart + row.time;
        std::optional<int> found;
        switch (row.lookup) {
            case kAt:
                found = manager_->findEventAt(cam2, kStart + row.time, event);
                break;
            case kNext:
                found = manager_->findNextEvent(cam2, row.index, event);
                break;
            case kByStart:
                found = manager_->findEventByStart(cam2, kStart + row.time, event);
                break;
        }
        EXPECT_EQ(found, row.found);
        if (found) {
            EXPECT_EQ(event.timestamp - kStart, *found * 20000) << "the found event is copied out";
        }
    }
    CSEvent untouched;
    EXPECT_EQ(manager_->findEventAt({"cam9", 0}, kStart, untouched), none) << "a key without events";
    EXPECT_EQ(manager_->findNextEvent({"cam9", 0}, -1, untouched), none);
}

TEST_F(CloudStorageManagerEvents, CollectingTakesTheEventsOfARangeWithoutTheFilter) {
    start();
    const Key cam2{"cam2", 0};
    ASSERT_EQ(await([&] { manager_->searchEvents(cam2, kStart, kDayEnd); }), "search 0");
    manager_->setEventTypeFilter({false, false, false, true, false});
    const struct {
        const char* name;
        int64_t a, b;
        bool overlap;
        std::vector<int64_t> starts;
    } rows[] = {
        {"starts in the range", 0, 20000, false, {0, 20000}},
        {"an end in the range does not count", 5000, 30000, false, {20000}},
        {"overlapping: an end in the range", 5000, 30000, true, {0, 20000}},
        {"overlapping: covering the range", 22000, 28000, true, {20000}},
        {"overlapping: a gap", 11000, 19000, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CSEvent> out(1);
        out[0].timestamp = kStart - 1;
        manager_->collectEvents(cam2, out, kStart + row.a, kStart + row.b, row.overlap);
        std::vector<int64_t> starts;
        for (const CSEvent& e : out) starts.push_back(e.timestamp - kStart);
        std::vector<int64_t> expected{-1};
        expected.insert(expected.end(), row.starts.begin(), row.starts.end());
        EXPECT_EQ(starts, expected) << "appended after what was there";
    }
    std::vector<CSEvent> out(2);
    manager_->copyEvents({"cam9", 0}, out);
    EXPECT_TRUE(out.empty()) << "a key without events copies nothing";
}

}  // namespace
