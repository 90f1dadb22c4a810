// The per-device "p2p" activity of the log service: one per device while
// it has P2P pipes, a punch event per STUN attempt, finish with the last.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/p2p/p2p_stun_log_info.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/log_event.h"
#include "tests/net/npm/npm_test_support.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/child_process.h"

namespace halvo::test::npm {
namespace {

using knet::statistics::Activity;
using knet::statistics::EventPunch;

// Manager rig that calls knowNat() before a test creates its first pipe; PipeTest's
// StartConnectionRefusals shows that a STUN pipe without a NAT type is refused. Its two lookups go
// from device key to activity id in the probe, and from that id to the pending activity in the log
// service.
struct StatsRig : ManagerRig {
    StatsRig() { knowNat(); }
    // Gives nullopt for a device without an entry, so a test can expect the absence instead of
    // catching what at() would throw. The entry goes with the device's last P2P pipe, so a test
    // that looks at a finished activity has to keep its id from before.
    std::optional<Activity> activityOf(const std::string& key) {
        const auto& acts = probe.punchActivities();
        const auto found = acts.find(key);
        if (found == acts.end()) return std::nullopt;
        return logService.pendingActivity(found->second);
    }
    // The types of the events posted for `activityId`, in order.
    std::vector<std::string> eventTypes(int64_t activityId) {
        // An id that the service does not hold gives an empty list too, the same answer as an
        // activity without events.
        std::vector<std::string> out;
        if (auto a = logService.pendingActivity(activityId)) {
            for (const auto& e : a->events) out.push_back(e->type);
        }
        return out;
    }
};

// Two pipes to one device share one activity, and the deletion of the last of them posts the
// finish event.
TEST(PunchActivity, OnePerDeviceWhileItHasP2PPipes) {
    StatsRig rig;
    auto d = ManagerRig::device(3);
    // A parent id other than empty or "0" becomes the device key, so the activity is filed under
    // "NVR9" and not under the device's own id.
    d.deviceRecord.parentId = "NVR9";
    d.deviceRecord.hwType = "HW-7";
    d.deviceRecord.extraText = "text-6";
    d.option4 = 1;
    auto first = rig.probe.createPipe(-1, 1, d);
    auto second = rig.probe.createPipe(-1, 1, d);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(rig.probe.punchActivities().size(), 1u);
    // Kept now because the map entry goes with the second deletePipe, while the log service still
    // finds the activity by this id.
    const int64_t id = rig.probe.punchActivities().at("NVR9");
    const auto activity = rig.logService.pendingActivity(id);
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->userType, "owner");
    EXPECT_EQ(activity->activityType, "p2p");
    EXPECT_EQ(activity->device.devID, "NVR9");
    EXPECT_EQ(activity->device.firmwareVersion, "text-6");
    EXPECT_EQ(activity->device.devModel, "HW-7");
    EXPECT_TRUE(activity->device.local);

    rig.probe.deletePipe(first);
    // One pipe is left, so the entry has to stay and no finish may be posted yet; a finish here
    // would cut off the punch events of the second pipe.
    EXPECT_EQ(rig.probe.punchActivities().count("NVR9"), 1u);
    EXPECT_TRUE(rig.eventTypes(id).empty());
    rig.probe.deletePipe(second);
    EXPECT_EQ(rig.probe.punchActivities().count("NVR9"), 0u);
    EXPECT_EQ(rig.eventTypes(id), std::vector<std::string>{"finish"});

