// The kernel collector's event names, its phases as the log shows them,
// and the kernel events it leaves in a statistics cache of the test's own.

#include "business/media/kernel_data_collector.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "media/transport/net_device_client.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using kbusiness::media::KernelDataCollector;
using knet::statistics::DataStatisticsCache;
using knet::statistics::DataStatisticsInterface;

// Types 16 and 0 have no event name. An empty name is what makes start() refuse to run, as the
// next test shows for a collector whose play type was not set.
TEST(KernelDataCollectorTest, EventNames) {
    const std::pair<int32_t, const char*> rows[] = {
        {1, "Kernel.Preview"}, {2, "Kernel.Playback"}, {4, "Kernel.CloudStorage"}, {4096, "Kernel.Audio"},
        {16, ""},              {0, ""},
    };
    for (const auto& [type, name] : rows) EXPECT_EQ(KernelDataCollector::eventNameOf(type), name) << type;
}

TEST(KernelDataCollectorTest, PhasesOfAPlay) {
    KernelDataCollector collector;
    collector.start();
    EXPECT_FALSE(collector.running()) << "no name, no event";
    collector.setPlayType(1);
    // The capture is created after the refused start, so the text checked below comes from the
    // play that really starts.
    halvo::test::LogCapture log;
    collector.start();
    ASSERT_TRUE(collector.running());
    // Four statuses go in but two phases come out: 2 is logged as GetUrl and 3 as Buffering.
    // Status 4 must leave no "trace: Ready" line.
    for (int32_t status : {1, 2, 3, 4}) collector.trace(status, 0);
    collector.end(0);
    EXPECT_FALSE(collector.running());
    // The end code is read after the event is over, so it has to outlive the reset that clears the
    // event name.
    EXPECT_EQ(collector.lastEndCode(), 0);
    EXPECT_EQ(collector.data().eventName, "") << "reset after the end";
    const std::string text = log.take();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(kernel data\[[0-9]+\] start Kernel\.Preview)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(trace: GetUrl, [0-9]+, 0)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(trace: Buffering, [0-9]+, 0)")));
    EXPECT_EQ(text.find("trace: Ready"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(kernel data\[[0-9]+\] end, ec:0)")));

    // The ended play is forgotten with its play type: later statuses and
    // stops do nothing, and the next start needs the type set again.
    collector.trace(3, 0);
    collector.end(5);
    collector.start();
    EXPECT_FALSE(collector.running());
    // The first take() must have emptied the capture, because its text did hold "kernel data["
    // lines. What is searched here is the output of the trace, end and start calls made since
    // then.
    EXPECT_EQ(log.take().find("kernel data["), std::string::npos);
    collector.setPlayType(2);
    collector.start();
    EXPECT_TRUE(collector.running());
}

// Gives each test a statistics interface with its cache in a folder of its own. folder_ is
// declared before stats_, so it is destroyed after it and the folder object outlives the interface
// using it.
class KernelEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        stats_.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", folder_.path(), "", true, false, "",
                          "");
        // Fatal on purpose: cachedSinceLastLook() dereferences the cache without a check, so a
        // test body must not run without one.
        ASSERT_TRUE(stats_.cache());
    }
    // The records cached since the last call (the cache keeps the earlier
    // rows' records; every event has an id of its own).
    DataStatisticsCache::Records cachedSinceLastLook() {
        DataStatisticsCache::Records all;
        DataStatisticsCache::Records out;
        stats_.cache()->fetchAllRecords(all);
        for (const auto& record : all) {
            // insert() reports true just for a seq not met before, so a record is returned by one
            // call and skipped by later ones. Calling this also marks the records as seen, so a
            // test should look once per step and keep the result.
            if (seen_.insert(record.seq).second) out.push_back(record);
        }
        return out;
    }
    halvo::test::statistics::CacheFolder folder_;
    DataStatisticsInterface stats_;
    std::set<uint32_t> seen_;
};

