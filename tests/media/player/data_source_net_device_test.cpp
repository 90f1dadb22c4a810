// The device source's own rules against a scripted session client and a
// clock the test moves: the end time it takes, the end of a playback by
// time, the demux it sets up for each stream type, how a session result
// ends or restarts it, and what its commands do to its state.

#include "media/player/data_source_net_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/player/es_stream_demux.h"
#include "media/player/rtp_stream_demux.h"
#include "media/player/ts_stream_demux.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::player::DataSource;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::MediaInfo;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

// Answers every command with the scripted result and counts the calls.
class ScriptedClient : public NetDeviceClient {
public:
    ScriptedClient(Callback* callback, const SessionParam& param, int type) : NetDeviceClient(callback, param, type) {}

    // Start has its own result, apart from the other commands, so a test can let the first start
    // succeed and refuse a later one by setting startResult in between.
    int startSession() override { return note("start", startResult); }
    // The flag is dropped: a test can see that a stop was asked for, not in which form.
    int stopSession(bool) override { return note("stop", stopResult); }
    int pauseSession() override { return note("pause", commandResult); }
    int resumeSession() override { return note("resume", commandResult); }
    // The options are kept even when the scripted result refuses them, so lastOptions shows what
    // was asked for, not what was accepted.
    int changePlayOptions(const kmedia::player::PlayOptions& options) override {
        lastOptions = options;
        return note("options", commandResult);
    }
    int changeResolution(int) override { return note("resolution", commandResult); }
    int changeChannels(const std::vector<int32_t>&, const std::vector<int32_t>&) override {
        return note("channels", commandResult);
    }
    int switchToRelay() override { return note("relay", commandResult); }
    int updateLifeTime() override { return note("lifetime", commandResult); }
    // Render times go to their own list and not into calls, so count() does not see them. The
    // answer is 0 whatever commandResult says.
    int updatePlayTime(int64_t t) override {
        playTimes.push_back(t);
        return 0;
    }

    // Counts exact matches; each comparison adds 0 or 1. Repeated calls are kept apart in the
    // list, so a second start gives count("start") == 2.
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }

    int startResult = 0;
    // With this default the source's stop() returns -1 and the source stays in kStopping until a
    // session result comes. A test sets 0 to have the stop complete at once.
    int stopResult = -2;
    // Shared by pause, resume, options, resolution, channels, relay and lifetime. Start and stop
    // are scripted by the two fields above.
    int commandResult = 0;
    std::vector<std::string> calls;
    std::vector<int64_t> playTimes;
    kmedia::player::PlayOptions lastOptions;

private:
    int note(const std::string& name, int result) {
        calls.push_back(name);
        return result;
    }
};

// What the source tells its engine, in order.
class Listener : public DataSource::StatusListener {
public:
    // Each report is flattened to a short string so that a test can compare the whole history,
    // order and repeats included, with one list. The ids are left out: status 3 with error 1
    // becomes "status 3 1".
    void onSourceStopped(int32_t) override { events.push_back("stopped"); }
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        events.push_back("status " + std::to_string(status) + " " + std::to_string(error));
    }
    // Media changes are not recorded, so setting up a demux does not add entries to the event
    // lists the tests expect.
    void onMediaChanged(int32_t, int32_t, int32_t, const MediaInfo*) override {}
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t value) override { events.push_back("notify " + std::to_string(value)); }
    std::vector<std::string> events;
};

// The real device source with two things replaced: its session client, through the factory given
// to the base constructor, and its clock, through the nowMs() override. Time moves only when a
// test changes the atomic, which the source points to but does not own, so the atomic must outlive
// it.
class ClockedSource : public DataSourceNetDevice {
public:
    ClockedSource(const SessionParam& param, int clientType, std::atomic<int64_t>* clock)
        : DataSourceNetDevice(param, clientType,
                              [](Callback* cb, const SessionParam& p, int type) {
                                  // The base is built before clock_ is set. Until the base
                                  // constructor returns, a virtual call of nowMs() resolves to the
                                  // base's own version, so the test's clock counts only from then
                                  // on.
                                  return std::make_shared<ScriptedClient>(cb, p, type);
                              }),
          clock_(clock) {}
    int64_t nowMs() const override { return clock_->load(); }
    // The cast is unchecked and holds because the factory above makes nothing but ScriptedClient.
    // The pointer is borrowed from the source's shared pointer.
    ScriptedClient* scripted() const { return static_cast<ScriptedClient*>(client().get()); }

private:
    std::atomic<int64_t>* clock_;
};

