/*
 * Runs the decode stage on the test's own thread against clips that ffmpeg generates. A clip is
 * demuxed into input queues, `wire` connects those and two output queues to a `Decode`, and
 * `StageRun` then calls `process` and takes the decoded frames while a listener records the
 * reports as text lines. Decoding may continue on other threads, so the tests wait on a shared
 * wake semaphore for a condition instead of counting passes. A drain or flush answered with -2 is
 * complete only when its report arrives. The cases cover draining, parameter set changes, seeking,
 * late-video dropping, extreme stamps and WAV-framed sound.
 */
#include "media/player/decode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::QueuedFrame;
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferQueue;

// Every report of the stage, one line each, and the decoded pictures.
struct RecordingListener : Decode::StatusListener {
    void onInputFrame(int32_t, int32_t, int mediaType, const Decode::InputFrame*) override {
        ++inputFrames[mediaType];
    }
    // Counts calls whatever the media type. The transport stream test expects the total to equal
    // the number of pictures although sound is decoded too, so a report for audio frames would
    // break it.
    void onFrameDecoded(int32_t, int32_t, int, Frame*) override { ++decoded; }
    void onStreamStatus(int32_t, int32_t, int status) override { add("status " + std::to_string(status)); }
    void onDecodeFinished(int32_t, int32_t, int result) override { add("finished " + std::to_string(result)); }
    void onStreamEnd(int32_t, int32_t, int mediaType) override { add("end " + std::to_string(mediaType)); }
    void onDecodeFlushed(int32_t, int32_t, void*) override { add("flushed"); }
    void onAudioFormatChanged(int32_t, int32_t, const kmedia::codec::AudioFormat* f) override {
        add("audio " + std::to_string(f->sampleRate) + " " + std::to_string(f->channels));
    }
    void onTimestampReset(int32_t, int32_t, int mediaType, int64_t pts) override {
        add("reset " + std::to_string(mediaType) + " " + std::to_string(pts));
    }
    void add(const std::string& line) { events.push_back(line); }
    // Matches a whole line, so "end 1" is not found in "end 10". Lines are not removed, so a
    // condition waiting for an event stays true once the event has come.
    bool has(const std::string& line) const {
        return std::find(events.begin(), events.end(), line) != events.end();
    }
    std::vector<std::string> events;
    std::map<int, int> inputFrames;
    int decoded = 0;
};

// A stage whose clock the test moves.
class ClockedDecode : public Decode {
public:
    using Decode::Decode;
    int64_t now = 1000000;

protected:
    // Time that the stage reads here stands still however long the test really takes; it moves
    // only when a test adds to `now`. That lets a case set an exact idle time.
    int64_t nowMs() const override { return now; }
};

// Gives the queue a pool of its own, so two inputs do not compete for the same memory. The size
// passed is 64 * 1048576 = 67108864.
std::shared_ptr<ESBufferQueue> makeQueue() {
    auto pool = std::make_shared<kutil::RefCountMemPool>(64u << 20, true, 0);
    return std::make_shared<ESBufferQueue>(4096, pool, true);
}

// Entries without data go in as a bare header, the others as a block with a header set on it. An
// ASSERT that fails here leaves only this helper: the test is marked failed, but its caller runs
// on.
void append(ESBufferQueue& queue, const QueuedFrame& frame) {
    if (frame.data.empty()) {
        ESBufferFrame header;
        // Assigns through the base class, so only the header part is replaced and the payload
        // members keep their default state.
        static_cast<kutil::container::ESBufferFrameHeader&>(header) = frame.header;
        ASSERT_TRUE(queue.push(&header));
        return;
    }
    // The order matters: the write makes the tail entry, the header is then set on that tail, and
    // the end mark closes it. Setting the header first would address the entry before it.
    ASSERT_TRUE(queue.write(frame.data.data(), static_cast<unsigned>(frame.data.size()), true));
    queue.setTailHeader(frame.header);
    queue.markEnd();
}

void appendAll(ESBufferQueue& queue, const std::vector<QueuedFrame>& frames) {
    for (const auto& f : frames) append(queue, f);
}

