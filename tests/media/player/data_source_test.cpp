#include "media/player/data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/player/stream_demux_factory.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::player::DataSource;
using kmedia::player::Demux;
using kmedia::player::MediaInfo;

class TestSource : public DataSource {
public:
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    int32_t play(const kmedia::player::PlayParams*) override { return 0; }
    int32_t stop() override { return 0; }
    bool queryMediaInfo(int32_t, MediaInfo*) override { return false; }
};

struct CountingDemux : Demux {
    static int processed;
    static int made;
    void setInput(std::shared_ptr<kutil::container::SystemBuffer> b) override { buffer = std::move(b); }
    void setOutput(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                   std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    int process() override {
        ++processed;
        return kIdle;
    }
    void reset(int64_t) override {}
    void markInputEnd() override {}
    bool fillMediaInfo(int32_t, MediaInfo*) override { return false; }
    StatusListener* listener() const { return listener_; }
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
};
int CountingDemux::processed = 0;
int CountingDemux::made = 0;

// The choice table is the demultiplexers'; this one knows format 0 only.
std::unique_ptr<Demux> formatZeroOnly(DataSource& source) {
    if (source.containerFormat != 0) return nullptr;
    ++CountingDemux::made;
    return std::make_unique<CountingDemux>();
}

struct Report {
    std::string what;
    int32_t dataId, programId, status, error;
    bool operator==(const Report& o) const {
        return what == o.what && dataId == o.dataId && programId == o.programId && status == o.status &&
               error == o.error;
    }
};

struct RecordingListener : DataSource::StatusListener {
    std::vector<Report> reports;
    void onSourceStopped(int32_t d) override { reports.push_back({"stopped", d, 0, 0, 0}); }
    void onSourceStatus(int32_t d, int32_t p, int32_t s, int32_t e) override { reports.push_back({"status", d, p, s, e}); }
    void onMediaChanged(int32_t d, int32_t p, int32_t t, const MediaInfo*) override {
        reports.push_back({"media", d, p, t, 0});
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t) override {}
};

class DataSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kmedia::player::setDemuxFactory(&formatZeroOnly);
        CountingDemux::processed = CountingDemux::made = 0;
        source.dataId = 7;
        source.setStatusListener(&listener);
    }
    void TearDown() override { kmedia::player::setDemuxFactory(&kmedia::player::makeStreamDemux); }
    TestSource source;
    RecordingListener listener;
};

TEST(DataSourceFresh, StartsWithoutDemuxBufferOrIds) {
    TestSource s;
    EXPECT_EQ(s.demux(), nullptr);
    EXPECT_EQ(s.dataBuffer(), nullptr);
    EXPECT_EQ(s.dataId, -1);
    EXPECT_EQ(s.containerFormat, -1);
    EXPECT_TRUE(s.demuxEnabled);
    EXPECT_EQ(s.state, DataSource::kCreated);
    EXPECT_EQ(s.playParams.startTime, -1);
    EXPECT_EQ(s.playParams.endTime, -1);
    EXPECT_EQ(s.nextWakeTime(), 2147483647);
    EXPECT_EQ(s.receivedBytes(), 0);
    // Optional commands: not supported, except the relay switch, which fails.
    EXPECT_EQ(s.setRepeat(1), -3);
    EXPECT_EQ(s.setSpliceMode(1), -3);
    EXPECT_EQ(s.pause(), -3);
    EXPECT_EQ(s.resume(), -3);
    EXPECT_EQ(s.changePlayOptions(nullptr), -3);
    EXPECT_EQ(s.changeResolution(1), -3);
    EXPECT_EQ(s.changeChannels({1}, {2}), -3);
    EXPECT_EQ(s.onRenderTime(1000), -3);
    EXPECT_EQ(s.updateLifeTime(), -3);
    EXPECT_EQ(s.switchToRelay(), -2);
    // No first time to play from, no speed of its own.
    EXPECT_EQ(s.firstPts(), -1);
    EXPECT_FALSE(s.supportsSpeed(4, 1));
    EXPECT_FALSE(s.usesExternalPool());
}

