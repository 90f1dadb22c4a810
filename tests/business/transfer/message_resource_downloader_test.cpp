// The message resource chain: cache keys and request bodies, the address
// readers, and the fallback from the cache through the cloud addresses
// (the simulated business cloud) and nginx downloads to the device steps.

#include "business/transfer/message_resource_downloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/transfer/specified_dev_client_id_delegate.h"
#include "business/transfer/transfer_error.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/biz_cloud_service.h"
#include "net/gateway/biz_token_msg.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/json_mutation.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::Outcome;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kbusiness::HalvoBusiness::HalvoDeviceInfoManager;
using kbusiness::HalvoBusiness::SimpleRegionDev;
using kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate;
using kbusiness::HalvoBusiness::transfer::kAlarmImagesPath;
using kbusiness::transfer::MessageResourceDownloader;
using kbusiness::transfer::MessageResourceRequest;
using kbusiness::transfer::MessageResourceSource;
using kbusiness::transfer::MessageResourceType;
namespace transfer = kbusiness::transfer;
namespace error = kbusiness::transfer::error;

// Tests the chain from its helpers up to whole runs. Keys, request bodies and reply readers are
// checked on tables of values; the chain tests call startSim, which makes the simulator, the
// delegate and a fresh cache, then start a downloader and compare its report with the requests the
// simulator and nginx have logged. startSim must come first, since downloader() and
// routeAnalysisToSim() use what it makes. The time ends in 999 ms so that a cut to whole seconds
// shows: 1767225600999 becomes 1767225600, where rounding would give 1767225601.
constexpr int64_t kTime = 1767225600999;

// A negative channel leaves out both the number and its separator, while an empty device leaves
// out just its text: device "" with channel -1 gives two underscores before "cloud". Channel 0 is
// a real channel and stays in the key. The prefix is image_msg for clips too, so it is the ending
// that keeps a clip and a picture of one message apart.
TEST(MessageResourceKeys, KeysNameTimeDeviceChannelSourceAndKind) {
    struct Case {
        const char* device;
        int32_t channel;
        MessageResourceSource source;
        MessageResourceType kind;
        const char* key;
    } cases[] = {
        {"d1", 2, MessageResourceSource::cloud, MessageResourceType::live, "image_msg_1767225600999_d1_2_cloud_live"},
        {"d1", 0, MessageResourceSource::device, MessageResourceType::image,
         "image_msg_1767225600999_d1_0_device_image"},
        {"d1", -1, MessageResourceSource::cloud, MessageResourceType::cloudAI, "image_msg_1767225600999_d1_cloud_cloudAI"},
        {"", -1, MessageResourceSource::cloud, MessageResourceType::live, "image_msg_1767225600999__cloud_live"},
        {"", 3, MessageResourceSource::device, MessageResourceType::live, "image_msg_1767225600999__3_device_live"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transfer::messageResourceKey(kTime, c.device, c.channel, c.source, c.kind), c.key);
    }
}