// Runs the stage as the engine would, taking every decoded frame off its
// output queues, until `done` answers true (or the deadline passes).
struct StageRun {
    // Keeps a reference, so the stage has to outlive the run. The tests declare the `Decode`
    // first, which destroys it last.
    StageRun(Decode& decode, const std::shared_ptr<kutil::threads::Semaphore>& wake) : decode(decode), wake(wake) {}
    // `done` is asked before each pass, so the stage is not driven beyond the awaited state.
    // Frames are taken before `isIdle` is asked, because the room this makes can be new work. An
    // idle stage, or 64 passes, hands control back to `pumpUntil`, which waits for the wake event.
    bool until(const std::function<bool()>& done) {
        return halvo::test::pumpUntil(wake, [&] {
            for (int i = 0; i < 64 && !done(); ++i) {
                decode.process();
                take();
                if (decode.isIdle()) break;
            }
            return done();
        });
    }
    // A slot is read completely before its `pop`, which gives it back to the stage for another
    // frame. An empty queue answers null and ends the loop.
    void take() {
        while (FrameQueue::Slot* f = video->front()) {
            videoMd5.push_back(halvo::test::pictureMd5(f->avFrame()));
            sizes.push_back(std::to_string(f->avFrame()->width) + "x" + std::to_string(f->avFrame()->height));
            EXPECT_EQ(f->format, format::kYUV420P);
            wallTimes.push_back(f->sideValue);
            video->pop();
        }
        while (FrameQueue::Slot* f = audio->front()) {
            // Hashes plane 0 only. That is the whole frame for interleaved samples, the layout
            // that `aformat=s16` gives the reference digests.
            audioMd5.push_back(halvo::test::md5Hex(f->avFrame()->data[0], static_cast<size_t>(f->lineSize(0))));
            audio->pop();
        }
    }
    Decode& decode;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    // The capacities set how soon the stage runs out of room when nothing takes frames. A test
    // that wants another size must replace the queue before `wire` passes it on.
    std::shared_ptr<FrameQueue> video = std::make_shared<FrameQueue>(8);
    std::shared_ptr<FrameQueue> audio = std::make_shared<FrameQueue>(10);
    std::vector<std::string> videoMd5;
    std::vector<std::string> audioMd5;
    std::vector<std::string> sizes;
    std::vector<int64_t> wallTimes;  // of the pictures taken, in order
};