TEST_F(DataSourceTest, AMessageWithoutCallbackIsLoggedAndTheRestRun) {
    int ran = 0;
    ASSERT_TRUE(source.post([&] { ++ran; }));
    auto bare = std::make_shared<kutil::container::Message>();
    bare->id = 4242;
    ASSERT_TRUE(source.messages().push(bare));
    auto empty = kutil::container::CallbackMessage::create();
    empty->id = 4343;
    ASSERT_TRUE(source.messages().push(empty));
    ASSERT_TRUE(source.post([&] { ++ran; }));
    halvo::test::LogCapture log;
    source.process();
    EXPECT_EQ(ran, 2);
    const std::string text = log.take();
    EXPECT_NE(text.find("Unknown call spMsg, id:4242"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown call spMsg, id:4343"), std::string::npos) << text;
    EXPECT_EQ(source.messages().size(), 0);
}

TEST_F(DataSourceTest, TheMailboxHoldsThirtyTwo) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(source.post([] {}));
    EXPECT_FALSE(source.post([] {}));
    EXPECT_FALSE(source.isIdle());
}

TEST_F(DataSourceTest, DemuxSetUpByFormatAndRunOnlyWhilePlaying) {
    struct Row {
        int32_t format;
        bool enabled;
        bool made;
    };
    const Row rows[] = {{0, true, true}, {0, false, false}, {-1, true, false}, {7, true, false}, {8, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        TestSource s;
        s.containerFormat = row.format;
        s.demuxEnabled = row.enabled;
        halvo::test::LogCapture log;
        s.setupDemux();
        EXPECT_EQ(s.demux() != nullptr, row.made);
        const std::string text = log.take();
        if (row.enabled && !row.made) {
            EXPECT_NE(text.find("not support format " + std::to_string(row.format)), std::string::npos) << text;
        }
        if (row.made) {
            EXPECT_NE(text.find("setup demux"), std::string::npos) << text;
        }
    }
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    ASSERT_TRUE(buffer->allocate(64));
    CountingDemux::made = 0;
    source.containerFormat = 0;
    source.setupDemux();
    source.setupDemux();  // a demux exists: nothing more
    EXPECT_EQ(CountingDemux::made, 1);
    source.setDataBuffer(buffer);
    EXPECT_EQ(static_cast<CountingDemux*>(source.demux())->buffer, buffer);
    EXPECT_EQ(static_cast<CountingDemux*>(source.demux())->listener(), &source);
    source.process();
    EXPECT_EQ(CountingDemux::processed, 0);  // not playing
    source.state = DataSource::kPlaying;
    source.process();
    EXPECT_EQ(CountingDemux::processed, 1);
    source.demuxEnabled = false;
    source.process();
    EXPECT_EQ(CountingDemux::processed, 1);
}

TEST_F(DataSourceTest, StatusReportsEndTheSourceOrPassThrough) {
    struct Row {
        int32_t stateBefore;
        int32_t status;
        int32_t stateAfter;
        Report expected;
    };
    const Row rows[] = {
        {DataSource::kStopping, 3, DataSource::kStopped, {"stopped", 7, 0, 0, 0}},
        {DataSource::kPlaying, 3, DataSource::kStopped, {"status", 7, 1, 3, 9}},
        {DataSource::kPlaying, 2, DataSource::kStopped, {"status", 7, 1, 2, 9}},
        {DataSource::kPlaying, -1, DataSource::kStopped, {"status", 7, 1, -1, 9}},
        {DataSource::kStopping, -1, DataSource::kStopped, {"stopped", 7, 0, 0, 0}},
        {DataSource::kPlaying, 1, DataSource::kPlaying, {"status", 7, 1, 1, 9}},
        {DataSource::kPaused, 6, DataSource::kPaused, {"status", 7, 1, 6, 9}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        listener.reports.clear();
        source.state = row.stateBefore;
        source.onDemuxStatus(1, row.status, 9);
        EXPECT_EQ(source.state, row.stateAfter);
        ASSERT_EQ(listener.reports.size(), 1u);
        EXPECT_EQ(listener.reports[0], row.expected);
    }
    listener.reports.clear();
    source.onDemuxMediaInfo(3, 1, nullptr);
    EXPECT_EQ(listener.reports[0], (Report{"media", 7, 3, 1, 0}));
}

TEST_F(DataSourceTest, IdleUnlessMessagesInputToDrainOrAFullBuffer) {
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    ASSERT_TRUE(buffer->allocate(16));
    EXPECT_TRUE(source.isIdle());  // no buffer
    source.setDataBuffer(buffer);
    EXPECT_TRUE(source.isIdle());
    std::string bytes(15, 'x');
    ASSERT_FALSE(buffer->write(bytes.data(), 15));
    EXPECT_FALSE(source.isIdle());  // full: the demux has work
    EXPECT_EQ(source.receivedBytes(), 15);
    ASSERT_FALSE(buffer->consume(15));
    source.inputEnded = true;
    EXPECT_FALSE(source.isIdle());
    source.state = DataSource::kStopped;
    EXPECT_TRUE(source.isIdle());
}

// The buffer counts what was written modulo 2^32, which a live stream
// passes within the hour; the source's total goes on past it.
TEST_F(DataSourceTest, TheReceivedTotalGoesOnPastTheBuffersWrap) {
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    ASSERT_TRUE(buffer->allocate(1 << 20));
    source.setDataBuffer(buffer);
    // Writes and reads `n` bytes without copying any.
    auto pass = [&](int64_t n) {
        while (n > 0) {
            const int32_t run = static_cast<int32_t>(std::min<int64_t>(n, buffer->contiguousWritable()));
            buffer->commitWriteUnchecked(run);
            ASSERT_FALSE(buffer->consume(run));
            n -= run;
        }
    };
    struct Step {
        const char* name;
        int64_t passed;
        int64_t total;
    };
    const Step steps[] = {
        {"just below the wrap", 4294967000, 4294967000},
        {"past the wrap", 496, 4294967496},
        {"a second of eight megabits", 1000000, 4295967496},
        {"past the second wrap, read once a gibibyte", 4294967296, 8590934792},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (int64_t left = step.passed; left > 0;) {
            const int64_t piece = std::min<int64_t>(left, int64_t{1} << 30);
            pass(piece);
            left -= piece;
            if (left > 0) source.receivedBytes();  // read between, as the traffic timer does
        }
        EXPECT_EQ(source.receivedBytes(), step.total);
    }
}

TEST_F(DataSourceTest, TheWakeEventIsSignalledByPostsAndBufferWrites) {
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    ASSERT_TRUE(buffer->allocate(16));
    source.setDataBuffer(buffer);
    source.setWakeEvent(wake);
    EXPECT_EQ(buffer->onWrite, wake);
    EXPECT_EQ(source.messages().notEmptySemaphore(), wake);
    auto other = std::make_shared<kutil::container::SystemBuffer>();
    source.setDataBuffer(other);
    EXPECT_EQ(other->onWrite, wake);
}

}  // namespace