// Builds a session from the four values the end time depends on; two are strings, so mind their
// order. The start arguments and device parameters are allocated anew on each call, so no two rigs
// share them. An endTime of -1 means no end.
SessionParam sessionOf(const std::string& streamVersion, int32_t sessionType, const std::string& playbackVersion,
                       int64_t endTime) {
    SessionParam p;
    p.sessionType = sessionType;
    p.playbackVersion = playbackVersion;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->endTime = endTime;
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->streamVersion = streamVersion;
    return p;
}

// A playing source with its buffer, listener and clock.
struct Rig {
    // The default is a session of type 1 with no stream version and no end time. Client type 1
    // matters to the tests: what the client's callbacks report waits until process() runs, so most
    // tests report first and then process.
    explicit Rig(const SessionParam& param = sessionOf("", 1, "", -1), int clientType = 1)
        : source(param, clientType, &clock) {
        buffer->allocate(1 << 16);
        source.dataId = 5;
        source.setStatusListener(&listener);
        source.setDataBuffer(buffer);
    }
    // A start of -1 gives no start position: the render time stays at -1 until onRenderTime() or a
    // seek sets it.
    int32_t play(int64_t start = -1) {
        kmedia::player::PlayParams params;
        params.startTime = start;
        return source.play(&params);
    }
    std::atomic<int64_t> clock{100000};
    std::shared_ptr<kutil::container::SystemBuffer> buffer = std::make_shared<kutil::container::SystemBuffer>();
    Listener listener;
    // Declared last on purpose of lifetime: clock and listener, to which it holds plain pointers,
    // are built before it and destroyed after it. Moving it up would leave it with dangling
    // pointers while it is torn down.
    ClockedSource source;
};