// The time is divided down, not rounded: 999 ms gives "0" and 1000 ms gives "1". Channel -1 is
// sent as "0" here, although the cache key leaves a negative channel out, so the body and the key
// of one message can differ in their channel.
TEST(MessageResourceKeys, TheAnalysisBodyCarriesTextChannelAndWholeSeconds) {
    struct Case {
        int32_t channel;
        int64_t time;
        const char* body;
    } cases[] = {
        {0, kTime, R"({"channelId":"0","deviceId":"d1","msgTimeList":["1767225600"]})"},
        {-1, 999, R"({"channelId":"0","deviceId":"d1","msgTimeList":["0"]})"},
        {7, 1000, R"({"channelId":"7","deviceId":"d1","msgTimeList":["1"]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(transfer::messageImageUrlBody("d1", c.channel, c.time), c.body);
}

TEST(MessageResourceReaders, MissingOrWrongTypedMembersReadAsDefaults) {
    struct Case {
        const char* what;
        const char* body;
        int32_t code;
        const char* live;
        const char* snapshot;
        const char* image;
    } cases[] = {
        {"full", R"({"error_code":0,"result":{"liveUrl":"l","snapshotUrl":"s","imgUrlList":[{"imgUrl":"i"}]}})", 0,
         "l", "s", "i"},
        {"a code", R"({"error_code":-81800,"result":{"liveUrl":"l"}})", -81800, "l", "", ""},
        {"not JSON", "<html>", 0, "", "", ""},
        {"null members", R"({"error_code":null,"result":{"liveUrl":null,"imgUrlList":null}})", 0, "", "", ""},
        {"wrong types", R"({"error_code":"5","result":{"liveUrl":3,"snapshotUrl":[],"imgUrlList":{"imgUrl":"i"}}})", 0,
         "", "", ""},
        {"a list of another kind", R"({"result":{"imgUrlList":[5,{"imgUrl":"j"}]}})", 0, "", "", ""},
        {"result an array", R"({"error_code":2,"result":[]})", 2, "", "", ""},
        {"a code past INT64_MAX, which would wrap to -81800 read as signed",
         R"({"error_code":18446744073709469816,"result":{"liveUrl":"l"}})", 0, "l", "", ""},
    };
    // One body goes through both readers, which must agree on the code. A code given as text, "5",
    // reads as 0, while a result of the wrong type leaves a good code, 2, as it is. In the list
    // [5, {"imgUrl":"j"}] the first entry is no object, and the expected address is empty: the
    // reader does not go on to "j".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start as "x", so a reader that leaves one untouched on a bad body fails the
        // comparison with the empty string.
        std::string live = "x", snapshot = "x", image = "x";
        EXPECT_EQ(transfer::readResourceUrls(c.body, live, snapshot), c.code);
        EXPECT_EQ(transfer::readMessageImageUrl(c.body, image), c.code);
        EXPECT_EQ(live, c.live);
        EXPECT_EQ(snapshot, c.snapshot);
        EXPECT_EQ(image, c.image);
    }
}

TEST(MessageResourceReaders, MutatedRepliesNeverThrow) {
    const std::string base =
        R"({"error_code":0,"result":{"liveUrl":"http://a/b","snapshotUrl":"s","imgUrlList":[{"msgTime":1,"imgUrl":"i"}]}})";
    const uint32_t seed = halvo::test::testSeed();
    // The seed is put in the trace so that a failing run can be repeated with the same mutations.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Just the absence of exceptions is checked here; a mutated body may still be valid JSON with
    // other values, so no result is compared.
    for (int i = 0; i < 5000; ++i) {
        const std::string body = halvo::test::transfer::mutateJsonText(base, random);
        std::string a, b, c;
        EXPECT_NO_THROW(transfer::readResourceUrls(body, a, b)) << body;
        EXPECT_NO_THROW(transfer::readMessageImageUrl(body, c)) << body;
    }
}

TEST(SpecifiedDevClientIdDelegateTest, GivesItsIdAtOnce) {
    transfer::SpecifiedDevClientIdDelegate d("0");
    int calls = 0;
    d.getUserId([&](int code, const std::string& id) {
        ++calls;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(id, "0");
    });
    // The count is read straight after getUserId returns, which shows that the answer came during
    // the call. Without it, a callback that never ran would skip the checks inside it and the test
    // would pass.
    EXPECT_EQ(calls, 1);
}

using Result = Outcome<int32_t, const std::string&, MessageResourceType>;

// The client's delegate, telling the test when the downloader has handled
// each address reply.
class SignallingDelegate : public HalvoMessageDownloadDelgate {
public:
    using HalvoMessageDownloadDelgate::HalvoMessageDownloadDelgate;
    // Puts a wrapper around the downloader's handler and passes it on to the base class, so the
    // real request is sent and the test learns when its reply has been dealt with. The wrapper
    // captures this, so the delegate must outlive the reply.
    void requestResourceUrls(knet::gateway::RequestDelegate& handler, const std::string& deviceId, int32_t channel,
                             const std::string& extra, int64_t alarmTime) override {
        // The handler is moved out of the caller's object into shared ownership, so it lives as
        // long as the wrapper does, and copies of the wrapper use the same one.
        auto inner = std::make_shared<knet::gateway::CompletionHandler>(std::move(handler.handler));
        knet::gateway::RequestDelegate wrapped([this, inner](uint32_t id, knet::gateway::Error error,
                                                             std::shared_ptr<knet::gateway::Response> response,
                                                             std::shared_ptr<std::string> body) {
            if (*inner) (*inner)(id, error, std::move(response), std::move(body));
            // The signal comes after the inner handler has returned. Sent before it, a waiting
            // test could read the logs while the chain was still choosing its next step.
            handled.callback()();
        });
        HalvoMessageDownloadDelgate::requestResourceUrls(wrapped, deviceId, channel, extra, alarmTime);
    }
    Outcome<> handled;
};

// Holds what a chain needs and rebuilds it on each startSim, so a table test can give every row
// its own simulator, delegate and cache folder. The device list is shared by the rows and gets the
// same provider again each time.
class MessageResourceChain : public halvo::test::TransferManagerTest {
protected:
    // `business`: the scenario's business section (the simulator's
    // "message_resources" answer the address and analysis requests).
    void startSim(const json& rules, const json& business = json::object()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, business)) << sim_->error();
        // Device d1 is the one known id. Another id, such as "nobody", gets a record with an empty
        // devId, which the tests use to reach the kCannotStart ending.
        devices_.setDeviceProvider([](const std::string& id) {
            SimpleRegionDev record;
            if (id == "d1") record.devId = id;
            return record;
        });
        delegate_ = std::make_shared<SignallingDelegate>(devices_, sim_->gateway());
        cache_ = std::make_shared<kutil::FileCache>();
        // A fresh folder per simulator, so that no row finds the last one's files.
        cache_->open(cacheDir_.file("cache" + std::to_string(++caches_)));
    }
    // The default message has cloud resources but no clip or picture file id. Once the cloud steps
    // give nothing, the device steps have nothing to ask for, and the chain ends with kNotFound.
    MessageResourceRequest message(const std::string& device = "d1") {
        MessageResourceRequest r;
        r.hasCloudResources = true;
        r.channel = 2;
        r.messageTime = kTime;
        r.deviceId = device;
        return r;
    }
    // The downloader reports into the caller's Result, which must therefore outlive the chain. No
    // clip delegates are passed, as these tests take no clip from a device.
    std::shared_ptr<MessageResourceDownloader> downloader(const MessageResourceRequest& r, Result& result) {
        return std::make_shared<MessageResourceDownloader>(r, result.callback(), cache_, delegate_, nullptr,
                                                           sim_->gateway());
    }
    json addresses(const std::string& live, const std::string& snapshot, int code = 0) {
        return {{"error_code", code}, {"result", {{"liveUrl", live}, {"snapshotUrl", snapshot}}}};
    }
    size_t addressRequests() { return sim_->loggedEntriesOf(kAlarmImagesPath).size(); }
    // The simulator's addresses of the message() alarm.
    static json alarm(const std::string& live, const std::string& snapshot) {
        return {{"alarms", json::array({{{"devId", "d1"},
                                         {"alarmTimestamp", kTime},
                                         {"liveUrl", live},
                                         {"snapshotUrl", snapshot}}})}};
    }
    // The analysis pictures go to the simulator too, with business token "bt".
    void routeAnalysisToSim() {
        // Needs a started simulator, whose port and gateway it uses. The token is posted after the
        // service is registered under the same name, and it turns up in the analysis query as
        // bizToken=bt, or as sharerBizToken=bt for a shared device.
        auto biz = std::make_shared<knet::gateway::BizCloudService>("https://127.0.0.1", sim_->port());
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->sslCN = halvo::test::gateway::kBusinessCloudPattern;
        biz->handleConfig(domain);
        sim_->gateway()->registerService("service.bizCloud", biz);
        sim_->gateway()->postServiceConfig("service.bizCloud", std::make_shared<knet::gateway::BizTokenMsg>("bt"));
    }

    std::unique_ptr<PlatformSim> sim_;
    HalvoDeviceInfoManager devices_;
    std::shared_ptr<SignallingDelegate> delegate_;
    halvo::test::TempDir cacheDir_;
    std::shared_ptr<kutil::FileCache> cache_;
    int caches_ = 0;
};