// A preview over P2P driven as the player drives it: every status starts
// (a running event stays), traces, and "Ready" ends; a stop ends with its
// code.
TEST_F(KernelEventTest, PlayBecomesOneCachedEvent) {
    struct Row {
        const char* name;
        std::vector<int32_t> statuses;
        int32_t stopCode;                 // end() after the statuses unless Ready ended the event
        std::vector<std::string> phases;  // names in "es"; empty with no record
        bool recorded;
    };
    // A record needs at least one traced phase. Status 1 gives none, so {1} stopped with code 1 is
    // cancelled, while {1, 2, 3} stopped with -600113 is cached with two phases.
    const Row rows[] = {
        {"ready", {1, 2, 3, 4}, 0, {"GetUrl", "Buffering"}, true},
        {"stopped while buffering", {1, 2, 3}, -600113, {"GetUrl", "Buffering"}, true},
        {"stopped before any phase", {1}, 1, {}, false},
        {"stopped before any status", {}, 1, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh collector per row keeps play type, versions and times from leaking between rows,
        // while stats_ and its cache are shared by them all.
        KernelDataCollector collector(stats_);
        collector.setPlayType(1);
        collector.setQuality(1);
        collector.setStrategyVersion("7");
        collector.setVersions("p2p-3", "relay-2", "stream-1", "M1", "fw-9");
        for (int32_t status : row.statuses) {
            collector.start();
            collector.trace(status, 0);
            if (status == 2) {
                // The chain is measured from the GetUrl time: 500, 300, 200.
                const int64_t getUrl = collector.data().getUrlTime;
                // The times below are offsets from this one, so a zero here would make the
                // expected durations meaningless. It also shows that the trace of status 2 has
                // stamped the time.
                ASSERT_GT(getUrl, 0);
                kmedia::transport::ConnectStatisticsInfo info;
                info.preRelayFlag = 1;
                info.talk = 1;
                info.connectionType = 2;
                info.retryCount = 3;
                // Each step is measured from the one before: 500 - 0 gives punchDt 500, 800 - 500
                // gives getSessionDt 300, and 1000 - 800 gives getFirstDataDt 200.
                info.punchTime = getUrl + 500;
                info.getSessionTime = getUrl + 800;
                info.firstDataTime = getUrl + 1000;
                collector.setConnectInfo(info);
                EXPECT_TRUE(collector.data().preRelayFlag);
                EXPECT_EQ(collector.data().connectionType, 2);
                EXPECT_EQ(collector.data().retryCount, 3);
            }
            if (status == 4) collector.end(0);
        }
        // With no statuses the loop above starts nothing, so the event is started here to give the
        // stop something to cancel.
        if (row.statuses.empty()) collector.start();
        // The "ready" row has already ended with 0 inside the loop, and the guard keeps a second
        // end() out of that case.
        if (collector.running()) collector.end(row.stopCode);
        EXPECT_FALSE(collector.running());

        const auto records = cachedSinceLastLook();
        if (!row.recorded) {
            EXPECT_TRUE(records.empty()) << "a cancelled event is not cached";
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "Kernel.Preview");
        EXPECT_EQ(records[0].category, "core");
        EXPECT_GE(records[0].seq, 6u << 24) << "the id the interface gave";
        const nlohmann::json ep = nlohmann::json::parse(records[0].params);
        // back() needs a non-empty list. The row without statuses records nothing and has already
        // left through the continue above.
        const int32_t code = row.statuses.back() == 4 ? 0 : row.stopCode;
        EXPECT_EQ(ep["ec"], code);
        std::vector<std::string> names;
        // The default array turns a missing "es" into an empty name list, which then fails the
        // comparison with the row's phases instead of throwing.
        for (const auto& phase : ep.value("es", nlohmann::json::array())) {
            names.push_back(phase["sn"]);
            EXPECT_GE(phase["dt"].get<int64_t>(), 0);
        }
        EXPECT_EQ(names, row.phases);
        ASSERT_FALSE(ep["es"].empty());
        EXPECT_EQ(ep["es"].back()["ec"], code) << "the last phase carries the stop code";
        // The whole object is compared, so an extra key fails as well. The values are strings,
        // even the numeric ones, and "p2p-3", "relay-2" and the talk flag set above do not appear
        // for this preview.
        const nlohmann::json op = {
            {"connectionType", "p2p"}, {"deviceModel", "M1"},   {"deviceSoftwareVersion", "fw-9"},
            {"getFirstDataDt", "200"}, {"getSessionDt", "300"}, {"preRelayFlag", "1"},
            {"punchDt", "500"},        {"quality", "hd"},       {"retryCount", "3"},
            {"strategyVersion", "7"},  {"streamVersion", "stream-1"},
        };
        EXPECT_EQ(ep["op"], op);
    }
}

// Two phases are traced first, so a plain end would have cached this event. After cancel() the
// late end(0) must not bring it back.
TEST_F(KernelEventTest, CancelDropsTheEvent) {
    KernelDataCollector collector(stats_);
    collector.setPlayType(2);
    collector.start();
    collector.trace(2, 0);
    collector.trace(3, 0);
    collector.cancel();
    EXPECT_FALSE(collector.running());
    collector.end(0);
    EXPECT_TRUE(cachedSinceLastLook().empty());
}

// What an ended event says about its stream, by play type and connection.
TEST(KernelDataCollectorParamsTest, ValueRules) {
    using Params = KernelDataCollector::Params;
    struct Row {
        const char* name;
        KernelDataCollector::KernelData data;
        Params expected;  // checked key by key; "-" means absent
    };
    // Both versions are filled in for every row, so a version missing from the result was left out
    // by buildParams() and not by the test data.
    auto data = [](int32_t playType, int32_t quality, int32_t connection, int64_t getUrl, int64_t punch,
                   int64_t session, int64_t first) {
        KernelDataCollector::KernelData d;
        d.playType = playType;
        d.quality = quality;
        d.connectionType = connection;
        d.getUrlTime = getUrl;
        d.punchTime = punch;
        d.getSessionTime = session;
        d.firstDataTime = first;
        d.streamVersion = "s";
        d.playbackVersion = "1.1";
        return d;
    };
    // A missing time gives 0 and leaves the reference where it was. With GetUrl 1000, no punch and
    // session 1700, the session takes 700 and first data at 2000 takes 300. With punch 1500 and no
    // session, first data at 2100 is measured from the punch, 600. A punch at 999 gives -1, which
    // wraps to the largest unsigned 64-bit value.
    const Row rows[] = {
        {"preview quality -1", data(1, -1, 1, 0, 0, 0, 0),
         {{"quality", "none"}, {"connectionType", "relay"}, {"streamVersion", "s"}, {"playbackVersion", "-"}}},
        {"preview quality 0", data(1, 0, 0, 0, 0, 0, 0), {{"quality", "vga"}, {"preRelayFlag", "-"}}},
        {"preview quality 2", data(1, 2, 0, 0, 0, 0, 0), {{"quality", "third"}}},
        {"no connection", data(2, 0, 0, 0, 0, 0, 0),
         {{"connectionType", "none"}, {"streamVersion", "-"}, {"quality", "-"}, {"playbackVersion", "1.1"}}},
        {"no punch: session from GetUrl", data(2, 0, 2, 1000, 0, 1700, 2000),
         {{"punchDt", "0"}, {"getSessionDt", "700"}, {"getFirstDataDt", "300"}}},
        {"punch moves the reference", data(2, 0, 2, 1000, 1500, 0, 2100),
         {{"punchDt", "500"}, {"getSessionDt", "0"}, {"getFirstDataDt", "600"}}},
        {"no times at all", data(4096, 0, 2, 1000, 0, 0, 0),
         {{"punchDt", "0"}, {"getSessionDt", "0"}, {"getFirstDataDt", "0"}, {"quality", "-"}}},
        {"out of order is unsigned", data(2, 0, 2, 1000, 999, 0, 0), {{"punchDt", "18446744073709551615"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Params params = KernelDataCollector::buildParams(row.data);
        // These four keys must be present for each row even though the data leaves them unset.
        for (const char* key : {"deviceModel", "deviceSoftwareVersion", "retryCount", "strategyVersion"}) {
            EXPECT_EQ(params.count(key), 1u) << key;
        }
        for (const auto& [key, value] : row.expected) {
            if (value == "-") {
                EXPECT_EQ(params.count(key), 0u) << key;
            } else {
                // The count check keeps at() from throwing on a missing key, so the failure shows
                // "(absent)" beside the expected value.
                EXPECT_EQ(params.count(key) ? params.at(key) : "(absent)", value) << key;
            }
        }
    }
    // Quality, connection and all times are set here, so the empty result comes from play type 4
    // and not from a lack of data.
    KernelDataCollector::KernelData cloud = data(4, 1, 2, 1000, 1500, 1600, 1700);
    EXPECT_TRUE(KernelDataCollector::buildParams(cloud).empty()) << "cloud storage sends no parameters";
}

}  // namespace
