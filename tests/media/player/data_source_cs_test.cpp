// The cloud-storage source playing downloaded clips through the local-file
// reader: three events (clear, per-frame and whole-payload encrypted) made
// by csgen from ffmpeg's test pattern, their index pages and keys from a
// table-driven delegate; and the source's own reactions to speeds, seeks,
// errors and the end of the requested range.

#include "media/player/data_source_cs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cs_reader_file.h"
#include "media/transport/cs_reader_http.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/test_ca.h"
#include "tests/media/demux/cs_streams.h"
#include "tests/media/player/demux_harness.h"
#include "tests/media/transport/cs_test_delegate.h"

namespace {

using halvo::test::CsMedia;
using halvo::test::CsStream;
using halvo::test::CSTestDelegate;
using kmedia::player::DataSourceCS;

constexpr int64_t kBase = 1700000000000;

// The engine's side of the source: statuses, and the program queues it
// hands over once the demux has described the stream.
struct Engine : kmedia::player::DataSource::StatusListener {
    void onSourceStopped(int32_t) override { ++stopped; }
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        statuses.push_back({status, error});
    }
    void onMediaChanged(int32_t, int32_t program, int32_t, const kmedia::player::MediaInfo*) override {
        source->setProgramQueues(program, video, audio);
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t value) override { notices.push_back(value); }

    kmedia::player::DataSource* source = nullptr;
    std::shared_ptr<kutil::container::ESBufferQueue> video{halvo::test::makeEsQueue(4096, 32u << 20)};
    std::shared_ptr<kutil::container::ESBufferQueue> audio{halvo::test::makeEsQueue(4096, 8u << 20)};
    std::vector<std::pair<int32_t, int32_t>> statuses;
    std::vector<int64_t> notices;
    int stopped = 0;
};

