// The cloud-storage source playing downloaded clips through the local-file
// reader: three events (clear, per-frame and whole-payload encrypted) made
// by csgen from ffmpeg's test pattern, their index pages and keys from a
// table-driven delegate; and the source's own reactions to speeds, errors
// and the end of the requested range.

#include "tests/media/player/data_source_cs_fixture.h"

#include <functional>

namespace cs_source_test {
namespace {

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

// A key the data cannot be opened with: handed to the demux again once, in
// case it had not arrived there, then play ends with the code of a missing
// key, once, and the source sleeps instead of failing every step.
TEST_P(DataSourceCSTest, AKeyTheDataRefusesEndsPlayOnceWithAnError) {
    if (GetParam() == CSTestDelegate::Answer::kNever) GTEST_SKIP() << "needs index pages and keys";
    halvo::test::QuietLog quiet;
    constexpr int32_t kErrorNoKey = -600806;
    struct Row {
        const char* name;
        const char* encryption;
        const char* key;
        const char* iv;
    };
    const std::vector<Row> rows = {
        {"two hex digits, per-frame encryption", "1", "00", "00"},
        {"an empty key and iv, whole-payload encryption", "2", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        engine.statuses.clear();
        auto e = event(0, {"--encryption", r.encryption}, "key-1");
        e.key = r.key;
        e.iv = r.iv;
        make({e});
        kmedia::player::PlayParams params;
        ASSERT_EQ(source->play(&params), 0);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, kErrorNoKey}}));
        EXPECT_TRUE(video.empty());
        // As the driver does: passes until the source says it is idle,
        // which one that fails at every step never does.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!source->isIdle() && std::chrono::steady_clock::now() < end) source->process();
        EXPECT_TRUE(source->isIdle()) << "the driver would go on spinning";
        EXPECT_EQ(engine.statuses.size(), 1u) << "reported once";
        source.reset();
    }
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

// The engine hears the start-up progress only as it rises, from the level
// the source was made with (5), and nothing more once the source has
// reported its end; the demux's notices and the source's own time
// operation are one path.
TEST_P(DataSourceCSTest, ProgressLevelsOnlyRiseAndStopAtTheEnd) {
    make({});
    const struct {
        int32_t level;
        bool told;
        bool fromDemux;  // through the demux's listener, else the source's operation
    } rows[] = {{5, false, true}, {8, true, false}, {7, false, true},
                {8, false, false}, {-1, false, true}, {9, true, true}};
    std::vector<int64_t> expected;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        if (r.fromDemux) {
            static_cast<kmedia::player::Demux::StatusListener&>(*source).onDemuxEvent(1, r.level);
        } else {
            source->onDemuxTime(1, r.level);
        }
        if (r.told) expected.push_back(r.level);
        EXPECT_EQ(engine.notices, expected);
    }
    source->OnFinished();
    source->process();
    ASSERT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
    source->onDemuxTime(1, 10);
    source->onDemuxEvent(1, 11);
    EXPECT_EQ(engine.notices, expected) << "after the end";
}

// The source ends a range by itself once the rendered time, plus the time
// played since it was reported, passes the end. A pause is no time played,
// and after a seek play counts from the new position until its first
// picture renders; neither may use up the rest of the range.
TEST_P(DataSourceCSTest, TheEndOfTheRangeStopsTheSource) {
    halvo::test::QuietLog quiet;
    using Statuses = std::vector<std::pair<int32_t, int32_t>>;
    // A downloaded clip's times count from the start of its event.
    constexpr int64_t kEnd = 2000;
    struct Step {
        const char* what;
        std::function<void(DataSourceCS&, int64_t& now)> act;
        Statuses statuses;  // all reports after the step's pass
    };
    struct Row {
        const char* name;
        int64_t renderedAt;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows = {
        {"playing on past the end",
         1500,
         {{"at once", [](DataSourceCS&, int64_t&) {}, {}},
          {"half a second and a millisecond later", [](DataSourceCS&, int64_t& now) { now += 501; }, {{3, 1}}},
          {"another pass", [](DataSourceCS&, int64_t&) {}, {{3, 1}}}}},
        {"a minute's pause with half a second left",
         1500,
         {{"paused for a minute",
           [](DataSourceCS& s, int64_t& now) {
               EXPECT_EQ(s.pause(), 0);
               now += 60000;
           },
           {}},
          {"resumed", [](DataSourceCS& s, int64_t&) { EXPECT_EQ(s.resume(), 0); }, {}},
          {"the half second played", [](DataSourceCS&, int64_t& now) { now += 501; }, {{3, 1}}}}},
        {"a seek back to the start a tenth of a second before the end",
         1900,
         {{"waiting for the first picture of the start",
           [](DataSourceCS& s, int64_t& now) {
               kmedia::player::PlayOptions options;
               options.startTime = 0;
               EXPECT_EQ(s.changePlayOptions(&options), 0);
               now += 200;
           },
           {}},
          {"the range played from the start", [](DataSourceCS&, int64_t& now) { now += 1801; }, {{3, 1}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine.statuses.clear();
        make({event(0, {}, "")});
        int64_t now = 5000;
        source->setClock([&] { return now; });
        kmedia::player::PlayParams params;
        params.startTime = 0;
        params.endTime = kEnd;
        ASSERT_EQ(source->play(&params), 0);
        source->onRenderTime(row.renderedAt);
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.what);
            step.act(*source, now);
            source->process();
            EXPECT_EQ(engine.statuses, step.statuses);
        }
        source.reset();
    }
}

// The client's end of the stream reaches the engine in the source's next
// pass. A source stopped before that pass, by the engine or by the end of
// its range, has ended on its own account, and reports nothing more.
TEST_P(DataSourceCSTest, AnEndReportedBeforeAStopIsNotReportedAfterIt) {
    // Index pages answered later end the stream in the pass that takes the
    // last one, and it is reported in that pass.
    if (GetParam() != CSTestDelegate::Answer::kAtOnce) GTEST_SKIP() << "needs index pages answered at once";
    halvo::test::QuietLog quiet;
    make({event(0, {}, "")});
    kmedia::player::PlayParams params;
    ASSERT_EQ(source->play(&params), 0);
    // Played through until the client has ended the stream, which it
    // does once the demux has used up the last segment.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (source->client()->event().timestamp >= 0 && engine.statuses.empty() &&
           std::chrono::steady_clock::now() < end) {
        source->process();
        halvo::test::takeFrames(*engine.video);
        halvo::test::takeFrames(*engine.audio);
        if (source->isIdle())
            wake->waitForSignalAfter(wake->signalCount(),
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    ASSERT_LT(source->client()->event().timestamp, 0) << "the client never ended the stream";
    ASSERT_TRUE(engine.statuses.empty()) << "the end was reported in the pass that made it";
    EXPECT_EQ(source->stop(), 0);
    source->process();
    EXPECT_TRUE(engine.statuses.empty()) << engine.statuses.front().first;
}

}  // namespace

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

}  // namespace cs_source_test
