// The recorder and authorised device lists of a project against the
// simulated platform serving the small generated enterprise (and projects
// the tests add to it): paging, ends, errors, storages and faults.

#include "business/halvo/monitor_loader_v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/storage_loader.h"
#include "tests/business/halvo/device_list_sim.h"

namespace {

using halvo::test::platform::bodiesOf;
using halvo::test::platform::Deliveries;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
using kbusiness::HalvoBusiness::deviceList::StorageLoader;
using nlohmann::json;

// The paths come from the loader classes themselves, so the rules and log look-ups below match
// exactly what the loaders request.
constexpr const char* kNvr = MonitorLoaderV2::kNvrPath;
constexpr const char* kAuth = MonitorLoaderV2::kAuthorizedPath;
constexpr const char* kStorages = StorageLoader::kPath;

// The small enterprise, with a project of 25 recorders ("PREC"), one of
// exactly 10 cameras ("PTEN") and the empty "PNONE".
json smallLists() {
    // A failed generation comes back as a discarded value. It is handed on untouched, because
    // indexing it here would throw, and start() then turns it into a test failure with a message.
    json lists = halvo::test::platform::generatedDeviceLists("small");
    if (lists.is_discarded()) return lists;
    // Both start as JSON null, which stands for "not found yet": the first recorder and the first
    // camera become the templates for the added devices.
    json recorder, camera;
    for (const json& d : lists["devices"]) {
        if (d["deviceType"] == "NETWORKVIDEORECORDER" && recorder.is_null()) recorder = d;
        if (d["deviceType"] == "IPC" && camera.is_null()) camera = d;
    }
    // Twenty-five recorders at ten a page give pages of 10, 10 and 5, so the walk has a full first
    // page, a full middle page and a short last one.
    for (int n = 0; n < 25; ++n) {
        // The copy keeps all but the id and project of the template, its channel list included.
        // The 25 recorders therefore share their channel ids, and tests on "PREC" count points
        // instead of comparing ids.
        json r = recorder;
        r["deviceIndex"] = "REC" + std::to_string(100 + n);
        r["projectId"] = "PREC";
        lists["devices"].push_back(r);
    }
    // Ten cameras fill one page exactly. Their ids run from TEN100 to TEN109, always three digits,
    // so text order and number order agree and the last key is TEN109.
    for (int n = 0; n < 10; ++n) {
        json c = camera;
        c["deviceIndex"] = "TEN" + std::to_string(100 + n);
        c["projectId"] = "PTEN";
        lists["devices"].push_back(c);
    }
    return lists;
}

// Sums the monitors over the region groups of one delivery. A recorder's channels are entries of
// their own here, so a recorder with four channels adds five.
size_t pointsOf(const RegionMonitorsCallbackParams& p) {
    size_t n = 0;
    for (const auto& group : p.monitorsByRegion) n += group.second.size();
    return n;
}

// One flag per delivery, in order of arrival. Comparing the whole vector checks the number of
// pages and the place of the last one together.
std::vector<bool> finishedFlags(const std::vector<RegionMonitorsCallbackParams>& pages) {
    std::vector<bool> flags;
    for (const auto& p : pages) flags.push_back(p.isFinished);
    return flags;
}

// Each test starts the simulator with its rules, runs a loader against its gateway, waits for the
// end on the Deliveries and only then reads what was delivered and what the simulator logged. A
// loader made in a test body is destroyed before these members, so the gateway and the recorded
// deliveries outlive it.
class DeviceListsOfAProject : public testing::Test {
protected:
    // A failed ASSERT returns only from this function, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would run on against
    // a simulator that never started.
    void start(const json& rules = json::array(), json lists = smallLists()) {
        ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
        // Kept in the member before the start, so that the lists a test compares with are the very
        // ones the simulator was given.
        lists_ = std::move(lists);
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, lists_, rules)) << sim_.error();
    }
    // The null second argument is where a shared CloudRequestSender can be passed, as the release
    // test further down does.
    std::shared_ptr<MonitorLoaderV2> loader(bool withStorage = false) {
        return std::make_shared<MonitorLoaderV2>(seen_.callbacks(), nullptr, withStorage, sim_.gateway());
    }

    PlatformSim sim_;
    json lists_;
    Deliveries seen_;
};

