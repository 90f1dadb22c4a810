// The cloud-storage source over HTTPS while index pages and keys arrive on
// the delegate's threads and the network runner commits segment bytes into
// the event reader's buffer that the demux parses on the driving thread.

#include "tests/media/player/data_source_cs_fixture.h"

namespace cs_source_test {
namespace {

// Over HTTPS from nginx: the same frames at every speed; above double
// speed each segment is its own exact range, otherwise one open-ended
// transfer carries a whole file.
TEST_P(DataSourceCSTest, ThreeEventsPlayOverHttpsAtEverySpeed) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
    ASSERT_NE(httpsCA(), nullptr);
    const auto cert = httpsCA()->issue("127.0.0.1", {{}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    // Setting CS_VERBOSE leaves the pointer null, and the log then stays audible for debugging.
    std::unique_ptr<halvo::test::QuietLog> quiet(getenv("CS_VERBOSE") ? nullptr : new halvo::test::QuietLog);
    // Each event() call also appends its frames to expected. A braced list is evaluated from left
    // to right, so the expected frames end up in the order in which the events play.
    std::vector<CSTestDelegate::Event> events = {event(0, {}, ""), event(1, {"--encryption", "1"}, "key-1"),
                                                 event(2, {"--encryption", "2"}, "key-2")};
    halvo::test::HttpNginx nginx;
    // The range is the second field, which logField finds at index 1; a change of this format has
    // to be matched there.
    nginx.logFormat = "$connection $http_range $status $request_uri";
    const int port = nginx.port(0);
    ASSERT_TRUE(nginx.start(nginx.tlsServer(port, cert.chainPath, cert.keyPath, dir.path()), {port}))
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
    // One server serves all rows and its log keeps growing, so each row checks only the lines
    // behind those already counted.
    size_t logged = 0;
    for (const Row& r : {Row{1, 1, false}, Row{2, 1, false}, Row{4, 1, true}}) {
        SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den));
        make(events, true);
        // runToEnd() appends to these lists, so the previous row's frames have to go. The expected
        // frames stay, since all rows play the same events.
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
        // With three events, the two slower rows make three requests in total each; the fast row
        // makes one for every index entry.
        const size_t requests = r.exact ? segments : events.size();
        const auto lines = nginx.accessLines(logged + requests);
        ASSERT_EQ(lines.size(), logged + requests);
        size_t i = logged;
        for (const auto& e : events) {
            for (const auto& x : e.entries) {
                // Comparing addresses picks out an event's first entry, so a whole-file transfer
                // is matched with one log line per event. This needs x to be a reference: a copy
                // would never equal the stored entry.
                if (!r.exact && &x != &e.entries.front()) continue;
                // HTTP byte ranges include their last byte, hence the minus one: offset 100 and
                // size 50 give bytes=100-149. For a request without a Range header nginx logs a
                // dash.
                const std::string range =
                    r.exact ? "bytes=" + std::to_string(x.offset) + "-" + std::to_string(x.offset + x.size - 1)
                            : "-";
                EXPECT_EQ(halvo::test::logField(lines[i], 1), range) << lines[i];
                ++i;
            }
        }
        logged += requests;
        // Ends the old source before make() replaces the delegate and reader it was built on.
        source.reset();
    }
}

// Segment errors from the server: a 404 lets play go on with the next
// event; a 502 is asked three times, then ends play with its code.
TEST_P(DataSourceCSTest, ServerErrorsOverHttps) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
    ASSERT_NE(httpsCA(), nullptr);
    const auto cert = httpsCA()->issue("127.0.0.1", {{}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    halvo::test::QuietLog quiet;
    halvo::test::HttpNginx nginx;
    nginx.logFormat = "$status $request_uri";
    const int port = nginx.port(0);
    ASSERT_TRUE(nginx.start(nginx.tlsServer(port, cert.chainPath, cert.keyPath, dir.path(),
                                            "    location = /gone.bin { return 404; }\n"
                                            "    location = /bad.bin { return 502; }\n"),
                            {port}))
        << nginx.errorLog();
    auto failing = event(0, {}, "");
    // The frames event() has just recorded for the failing event can never arrive. They are
    // dropped here, before the second event is made, so that expected holds that event's frames
    // alone.
    expected[0].clear();
    expected[1].clear();
    const auto playing = event(1, {}, "");
    struct Row {
        const char* path;
        std::pair<int32_t, int32_t> status;
        size_t failedRequests;
        bool framesOfTheNextEvent;
    };
    size_t logged = 0;
    // The 404 row still ends with the normal end status {2, 0} after one failed request; the 502
    // row ends with -1 and the error code after three.
    for (const Row& r : {Row{"/gone.bin", {2, 0}, 1, true}, Row{"/bad.bin", {-1, -600913}, 3, false}}) {
        SCOPED_TRACE(r.path);
        // Works on a copy, so the generated event is reused by both rows and only the paths
        // differ.
        auto first = failing;
        // All segments point at the failing location, so none of the event's data can be fetched
        // by way of another entry.
        for (auto& x : first.entries) x.path = r.path;
        std::vector<CSTestDelegate::Event> events = {first, playing};
        for (auto& e : events) e.event.baseUrl = "https://127.0.0.1:" + std::to_string(port);
        make(events, true);
        video.clear();
        audio.clear();
        engine.statuses.clear();
        kmedia::player::PlayParams params;
        ASSERT_EQ(source->play(&params), 0);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(engine.statuses, (std::vector<std::pair<int32_t, int32_t>>{r.status}));
        if (r.framesOfTheNextEvent) {
            halvo::test::expectFrames(halvo::test::accessUnits(video), expected[0], "video");
        } else {
            EXPECT_TRUE(video.empty());
        }
        // The first row makes 1 + 1 = 2 requests, the second being the next event's file in one
        // transfer. The other makes 3 + 0 = 3, as play ends before the next event is asked for.
        const size_t requests = r.failedRequests + (r.framesOfTheNextEvent ? 1 : 0);
        const auto lines = nginx.accessLines(logged + requests);
        ASSERT_EQ(lines.size(), logged + requests);
        // Only the failed requests are compared by path; a request for the next event is covered
        // by the line count and its frames.
        for (size_t i = 0; i < r.failedRequests; ++i)
            EXPECT_EQ(halvo::test::logField(lines[logged + i], 1), r.path) << lines[logged + i];
        logged += requests;
        source.reset();
    }
}

}  // namespace

// Runs both tests with index pages and keys answered immediately and answered later. An answer
// that never comes is not among the values, because both tests have to play until the source
// reports an end.
INSTANTIATE_TEST_SUITE_P(Answers, DataSourceCSTest,
                         testing::Values(CSTestDelegate::Answer::kAtOnce, CSTestDelegate::Answer::kLater),
                         [](const testing::TestParamInfo<CSTestDelegate::Answer>& info) {
                             return std::string(info.param == CSTestDelegate::Answer::kAtOnce ? "AtOnce" : "Later");
                         });

}  // namespace cs_source_test
