/*
 * Exercises an output through a small subclass whose stop only records its argument and returns a
 * preset answer. The tests start no thread of their own: they post messages or attach a buffer,
 * call process() themselves, and then look at what the subclass and the listener recorded.
 * Draining is a sequence: drain() marks the wish to stop, and a later process() carries it out
 * once the buffer has been read empty.
 */
#include "media/player/data_out.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace kmedia::player {
namespace {

struct Finishes : DataOut::StatusListener {
    void onDataOutFinished(int32_t dataId, int32_t programId, int32_t code) override {
        codes.push_back(code);
        // Only the last report's ids are kept, while codes grows with each report, so a repeated
        // report shows up as an extra code.
        ids = {dataId, programId};
    }
    std::vector<int32_t> codes;
    std::pair<int32_t, int32_t> ids;
};

// An output without multiplexer whose stop answers what the test says.
struct PlainOut : DataOut {
    PlainOut() : DataOut("file:///tmp/raw", kFormatRawFrames) {}
    void applyMediaInfo(const MediaInfo&) override {}
    int32_t start() override { return 0; }
    int32_t stop(bool graceful) override {
        stops.push_back(graceful);
        return stopAnswer;
    }
    std::vector<bool> stops;
    int32_t stopAnswer = 0;
};

TEST(DataOut, MessagesRunInOrderAndOneWithoutCallableIsLogged) {
    PlainOut out;
    std::vector<int> ran;
    for (int id : {1, 2, 3}) {
        auto m = kutil::container::CallbackMessage::create();
        m->id = id;
        // Message 2 stays without a callback, so process() has to log it and still go on to
        // message 3.
        if (id != 2) m->callback = [&ran, id](const std::shared_ptr<kutil::container::Message>&) { ran.push_back(id); };
        ASSERT_TRUE(out.post(m));
    }
    halvo::test::LogCapture log;
    out.process();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_NE(log.take().find("Unknown call msg, id:2"), std::string::npos);
}

TEST(DataOut, TheMessageQueueHoldsThirtyTwo) {
    PlainOut out;
    for (int i = 0; i < DataOut::kMessageCapacity; ++i) EXPECT_TRUE(out.post(kutil::container::CallbackMessage::create()));
    EXPECT_FALSE(out.post(kutil::container::CallbackMessage::create()));
}

TEST(DataOut, ADrainedOutputStopsOnlyOnceTheConsumerEmptiedItsBuffer) {
    struct Row {
        const char* name;
        int32_t stopAnswer;
        std::vector<int32_t> reported;
    };
    for (const Row& row : {Row{"stopped", 0, {1}}, Row{"completes later", -1, {}}}) {
        PlainOut out;
        Finishes finishes;
        out.setIds(4, 2);
        out.setListener(&finishes);
        out.stopAnswer = row.stopAnswer;
        auto buffer = std::make_shared<kutil::container::SystemBuffer>();
        buffer->allocate(64);
        buffer->write("abcdef", 6);
        out.setOutputBuffer(buffer);
        // Six unread bytes without a drain request are no work for the output, so it counts as
        // idle.
        out.process();
        EXPECT_TRUE(out.isIdle()) << row.name;
        out.drain();
        EXPECT_FALSE(out.isIdle()) << row.name;
        out.process();
        EXPECT_TRUE(out.stops.empty()) << row.name;
        buffer->consume(6);
        out.process();
        // The second pass shows that stop is asked for once, even when it answered -1: stops must
        // hold a single true.
        out.process();
        EXPECT_EQ(out.stops, std::vector<bool>{true}) << row.name;
        EXPECT_EQ(finishes.codes, row.reported) << row.name;
        if (!row.reported.empty()) { EXPECT_EQ(finishes.ids, (std::pair<int32_t, int32_t>{4, 2})); }
    }
}

}  // namespace
}  // namespace kmedia::player