TEST_F(DeviceListsOfAProject, RecordersPageByOffsetUntilTheTotal) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto l = loader();
    l->loadNvrs("PREC", seen_.pages());
    // Replies arrive asynchronously. Reading the pages before the end was reported could see only
    // some of them.
    ASSERT_TRUE(seen_.waitFinished());
    const auto pages = seen_.pagesSeen();
    // The offsets 0, 10 and 20 are asked for; the third page brings the count to the total of 25,
    // and only that page is marked finished.
    EXPECT_EQ(finishedFlags(pages), (std::vector<bool>{false, false, true}));
    std::vector<int> starts;
    for (const json& b : bodiesOf(sim_, kNvr, 3)) {
        // The default of -1 makes a request without a start show up as a wrong value in the
        // comparison instead of as an exception. The offset is a JSON number here, unlike the text
        // key of the authorised list.
        starts.push_back(b.value("start", -1));
        EXPECT_EQ(b["limit"], 10);
        // The whole filter object is compared, so an additional condition fails the test as much
        // as a missing one.
        EXPECT_EQ(b["filterAnd"], (json{{"deviceTypeList", {"NETWORKVIDEORECORDER"}}, {"projectId", "PREC"}}));
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 10, 20}));
    size_t points = 0;
    for (const auto& p : pages) {
        EXPECT_EQ(p.errorCode, 0);
        // Recorder pages belong to no region and carry no start key, although their requests did
        // send an offset.
        EXPECT_EQ(p.regionId, "");
        EXPECT_EQ(p.start, "");
        points += pointsOf(p);
    }
    EXPECT_EQ(points, 25u * 5u) << "each recorder and its four channels";
    // One entry means the end was reported once for the whole load, not once per page.
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{0});
}

TEST_F(DeviceListsOfAProject, RecorderListEnds) {
    // Each row alters the replies and gives the flags and request count to expect. An empty list
    // ends the walk whatever the total says: with the second reply emptied, "PREC" stops at 10 of
    // 25. Without a total the page stays unfinished, yet no more is asked and the load still ends.
    // The total 1e15 is far beyond 32 bits and must not upset the comparison.
    const struct {
        const char* name;
        json rule;
        const char* project;
        std::vector<bool> finished;
        size_t requests;
    } rows[] = {
        {"an empty first page, whatever the total", {{"patch", {{"result.total", 40}}}}, "PNONE", {true}, 1},
        {"no total: unfinished, nothing more", {{"unset", {"result.total"}}}, "PREC", {false}, 1},
        {"a huge total ends at the empty page", {{"patch", {{"result.total", 1e15}}}}, "P0001", {false, true}, 2},
        {"an empty page below the total", {{"skip", 1}, {"patch", {{"result.list", json::array()}}}}, "PREC",
         {false, true}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A simulator of its own for each row keeps the request count and any rule state of one
        // row out of the next.
        PlatformSim sim;
        json rule = row.rule;
        // The rows leave out the match, since all of them concern the recorder list. It is added
        // to a copy because the rows are const.
        rule["match"] = {{"path", kNvr}};
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, smallLists(), json::array({rule})));
        Deliveries seen;
        auto l = std::make_shared<MonitorLoaderV2>(seen.callbacks(), nullptr, false, sim.gateway());
        l->loadNvrs(row.project, seen.pages());
        ASSERT_TRUE(seen.waitFinished());
        EXPECT_EQ(finishedFlags(seen.pagesSeen()), row.finished);
        // Counted after the end was reported, so a surplus request made before that point would
        // show here.
        EXPECT_EQ(sim.loggedEntriesOf(kNvr).size(), row.requests);
        if (std::string(row.project) == "PNONE") {
            EXPECT_TRUE(seen.pagesSeen().at(0).monitorsByRegion.empty());
        }
    }
}