class DataSourceCSTest : public CsMedia, public testing::WithParamInterface<CSTestDelegate::Answer> {
protected:
    // One event per csgen run; its index lists the units, a unit that
    // begins with a key picture starting a run that decodes on its own.
    CSTestDelegate::Event event(int n, const std::vector<std::string>& extra, const std::string& keyId) {
        std::vector<std::string> args = {"--video", media("t.h264"), "--audio", media("t.aac"), "--acodec", "aac"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CsStream s = csgen(args);
        EXPECT_TRUE(s.error.empty()) << s.error;
        const std::string name = "/event" + std::to_string(n) + ".bin";
        std::ofstream(dir.path() + name, std::ios::binary) << s.bytes;
        CSTestDelegate::Event e;
        e.event.timestamp = kBase + n * 10000;
        e.event.duration = 3000;
        e.event.indexTimeMode = 0;
        e.event.baseUrl = dir.path();
        e.event.encryptionKey = keyId;
        e.key = keyId.empty() ? "" : halvo::test::kCsKey;
        e.iv = keyId.empty() ? "" : halvo::test::kCsIv;
        const int64_t first = s.manifest.units.front().frames.front().pts;
        for (const auto& u : s.manifest.units) {
            kmedia::transport::CSEventIndex x;
            x.time = static_cast<int32_t>((u.frames.front().pts - first) / 1000);
            x.offset = static_cast<int64_t>(u.offset);
            x.size = static_cast<int64_t>(u.size);
            x.frameType = u.frames.front().media == 0 && u.frames.front().type == 1 ? 0 : 1;
            x.path = name;
            e.entries.push_back(x);
        }
        for (int media = 0; media < 2; ++media)
            for (const auto& f : halvo::test::expectedFrames(s.manifest, media)) expected[media].push_back(f);
        return e;
    }

    void make(std::vector<CSTestDelegate::Event> events, bool https = false) {
        delegate = std::make_shared<CSTestDelegate>(std::move(events), GetParam());
        std::shared_ptr<kmedia::transport::CSReader> reader;
        if (https) {
            reader = std::make_shared<kmedia::transport::CSReaderHTTP>(delegate);
        } else {
            reader = std::make_shared<kmedia::transport::CSReaderFile>(delegate);
        }
        source = std::make_unique<DataSourceCS>(delegate, reader, false, 3);
        engine.source = source.get();
        source->setStatusListener(&engine);
        wake = std::make_shared<kutil::threads::Semaphore>();
        source->setWakeEvent(wake);
    }

    // Drives the source as the engine does until it reports an end; a guard
    // against hanging, not a timing check.
    bool runToEnd() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            source->process();
            for (auto& f : halvo::test::takeFrames(*engine.video)) video.push_back(std::move(f));
            for (auto& f : halvo::test::takeFrames(*engine.audio)) audio.push_back(std::move(f));
            if (!engine.statuses.empty()) return true;
            if (source->isIdle()) {
                std::unique_lock<std::mutex> lock(wake->mutex);
                wake->cond.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        return false;
    }

    halvo::test::TempDir dir;
    std::shared_ptr<CSTestDelegate> delegate;
    std::unique_ptr<DataSourceCS> source;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    Engine engine;
    std::vector<halvo::test::QueuedFrame> video;
    std::vector<halvo::test::QueuedFrame> audio;
    std::vector<halvo::test::CsManifest::Frame> expected[2];
};

TEST_P(DataSourceCSTest, ThreeDownloadedEventsPlayInOrder) {
    if (GetParam() == CSTestDelegate::Answer::kNever) GTEST_SKIP() << "needs index pages";
    halvo::test::QuietLog quiet;
    make({event(0, {}, ""), event(1, {"--encryption", "1"}, "key-1"), event(2, {"--encryption", "2"}, "key-2")});
    kmedia::player::PlayParams params;
    ASSERT_EQ(source->play(&params), 0);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
    halvo::test::expectFrames(halvo::test::accessUnits(video), expected[0], "video");
    halvo::test::expectFrames(halvo::test::ofType(audio, kmedia::codec::kEsMediaFrame), expected[1], "audio");
    EXPECT_EQ(delegate->keyRequests(), (std::vector<std::string>{"key-1", "key-2"}));
    // Start-up progress: the event opened, its first segment started, then the parser's steps.
    // (6 is passed over when a synchronous delegate lets the first segment
    // start inside play itself.)
    ASSERT_GE(engine.notices.size(), 3u);
    EXPECT_EQ(engine.notices[0], GetParam() == CSTestDelegate::Answer::kAtOnce ? 7 : 6);
    for (size_t i = 1; i < engine.notices.size(); ++i) EXPECT_GT(engine.notices[i], engine.notices[i - 1]);
    EXPECT_EQ(engine.notices.back(), 9);
    EXPECT_GT(source->receivedBytes(), 0);
}

halvo::test::TestCA* httpsCA() {
    static halvo::test::TestCA* ca = [] {
        auto* made = new halvo::test::TestCA("Halvo Cloud Playback Test Root");
        if (!made->ok() || !knet::aio::SSLManager::instance().addRootCAs("127.0.0.1", {made->certPem()})) {
            delete made;
            return static_cast<halvo::test::TestCA*>(nullptr);
        }
        return made;
    }();
    return ca;
}

// Over HTTPS from nginx: the same frames at every speed; above double
// speed each segment is its own exact range, otherwise one open-ended
// transfer carries a whole file.
TEST_P(DataSourceCSTest, ThreeEventsPlayOverHttpsAtEverySpeed) {
    if (GetParam() == CSTestDelegate::Answer::kNever) GTEST_SKIP() << "needs index pages";
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
    ASSERT_NE(httpsCA(), nullptr);
    const auto cert = httpsCA()->issue("127.0.0.1", {{}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    std::unique_ptr<halvo::test::QuietLog> quiet(getenv("CS_VERBOSE") ? nullptr : new halvo::test::QuietLog);
    std::vector<CSTestDelegate::Event> events = {event(0, {}, ""), event(1, {"--encryption", "1"}, "key-1"),
                                                 event(2, {"--encryption", "2"}, "key-2")};
    halvo::test::HttpNginx nginx;
    nginx.logFormat = "$connection $http_range $status $request_uri";
    const int port = nginx.port(0);
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " +
                                cert.chainPath + ";\n    ssl_certificate_key " + cert.keyPath + ";\n    root " +
                                dir.path() + ";\n  }\n",
                            {port}))
        << nginx.errorLog();
    size_t segments = 0;
    for (auto& e : events) {
        e.event.baseUrl = "https://127.0.0.1:" + std::to_string(port);
        segments += e.entries.size();
    }
    struct Row {
        int32_t num, den;
        bool exact;
    };
    size_t logged = 0;
    for (const Row& r : {Row{1, 1, false}, Row{2, 1, false}, Row{4, 1, true}}) {
        SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den));
        make(events, true);
        video.clear();
        audio.clear();
        engine.statuses.clear();
        kmedia::player::PlayParams params;
        params.speedNum = r.num;
        params.speedDen = r.den;
        ASSERT_EQ(source->play(&params), 0);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
        halvo::test::expectFrames(halvo::test::accessUnits(video), expected[0], "video");
        halvo::test::expectFrames(halvo::test::ofType(audio, kmedia::codec::kEsMediaFrame), expected[1], "audio");
        const size_t requests = r.exact ? segments : events.size();
        const auto lines = nginx.accessLines(logged + requests);
        ASSERT_EQ(lines.size(), logged + requests);
        size_t i = logged;
        for (const auto& e : events) {
            for (const auto& x : e.entries) {
                if (!r.exact && &x != &e.entries.front()) continue;
                const std::string range =
                    r.exact ? "bytes=" + std::to_string(x.offset) + "-" + std::to_string(x.offset + x.size - 1)
                            : "-";
                EXPECT_EQ(halvo::test::logField(lines[i], 1), range) << lines[i];
                ++i;
            }
        }
        logged += requests;
        source.reset();
    }
}