TEST(DataSourceNetDevice, EndTimeIsTakenByProtocolAndPlaybackVersion) {
    struct Row {
        const char* name;
        std::string streamVersion;
        int32_t sessionType;
        std::string playbackVersion;
        int64_t argsEnd;
        int64_t expected;
    };
    // Read together, the rows give the rule: over HTTP the end is taken for preview and playback
    // alike, whatever the playback version; over multipart and multitrans it is taken only for
    // session type 2 with playback version "1.0". Otherwise endTime() is -1 although the arguments
    // carry a value.
    const std::vector<Row> rows = {
        {"http preview takes its end", "0.9", 1, "", 5000, 5000},
        {"http preview without an end", "0.9", 1, "", -1, -1},
        {"http playback of any version", "", 2, "1.1", 7000, 7000},
        {"multipart playback 1.1 never", "1.0", 2, "1.1", 7000, -1},
        {"multipart playback 1.0", "1.0", 2, "1.0", 7000, 7000},
        {"multitrans playback 1.0", "2.0", 2, "1.0", 7000, 7000},
        {"multitrans playback 2.0 never", "2.0", 2, "2.0", 7000, -1},
        {"multipart preview never", "1.0", 1, "1.0", 7000, -1},
        {"multipart download never", "1.1", 4, "1.0", 7000, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(sessionOf(row.streamVersion, row.sessionType, row.playbackVersion, row.argsEnd));
        // Asked before any play(), so the end time must already be settled when the source is
        // constructed.
        EXPECT_EQ(rig.source.endTime(), row.expected);
    }
    // Without start arguments nothing ends by time.
    SessionParam bare;
    std::atomic<int64_t> clock{0};
    ClockedSource source(bare, 1, &clock);
    EXPECT_EQ(source.endTime(), -1);
}

// The estimate is the last render time plus the clock time since it was taken. With render time
// 9000 and end 10000, 1000 ms later it is exactly 10000 and the playback goes on; at 1001 ms it is
// 10001 and the source stops the session.
TEST(DataSourceNetDevice, PlaybackEndsByTimeOnceTheEstimatePassesTheEnd) {
    struct Row {
        const char* name;
        int64_t elapsedMs;
        bool ends;
    };
    const std::vector<Row> rows = {
        {"999 ms", 999, false},
        {"1000 ms reaches the end, not past it", 1000, false},
        {"1001 ms", 1001, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(sessionOf("0.9", 2, "", 10000));
        ASSERT_EQ(rig.play(), 0);
        // Gives the estimate its base, which play() without a start did not, and passes the time
        // on to the client.
        ASSERT_EQ(rig.source.onRenderTime(9000), 0);
        EXPECT_EQ(rig.source.scripted()->playTimes, std::vector<int64_t>{9000});
        // The wait is the time until the end is passed, not reached: 10000 - 9000 + 1. A wake at
        // 1000 would find nothing to do.
        EXPECT_EQ(rig.source.nextWakeTime(), 1001);
        rig.clock += row.elapsedMs;
        rig.source.process();
        // The second pass shows that the end is handled once: there is still one stop and one
        // status.
        rig.source.process();
        EXPECT_EQ(rig.source.scripted()->count("stop"), row.ends ? 1 : 0);
        std::vector<std::string> expected = {"notify 2"};
        // The status is told although the scripted stop answers -2, that is, without waiting for
        // the session to finish stopping.
        if (row.ends) expected.push_back("status 3 1");
        EXPECT_EQ(rig.listener.events, expected);
    }
    // Paused, or with the input ended, the clock does not end it.
    Rig paused(sessionOf("0.9", 2, "", 10000));
    // Here the start time itself is the base of the estimate, with no onRenderTime() call.
    ASSERT_EQ(paused.play(9000), 0);
    ASSERT_EQ(paused.source.pause(), 0);
    // Counted as playing time, this would put the estimate at 9000 + 5000 = 14000, well past the
    // end.
    paused.clock += 5000;
    paused.source.process();
    EXPECT_EQ(paused.source.scripted()->count("stop"), 0);
    ASSERT_EQ(paused.source.resume(), 0);  // the clock restarts at the resume
    // The pause must not count: the base is still 9000 but now dates from clock 105000, so this
    // pass sees 9000. Had the old base time been kept, it would stop here.
    paused.source.process();
    EXPECT_EQ(paused.source.scripted()->count("stop"), 0);
    paused.clock += 1001;
    paused.source.process();
    EXPECT_EQ(paused.source.scripted()->count("stop"), 1);
}

TEST(DataSourceNetDevice, StreamTypeChoosesTheDemuxOnce) {
    struct Row {
        int32_t type;
        int32_t format;
        int32_t esCodec;
        const char* kind;
    };
    // Columns are the reported type, the expected container format, the expected codec and the
    // demux. Types 0, 7 and 9 give the same TS demux and format 0 as type 1. A codec of -1 means
    // that it is not checked.
    const std::vector<Row> rows = {
        {4, 4, 102, "es"}, {5, 6, 100, "es"}, {6, 6, 101, "es"}, {8, 2, -1, "rtp"},
        {1, 0, -1, "ts"},  {0, 0, -1, "ts"},  {9, 0, -1, "ts"},  {7, 0, -1, "ts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Rig rig;
        rig.source.onStreamType(row.type);
        rig.source.process();
        EXPECT_EQ(rig.source.containerFormat, row.format);
        if (row.esCodec != -1) { EXPECT_EQ(rig.source.esCodec, row.esCodec); }
        auto* demux = rig.source.demux();
        ASSERT_NE(demux, nullptr);
        // The casts tell the concrete demux class by trying each in turn; a class outside the
        // three becomes "other" and fails the comparison with a readable name.
        const std::string kind = dynamic_cast<kmedia::player::ESStreamDemux*>(demux)    ? "es"
                                 : dynamic_cast<kmedia::player::RTPStreamDemux*>(demux) ? "rtp"
                                 : dynamic_cast<kmedia::player::TSStreamDemux*>(demux)  ? "ts"
                                                                                        : "other";
        EXPECT_EQ(kind, row.kind);
    }

    // A second type keeps the demux in place and hands it the buffer again.
    halvo::test::LogCapture log;
    Rig rig;
    rig.source.onStreamType(8);
    rig.source.process();
    auto* rtp = rig.source.demux();
    rig.source.onStreamType(5);
    rig.source.process();
    // The same pointer proves that the RTP demux survived, while the format moved from 2 to 6. The
    // format therefore follows the latest type, and the demux follows the first.
    EXPECT_EQ(rig.source.demux(), rtp);
    EXPECT_EQ(rig.source.containerFormat, 6);
    const std::string lines = log.take();
    const std::string first = "Setup demux:", second = "format:2", third = "format:6";
    EXPECT_NE(lines.find(first), std::string::npos) << lines;
    EXPECT_LT(lines.find(second), lines.find(third)) << lines;

    // With the demux turned off the type is only logged.
    Rig off;
    off.source.demuxEnabled = false;
    off.source.onStreamType(1);
    off.source.process();
    EXPECT_EQ(off.source.demux(), nullptr);
    EXPECT_EQ(off.source.containerFormat, -1);
    EXPECT_NE(log.take().find("no need demux ignore content type:1"), std::string::npos);
}

TEST(DataSourceNetDevice, PlayNotifiesTwoThenThreeOnceAndStartsTheSession) {
    Rig rig;
    ASSERT_EQ(rig.play(4000), 0);
    EXPECT_EQ(rig.source.state, DataSource::kPlaying);
    // The start time doubles as the first render time, stamped with the current clock, so an end
    // by time can be estimated before anything has been rendered.
    EXPECT_EQ(rig.source.lastRenderTime(), 4000);
    EXPECT_EQ(rig.source.lastRenderClock(), rig.clock.load());
    // Two reports are queued before one pass, and still a single "notify 3" may come out.
    rig.source.onFirstData();
    rig.source.onFirstData();
    rig.source.process();
    EXPECT_EQ(rig.listener.events, (std::vector<std::string>{"notify 2", "notify 3"}));

    // A refused start is reported twice over: play() returns kFailed and the listener gets status
    // -1 with -600801. "notify 2" comes before it, so it does not mean that the session started.
    Rig refused;
    refused.source.scripted()->startResult = -1;
    EXPECT_EQ(refused.play(), DataSource::kFailed);
    EXPECT_EQ(refused.listener.events, (std::vector<std::string>{"notify 2", "status -1 -600801"}));
}

// The four kinds of session result, and a stop that completes later.
TEST(DataSourceNetDevice, SessionResultEndsRestartsOrCompletesAStop) {
    struct Row {
        const char* name;
        int32_t code;
        bool stopFirst;
        bool withDemux;
        int restartResult;
        std::vector<std::string> events;
        int starts;
        bool inputEnded;
    };
    // The starts column includes the one made by play(), so 2 means one restart. Codes 0 and 3
    // both end as "status 2 0", hiding the code, while a failure passes its own code through.
    // During a stop the result is told as "stopped" instead, with no status.
    const std::vector<Row> rows = {
        {"a stop completes", 0, true, false, 0, {"notify 2", "stopped"}, 1, true},
        {"600703 restarts", 600703, false, false, 0, {"notify 2"}, 2, false},
        {"600703 restart refused", 600703, false, false, -1, {"notify 2", "status -1 -600801"}, 2, true},
        {"normal end without demux", 0, false, false, 0, {"notify 2", "status 2 0"}, 1, true},
        {"normal end drains the demux", 3, false, true, 0, {"notify 2", "status 2 0"}, 1, true},
        {"failure", -600715, false, false, 0, {"notify 2", "status -1 -600715"}, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // Reported before play() but handled in the first pass after the session result is queued,
        // so this row goes through setting up the demux, the end of the input and the drain.
        if (row.withDemux) rig.source.onStreamType(1);
        ASSERT_EQ(rig.play(), 0);
        if (row.stopFirst) {
            EXPECT_EQ(rig.source.stop(), -1);
            EXPECT_EQ(rig.source.state, DataSource::kStopping);
            // A pass without a session result must leave the stop pending.
            rig.source.process();
            EXPECT_EQ(rig.source.state, DataSource::kStopping);
        }
        // Set after play(), so it can affect only a restart and not the first start.
        rig.source.scripted()->startResult = row.restartResult;
        rig.source.onSessionResult(row.code);
        // More passes than reports: they leave room for a drain or a restart, and would show an
        // event that is told twice.
        for (int i = 0; i < 4; ++i) rig.source.process();
        EXPECT_EQ(rig.listener.events, row.events);
        EXPECT_EQ(rig.source.scripted()->count("start"), row.starts);
        EXPECT_EQ(rig.source.inputEnded, row.inputEnded);
    }

    // A stop that completes at once.
    Rig sync;
    sync.source.scripted()->stopResult = 0;
    ASSERT_EQ(sync.play(), 0);
    // The return value alone tells of this stop: unlike the delayed one, it sends the listener no
    // "stopped".
    EXPECT_EQ(sync.source.stop(), 0);
    EXPECT_EQ(sync.source.state, DataSource::kStopped);
    // Its session's late result is not told again.
    sync.source.onSessionResult(0);
    sync.source.process();
    EXPECT_EQ(sync.listener.events, std::vector<std::string>{"notify 2"});
}

TEST(DataSourceNetDevice, SeekAfterTheEndStartsTheSessionAgain) {
    Rig rig(sessionOf("1.0", 2, "1.0", 90000));
    ASSERT_EQ(rig.play(1000), 0);
    const char bytes[] = "left over";
    // The size includes the terminating zero, so 10 bytes wait in the buffer. The seek has to
    // discard them, or data from before it would be read ahead of the new position's.
    rig.buffer->write(bytes, sizeof bytes);
    // No process() follows before the seek, so this report stays queued; the ended input and the
    // playing state are set by hand below.
    rig.source.onSessionResult(600700);  // ended, but the engine has not drained it yet
    rig.source.inputEnded = true;
    // Drops the "notify 2" of play(). The list checked after the failed restart then also shows
    // that neither restart tells "notify 2" again.
    rig.listener.events.clear();
    rig.source.state = DataSource::kPlaying;

    kmedia::player::PlayOptions seek;
    seek.startTime = 50000;
    seek.endTime = 80000;
    ASSERT_EQ(rig.source.changePlayOptions(&seek), 0);
    EXPECT_FALSE(rig.source.inputEnded);
    EXPECT_EQ(rig.buffer->readableSize(), 0);
    EXPECT_EQ(rig.source.scripted()->count("start"), 2);
    // The new position reaches the client as play options, besides the second start.
    EXPECT_EQ(rig.source.scripted()->lastOptions.startTime, 50000);
    EXPECT_EQ(rig.source.lastRenderTime(), 50000);
    EXPECT_EQ(rig.source.playParams.startTime, 50000);
    // This is a multipart session of type 2 with playback version "1.0", for which an end time
    // counts, so the seek's 80000 replaces the 90000 it was built with.
    EXPECT_EQ(rig.source.endTime(), 80000);
    EXPECT_EQ(rig.source.state, DataSource::kPlaying);

    // A restart that fails reports it.
    rig.source.inputEnded = true;
    rig.source.scripted()->startResult = -1;
    EXPECT_EQ(rig.source.changePlayOptions(&seek), DataSource::kFailed);
    EXPECT_EQ(rig.listener.events, std::vector<std::string>{"status -1 -600801"});

    // A demux that drained the ended input is replaced by the new session's.
    Rig drained;
    drained.source.onStreamType(1);
    ASSERT_EQ(drained.play(), 0);
    drained.source.onSessionResult(0);
    // Both queued reports run in this one pass, in order: the demux is set up, then the input
    // ends. Its presence afterwards is what the next check needs.
    drained.source.process();
    ASSERT_NE(drained.source.demux(), nullptr);
    ASSERT_EQ(drained.source.changePlayOptions(&seek), 0);
    // The old demux is gone as soon as the seek returns, with no pass in between. The new session
    // has to report its stream type before there is one again.
    EXPECT_EQ(drained.source.demux(), nullptr);
    drained.source.onStreamType(1);
    drained.source.process();
    EXPECT_NE(drained.source.demux(), nullptr);

    // While the session runs only the change goes.
    Rig running;
    ASSERT_EQ(running.play(), 0);
    kmedia::player::PlayOptions faster;
    faster.speedNum = 4;
    faster.speedDen = 1;
    EXPECT_EQ(running.source.changePlayOptions(&faster), 0);
    EXPECT_EQ(running.source.scripted()->count("start"), 1);
    EXPECT_EQ(running.source.scripted()->count("options"), 1);
    // A change of speed carries no start time, so the render time keeps its value.
    EXPECT_EQ(running.source.lastRenderTime(), -1);
}

// The session's buffer counts what it was given modulo 2^32, which a live
// view passes within the hour; the source's total goes on past it.
TEST(DataSourceNetDevice, TheReceivedTotalGoesOnPastTheSessionBuffersWrap) {
    Rig rig;
    ASSERT_EQ(rig.play(), 0);
    const auto& staging = rig.source.stagingBuffer();
    ASSERT_NE(staging, nullptr);
    // The session writes `n` bytes and the source moves them on, none copied.
    auto pass = [&](int64_t n) {
        // Committing without copying moves the buffer's counters without filling in data, so
        // passing over 4 GB is quick. Consuming each run at once frees the space for the next one.
        staging->locked([&](kutil::container::SystemBuffer& b) {
            while (n > 0) {
                // The minimum is taken in 64 bits and narrowed afterwards. Narrowing n first would
                // break for the first pass, whose 4294967000 does not fit an int32_t.
                const int32_t run = static_cast<int32_t>(std::min<int64_t>(n, b.contiguousWritable()));
                b.commitWriteUnchecked(run);
                b.consume(run);
                n -= run;
            }
        });
    };
    // This stops 296 bytes short of 2^32 = 4294967296. The next 496 bytes cross it, leaving a
    // 32-bit count at 200 while the source's total must read 4294967496. The last pass shows that
    // the total keeps growing from there.
    pass(4294967000);
    EXPECT_EQ(rig.source.receivedBytes(), 4294967000);
    pass(496);
    EXPECT_EQ(rig.source.receivedBytes(), 4294967496);
    pass(1000000);
    EXPECT_EQ(rig.source.receivedBytes(), 4295967496);
}

// Each command: its client call, its result and the state it leaves. The
// device (plain HTTP) confirms seeks in band, so a demux that is reset waits
// for its seek signal and drops the media until then.
TEST(DataSourceNetDevice, CommandsAnswerByTheClientsResult) {
    struct Row {
        const char* name;
        std::function<int32_t(DataSourceNetDevice&)> run;
        const char* call;
        int32_t stateOnSuccess;
        bool resetsDemux;  // when the client took it
    };
    const std::vector<Row> rows = {
        {"pause", [](DataSourceNetDevice& s) { return s.pause(); }, "pause", DataSource::kPaused, false},
        {"resume", [](DataSourceNetDevice& s) { return s.resume(); }, "resume", DataSource::kPlaying, false},
        {"seek",
         [](DataSourceNetDevice& s) {
             kmedia::player::PlayOptions seek;
             seek.startTime = 60000;
             return s.changePlayOptions(&seek);
         },
         "options", DataSource::kPlaying, true},
        {"resolution", [](DataSourceNetDevice& s) { return s.changeResolution(1); }, "resolution",
         DataSource::kPlaying, true},
        {"channels", [](DataSourceNetDevice& s) { return s.changeChannels({2}, {0}); }, "channels",
         DataSource::kPlaying, false},
        {"relay", [](DataSourceNetDevice& s) { return s.switchToRelay(); }, "relay", DataSource::kPaused, false},
        {"lifetime", [](DataSourceNetDevice& s) { return s.updateLifeTime(); }, "lifetime", DataSource::kPaused,
         false},
    };
    for (const Row& row : rows) {
        for (int result : {0, -1}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(result));
            Rig rig;
            rig.source.onStreamType(1);
            // The demux has to exist before the command, since its count of awaited seek signals
            // is what tells whether the command reset it.
            rig.source.process();
            auto* ts = dynamic_cast<kmedia::player::TSStreamDemux*>(rig.source.demux());
            ASSERT_NE(ts, nullptr);
            // Starting from paused makes the state column telling: seek, resolution and channels
            // move the source to playing as resume does, while relay and lifetime leave it paused.
            // A refused command must not move it at all.
            rig.source.state = DataSource::kPaused;
            rig.source.scripted()->commandResult = result;
            EXPECT_EQ(row.run(rig.source), result == 0 ? 0 : DataSource::kFailed);
            EXPECT_EQ(rig.source.scripted()->count(row.call), 1);
            EXPECT_EQ(rig.source.state, result == 0 ? row.stateOnSuccess : DataSource::kPaused);
            // A refused change never reached the device, which sends no
            // signal for it: the stream goes on and must not be dropped.
            EXPECT_EQ(ts->waitCount(), result == 0 && row.resetsDemux ? 1 : 0);
            if (result == 0) continue;
            // Taken the next time, it waits for that one signal only.
            rig.source.scripted()->commandResult = 0;
            EXPECT_EQ(row.run(rig.source), 0);
            EXPECT_EQ(ts->waitCount(), row.resetsDemux ? 1 : 0);
        }
    }
    Rig rig;
    EXPECT_TRUE(rig.source.supportsSpeed(2, 1));
    MediaInfo info;
    EXPECT_FALSE(rig.source.queryMediaInfo(0, &info));
    // The render time is not taken once the input ended.
    rig.source.inputEnded = true;
    // The call still answers 0 when the time is ignored, so the caller cannot tell from the
    // result; the unchanged -1 below shows it.
    EXPECT_EQ(rig.source.onRenderTime(3000), 0);
    EXPECT_EQ(rig.source.lastRenderTime(), -1);
}

// With client type 1 the callbacks come on the session service's thread:
// nothing happens until the engine's thread processes the source.
TEST(DataSourceNetDevice, ServiceThreadReportsRunOnTheEnginesThread) {
    Rig rig;
    ASSERT_EQ(rig.play(), 0);
    std::thread service([&] {
        rig.source.onStreamType(8);
        rig.source.onFirstData();
        rig.source.onSessionResult(-600711);
    });
    // Joining first orders the thread's reports before the checks, so what they find missing is
    // due to the queueing and not to a thread that has not run yet.
    service.join();
    EXPECT_EQ(rig.source.demux(), nullptr);
    // Queued reports make the source busy; an engine that slept on an idle source would otherwise
    // leave them waiting.
    EXPECT_FALSE(rig.source.isIdle());
    EXPECT_EQ(rig.listener.events, std::vector<std::string>{"notify 2"});
    // One pass runs all three reports in the order they came: the demux is made, then the first
    // data is told, then the failure with its own code.
    rig.source.process();
    EXPECT_NE(rig.source.demux(), nullptr);
    EXPECT_EQ(rig.listener.events, (std::vector<std::string>{"notify 2", "notify 3", "status -1 -600711"}));
}

}  // namespace