class DecodeStageTest : public ::testing::Test {
protected:
    // One directory serves the whole suite and its files stay until the last test is done, so the
    // tests have to use different file names.
    static void SetUpTestSuite() { dir_ = new halvo::test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Appends the output path last, where ffmpeg expects it after the output's options. Without
    // ffmpeg the answer is an empty string; a failed run is recorded as a failure, but the path is
    // still returned.
    static std::string make(const std::string& name, const std::vector<std::string>& args) {
        const std::string path = dir_->file(name);
        if (!halvo::test::haveProgram("ffmpeg")) return "";
        std::vector<std::string> all = args;
        all.push_back(path);
        auto r = halvo::test::ffmpeg(all);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    static halvo::test::DemuxOutput demux(const std::string& path) {
        return halvo::test::runTsDemux(halvo::test::readWholeFile(path), 65536);
    }
    // The stage's input queues.
    struct Inputs {
        std::shared_ptr<ESBufferQueue> video = makeQueue();
        std::shared_ptr<ESBufferQueue> audio = makeQueue();
    };
    // The transport stream at `path` demuxed, its video and its audio frames
    // queued each on its own input.
    static Inputs queueDemuxed(const std::string& path) {
        const auto frames = demux(path);
        Inputs in;
        appendAll(*in.video, frames.video);
        appendAll(*in.audio, frames.audio);
        return in;
    }
    // Gives the stage the same wake event that `StageRun` waits on; with another one `pumpUntil`
    // would not hear the stage's signals. A null queue together with `kCodecNone` leaves that
    // branch out. The ids 1 and 2 are arbitrary, since the listener ignores them.
    void wire(Decode& decode, const std::shared_ptr<ESBufferQueue>& video, const std::shared_ptr<ESBufferQueue>& audio,
              StageRun& run, int32_t videoCodec, int32_t audioCodec) {
        MediaInfo info;
        info.videoCodec = videoCodec;
        info.audioCodec = audioCodec;
        decode.applyMediaInfo(info);
        decode.setIds(1, 2);
        decode.setWakeEvent(wake_);
        decode.setInputQueues(video, audio);
        decode.setOutputQueues(run.video, run.audio);
    }
    static halvo::test::TempDir* dir_;
    // gtest builds a new fixture object for each test, so signals left over from one test do not
    // wake the next.
    std::shared_ptr<kutil::threads::Semaphore> wake_{kutil::threads::Semaphore::create()};
};
halvo::test::TempDir* DecodeStageTest::dir_ = nullptr;

// The noise differs from picture to picture, so a lost, repeated or swapped picture changes the
// digest list. Three seconds at 25 fps make 75 pictures.
TEST_F(DecodeStageTest, TransportStreamDecodesToFfmpegFrameDigestsAndDrains) {
    const std::string ts = make("t.ts", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-f", "lavfi", "-i",
                                         "sine=f=440:r=48000", "-t", "3", "-vf", "noise=alls=20:allf=t+u", "-c:v",
                                         "libx264", "-g", "25", "-c:a", "aac", "-ac", "2", "-f", "mpegts"});
    const auto videoRef = halvo::test::framemd5Column(
        halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", ts, "-map", "0:v", "-f", "framemd5", "-"}).out);
    // Converts to 16-bit interleaved samples before hashing, as the digest depends on the sample
    // format and not just on the sound.
    const auto audioRef = halvo::test::framemd5Column(halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-i", ts, "-map", "0:a", "-af", "aformat=s16", "-f", "framemd5", "-"}).out);
    const Inputs in = queueDemuxed(ts);

    RecordingListener listener;
    Decode decode(&listener, true);
    StageRun run(decode, wake_);
    wire(decode, in.video, in.audio, run, kCodecH264, kCodecAac);
    // Empty inputs do not mean that the work is done: the decoders can still hold frames, which
    // the drain below brings out.
    ASSERT_TRUE(run.until([&] { return in.video->size() == 0 && in.audio->size() == 0; }));
    // -2 means that the drain was accepted and ends later with a "finished" report. A stage with
    // nothing to drain answers 0 and reports nothing, as `DrainAndFlushAnswers` shows.
    ASSERT_EQ(decode.requestDrain(), -2);
    ASSERT_TRUE(run.until([&] { return listener.has("finished 0"); }));
    run.take();
    EXPECT_EQ(run.videoMd5, videoRef);
    EXPECT_EQ(run.audioMd5, audioRef);
    EXPECT_TRUE(listener.has("end 0"));
    EXPECT_TRUE(listener.has("end 1"));
    EXPECT_TRUE(listener.has("audio 48000 2"));
    EXPECT_EQ(listener.decoded, static_cast<int>(videoRef.size()));
    // The argument selects the branch: false is video, true is audio. A finished drain leaves no
    // video decoder behind.
    EXPECT_FALSE(decode.hasDecoder(false));
    EXPECT_FALSE(decode.draining());
}

TEST_F(DecodeStageTest, ADrainWithFullOutputsWaitsForRoomThenEnds) {
    const std::string ts = make("drain.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25", "-f", "lavfi", "-i",
                                             "sine=f=440:r=48000", "-t", "2", "-c:v", "libx264", "-g", "25", "-c:a",
                                             "aac", "-f", "mpegts"});
    const Inputs in = queueDemuxed(ts);

    RecordingListener listener;
    Decode decode(&listener, true);
    StageRun run(decode, wake_);
    wire(decode, in.video, in.audio, run, kCodecH264, kCodecAac);
    // Requested before the first pass, with the whole clip still queued, so the drain has to work
    // through the input as well as the decoders.
    ASSERT_EQ(decode.requestDrain(), -2);
    // Nothing takes the decoded frames: the outputs fill with input left.
    ASSERT_TRUE(halvo::test::pumpUntil(wake_, [&] {
        // Calls `process` directly, because `StageRun::until` would take the frames and the
        // outputs would not stay full.
        decode.process();
        return !run.video->writeSlot() && !run.audio->writeSlot();
    }));
    // Two seconds at 25 fps are 50 pictures against 8 output slots, so the stage must stop with
    // input left over.
    EXPECT_GT(in.video->size(), 0);
    // The drain waits for the render to make room, as play does.
    EXPECT_TRUE(decode.isIdle());
    EXPECT_TRUE(decode.draining());
    // From here `until` takes frames again, and the room it makes is what lets the waiting drain
    // go on to its end.
    ASSERT_TRUE(run.until([&] { return listener.has("finished 0"); }));
    run.take();
    EXPECT_TRUE(listener.has("end 0"));
    EXPECT_TRUE(listener.has("end 1"));
    EXPECT_FALSE(decode.draining());
}

// A drained decoder's last frames and its end wait for room in the output.
// Room the render makes is work again at once: a driver that looked after
// the render's signal and found the stage idle slept with the end never
// taken, until the drain's deadline cut the file short.
TEST_F(DecodeStageTest, RoomMadeDuringADrainIsWorkUntilTheEndIsTaken) {
    const std::string ts =
        make("sound.ts", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1", "-c:a", "aac", "-f", "mpegts"});
    Inputs in;
    // Queues the sound only. The video input exists but stays empty, so the drain depends on the
    // audio branch.
    appendAll(*in.audio, demux(ts).audio);
    ASSERT_GT(in.audio->size(), 0);

    RecordingListener listener;
    Decode decode(&listener, true);
    StageRun run(decode, wake_);
    wire(decode, in.video, in.audio, run, kCodecH264, kCodecAac);
    ASSERT_TRUE(run.until([&] { return in.audio->size() == 0; }));
    run.take();
    // The render's queue is full as the stream ends.
    while (run.audio->writeSlot()) run.audio->push();
    ASSERT_EQ(decode.requestDrain(), -2);
    decode.process();
    EXPECT_TRUE(decode.isIdle()) << "without room the drain waits";
    // Frees one slot at a time and asks `isIdle` before the next pass, the moment at which a
    // driver decides whether to sleep. The loop stops at the finish, after which an idle stage
    // would be correct, and cannot take more than the queue's capacity.
    for (int taken = 0; taken < run.audio->capacity() && !listener.has("finished 0"); ++taken) {
        run.audio->pop();
        EXPECT_FALSE(decode.isIdle()) << "room made after " << taken << " taken";
        decode.process();
    }
    EXPECT_TRUE(listener.has("end 1"));
    EXPECT_TRUE(listener.has("finished 0"));
    EXPECT_FALSE(decode.draining());
}

TEST_F(DecodeStageTest, AResolutionChangeSwitchesDecodersOnce) {
    const std::string small = make("small.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "1", "-c:v",
                                                "libx264", "-g", "25", "-f", "mpegts"});
    const std::string large = make("large.ts", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "1", "-c:v",
                                                "libx264", "-g", "25", "-f", "mpegts"});
    halvo::test::writeWholeFile(dir_->file("list.txt"), "file '" + small + "'\nfile '" + large + "'\n");
    // Copies the streams without encoding them again, so each part keeps its own parameter sets
    // and the size changes in mid-stream. `-safe 0` lets the list hold absolute paths.
    const std::string both = make("both.ts", {"-f", "concat", "-safe", "0", "-i", dir_->file("list.txt"), "-c", "copy",
                                              "-f", "mpegts"});
    auto video = makeQueue();
    appendAll(*video, demux(both).video);

    // Has to exist before the stage runs, since the decoder openings are counted from the captured
    // lines.
    halvo::test::LogCapture log;
    RecordingListener listener;
    Decode decode(&listener, false);
    StageRun run(decode, wake_);
    wire(decode, video, nullptr, run, kCodecH264, kCodecNone);
    ASSERT_TRUE(run.until([&] { return video->size() == 0; }));
    ASSERT_EQ(decode.requestDrain(), -2);
    ASSERT_TRUE(run.until([&] { return listener.has("finished 0"); }));
    run.take();
    // One second of each part at 25 fps: 25 + 25 = 50. A smaller count would mean that pictures
    // still held by the old decoder were lost in the switch.
    ASSERT_EQ(run.sizes.size(), 50u);
    EXPECT_EQ(run.sizes.front(), "320x240");
    EXPECT_EQ(run.sizes.back(), "640x360");
    const std::string lines = log.take();
    size_t opens = 0;
    // Counts the matches by searching again from one character after the last one. Two openings
    // are one for each size; a third would mean that a decoder was reopened needlessly.
    for (size_t at = 0; (at = lines.find("open video codec success", at)) != std::string::npos; ++at) ++opens;
    EXPECT_EQ(opens, 2u);
    EXPECT_NE(lines.find("Send drain for get new video ps"), std::string::npos);
    // A branch with nothing to drain sends no end of its own.
    EXPECT_FALSE(listener.has("end 1"));
}

// A seek while the old decoder gives out its reordered pictures for a new
// SPS: the flushed decoder never reports the end of that drain, so the
// branch must not wait for it. The pictures from the seek point decode.
TEST_F(DecodeStageTest, ASeekDuringTheDrainForNewParameterSetsDecodesFromTheSeekPoint) {
    // Up to three B-frames in a row make the decoder hold pictures back for reordering, so there
    // is something to drain when the new SPS arrives.
    const std::string small = make("seek-small.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "1", "-c:v",
                                                     "libx264", "-g", "25", "-bf", "3", "-f", "mpegts"});
    const std::string large = make("seek-large.ts", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "1", "-c:v",
                                                     "libx264", "-g", "25", "-bf", "3", "-f", "mpegts"});
    halvo::test::writeWholeFile(dir_->file("seek-list.txt"), "file '" + small + "'\nfile '" + large + "'\n");
    const std::string both = make("seek-both.ts", {"-f", "concat", "-safe", "0", "-i", dir_->file("seek-list.txt"),
                                                   "-c", "copy", "-f", "mpegts"});
    const auto all = demux(both).video;
    // The seek point: the SPS in front of the second part's key picture.
    size_t seekPoint = 0;
    bool pictureSeen = false;
    // Index 0 doubles as "not found". The SPS that opens the stream is passed over because no
    // picture has been seen yet; the first one after a picture is the answer.
    for (size_t i = 0; i < all.size() && seekPoint == 0; ++i) {
        // Reset for each entry, so a type found in one entry is not carried over to the next.
        int nal = -1;
        kmedia::codec::firstH264NalType(reinterpret_cast<const uint8_t*>(all[i].data.data()),
                                        static_cast<int32_t>(all[i].data.size()), &nal);
        if (all[i].header.frameType() == 0 && !all[i].data.empty()) pictureSeen = true;
        // In H.264, NAL type 7 is a sequence parameter set. `frameType` 1 marks the entries that
        // carry such side data, 0 those with pictures.
        if (pictureSeen && all[i].header.frameType() == 1 && nal == 7) seekPoint = i;
    }
    ASSERT_GT(seekPoint, 0u);
    auto video = makeQueue();
    appendAll(*video, all);

    halvo::test::LogCapture log;
    RecordingListener listener;
    Decode decode(&listener, false);
    StageRun run(decode, wake_);
    wire(decode, video, nullptr, run, kCodecH264, kCodecNone);
    // Until the old decoder's task has sent the drain; each of its reordered
    // pictures then needs a pass of this thread, so the end is still far.
    std::string lines;
    ASSERT_TRUE(halvo::test::pumpUntil(wake_, [&] {
        // The log is read before the next pass and only one pass is made per round, so the test
        // stops as soon as the drain is seen. The text is accumulated because the line checked
        // below may have come in an earlier round.
        lines += log.take();
        if (lines.find("Send drain for in decode task") != std::string::npos) return true;
        decode.process();
        run.take();
        return false;
    }));
    // These two checks prove the starting point: the drain was caused by the new parameter sets
    // and is still running. Otherwise the flush would test an ordinary seek.
    ASSERT_NE(lines.find("Send drain for get new video ps"), std::string::npos);
    ASSERT_EQ(lines.find("Decode finished"), std::string::npos) << "the drain ended before the seek";

    decode.flush();
    // Takes out what was decoded before the seek and then forgets its sizes, so that the final
    // comparison sees only pictures decoded afterwards.
    run.take();
    run.sizes.clear();
    for (size_t i = seekPoint; i < all.size(); ++i) append(*video, all[i]);
    // Waits for the flush as well as the input, so the drain below starts from a stage that has
    // finished its seek.
    ASSERT_TRUE(run.until([&] { return video->size() == 0 && !decode.flushing(); }))
        << "video input taken after the seek";
    ASSERT_EQ(decode.requestDrain(), -2);
    ASSERT_TRUE(run.until([&] { return listener.has("finished 0"); }));
    run.take();
    // One second at 25 fps. The exact list rules out both a missing picture and a 320x240 one left
    // over from before the seek.
    EXPECT_EQ(run.sizes, std::vector<std::string>(25, "640x360"));
}