TEST_F(DeviceListsOfAProject, AFullAuthorisedPageAsksTheNextFromItsLastKey) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto l = loader();
    // The last argument is the key the walk begins at; it appears as the start of the first
    // request.
    l->loadAuthorizedMonitors("PTEN", "", seen_.pages(), 3, "0");
    ASSERT_TRUE(seen_.waitFinished());
    const auto pages = seen_.pagesSeen();
    // A page of exactly ten could have more behind it, so the loader has to ask again. Only the
    // empty second page proves the end, which makes two deliveries for ten cameras.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pointsOf(pages[0]), 10u);
    EXPECT_FALSE(pages[0].isFinished);
    EXPECT_TRUE(pages[1].monitorsByRegion.empty());
    EXPECT_TRUE(pages[1].isFinished);
    // A delivery carries the key its own request started from, here the last id of the page
    // before.
    EXPECT_EQ(pages[1].start, "TEN109");
    const auto bodies = bodiesOf(sim_, kAuth, 2);
    ASSERT_EQ(bodies.size(), 2u);
    // Compared as a whole object, so the first request is also shown to hold no region id.
    EXPECT_EQ(bodies[0], (json{{"authList", {0, 1, 100}}, {"limit", 10}, {"projectId", "PTEN"}, {"start", "0"}}));
    EXPECT_EQ(bodies[1]["start"], "TEN109");
    EXPECT_FALSE(bodies[1].contains("regionId")) << "an empty region id is not sent";
}

TEST_F(DeviceListsOfAProject, ARegionSubtreeAndItsStorages) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto l = loader(true);
    l->loadAuthorizedMonitors("P0001", "R0001", seen_.pages(), 2, "0");
    ASSERT_TRUE(seen_.waitFinished());
    const auto pages = seen_.pagesSeen();
    // The 25 devices of the subtree come as pages of 10, 10 and 5.
    EXPECT_EQ(finishedFlags(pages), (std::vector<bool>{false, false, true}));
    for (const auto& p : pages) EXPECT_EQ(p.regionId, "R0001");
    EXPECT_EQ(bodiesOf(sim_, kAuth, 1).at(0)["regionId"], "R0001");

    // Every monitor point delivered, in page order, is what the storage
    // lookups asked for: channel ids before their recorder, 5 at most.
    std::vector<std::string> delivered;
    // A recorder is known by its non-empty list of channel monitors; cameras and the channels
    // themselves have none.
    std::set<std::string> recorders;
    for (const auto& p : pages) {
        for (const auto& [region, monitors] : p.monitorsByRegion) {
            for (const MonitorInfo& m : monitors) {
                delivered.push_back(m.deviceId);
                if (!m.channelMonitorIds.empty()) recorders.insert(m.deviceId);
            }
        }
    }
    // 25 devices, the two recorders' 8 channels.
    EXPECT_EQ(delivered.size(), 33u);
    std::vector<std::string> asked;
    std::map<std::string, size_t> position;
    // 33 ids at five a batch need at least seven batches, as 33 is six times 5 and 3 over. A batch
    // may be shorter than five, hence the upper bound only.
    for (const json& b : bodiesOf(sim_, kStorages, 7)) {
        EXPECT_LE(b["devIds"].size(), 5u);
        for (const json& id : b["devIds"]) {
            // The position counts on across batches, so the order check below also holds for a
            // channel and its recorder that fall into different batches.
            position[id.get<std::string>()] = asked.size();
            asked.push_back(id.get<std::string>());
        }
    }
    // Sorted copies are compared so that a missing or doubled id fails whatever the order. The
    // originals stay unsorted.
    std::vector<std::string> a = asked, d = delivered;
    std::sort(a.begin(), a.end());
    std::sort(d.begin(), d.end());
    EXPECT_EQ(a, d);
    for (const json& dev : lists_["devices"]) {
        // The lists also hold recorders of other projects, which were not delivered in this walk
        // and have no position to check.
        if (!recorders.count(dev["deviceIndex"])) continue;
        for (const json& ch : dev["extend"]["channelList"]) EXPECT_LT(position[ch["deviceIndex"]], position[dev["deviceIndex"]]);
    }
    size_t pairs = 0;
    for (const auto& batch : seen_.storagesSeen()) {
        for (const auto& pair : batch) {
            ++pairs;
            // A device that has no entry among the storages yields null here, whose size is 0, so
            // it must have been delivered with an empty storage list.
            EXPECT_EQ(pair.storages.size(), lists_["storages"][pair.deviceId].size()) << pair.deviceId;
        }
    }
    EXPECT_EQ(pairs, delivered.size());
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{0});
}