    // A device that gets a P2P pipe again opens a new activity.
    auto again = rig.probe.createPipe(-1, 1, d);
    ASSERT_TRUE(again);
    ASSERT_EQ(rig.probe.punchActivities().count("NVR9"), 1u);
    // The key is reused but the id must not be, or new events would join an activity that already
    // has its finish.
    EXPECT_NE(rig.probe.punchActivities().at("NVR9"), id);
}

// Which pipes open an activity, and for whom: a STUN pipe (type 1) does, a version-0 pipe (type
// -2) does if it may try STUN, and relay and local pipes do not. A non-zero share or
// alternateAccess turns the user type from "owner" into "role".
TEST(PunchActivity, KindsAndUserTypes) {
    struct Row {
        const char* name;
        int32_t pipeType;
        int32_t tryType;
        uint8_t share;
        uint8_t alternateAccess;
        const char* userType;  // nullptr: no activity
    };
    // tryType is a bit mask: 3 holds the bits 1 and 2, and 1 holds just the first. The two
    // version-0 rows differ in nothing else, so the STUN bit 2 decides between an activity and
    // none.
    const Row rows[] = {
        {"stun pipe, own device", 1, 3, 0, 0, "owner"},
        {"stun pipe, shared device", 1, 3, 1, 0, "role"},
        {"stun pipe, alternate access", 1, 3, 0, 1, "role"},
        {"version-0 pipe trying stun", -2, 3, 0, 0, "owner"},
        {"version-0 pipe, relay only", -2, 1, 0, 0, nullptr},
        {"relay pipe", -1, 1, 0, 0, nullptr},
        {"local pipe", -3, 4, 0, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, since every row uses DEV1 and would otherwise find the activity
        // of the row before.
        StatsRig rig;
        auto d = ManagerRig::device(row.tryType, "1.3", row.pipeType == -2 ? "1.0" : "1.1");
        d.share = row.share;
        d.alternateAccess = row.alternateAccess;
        // Creation has to succeed in the rows without an activity too, so that a missing entry
        // means "not registered" and not "no pipe".
        ASSERT_TRUE(rig.probe.createPipe(-1, row.pipeType, d));
        const auto activity = rig.activityOf("DEV1");
        if (!row.userType) {
            EXPECT_FALSE(activity);
            continue;
        }
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->userType, row.userType);
    }
}

// Two more ways for a device to lose its last P2P pipe: deleting a version-0 pipe, and eviction
// when the pipe list is full. Both must end the activity with one finish event, as deleting a STUN
// pipe does.
TEST(PunchActivity, VersionZeroAndEvictionEndTheActivity) {
    {
        StatsRig rig;
        auto v0 = rig.probe.createPipe(-1, -2, ManagerRig::device(3, "1.3", "1.0"));
        ASSERT_TRUE(v0);
        const int64_t id = rig.probe.punchActivities().at("DEV1");
        rig.probe.deletePipe(v0);
        EXPECT_TRUE(rig.probe.punchActivities().empty());
        EXPECT_EQ(rig.eventTypes(id), std::vector<std::string>{"finish"});
    }
    {
        StatsRig rig;
        rig.manager.setPipeListCapacity(1);
        rig.pass();
        ASSERT_TRUE(rig.probe.createPipe(-1, 1, ManagerRig::device(3)));
        // Read before the second createPipe, because the eviction it causes takes DEV1 out of the
        // map and at() would then throw.
        const int64_t id = rig.probe.punchActivities().at("DEV1");
        // The idle STUN pipe of DEV1 makes room for DEV2's.
        ASSERT_TRUE(rig.probe.createPipe(-1, 1, ManagerRig::device(3, "1.3", "1.1", "DEV2")));
        EXPECT_EQ(rig.probe.punchActivities().count("DEV1"), 0u);
        EXPECT_EQ(rig.probe.punchActivities().count("DEV2"), 1u);
        EXPECT_EQ(rig.eventTypes(id), std::vector<std::string>{"finish"});
    }
}

// A registration that fails must not cost the caller the pipe: creation still succeeds, the device
// has no activity, and later reports for it come back with an error instead of being queued.
TEST(PunchActivity, RefusedRegistrationLeavesTheDeviceWithout) {
    struct Row {
        const char* name;
        bool givenUp;
        std::string devId;
        int32_t punch;   // what a punch report gives
        int32_t finish;  // what the finish gives
    };
    // The finish tells the two causes apart: with the service switched off it gives kFailed, while
    // an empty device key is turned down as kBadReport.
    const Row rows[] = {
        {"service switched off", true, "DEV1", knet::npm::error::kBadReport, knet::npm::error::kFailed},
        {"empty device key", false, "", knet::npm::error::kBadReport, knet::npm::error::kBadReport},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StatsRig rig;
        // Has to come before createPipe, which is where the activity gets registered.
        if (row.givenUp) rig.logService.giveUp();
        auto p = rig.probe.createPipe(-1, 1, ManagerRig::device(3, "1.3", "1.1", row.devId));
        ASSERT_TRUE(p);  // the pipe itself is unaffected
        EXPECT_TRUE(rig.probe.punchActivities().empty());
        // createPipe has already tried this and kept quiet about the failure; the direct call
        // shows the error code.
        EXPECT_EQ(rig.probe.beginPunchActivity(*p), knet::npm::error::kFailed);
        EXPECT_EQ(rig.probe.sendPunchEvent(*p), row.punch);
        EXPECT_EQ(rig.probe.sendFinishEvent(p->deviceKey()), row.finish);
        EXPECT_EQ(rig.logService.queuedCount(), 0u);
    }
}

// The record of one STUN attempt, every value distinct; times after `base`.
std::shared_ptr<knet::p2p::P2PStunLogInfo> punchRecord(int64_t base) {
    // The times are offsets from `base` so that the finished document, which counts from the
    // activity's start, shows small known numbers: base + 10 comes out as 10. Since the values
    // differ, two swapped fields change the output.
    auto r = std::make_shared<knet::p2p::P2PStunLogInfo>();
    r->impVersion = 4;
    r->devImpVersion = 3;
    r->logSid = "sid-42";
    r->startTime = base + 10;
    // The record and the event name these moments differently: punchStartMs is sent as readyTime
    // (20), punchReadyMs as punchStartTime (30) and resultKindMs as punchStopTime (40). Matching
    // the fields by similar names would mix them up.
    r->punchStartMs = base + 20;
    r->punchReadyMs = base + 30;
    r->resultKindMs = base + 40;
    r->endTime = base + 90;
    // These also change names on the way: stunStartMs becomes stunQuery, wanAddrMs stunResp,
    // punchSuccessMs ackRecv, and sendRounds retryPunch.
    r->stunStartMs = base + 50;
    r->wanAddrMs = base + 60;
    r->synRecvMs = base + 70;
    r->punchSuccessMs = base + 80;
    r->sendRounds = 5;
    r->stunServerAddr = inet_addr("198.51.100.7");  // network order, as the record keeps it
    r->punchedAddr = inet_addr("203.0.113.9");
    r->punchedPort = 40123;
    r->punchFlags = 2;
    r->punchResultKind = 1;
    r->appNatType = 4;
    r->devNatType = 6;
    r->punchRole = 1;
    r->requestTimes = 2;
    r->appPunchPacketNum = 11;
    r->devPunchPacketNum = 12;
    r->stage = 7;
    r->errorCode = -9;
    return r;
}

// Follows one STUN result from the connection's callback through the manager pass into the event,
// and from there into the JSON document.
TEST(PunchActivity, StunResultSendsThePunchRecordAsTheServiceWritesIt) {
    StatsRig rig;
    auto p = rig.probe.createPipe(-1, 1, ManagerRig::device(3));
    ASSERT_TRUE(p);
    rig.pass();  // connects
    const int64_t id = rig.probe.punchActivities().at("DEV1");
    // The activity's own start serves as the base of the record, which makes the expected times
    // below independent of the clock.
    const int64_t start = rig.logService.pendingActivity(id)->startTime;
    knet::p2p::P2PResultBack r;
    r.type = 2;
    // Differs from the record's errorCode of -9 on purpose: the event has to carry the record's
    // value, and -9 is what the document shows.
    r.ec = -1;
    // The id and the callback come from the same STUN slot, so the result looks like one from the
    // connection that the pipe holds now.
    r.id = p->connectionIds[p->connectionIndex(kStunBit)];
    r.logInfo = punchRecord(start);
    p->connectionParams[p->connectionIndex(kStunBit)]->resultCallback(r);
    // The callback leaves its report with the pipe; the event is posted when the manager's pass
    // handles that report.
    rig.pass();

    auto activity = rig.logService.pendingActivity(id);
    ASSERT_TRUE(activity);
    ASSERT_EQ(activity->events.size(), 1u);
    // The activity holds its events by base pointer. The pointer cast gives null for another kind
    // of event, which the assertion then reports.
    const auto* punch = dynamic_cast<const EventPunch*>(activity->events[0].get());
    ASSERT_TRUE(punch);
    EXPECT_EQ(punch->type, "punch");
    EXPECT_EQ(punch->version, "1.1");
    // The octets 198, 51, 100 and 7 are C6, 33, 64 and 07 in hex. Without the conversion from
    // network order, a little-endian host would hold 0x076433C6.
    EXPECT_EQ(punch->stunServerIP, 0xC6336407u);  // host order
    EXPECT_EQ(punch->ackSrcIP, 0xCB007109u);

    // Read back by another JSON reader, in the record's order.
    const std::string doc = knet::statistics::buildStatDocument(*activity, {}, "");
    // Looks each value up by its key, so a misspelt or missing key raises KeyError in the script
    // and shows up as a non-zero exit code with the key's name in py.err.
    const CommandResult py = runCommand(
        {"/usr/bin/python3", "-c",
         "import json,sys; e=json.load(sys.stdin)['data']['activityInfo']['events'][0];"
         "keys=['impVersion','devImpVersion','sessionID','startTime','readyTime','punchStartTime',"
         "'punchStopTime','endTime','stunQuery','stunResp','synRecv','ackRecv','retryPunch','stunServerIP',"
         "'ackSrcIP','ackSrcPort','punchSupport','punchSuccess','appNATType','devNATType','role','tryCount',"
         "'appPunchPacketNum','devPunchPacketNum','stage','errorCode','type','version'];"
         "print(','.join(str(e[k]) for k in keys))"},
        doc);
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // The times are relative to the activity's start here, and the two addresses, integers in the
    // event, are written as dotted text.
    EXPECT_EQ(py.out,
              "4,3,sid-42,10,20,30,40,90,50,60,70,80,5,198.51.100.7,203.0.113.9,40123,2,1,4,6,1,2,11,12,7,-9,"
              "punch,1.1\n");
}

// Without a punch record there is nothing to send, whether the event is asked for directly or a
// STUN result arrives without one.
TEST(PunchActivity, OtherResultsAndPipesWithoutRecordSendNothing) {
    StatsRig rig;
    auto p = rig.probe.createPipe(-1, 1, ManagerRig::device(3));
    ASSERT_TRUE(p);
    rig.pass();
    const int64_t id = rig.probe.punchActivities().at("DEV1");
    // No log record yet: the report is refused and nothing is queued.
    EXPECT_EQ(rig.probe.sendPunchEvent(*p), knet::npm::error::kBadReport);
    ManagerRig::report(*p, kStunBit, -1);  // a STUN result without a record
    rig.pass();
    EXPECT_TRUE(rig.eventTypes(id).empty());
}

}  // namespace
}  // namespace halvo::test::npm