TEST_P(DataSourceCSTest, AMissingClipEndsPlayWithTheReadError) {
    if (GetParam() == CSTestDelegate::Answer::kNever) GTEST_SKIP() << "needs index pages";
    halvo::test::QuietLog quiet;
    auto e = event(0, {}, "");
    for (auto& x : e.entries) x.path = "/missing.bin";
    make({e});
    kmedia::player::PlayParams params;
    ASSERT_EQ(source->play(&params), 0);
    ASSERT_TRUE(runToEnd());
    // Three tries of the segment, then the error.
    EXPECT_EQ(engine.statuses,
              (std::vector<std::pair<int32_t, int32_t>>{{-1, kmedia::transport::kCSReadFailed}}));
    EXPECT_TRUE(video.empty());
}

TEST_P(DataSourceCSTest, PlayCommands) {
    make({});
    struct Row {
        const char* name;
        int32_t num, den;
        bool highSpeed;
    };
    const std::vector<Row> rows = {{"4/1 reads segments exactly", 4, 1, true},
                                   {"2/1 does not", 2, 1, false},
                                   {"0/0 leaves the speed alone", 0, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        source->client()->setHighSpeed(false);
        kmedia::player::PlayParams params;
        params.speedNum = r.num;
        params.speedDen = r.den;
        // An empty list: no event for the time, the end of the stream at once.
        EXPECT_EQ(source->play(&params), 0);
        EXPECT_EQ(source->client()->highSpeed(), r.highSpeed);
    }
    kmedia::player::PlayOptions speedOnly;
    speedOnly.speedNum = 8;
    speedOnly.speedDen = 1;
    EXPECT_EQ(source->changePlayOptions(&speedOnly), 0);
    EXPECT_TRUE(source->client()->highSpeed());
    EXPECT_EQ(source->pause(), 0);
    EXPECT_EQ(source->state, kmedia::player::DataSource::kPaused);
    EXPECT_EQ(source->resume(), 0);
    EXPECT_EQ(source->stop(), 0);
    EXPECT_EQ(source->state, kmedia::player::DataSource::kStopped);
    EXPECT_TRUE(source->AllowError(kmedia::transport::kCSNotFound));
    EXPECT_FALSE(source->AllowError(kmedia::transport::kCSForbidden));
}

TEST_P(DataSourceCSTest, TheEndOfTheRangeStopsTheSource) {
    make({});
    int64_t now = 5000;
    source->setClock([&] { return now; });
    kmedia::player::PlayParams params;
    params.endTime = kBase + 2000;
    source->play(&params);
    engine.statuses.clear();
    source->playParams.endTime = kBase + 2000;
    source->inputEnded = false;
    source->onRenderTime(kBase + 1500);
    source->process();
    EXPECT_TRUE(engine.statuses.empty());
    now += 501;
    source->process();
    EXPECT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
    source->process();
    EXPECT_EQ(engine.statuses.size(), 1u) << "reported once";
}

INSTANTIATE_TEST_SUITE_P(Answers, DataSourceCSTest,
                         testing::Values(CSTestDelegate::Answer::kAtOnce, CSTestDelegate::Answer::kLater,
                                         CSTestDelegate::Answer::kNever),
                         [](const testing::TestParamInfo<CSTestDelegate::Answer>& info) {
                             switch (info.param) {
                             case CSTestDelegate::Answer::kAtOnce: return std::string("AtOnce");
                             case CSTestDelegate::Answer::kLater: return std::string("Later");
                             default: return std::string("Never");
                             }
                         });

}  // namespace