TEST_F(DeviceListsOfAProject, AFailedSecondPageIsAnErrorDeliveryAndTheEnd) {
    // The rule lets the first reply pass, fails the second and is then used up. The last load of
    // this test relies on that to succeed.
    ASSERT_NO_FATAL_FAILURE(start({{{"match", {{"path", kAuth}}}, {"skip", 1}, {"times", 1}, {"error_code", -80123}}}));
    auto l = loader();
    l->loadAuthorizedMonitors("P0001", "R0001", seen_.pages(), 0, "0");
    ASSERT_TRUE(seen_.waitFinished());
    const auto pages = seen_.pagesSeen();
    ASSERT_EQ(pages.size(), 2u);
    // At least ten: the page holds ten devices, and each recorder among them adds its channels.
    EXPECT_GE(pointsOf(pages[0]), 10u);
    // A failed load is told from a completed one by the error code; its last delivery is never
    // marked finished.
    EXPECT_FALSE(pages[1].isFinished);
    EXPECT_EQ(pages[1].errorCode, -80123);
    EXPECT_EQ(pages[1].regionId, "R0001");
    // The error delivery names the key of the request that failed, so it is compared with the
    // start that the simulator logged for it.
    EXPECT_EQ(pages[1].start, bodiesOf(sim_, kAuth, 2).at(1)["start"].get<std::string>());
    EXPECT_TRUE(pages[1].monitorsByRegion.empty());
    EXPECT_EQ(l->loader()->lastError(), -80123);
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{-80123});
    EXPECT_EQ(sim_.loggedEntriesOf(kAuth).size(), 2u) << "nothing after the failed page";

    // The next load on the idle sender does not report the old failure.
    l->loadAuthorizedMonitors("PTEN", "", seen_.pages(), 0, "0");
    // The code of the first load is still in the list, so the wait is for two ends and the check
    // looks at the last entry.
    ASSERT_TRUE(seen_.waitFinished(2));
    EXPECT_EQ(seen_.finishedSeen().back(), 0);
}

// The pages themselves all arrive; the walk's end reports the storage failure.
TEST_F(DeviceListsOfAProject, AFailedStorageBatchIsTheLoadersFailure) {
    // The ten cameras of "PTEN" make two lookup batches of five; the rule fails one lookup and
    // leaves the page requests alone.
    ASSERT_NO_FATAL_FAILURE(start({{{"match", {{"path", kStorages}}}, {"times", 1}, {"error_code", -80778}}}));
    auto l = loader(true);
    l->loadAuthorizedMonitors("PTEN", "", seen_.pages(), 0, "0");
    ASSERT_TRUE(seen_.waitFinished());
    EXPECT_EQ(finishedFlags(seen_.pagesSeen()), (std::vector<bool>{false, true}));
    EXPECT_EQ(l->loader()->lastError(), -80778);
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{-80778});
}