// 25 fps: the late-video rules at the queue sizes that matter.
TEST_F(DecodeStageTest, LateVideoIsDroppedToTheNextKeyFrame) {
    // Without B-frames the pictures come out in the order they go in. Eight seconds give 200
    // pictures with a key picture at least every 50, enough for the longest case, which starts at
    // a key picture and queues 116 entries.
    const std::string ts = make("long.ts", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-t", "8", "-c:v",
                                            "libx264", "-g", "50", "-bf", "0", "-f", "mpegts"});
    const auto all = demux(ts).video;
    // The stream's opening up to and with its second picture, then the
    // pictures that follow, and where the next key picture is among them.
    size_t start = 0;
    int pictures = 0;
    // Ends with `start` just past the second picture. Two are needed because the frame length
    // comes from the distance between stamps.
    while (start < all.size() && pictures < 2) {
        if (all[start].header.frameType() == 0 && !all[start].data.empty()) ++pictures;
        ++start;
    }
    std::vector<QueuedFrame> rest(all.begin() + static_cast<long>(start), all.end());

    // At 40 ms a picture, 24 queued are 960 ms, 30 are 1200 ms and 116 are 4640 ms. The rows for
    // 30 show that a full output and a long enough idle time are both needed, with the limit
    // somewhere from 100 up to 160 ms. At 116 neither is needed, but a key picture at the head
    // leaves nothing to skip.
    const struct {
        const char* name;
        int queued;
        bool outputFull;
        int64_t idleMs;
        bool startAtKey;
        bool drops;
    } cases[] = {
        {"below one second", 24, true, 1000, false, false},
        {"thirty with an output slot free", 30, false, 1000, false, false},
        {"thirty, output full, fed recently", 30, true, 100, false, false},
        {"thirty, output full, starved", 30, true, 160, false, true},
        {"116 drops at once", 116, false, 0, false, true},
        {"116 with a key picture at the head", 116, false, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto video = makeQueue();
        RecordingListener listener;
        ClockedDecode decode(&listener, false);
        StageRun run(decode, wake_);
        // Replaced before `wire`, which hands the queue to the stage; afterwards the stage and the
        // test would use different ones.
        run.video = std::make_shared<FrameQueue>(3);
        wire(decode, video, nullptr, run, kCodecH264, kCodecNone);
        decode.setLiveDropEnabled(true);
        for (size_t i = 0; i < start; ++i) append(*video, all[i]);
        ASSERT_TRUE(run.until([&] { return video->size() == 0; }));
        // Stamps count 90000 to the second, so pictures 3600 apart give 3600 / 90 = 40 ms.
        ASSERT_EQ(decode.frameDuration(false), 40);
        // Wait for the pictures to come out, then let the output fill or not.
        ASSERT_TRUE(run.until([&] { return listener.decoded == 2; }));
        size_t from = 0;
        if (c.startAtKey) {
            while (!(rest[from].header.isI() && rest[from].header.frameType() == 0)) ++from;
        }
        // The cut ends at the next key picture or the parameter sets in front of it.
        size_t cut = from + 1;
        // Has no bound of its own, so `rest` must hold another key picture or parameter set after
        // `from`. NAL types 7 and 8 are the sequence and picture parameter sets.
        for (;; ++cut) {
            const auto& h = rest[cut].header;
            int nal = -1;
            kmedia::codec::firstH264NalType(reinterpret_cast<const uint8_t*>(rest[cut].data.data()),
                                            static_cast<int32_t>(rest[cut].data.size()), &nal);
            if ((h.frameType() == 0 && h.isI()) || (h.frameType() == 1 && (nal == 7 || nal == 8))) break;
        }
        int queuedFrames = 0;
        for (size_t i = from; queuedFrames < c.queued; ++i) {
            append(*video, rest[i]);
            ++queuedFrames;
        }
        if (c.outputFull) {
            // Occupies the free slots with released frames. Nothing reads them, since the case
            // ends after one pass without a `take`.
            while (FrameQueue::Slot* slot = run.video->writeSlot()) {
                slot->release(true);
                run.video->push();
            }
        }
        // The clock moves only once the queue and the output are set up, so the single pass below
        // sees exactly this idle time.
        decode.now += c.idleMs;
        const int before = video->size();
        decode.process();
        const int taken = before - video->size();
        if (c.drops) {
            // Everything before the next key picture went (then the pass
            // takes the parameter sets and the key picture itself), and the
            // next submitted pts opens the stamps again.
            const int expected = std::min(static_cast<int>(cut - from), c.queued);
            EXPECT_GE(taken, expected);
            EXPECT_LE(taken, expected + 4);
            // Without a free output slot nothing is submitted yet to carry the reset.
            if (!c.outputFull) {
                // `rfind` with position 0 tests for a prefix. The stamp after "reset 0 " is left
                // open; only the video branch's report is required.
                EXPECT_TRUE(std::any_of(listener.events.begin(), listener.events.end(),
                                        [](const std::string& e) { return e.rfind("reset 0 ", 0) == 0; }))
                    << ::testing::PrintToString(listener.events);
            }
        } else {
            // At most the side frames and the one picture of a pass.
            EXPECT_LE(taken, 3);
            EXPECT_FALSE(std::any_of(listener.events.begin(), listener.events.end(),
                                     [](const std::string& e) { return e.rfind("reset", 0) == 0; }));
        }
    }
}

