/*
 * Drives a DataStatisticsInterface on a clock that moves when told to, and checks what it signs,
 * stores, drops and reports. Expected values come mostly from outside the code under test: openssl
 * and base64 for signatures, pythonCanonical for JSON text, an SQL query for row counts. Tracked
 * records travel through the cache and are read back from it by cached() and endObject(). That
 * cache does not exist until the instance has been initialized, so the tests that read records
 * initialize first. Tables that track records reuse a single instance, so their loops clear the
 * cache at the start of a row.
 */
#include "net/statistics/data_statistics_interface.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "net/statistics/crash_file_upload_net_service.h"
#include "net/statistics/data_event_cloud_service.h"
#include "net/statistics/data_event_phase.h"
#include "net/statistics/data_kernel_event_generator.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/statistics_error.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <fstream>

namespace knet::statistics {
namespace {

using halvo::test::CommandResult;
using halvo::test::runCommand;
using halvo::test::statistics::FakeClock;
using halvo::test::statistics::pythonCanonical;

// Must stay 32 lower-case hex digits, because the pattern in SignatureMatchesOpenssl accepts no
// other form of AccessKey.
const char kKeyId[] = "0123456789abcdef0123456789abcdef";
// Used as text: openssl's -hmac option takes these characters themselves as the key bytes and does
// not decode them as hex.
const char kSecret[] = "fedcba9876543210fedcba9876543210";
// The MD5 of zero bytes, expected as the user hash because no test here names a user.
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// The X-Authorization value computed by openssl and base64 alone.
std::string opensslAuthorization(uint32_t id, const std::string& body, const std::string& path,
                                 const std::string& keyId, const std::string& secret) {
    // -binary yields the 16 raw digest bytes. Without it base64 would encode the printed hex text,
    // and the signature would differ.
    const CommandResult md5 = runCommand({"openssl", "dgst", "-md5", "-binary"}, body);
    // 16 bytes become 24 base64 characters, followed by a newline that has to be stripped below,
    // or the text to sign would gain an empty line.
    const CommandResult b64 = runCommand({"base64"}, md5.out);
    std::string digest = b64.out;
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    // Three parts joined by single newlines with none at the end. For id 5 and path "/p" the text
    // is the digest, then 5, then /p.
    const std::string toSign = digest + "\n" + std::to_string(id) + "\n" + path;
    const CommandResult hmac = runCommand({"openssl", "dgst", "-sha1", "-hmac", secret}, toSign);
    // openssl prints a label before the hex digits, so the signature begins two characters after
    // the last "= ".
    const size_t at = hmac.out.rfind("= ");
    // If openssl fails there is no "= ", and its error text takes the place of the signature. The
    // comparison then fails with the cause in its message.
    std::string signature = at == std::string::npos ? "openssl: " + hmac.err : hmac.out.substr(at + 2);
    while (!signature.empty() && signature.back() == '\n') signature.pop_back();
    return "Id=" + std::to_string(id) + ", AccessKey=" + keyId + ", Signature=" + signature;
}

// Member order matters: stats_ is built from clock_, so the clock comes first. As the last member,
// stats_ is also destroyed first, while the cache folder still exists.
class InterfaceTest : public ::testing::Test {
protected:
    // Can be called again within a test, which replaces the cache by a new one over the same
    // folder. The empty fourth argument is the crash folder, so no crash upload starts from here.
    void initialize(const std::string& keyId = kKeyId, const std::string& secret = kSecret) {
        stats_.initialize(DataBasicInfo{}, "terminal-1", folder_.path(), "", true, false, keyId, secret);
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    halvo::test::statistics::CacheFolder folder_;
    DataStatisticsInterface stats_{clock_};
};

TEST_F(InterfaceTest, SignatureMatchesOpenssl) {
    initialize();
    const std::string path = "/api/data/appStatistics/uploadBasicData";
    const std::string body = R"({"el":[{"ct":1,"dty":"common","eid":"A","usi":"x"}],"sr":"linux","uvi":"T"})";
    std::string changed = body;
    // Index 10 is the t of "ct", so the length stays the same and a single byte differs.
    changed[10] = 'X';
    struct Row {
        const char* name;
        uint32_t id;
        std::string content;
    };
    // The two large ids do not fit a signed 32-bit integer and would print as negative numbers if
    // they passed through one. The row with line ends fails if content is normalized before it is
    // hashed.
    const Row rows[] = {
        {"first id of a sender", 100663296u, body},
        {"id 0", 0u, body},
        {"id 2^31", 2147483648u, body},
        {"id 2^32-1", 4294967295u, body},
        {"empty content", 100663296u, ""},
        {"one changed byte", 100663296u, changed},
        {"line ends kept", 7u, "a\r\nb\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ours = stats_.signRequest(row.id, row.content, path);
        EXPECT_EQ(ours, opensslAuthorization(row.id, row.content, path, kKeyId, kSecret));
        // The value goes into a header, so a newline left over from an encoder must not survive in
        // it.
        EXPECT_EQ(ours.find('\n'), std::string::npos);
        EXPECT_TRUE(std::regex_match(
            ours, std::regex("^Id=(0|[1-9][0-9]{0,9}), AccessKey=([0-9a-f]{32}), Signature=([0-9a-f]{40})$")));
    }
    // Content and path do not appear in the value itself, so for them a difference can only come
    // from the signature.
    EXPECT_NE(stats_.signRequest(1, body, path), stats_.signRequest(1, changed, path));
    EXPECT_NE(stats_.signRequest(1, body, path), stats_.signRequest(2, body, path));
    EXPECT_NE(stats_.signRequest(1, body, path), stats_.signRequest(1, body, path + "x"));
}

TEST_F(InterfaceTest, EmptyKeyArgumentsKeepThePairAndTheSecretIsNotLogged) {
    initialize();
    halvo::test::LogCapture log;
    // An empty key and secret mean "keep the pair", so signing must still match the pair from the
    // first call.
    stats_.initialize(DataBasicInfo{}, "t", folder_.path(), "", true, false, "", "");
    const std::string value = stats_.signRequest(5, "x", "/p");
    EXPECT_EQ(value, opensslAuthorization(5, "x", "/p", kKeyId, kSecret));
    const std::string lines = log.take();
    EXPECT_EQ(lines.find(kSecret), std::string::npos);
    // The hex signature holds no '=', so the text after the last one is exactly the signature.
    EXPECT_EQ(lines.find(value.substr(value.rfind('=') + 1)), std::string::npos) << "signature logged";
    // A non-empty pair, in contrast, replaces the old one at once, for the next request signed.
    stats_.initialize(DataBasicInfo{}, "t", folder_.path(), "", true, false, std::string(32, 'a'),
                      std::string(32, 'b'));
    EXPECT_EQ(stats_.signRequest(5, "x", "/p"),
              opensslAuthorization(5, "x", "/p", std::string(32, 'a'), std::string(32, 'b')));
}

// The first initialize with a crash folder makes the one crash upload; the
// work that must see the folder first runs once, with the cache open and
// before the upload exists. Without keys the upload ends at once and keeps
// the report.
TEST_F(InterfaceTest, OneCrashUploadStartsAfterTheWorkBeforeIt) {
    halvo::test::TempDir crash;
    const std::string report = crash.file("crash_x64_1.0_20260101.txt");
    std::ofstream(report) << "report";
    int runs = 0;
    // Starts as true so that the check below also fails if the callback never runs.
    bool uploadExistedBefore = true;
    stats_.setBeforeCrashUpload([&] {
        ++runs;
        uploadExistedBefore = stats_.crashUploadService() != nullptr;
    });

    stats_.initialize(DataBasicInfo{}, "t", folder_.path(), "", true, false, "", "");
    EXPECT_EQ(stats_.crashUploadService(), nullptr) << "no folder, no upload";
    EXPECT_EQ(runs, 0);

    // The callback has to be set before this call, the first with a crash folder. Its effects are
    // checked right after the return, without waiting, so it must have run inside initialize.
    stats_.initialize(DataBasicInfo{}, "t", folder_.path(), crash.path() + "/", true, false, "", "");
    const std::shared_ptr<CrashFileUploadNetService> first = stats_.crashUploadService();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(uploadExistedBefore);
    // The upload may still be at work when initialize returns, so its request count and the report
    // file are checked after it has finished.
    EXPECT_TRUE(first->waitFinished(60000));
    EXPECT_EQ(first->requestsSent(), 0);
    EXPECT_TRUE(std::ifstream(report).good()) << "a report not sent stays";

    // The same folder again must neither replace the service object nor run the callback a second
    // time.
    stats_.initialize(DataBasicInfo{}, "t", folder_.path(), crash.path() + "/", true, false, "", "");
    EXPECT_EQ(stats_.crashUploadService(), first);
    EXPECT_EQ(runs, 1);
}

// The records as the cache receives them, read back in memory order.
DataStatisticsCache::Records cached(DataStatisticsInterface& stats) {
    DataStatisticsCache::Records out;
    // cache() is null before the first initialize, so the caller must have initialized stats.
    stats.cache()->fetchAllRecords(out);
    return out;
}

// Opening the cache again replaces it by a new one over the same file. The
// previous one writes what it holds as it goes; the new one counts those
// rows too, or they would never be fetched for upload.
TEST_F(InterfaceTest, ACacheOpenedAgainCountsWhatThePreviousOneWrote) {
    struct Row {
        const char* name;
        int tracked;
        std::function<void()> reopen;
    };
    // The memory limit is 100. With 30 records nothing has to be stored before the reopening,
    // while 130 pass the limit, so some are stored during tracking and the rest when the cache is
    // replaced. Both parts must be counted.
    const Row rows[] = {
        {"initialize again, all in memory", 30, [&] { initialize(); }},
        {"initialize again, a full queue stored before", 130, [&] { initialize(); }},
        {"openCache", 30, [&] { stats_.openCache(folder_.path()); }},
    };
    initialize();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stats_.cache()->clearAll();
        // Set again for each row, since the previous row's reopening put a new cache object in
        // place.
        stats_.cache()->setMemoryLimit(100);
        for (int i = 0; i < row.tracked; ++i) {
            stats_.trackEvent("App.Event" + std::to_string(i), "", nullptr);
            clock_->advance(1);
        }
        row.reopen();
        // Counts rows in the file directly, so that a wrong counter in the cache cannot hide a
        // lost record.
        EXPECT_EQ(folder_.query("SELECT count(*) FROM LUMEVENTCACHE;"), std::to_string(row.tracked));
        EXPECT_EQ(stats_.cache()->databaseCount(), row.tracked);
        // Equal to the database count above, so the new cache counts no record both in memory and
        // in the file.
        EXPECT_EQ(stats_.cache()->totalCount(), row.tracked);
        DataStatisticsCache::Records records;
        // The limit of 1000 lies above the largest row, 130, so it cannot cut the result short.
        EXPECT_EQ(stats_.cache()->fetchRecords(1000, records), row.tracked);
    }
}

TEST_F(InterfaceTest, TrackedRecordsDumpCanonically) {
    initialize();
    // Quotes need escaping and the first two characters take three UTF-8 bytes each, so this value
    // shows differences in how JSON text is written.
    const std::map<std::string, std::string> params = {{"b", "2"}, {"a", "\xe4\xb8\xad\xe6\x96\x87 \"q\""}};
    const std::map<std::string, std::string> none;
    struct Row {
        const char* name;
        std::function<void()> track;
        std::string category;
        uint32_t seq;
        bool hasPvi;
        bool hasEp;
        bool hasPath;
    };
    // The order of rows matters. The page-view row sets the pvi on the shared instance and it
    // stays set, so the rows after it expect one and those before it do not. The sequence number
    // 4000000000 exceeds 2147483647 and would turn negative in a signed 32-bit field.
    const Row rows[] = {
        {"plain event", [&] { stats_.trackEvent("App.Start", "HalvoClient/Main", &params); }, "common", 0, false,
         true, true},
        {"null params", [&] { stats_.trackEvent("App.Null", "", nullptr); }, "common", 0, false, false, false},
        {"empty params", [&] { stats_.trackEvent("App.Empty", "", &none); }, "common", 0, false, false, false},
        {"page view renews pvi", [&] { stats_.trackPageViewEvent("Page", "HalvoClient/Login", nullptr); },
         "common", 0, true, false, true},
        {"exception", [&] { stats_.trackExceptionEvent("Crash", "", &params); }, "exception", 0, true, true,
         false},
        {"sequenced keeps seq", [&] { stats_.trackSequencedEvent("NPM.p2p", "", &params, 4000000000u); }, "common",
         4000000000u, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stats_.cache()->clearAll();
        stats_.cache()->setMemoryLimit(100);
        row.track();
        const auto records = cached(stats_);
        ASSERT_EQ(records.size(), 1u);
        const DataEventRecord& r = records[0];
        EXPECT_EQ(r.category, row.category);
        EXPECT_EQ(r.seq, row.seq);
        EXPECT_EQ(r.userHash, kEmptyMd5);
        EXPECT_EQ(r.createTime, clock_->nowMs());
        const nlohmann::json j = r.toJson();
        const std::string text = compactJson(j);
        // Text that is already canonical comes back unchanged, so this checks key order, spacing
        // and escaping together.
        EXPECT_EQ(text, pythonCanonical(text));
        for (const char* key : {"eid", "usi", "ct", "dty"}) EXPECT_TRUE(j.contains(key)) << key;
        EXPECT_EQ(j.contains("pvi"), row.hasPvi);
        EXPECT_EQ(j.contains("ep"), row.hasEp);
        EXPECT_EQ(j.contains("path"), row.hasPath);
        if (row.hasEp) {
            EXPECT_TRUE(j["ep"].is_object());
            // Every row that expects an "ep" tracks params, so the same value can be compared for
            // all of them.
            EXPECT_EQ(j["ep"]["a"], params.at("a"));
        }
    }
}

TEST_F(InterfaceTest, PviHasItsFormatAndTrackingBeforeInitializeIsDropped) {
    // There is no cache to take this event yet. The zero count at the end shows that it was not
    // held back and added later.
    stats_.trackEvent("Early", "", nullptr);
    EXPECT_EQ(stats_.cache(), nullptr);
    stats_.renewPvi();
    const std::string pvi = stats_.pvi();
    // The letter p, five digits and a 13-digit time in milliseconds, 19 characters in total.
    EXPECT_TRUE(std::regex_match(pvi, std::regex("^p[0-9]{5}[0-9]{13}$"))) << pvi;
    // Skips the p and the five digits, which leaves the clock's time.
    EXPECT_EQ(pvi.substr(6), std::to_string(clock_->nowMs()));
    initialize();
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
}

TEST_F(InterfaceTest, WhitelistRefusesOtherNames) {
    stats_.initializeWithWhitelist({"Allowed"}, DataBasicInfo{}, "t", folder_.path(), "", true, false, kKeyId,
                                   kSecret);
    // The record is built and added by hand because addRecord returns the refusal code.
    // buildRecord does not apply the whitelist itself.
    DataEventRecord other = stats_.buildRecord("common", "Other", "", nullptr, 0);
    EXPECT_EQ(stats_.cache()->addRecord(other), kEventNotEnabled);
    stats_.trackEvent("allowed", "", nullptr);  // case-sensitive
    stats_.trackEvent("Allowed", "", nullptr);
    const auto records = cached(stats_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Allowed");
}

// Members left unset are omitted, and "ep" itself is absent when it would hold nothing. A
// channelId of 0 counts as set and is written.
TEST(DataEventTest, BasicInfoAndCloudServiceForms) {
    DataStatisticsInterface stats;
    EXPECT_EQ(compactJson(stats.basicInfoJson()), R"({"apn":"","apv":"","plv":"","sv":""})");
    DataEventCloudService empty;
    empty.name = "Cloud";
    empty.createTime = 5;
    EXPECT_EQ(compactJson(empty.toJson()), R"({"ct":5,"eid":"Cloud"})");
    DataEventCloudService full = empty;
    full.channelId = 0;
    full.deviceId = "D";
    full.timestampList = {"1", "2"};
    const std::string text = compactJson(full.toJson());
    EXPECT_EQ(text, pythonCanonical(text));
    EXPECT_EQ(text, R"({"ct":5,"eid":"Cloud","ep":{"channelId":0,"deviceId":"D","timestampList":["1","2"]}})");

    DataEventRecord record;
    record.name = "R";
    DataEventCloudService target = full;
    // Copying between the two record types is refused in both directions, and the target must keep
    // its contents.
    EXPECT_FALSE(record.copyTo(&target));
    EXPECT_EQ(compactJson(target.toJson()), text);
    EXPECT_FALSE(full.copyTo(&record));
    EXPECT_EQ(record.name, "R");
    DataEventRecord a = record, b = record;
    b.seq = 1;
    EXPECT_FALSE(a.equals(b)) << "same name and time, other seq";
    b.seq = 0;
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.key(), "0:R-0");
}

// The "ep" of the record a kernel event ends with.
nlohmann::json endObject(DataStatisticsInterface& stats) {
    const auto records = cached(stats);
    // Gives JSON null for an empty cache, where back() would be undefined.
    if (records.empty()) return nullptr;
    return nlohmann::json::parse(records.back().params);
}

TEST_F(InterfaceTest, KernelEventsEndWithTheirPhases) {
    initialize();
    const std::map<std::string, std::string> op = {{"type", "1"}};
    // Its first three keys are the names of a phase's fixed members; "clip" is an ordinary extra
    // one.
    const std::map<std::string, std::string> shadow = {{"sn", "S"}, {"dt", "x"}, {"ec", "e"}, {"clip", "c"}};
    struct Step {
        bool replace;
        const char* name;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int64_t duration;
        std::vector<std::string> phases;  // names in "es", empty: no "es"
        bool ends;
    };
    // A replacing phase looks for its name, drops that entry and everything after it, then adds
    // itself: A, B, C with a replacing B becomes A, B. The begin record is part of that list under
    // the event's own name, so replacing it removes the start, and the later end has nothing to
    // report.
    const Row rows[] = {
        {"no phases", {}, 7, {}, true},
        {"replace cuts the tail", {{false, "A"}, {false, "B"}, {false, "C"}, {true, "B"}}, 7, {"A", "B"}, true},
        {"append keeps all", {{false, "A"}, {false, "B"}, {false, "C"}, {false, "B"}}, 7, {"A", "B", "C", "B"},
         true},
        {"replace unknown appends", {{false, "A"}, {true, "Z"}}, 7, {"A", "Z"}, true},
        {"replacing the begin record loses the event", {{false, "A"}, {true, "Kernel.Preview"}}, 7, {}, false},
        {"negative duration is the time since begin", {}, -1, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stats_.cache()->clearAll();
        stats_.cache()->setMemoryLimit(100);
        const int64_t begun = clock_->nowMs();
        const uint32_t id = stats_.beginKernelEvent("Kernel.Preview");
        for (const Step& s : row.steps) stats_.trackKernelPhase(id, s.replace, s.name, 3, -2, "", nullptr);
        // Differs from the 7 passed in most rows, so the test can tell a given duration from one
        // measured since the begin.
        clock_->advance(250);
        stats_.endKernelEvent(id, 0, &op, row.duration);
        const auto records = cached(stats_);
        if (!row.ends) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].category, "core");
        EXPECT_EQ(records[0].seq, id);
        // The record carries the time of the begin, 250 ms before the end.
        EXPECT_EQ(records[0].createTime, begun);
        const std::string text = compactJson(records[0].toJson());
        EXPECT_EQ(text, pythonCanonical(text));
        // params is JSON text stored inside the record, so it must be canonical in its own right.
        EXPECT_EQ(records[0].params, pythonCanonical(records[0].params));
        const nlohmann::json ep = endObject(stats_);
        EXPECT_EQ(ep["td"], row.duration < 0 ? 250 : row.duration);
        EXPECT_EQ(ep["ec"], 0);
        EXPECT_EQ(ep["op"], nlohmann::json({{"type", "1"}}));
        EXPECT_EQ(ep.contains("es"), !row.phases.empty());
        std::vector<std::string> names;
        // A missing "es" yields an empty list here, which matches the rows without phases.
        for (const auto& phase : ep.value("es", nlohmann::json::array())) names.push_back(phase["sn"]);
        EXPECT_EQ(names, row.phases);
        stats_.endKernelEvent(id, 0, nullptr, 1);  // a second end finds nothing
        EXPECT_EQ(cached(stats_).size(), 1u);
    }

    // Phase parameters named like the fixed members replace them.
    DataEventPhase phase;
    phase.name = "P";
    phase.duration = 9;
    phase.params = shadow;
    // The name P and the duration 9 both vanish: "sn" becomes S and "dt" becomes x. The result has
    // no duplicate keys.
    EXPECT_EQ(compactJson(phase.toJson()), R"({"clip":"c","dt":"x","ec":"e","sn":"S"})");
}

// Nothing is initialized here, so beginning, cancelling and stepping kernel events must work
// without a cache.
TEST(KernelEventIdsTest, StartAtSixTimesTwoToTheTwentyFourAndCount) {
    DataStatisticsInterface stats;
    const uint32_t first = stats.beginKernelEvent("A");
    // Equals 100663296, the id that the signature test uses for the first id of a sender.
    EXPECT_EQ(first, 6u << 24);
    // Events with different names draw from the same counter.
    EXPECT_EQ(stats.beginKernelEvent("B"), first + 1);
    stats.cancelKernelEvent(first);
    stats.cancelKernelEvent(first);  // nothing left, still fine
    // A phase for an id that is already gone must be ignored without failing.
    stats.trackKernelPhase(first, false, "X", 1, 0, "", nullptr);

    // A cancelled or ended event is gone: a phase does not open it again,
    // and neither a later end nor a second one finds it.
    knet::statistics::DataKernelEventGenerator events(stats);
    knet::statistics::DataEventRecord out;
    const uint32_t cancelled = events.begin("C");
    events.trackPhase(cancelled, false, "P", 1, 0, "", nullptr);
    events.cancel(cancelled);
    events.trackPhase(cancelled, false, "Q", 1, 0, "", nullptr);
    // False even though two phases were sent for this id, one before the cancel and one after it.
    EXPECT_FALSE(events.end(cancelled, 0, nullptr, 1, &out));
    const uint32_t ended = events.begin("E");
    EXPECT_TRUE(events.end(ended, 0, nullptr, 1, &out));
    events.trackPhase(ended, false, "P", 1, 0, "", nullptr);
    EXPECT_FALSE(events.end(ended, 0, nullptr, 1, &out));
}

}  // namespace
}  // namespace knet::statistics