TEST_F(DeviceListsOfAProject, FaultsEndTheLoadAsAnErrorDelivery) {
    // One bad member in one device costs the whole page: its delivery is empty, with no partial
    // list. A page served again is treated as unreadable too, which keeps the walk from going
    // round for ever. In the last row the first page arrives and the second reply is lost.
    const struct {
        const char* name;
        json rules;
        bool repeat;
        int code;  // 0: any transport code
    } rows[] = {
        {"a repeated page", json::array(), true, kCloudReplyUnreadable},
        {"a wrong-typed member", {{{"match", {{"path", kAuth}}}, {"wrong_type", {"result.list.3.deviceStatus"}}}}, false,
         kCloudReplyUnreadable},
        {"an object channel list",
         {{{"match", {{"path", kAuth}}}, {"patch", {{"result.list.0.extend.channelList", json::object()}}}}}, false,
         kCloudReplyUnreadable},
        {"a dropped reply", {{{"match", {{"path", kAuth}}}, {"skip", 1}, {"fault", "drop"}}}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json lists = smallLists();
        // Repeating pages is a switch in the lists themselves, not a reply rule, so it is set
        // before the simulator starts.
        lists["repeat_pages"] = row.repeat;
        PlatformSim sim;
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, row.rules));
        Deliveries seen;
        auto l = std::make_shared<MonitorLoaderV2>(seen.callbacks(), nullptr, true, sim.gateway());
        l->loadAuthorizedMonitors("P0001", "", seen.pages(), 0, "0");
        ASSERT_TRUE(seen.waitFinished());
        const auto pages = seen.pagesSeen();
        ASSERT_FALSE(pages.empty());
        const RegionMonitorsCallbackParams& last = pages.back();
        EXPECT_FALSE(last.isFinished);
        EXPECT_TRUE(last.monitorsByRegion.empty());
        // The dropped reply has no fixed code to compare with; for that row the check for a
        // negative code below is what counts.
        if (row.code != 0) {
            EXPECT_EQ(last.errorCode, row.code);
        }
        EXPECT_LT(last.errorCode, 0);
        EXPECT_EQ(l->loader()->lastError(), last.errorCode);
        // The code of the last delivery, the loader's last error and the reported end must agree,
        // with storage lookups switched on as well.
        EXPECT_EQ(seen.finishedSeen(), std::vector<int>{last.errorCode});
    }
}

TEST_F(DeviceListsOfAProject, ALoaderReleasedWithAPageInFlightCallsNothing) {
    // The delay holds the answer back long enough for the loader to be released while the request
    // is still open.
    ASSERT_NO_FATAL_FAILURE(start({{{"match", {{"path", kAuth}}}, {"delay_ms", 1000}}}));
    Deliveries senderDone;
    // The sender gets its own end callback, so its end can be seen apart from the loader's
    // callbacks, which must stay silent.
    auto shared = std::make_shared<CloudRequestSender>(senderDone.allDone(), 5, sim_.gateway());
    auto l = std::make_shared<MonitorLoaderV2>(seen_.callbacks(), shared, true, sim_.gateway());
    l->loadAuthorizedMonitors("P0001", "", seen_.pages(), 0, "0");
    // Released once the request is on the server, well before its answer.
    ASSERT_EQ(sim_.entriesOf(kAuth, 1).size(), 1u);
    // This drops the test's only reference. Were the loader kept alive by its open request, the
    // page would still be delivered and the checks below would fail.
    l.reset();
    // The shared sender still sees the reply through to its end.
    ASSERT_TRUE(senderDone.waitFinished());
    EXPECT_TRUE(seen_.pagesSeen().empty());
    EXPECT_TRUE(seen_.storagesSeen().empty());
    EXPECT_TRUE(seen_.finishedSeen().empty());
    // The loader was made with storages on, so a page handled after the release would have led to
    // lookups here.
    EXPECT_TRUE(sim_.loggedEntriesOf(kStorages).empty());
}