// Stamps and wall times are 64-bit values from the source (a stored file's
// may sit anywhere in the range): a jump between two pictures gives a
// clamped frame length, and a wall time near the end of the range stops
// there.
TEST_F(DecodeStageTest, StampsAtTheEndsOfTheRangeGiveClampedLengthsAndTimes) {
    const std::string ts = make("jump.ts", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-frames:v", "4",
                                            "-c:v", "libx264", "-bf", "0", "-f", "mpegts"});
    const auto all = demux(ts).video;
    // Marks a table field as unused, which works because no row needs -1 as a real value.
    constexpr int64_t kNone = -1;
    // A jump of 10^16 ticks is about 1.1 * 10^14 ms, far beyond the 2147483647 that fits the
    // 32-bit length, so it stops at the limit of its sign. In the last row the pictures are 90000
    // ticks or 1000 ms apart, and INT64_MAX - 10 + 1000 would overflow, so the second time stops
    // at INT64_MAX.
    const struct {
        const char* name;
        int64_t firstWallTime;  // kNone: the first picture carries none
        int64_t secondPts;      // kNone: the first picture's plus one second
        int32_t duration;
        int64_t secondWallTime;  // kNone: not checked
    } cases[] = {
        {"a stamp jump far above", kNone, 10000000000000000, INT32_MAX, kNone},
        {"a stamp jump far below zero", kNone, -10000000000000000, INT32_MIN, kNone},
        {"a wall time at the top of the range", INT64_MAX - 10, kNone, 1000, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto video = makeQueue();
        RecordingListener listener;
        Decode decode(&listener, false);
        StageRun run(decode, wake_);
        wire(decode, video, nullptr, run, kCodecH264, kCodecNone);
        int pictures = 0;
        int64_t firstPts = 0;
        // Takes each entry by value, because the stamps are altered below and `all` has to stay as
        // demuxed for the next case.
        for (QueuedFrame f : all) {
            if (f.header.frameType() == 0 && !f.data.empty()) {
                if (++pictures == 1) {
                    firstPts = f.header.pts;
                    f.header.setHasExtra64(c.firstWallTime != kNone);
                    if (c.firstWallTime != kNone) f.header.setExtra64(c.firstWallTime);
                } else {
                    f.header.pts = c.secondPts != kNone ? c.secondPts : firstPts + 90000;
                }
            }
            append(*video, f);
            // Stops after the second picture, so the length checked below is the one between these
            // two; a third stamp would bring in another distance.
            if (pictures == 2) break;
        }
        ASSERT_EQ(pictures, 2);
        ASSERT_TRUE(run.until([&] { return video->size() == 0; }));
        EXPECT_EQ(decode.frameDuration(false), c.duration);
        if (c.secondWallTime != kNone) {
            // The length is known once the input is taken, but wall times travel with the decoded
            // pictures, so those have to come out first.
            ASSERT_TRUE(run.until([&] { return run.wallTimes.size() == 2; }));
            EXPECT_EQ(run.wallTimes[0], c.firstWallTime);
            EXPECT_EQ(run.wallTimes[1], c.secondWallTime);
        }
    }
}