// Neither row has cloud resources, so the chain goes straight to the device steps, and the code
// tells where it ended: an unknown device gives kCannotStart, a known one without file ids
// kNotFound. Both report the kind image, that of the last step.
TEST_F(MessageResourceChain, StepsWithoutTrafficAnswerDuringStart) {
    startSim(json::array());
    struct Case {
        const char* what;
        std::string device;
        bool cloud;
        std::string clipFileId;
        int32_t code;
    } cases[] = {
        {"no cloud resources, no device", "nobody", false, "", error::kCannotStart},
        {"no cloud resources, no device file ids", "d1", false, "", error::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageResourceRequest r = message(c.device);
        r.hasCloudResources = c.cloud;
        Result result;
        // The test keeps no pointer to the downloader, which is enough here because the report
        // must arrive before start returns. Tests that wait for a download hold it in d.
        downloader(r, result)->start();
        ASSERT_EQ(result.calls, 1) << "reported while start ran";
        EXPECT_EQ(std::get<0>(result.got), c.code);
        EXPECT_EQ(std::get<1>(result.got), "");
        EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
    }
    EXPECT_EQ(addressRequests(), 0u);
}

TEST_F(MessageResourceChain, ACloudClipIsFetchedOnceThenServedFromTheCache) {
    const std::string clip = halvo::test::randomBytes(40000, 1);
    const std::string url = serve("plain", "clip.mp4", clip);
    startSim(json::array(), {{"message_resources", alarm(url, "")}});
    Result first;
    auto d = downloader(message(), first);
    d->start();
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(std::get<0>(first.got), 0);
    EXPECT_EQ(std::get<2>(first.got), MessageResourceType::live);
    EXPECT_EQ(halvo::test::readWhole(std::get<1>(first.got)), clip);
    std::string cached;
    ASSERT_TRUE(cache_->getPath(cached, "image_msg_1767225600999_d1_2_cloud_live"));
    EXPECT_EQ(cached, std::get<1>(first.got));
    EXPECT_EQ(addressRequests(), 1u);

    Result second;
    // The same message gives the same key, so the stored file is found before an address is
    // requested. A new Result is used so that its count covers this run alone.
    downloader(message(), second)->start();
    ASSERT_EQ(second.calls, 1) << "a second open answers from the cache during start";
    EXPECT_EQ(std::get<1>(second.got), cached);
    EXPECT_EQ(addressRequests(), 1u) << "and sends nothing, though the cloud would answer";
}

// The rows differ in what the address request brings. In the first, the rule drops exactly three
// requests while the simulator's own alarm holds a usable snapshot: a fourth request would be
// answered and end in success, so kNotFound and a count of 3 show that the chain gave up after
// three.
TEST_F(MessageResourceChain, AddressRepliesDecideTheNextStep) {
    const std::string picture = halvo::test::randomBytes(3000, 2);
    const std::string snapshot = serve("plain", "snap.jpg", picture);
    const std::string missing = halvo::test::requestsUrl(nginx, "/plain/none.mp4");
    // Odd replies are scripted with rules; the others are the simulator's own.
    struct Case {
        const char* what;
        json rules;
        json resources;
        size_t requests;
        int32_t code;  // 1: any failure
        MessageResourceType kind;
    } cases[] = {
        {"three dropped replies go on to the device clip",
         json::array({{{"match", {{"path", kAlarmImagesPath}}}, {"fault", "drop"}, {"times", 3}}}),
         alarm("x", snapshot), 3, error::kNotFound, MessageResourceType::image},
        {"-81800 ends the resends and keeps no address",
         json::array({once(kAlarmImagesPath, {{"reply", addresses("x", snapshot, transfer::kNoMoreResourceRetries)}})}),
         json::object(), 1, error::kNotFound, MessageResourceType::image},
        {"an alarm the cloud does not know ends the resends", json::array(), json::object(), 1, error::kNotFound,
         MessageResourceType::image},
        {"no clip address falls back to the snapshot", json::array(), alarm("", snapshot), 1, 0,
         MessageResourceType::image},
        {"a failed clip download falls back to the snapshot", json::array(), alarm(missing, snapshot), 1, 0,
         MessageResourceType::image},
    };
    // In the second row the reply with kNoMoreResourceRetries also carries a good snapshot
    // address, yet the chain must end with kNotFound after one request, so addresses that come
    // with that code are not used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startSim(c.rules, {{"message_resources", c.resources}});
        Result result;
        auto d = downloader(message(), result);
        d->start();
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(std::get<0>(result.got), c.code);
        EXPECT_EQ(std::get<2>(result.got), c.kind);
        if (c.code == 0) {
            EXPECT_EQ(halvo::test::readWhole(std::get<1>(result.got)), picture);
        } else {
            EXPECT_EQ(std::get<1>(result.got), "");
        }
        EXPECT_EQ(addressRequests(), c.requests);
        sim_.reset();
    }
}