namespace halvo::test::npm {
namespace {

// Every attribute that a run of requests, results, stops, closes and
// network changes records reaches the statistics cache; none of them may
// carry the device password or the account token.
TEST(PipeLogRecords, AnEndToEndRunRecordsNoSecrets) {
    // Both strings are unusual enough that a match in a record's parameters can only come from the
    // device password or the token set below.
    const std::string password = "dev-Pa55-word-91";
    const std::string token = "acct-T0ken-5521";
    halvo::test::statistics::CacheFolder folder;
    knet::statistics::DataStatisticsInterface stats;
    stats.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", folder.path(), "", true, false, "", "");
    kutil::IdGenerator ids;
    knet::npm::PipeLogRecorder recorder(&stats, &ids);
    // Declared after `stats` and `ids`, so it is destroyed first: its destructor hands on what is
    // queued and still needs both of them.
    knet::npm::PipeLogRecorder::route(&recorder);
    {
        // The rig ends inside this block, while records are still routed to the local recorder, so
        // what its teardown records is checked as well.
        StatsRig rig;
        NPMServerInfo servers = ManagerRig::cloudServers();
        servers.token = token;
        rig.manager.setServerInfo(servers, false);
        auto d = ManagerRig::device(3);
        d.password = password;
        d.userName = "admin";
        d.deviceRecord.hwType = "HW-1";
        Told told;
        const int32_t relay = rig.request(rig.args(told, 0), d);
        const int32_t other = rig.request(rig.args(told, 1, 2), d);
        rig.pass();
        ManagerRig::report(*rig.pipe(relay), kRelayBit);
        // One request succeeds and this one fails with -5, so the records of both outcomes are
        // searched.
        ManagerRig::report(*rig.pipe(other), kRelayBit, -5);
        rig.pass();
        rig.manager.updateUsing(relay, true);
        rig.manager.stopPipe(relay, kRelayBit);
        rig.manager.closePipe(other);
        rig.manager.networkChanged(1);
        rig.manager.backgroundChanged(true);
        rig.pass();
        rig.pass();
    }
    // Ends the routing before the recorder goes out of scope. The drain comes next, so that the
    // worker has handed on every event before the cache is read.
    knet::npm::PipeLogRecorder::route(nullptr);
    recorder.drain();
    knet::statistics::DataStatisticsCache::Records all;
    stats.cache()->fetchAllRecords(all);
    int pipeLogs = 0;
    for (const auto& r : all) {
        SCOPED_TRACE(r.name + " " + r.params);
        // rfind from position 0 matches a prefix only, so "NPM.PipeLog" counts. The searches for
        // the secrets below cover records of other names too.
        if (r.name.rfind("NPM.", 0) == 0) ++pipeLogs;
        EXPECT_EQ(r.params.find(password), std::string::npos);
        EXPECT_EQ(r.params.find(token), std::string::npos);
    }
    // Without a lower bound, a run that recorded nothing would pass the loop above.
    EXPECT_GE(pipeLogs, 6);  // the run did record
}

}  // namespace
}  // namespace halvo::test::npm