TEST_F(DeviceListsOfAProject, StorageBatchesOfFiveInSequence) {
    ASSERT_NO_FATAL_FAILURE(start({{{"match", {{"path", kStorages}}}, {"skip", 1}, {"times", 1}, {"error_code", -80777}}}));
    std::vector<std::string> ids;
    for (const json& d : lists_["devices"]) {
        if (ids.size() < 13) ids.push_back(d["deviceIndex"]);
    }
    // 13 ids: 5, 5 and 3; the second batch fails, so the third is not asked.
    auto failing = std::make_shared<StorageLoader>(seen_.callbacks(), nullptr, sim_.gateway());
    failing->loadStorages(ids, 0);
    ASSERT_TRUE(seen_.waitFinished());
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{-80777});
    EXPECT_EQ(failing->lastError(), -80777);
    // Only the first batch was delivered; the failed one reports its code and gives no storage
    // delivery.
    ASSERT_EQ(seen_.storagesSeen().size(), 1u);
    EXPECT_EQ(seen_.storagesSeen()[0].size(), 5u);
    const auto bodies = bodiesOf(sim_, kStorages, 2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(sim_.loggedEntriesOf(kStorages).size(), 2u);
    EXPECT_EQ(bodies[0]["devIds"], json(std::vector<std::string>(ids.begin(), ids.begin() + 5)));
    EXPECT_EQ(bodies[1]["devIds"], json(std::vector<std::string>(ids.begin() + 5, ids.begin() + 10)));

    // 12 ids (one unknown to the platform): 5, 5, 2, every batch delivered.
    Deliveries again;
    // Eleven known ids and one unknown: the last batch holds the known id at index 10 and the
    // unknown one. The failing rule was used up by the first loader, so this one runs undisturbed.
    std::vector<std::string> twelve(ids.begin(), ids.begin() + 11);
    twelve.push_back("UNKNOWN1");
    auto good = std::make_shared<StorageLoader>(again.callbacks(), nullptr, sim_.gateway());
    good->loadStorages(twelve, 0);
    ASSERT_TRUE(again.waitFinished());
    EXPECT_EQ(again.finishedSeen(), std::vector<int>{0});
    const auto batches = again.storagesSeen();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 5u);
    EXPECT_EQ(batches[2].size(), 1u) << "the unknown id is left out of its batch";
    EXPECT_EQ(batches[2][0].deviceId, twelve[10]);
    // Both loaders share the simulator's log: two requests of the first and three of the second.
    // Index 4 is thus the last batch, which asked for two ids though only one was answered.
    const auto more = bodiesOf(sim_, kStorages, 5);
    ASSERT_EQ(more.size(), 5u);
    EXPECT_EQ(more[4]["devIds"].size(), 2u);
}

// Five ids fit one batch; a batch the platform knows none of is still
// delivered, as an empty list, and the lookup ends there.
TEST_F(DeviceListsOfAProject, FiveUnknownIdsAreOneBatchDeliveredEmpty) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> ids = {"UNKNOWN1", "UNKNOWN2", "UNKNOWN3", "UNKNOWN4", "UNKNOWN5"};
    auto storages = std::make_shared<StorageLoader>(seen_.callbacks(), nullptr, sim_.gateway());
    storages->loadStorages(ids, 0);
    ASSERT_TRUE(seen_.waitFinished());
    EXPECT_EQ(seen_.finishedSeen(), std::vector<int>{0});
    const auto batches = seen_.storagesSeen();
    ASSERT_EQ(batches.size(), 1u) << "an empty result is delivered too";
    EXPECT_TRUE(batches[0].empty());
    // The number of ids is an exact multiple of the batch size, the case where a wrong end test
    // would send one more, empty batch.
    const auto entries = sim_.loggedEntriesOf(kStorages);
    ASSERT_EQ(entries.size(), 1u) << "no second batch";
    EXPECT_EQ(bodiesOf(sim_, kStorages, 1).at(0)["devIds"], json(ids));
}

}  // namespace