TEST_F(DecodeStageTest, DrainAndFlushAnswers) {
    {
        RecordingListener listener;
        Decode decode(&listener, false);
        StageRun run(decode, wake_);
        wire(decode, makeQueue(), makeQueue(), run, kCodecH264, kCodecAac);
        // With nothing queued and no decoder open, both calls are complete at once: they answer 0
        // and no report follows.
        EXPECT_EQ(decode.requestDrain(), 0);
        EXPECT_EQ(decode.flush(), 0);
        EXPECT_TRUE(listener.events.empty());
        EXPECT_TRUE(decode.isIdle());
    }
    // A synchronous audio decoder and an asynchronous video decoder: the
    // flush completes when the video task has flushed.
    const std::string ts = make("flush.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                             "sine=r=8000", "-t", "1", "-c:v", "libx264", "-c:a", "pcm_alaw", "-f",
                                             "mpegts"});
    (void)ts;
    const std::string aac = make("flush2.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                               "sine=r=48000", "-t", "1", "-c:v", "libx264", "-c:a", "aac", "-f",
                                               "mpegts"});
    const Inputs in = queueDemuxed(aac);
    RecordingListener listener;
    Decode decode(&listener, false);
    StageRun run(decode, wake_);
    wire(decode, in.video, in.audio, run, kCodecH264, kCodecAac);
    // Both branches need an open decoder before the flush: decoded pictures show it for video,
    // `hasDecoder(true)` for audio.
    ASSERT_TRUE(run.until([&] { return listener.decoded >= 5 && decode.hasDecoder(true); }));
    ASSERT_EQ(decode.flush(), -2);
    // The inputs are emptied within the call itself, before the flush is reported complete. A
    // caller can therefore queue data from the new position straight away, as the seek test does.
    EXPECT_EQ(in.video->size(), 0);
    EXPECT_EQ(in.audio->size(), 0);
    // Pictures that refer to ones from before the flush cannot be decoded, so the video branch
    // waits for a key picture.
    EXPECT_TRUE(decode.waitingKeyFrame());
    ASSERT_TRUE(run.until([&] { return listener.has("flushed"); }));
    EXPECT_FALSE(decode.flushing());
    EXPECT_EQ(decode.decodePosition(false), -1);
}