namespace halvo::test::npm {
namespace {

// A real punch against the device simulator on 127.0.0.1: the record it
// leaves reaches the log service as the pipe's punch event, field by field
// in the record's order.
TEST(PunchActivity, ARealPunchRecordBecomesThePunchEvent) {
    // The attempt supplies the session id for the simulator, and the simulator's port is known
    // only once it has started; hence start, then prepare, then punch.
    halvo::test::p2p::Attempt a("1.1");
    halvo::test::p2p::P2pDeviceSim device;
    ASSERT_TRUE(device.start({"--sid", a.sid})) << device.why();
    a.prepare(device.port());
    ASSERT_EQ(a.punch(), 0) << device.output();
    auto record = std::dynamic_pointer_cast<knet::p2p::P2PStunLogInfo>(a.proto->logInfo());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->punchedPort, device.port());
    device.stop();

    // The punch ran outside any manager. Its record is now handed to a pipe's STUN callback, as
    // that pipe's own connection would deliver it.
    StatsRig rig;
    auto p = rig.probe.createPipe(-1, 1, ManagerRig::device(3));
    ASSERT_TRUE(p);
    rig.pass();
    const int64_t id = rig.probe.punchActivities().at("DEV1");
    knet::p2p::P2PResultBack r;
    r.type = 2;
    r.ec = -1;
    r.id = p->connectionIds[p->connectionIndex(kStunBit)];
    r.logInfo = record;
    p->connectionParams[p->connectionIndex(kStunBit)]->resultCallback(r);
    rig.pass();
    const auto activity = rig.logService.pendingActivity(id);
    ASSERT_TRUE(activity);
    ASSERT_EQ(activity->events.size(), 1u);
    // A cast to a reference throws std::bad_cast for another kind of event, which gtest reports as
    // a failure.
    const auto& e = dynamic_cast<const EventPunch&>(*activity->events[0]);
    // 64-bit elements hold a negative error code and a full unsigned 32-bit address alike. The
    // times are compared unshifted: the event keeps the record's values, and they become relative
    // only in the document.
    const std::vector<int64_t> want = {
        record->impVersion, record->devImpVersion, record->startTime, record->punchStartMs,
        record->punchReadyMs, record->resultKindMs, record->endTime, record->stunStartMs,
        record->wanAddrMs, record->synRecvMs, record->punchSuccessMs, record->sendRounds,
        ntohl(record->stunServerAddr), ntohl(record->punchedAddr), record->punchedPort, record->punchFlags,
        record->punchResultKind, record->appNatType, record->devNatType, record->punchRole,
        record->requestTimes, record->appPunchPacketNum, record->devPunchPacketNum, record->stage,
        record->errorCode};
    // Must list the event's fields in the order of `want`, since the two are compared position by
    // position; a new field has to go into both at the same place.
    const std::vector<int64_t> got = {
        e.impVersion, e.devImpVersion, e.startTime, e.readyTime, e.punchStartTime, e.punchStopTime, e.endTime,
        e.stunQuery, e.stunResp, e.synRecv, e.ackRecv, e.retryPunch, e.stunServerIP, e.ackSrcIP, e.ackSrcPort,
        e.punchSupport, e.punchSuccess, e.appNATType, e.devNATType, e.role, e.tryCount, e.appPunchPacketNum,
        e.devPunchPacketNum, e.stage, e.errorCode};
    EXPECT_EQ(got, want);
    EXPECT_EQ(e.sessionID, a.sid);
    EXPECT_EQ(e.ackSrcIP, 0x7F000001u);  // the device answered from 127.0.0.1
}

}  // namespace
}  // namespace halvo::test::npm