// The analysis picture comes before every other step; an empty list is
// asked for twice more before the chain goes on to the cloud clip, a
// listed message without a picture address is not.
TEST_F(MessageResourceChain, TheAnalysisPictureIsTakenFirstWhenTheCloudHasOne) {
    const std::string picture = halvo::test::randomBytes(2500, 3);
    const std::string clip = halvo::test::randomBytes(9000, 4);
    const std::string pictureUrl = serve("plain", "ai.jpg", picture);
    const std::string clipUrl = serve("plain", "ai_clip.mp4", clip);
    // msgTime is in whole seconds, 1767225600, as in the request body's msgTimeList, whereas the
    // alarm's timestamp stays in milliseconds. The channel is 0 to match the request made below.
    const json analysis = json::array(
        {{{"deviceId", "d1"}, {"channelId", 0}, {"msgTime", kTime / 1000}, {"imgUrl", pictureUrl}}});
    // The rule answers one request. If the chain asked again, it would get the simulator's own
    // reply, and the log would hold two requests where one is expected.
    const json noPicture = json::array({once(transfer::kMessageImageUrlPath,
                                             {{"reply", {{"error_code", 0},
                                                         {"result", {{"imgUrlList", {{{"msgTime", "1"}}}}}}}}})});
    struct Case {
        const char* what;
        const char* shareId;
        json analysis;
        const char* tokens;  // the analysis request's query
        size_t analysisRequests;
        MessageResourceType kind;
        // Rows that leave this out get an empty rule list, and the simulator then answers from its
        // resources.
        json rules = json::array();
    } cases[] = {
        {"the user's own device", "", analysis, "bizToken=bt", 1, MessageResourceType::cloudAI},
        {"a shared device asks as the share", "s1", analysis, "shareId=s1&sharerBizToken=bt", 1,
         MessageResourceType::cloudAI},
        {"an empty list, three times, then the clip", "", json::array(), "bizToken=bt", 3, MessageResourceType::live},
        {"a share that does not hold the device, then the clip", "s2", analysis, "shareId=s2&sharerBizToken=bt", 3,
         MessageResourceType::live},
        {"a listed message without a picture address, once, then the clip", "", json::array(), "bizToken=bt", 1,
         MessageResourceType::live, noPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json resources = alarm(clipUrl, "");
        resources["analysis"] = c.analysis;
        // Share s1 holds d1 and s2 holds no device. The s2 row keeps the same analysis picture, so
        // its three requests and the fall to the clip come from the share and not from a lack of
        // pictures.
        resources["shares"] = {{"s1", {"d1"}}, {"s2", json::array()}};
        startSim(c.rules, {{"message_resources", resources}});
        routeAnalysisToSim();
        MessageResourceRequest r = message();
        // Replaces the default channel 2 with the one the analysis entry has. It also stays in the
        // key, as "_d1_0_".
        r.channel = 0;
        r.hasCloudAiImage = true;
        r.shareId = c.shareId;
        Result result;
        auto d = downloader(r, result);
        d->start();
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(std::get<0>(result.got), 0);
        EXPECT_EQ(std::get<2>(result.got), c.kind);
        const bool ai = c.kind == MessageResourceType::cloudAI;
        EXPECT_EQ(halvo::test::readWhole(std::get<1>(result.got)), ai ? picture : clip);
        std::string cached;
        EXPECT_TRUE(cache_->getPath(cached, ai ? "image_msg_1767225600999_d1_0_cloud_cloudAI"
                                               : "image_msg_1767225600999_d1_0_cloud_live"));
        const auto asked = sim_->loggedEntriesOf(transfer::kMessageImageUrlPath);
        ASSERT_EQ(asked.size(), c.analysisRequests);
        for (const json& e : asked) {
            EXPECT_EQ(e.value("body", ""), R"({"channelId":"0","deviceId":"d1","msgTimeList":["1767225600"]})");
            // The search minds upper and lower case: "bizToken=bt" is not found inside
            // "sharerBizToken=bt", so a request sent as a share would fail the rows for the user's
            // own device.
            EXPECT_NE(e.value("target", "").find(c.tokens), std::string::npos) << e.value("target", "");
        }
        // A picture from the analysis ends the chain, so the alarm addresses are not requested;
        // otherwise one request brings the clip's address.
        EXPECT_EQ(addressRequests(), ai ? 0u : 1u);
        sim_.reset();
    }
}

// The analysis picture's address request goes to the biz cloud, here
// nginx, whose refusal of a POST is no address: the request is sent three
// times in all, each time as a share, and the chain then goes on.
TEST_F(MessageResourceChain, AnAnalysisRequestOfASharedDeviceIsRetriedThenLeftBehind) {
    startSim(json::array());
    sim_->gateway()->registerService("service.bizCloud",
                                     std::make_shared<knet::gateway::BizCloudService>("http://127.0.0.1", nginx.port(0)));
    sim_->gateway()->postServiceConfig("service.bizCloud", std::make_shared<knet::gateway::BizTokenMsg>("bt"));
    // An unknown device without cloud resources leaves nothing to try after the analysis step, so
    // the chain ends with kCannotStart.
    MessageResourceRequest r = message("nobody");
    r.hasCloudAiImage = true;
    r.hasCloudResources = false;
    r.shareId = "s1";
    r.channel = 0;
    Result result;
    auto d = downloader(r, result);
    d->start();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(std::get<0>(result.got), error::kCannotStart);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
    size_t asked = 0;
    for (const std::string& line : loggedRequests()) {
        const std::string uri = halvo::test::logField(line, 2);
        // Keeps the requests whose address begins with the analysis path, the query coming after
        // it; other lines in the nginx log do not count towards the three.
        if (uri.rfind(transfer::kMessageImageUrlPath, 0) != 0) continue;
        ++asked;
        EXPECT_NE(uri.find("shareId=s1"), std::string::npos) << uri;
        EXPECT_EQ(halvo::test::logField(line, 1), "POST") << line;
    }
    EXPECT_EQ(asked, 3u);
    EXPECT_EQ(addressRequests(), 0u) << "no cloud resources: no address request";
}

// stop() while the address reply is on its way: the reply starts no
// download and nothing is reported.
TEST_F(MessageResourceChain, AfterStopTheChainSendsNothingMore) {
    // Both files are really served, so a download started by the late reply would succeed and
    // leave its line in the nginx log.
    const std::string clip = serve("plain", "late.mp4", "clip");
    const std::string snapshot = serve("plain", "late.jpg", "snap");
    startSim(json::array({{{"match", {{"path", kAlarmImagesPath}}},
                           {"reply", addresses(clip, snapshot)},
                           {"delay_ms", 1000},
                           {"times", 1}}}));
    Result result;
    auto d = downloader(message(), result);
    d->start();
    // The reply is held back for 1000 ms, which leaves stop time to land before it. The request
    // itself has gone out by then, hence the count of 1 at the end.
    d->stop();
    // No report is expected, so there is no Result to wait for. The delegate's signal marks the
    // moment from which the log and the zero count mean something.
    ASSERT_TRUE(delegate_->handled.wait()) << "the reply has been handled";
    for (const std::string& line : loggedRequests()) {
        const std::string uri = halvo::test::logField(line, 2);
        EXPECT_TRUE(uri != "/plain/late.mp4" && uri != "/plain/late.jpg") << line;
    }
    EXPECT_EQ(result.calls, 0);
    EXPECT_EQ(addressRequests(), 1u);
}

}  // namespace