TEST_F(DecodeStageTest, WavHeaderedAudioOpensItsDecoderOrIsDropped) {
    const struct {
        uint16_t formatTag;
        uint16_t bits;
        bool decodes;
    } cases[] = {{1, 16, true}, {0x55, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatTag);
        // A 44-byte WAV header and 320 bytes of silence: 160 mono samples of 16 bits, or 20 ms at
        // 8000 Hz.
        std::string frame(44 + 320, '\0');
        // WAV fields are little-endian. The byte rate 16000 is 0x3E80 and is stored as 80 3E 00
        // 00; `put32` writes the low half first for the same reason.
        auto put16 = [&](size_t at, uint16_t v) {
            frame[at] = static_cast<char>(v & 0xFF);
            frame[at + 1] = static_cast<char>(v >> 8);
        };
        auto put32 = [&](size_t at, uint32_t v) {
            put16(at, static_cast<uint16_t>(v & 0xFFFF));
            put16(at + 2, static_cast<uint16_t>(v >> 16));
        };
        // The replacements are as long as what they replace, so the string keeps its 364 bytes and
        // the offsets below stay valid.
        frame.replace(0, 4, "RIFF");
        frame.replace(8, 8, "WAVEfmt ");
        put32(16, 16);
        put16(20, c.formatTag);
        put16(22, 1);
        put32(24, 8000);
        // Has to agree with the other fields: 8000 samples * 1 channel * 2 bytes = 16000 bytes a
        // second, with 2 bytes per sample block at offset 32.
        put32(28, 16000);
        put16(32, 2);
        put16(34, c.bits);
        frame.replace(36, 4, "data");
        put32(40, 320);
        auto audio = makeQueue();
        QueuedFrame f;
        f.header.pts = 9000;
        f.data = frame;
        append(*audio, f);
        halvo::test::LogCapture log;
        RecordingListener listener;
        Decode decode(&listener, false);
        StageRun run(decode, wake_);
        wire(decode, nullptr, audio, run, kCodecNone, kCodecWavFramed);
        decode.process();
        run.take();
        // The entry leaves the queue in both rows. A refused format must not stay at the head,
        // where it would block the sound behind it.
        EXPECT_EQ(audio->size(), 0);
        EXPECT_EQ(decode.hasDecoder(true), c.decodes);
        EXPECT_EQ(run.audioMd5.size(), c.decodes ? 1u : 0u);
        if (c.decodes) { EXPECT_EQ(decode.audioDecoderFormat().codec, kCodecPcmS16Le); }
        // Compares two truth values, so one line checks both rows: the message must appear for the
        // refused format and must be absent for the accepted one.
        EXPECT_EQ(log.take().find("render not support wave format 0x55") != std::string::npos, !c.decodes);
    }
}

}  // namespace
}  // namespace kmedia::player
