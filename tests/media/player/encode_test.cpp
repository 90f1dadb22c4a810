/*
 * Tests the video branch of the encode stage at two levels. Most tests push pictures into the
 * input queue, run the stage's passes on the test thread until a condition holds, and compare the
 * frames taken from the output queue with the calls that scripted encoders wrote to a shared
 * journal. Those encoders return chosen error codes or wait at a gate, which makes failures and
 * their timing repeatable. The remaining tests let the stage create its own encoder, write its
 * output to a file and have ffprobe and ffmpeg judge the stream.
 */
#include "media/player/encode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "media/codec/media_codec_type.h"
#include "tests/media/player/encode_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::EncodeEvents;
using halvo::test::EncoderJournal;
using OutFrame = halvo::test::QueuedFrame;
using halvo::test::ScriptedVideoEncoder;

constexpr int64_t kTick = 3600;  // 25 frames a second at 90 kHz

// A stage with a video branch over scripted encoders named A, B, C...
struct ScriptedVideo {
    // The default output holds far more than a test with a few pictures produces; tests about a
    // full output pass a small frame count or a small pool instead.
    explicit ScriptedVideo(int outputCapacity = 128, uint32_t poolBytes = 4u << 20)
        : output(halvo::test::makeEsQueue(outputCapacity, poolBytes)) {
        EncodeParams params;
        params.videoCodec = kCodecH264;
        encode.setParams(params);
        encode.setIds(7, 3);
        encode.setInputQueues(input, nullptr);
        encode.setOutputQueues(output, nullptr);
        encode.setWakeEvent(wake);
        // The factory keeps `this`, so the fixture has to stay where it was built for as long as
        // the stage may create encoders.
        encode.setVideoEncoderFactory([this](const kmedia::codec::VideoEncodeParam& param, int32_t, int32_t crf) {
            // Named by the number of encoders already made: the first is A, its replacement B.
            const std::string name(1, static_cast<char>('A' + created.size()));
            crfs.push_back(crf);
            auto encoder = std::make_shared<ScriptedVideoEncoder>(name, &journal);
            // Runs before `created` grows, so a hook that sees `created` empty is looking at
            // encoder A. Tests rely on this order to script a failure for A and leave B healthy.
            if (prepare) prepare(*encoder);
            created.push_back(param);
            journal.add(name + ":create" + std::to_string(param.width) + "x" + std::to_string(param.height));
            return encoder;
        });
    }
    bool pumpUntil(const std::function<bool()>& done) { return halvo::test::pumpEncode(encode, wake, done); }
    // Pumps until `n` frames can be taken, then takes them all.
    std::vector<OutFrame> collect(size_t n) {
        std::vector<OutFrame> frames;
        // The pump's result is dropped: when the deadline passes, fewer than `n` frames come back,
        // so callers assert the size before they index. More than `n` can come back too, since
        // each pass takes whatever is queued.
        pumpUntil([&] {
            for (auto& f : halvo::test::takeFrames(*output)) frames.push_back(std::move(f));
            return frames.size() >= n;
        });
        return frames;
    }

    EncoderJournal journal;
    EncodeEvents events;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    std::shared_ptr<FrameQueue> input = std::make_shared<FrameQueue>(8);
    std::shared_ptr<kutil::container::ESBufferQueue> output;
    std::vector<kmedia::codec::VideoEncodeParam> created;
    std::vector<int32_t> crfs;  // one per encoder created
    std::function<void(ScriptedVideoEncoder&)> prepare;
    // Declared last because it is given the address of `events`, and so that it is destroyed
    // before the events, journal and queues it works with.
    Encode encode{&events};
};

TEST(EncodeVideoTest, KeyFrameLeavesAsParameterSetsThenPictureWithWallTime) {
    ScriptedVideo s;
    // Wall times 1000, 1040 and 1080 ms travel in the slot's `sideValue` and are expected back as
    // the extra 64-bit field of each picture. Three pictures give four frames, since the parameter
    // sets go ahead of the key frame as a frame of their own.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, i * kTick, 1000 + 40 * i));
    const auto frames = s.collect(4);
    ASSERT_EQ(frames.size(), 4u);

    EXPECT_EQ(frames[0].header.frameType(), 1u);
    EXPECT_TRUE(frames[0].header.isI());
    EXPECT_EQ(frames[0].data, ScriptedVideoEncoder::parameterSets());
    EXPECT_EQ(frames[0].header.pts, 0);
    EXPECT_EQ(frames[0].header.dts, 0);
    // The sets share the key picture's timestamps but carry no wall time, so a reader can't take
    // them for a second picture.
    EXPECT_FALSE(frames[0].header.hasExtra64());

    const struct {
        size_t index;
        bool key;
        int64_t pts;
        int64_t wall;
    } pictures[] = {{1, true, 0, 1000}, {2, false, kTick, 1040}, {3, false, 2 * kTick, 1080}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.index);
        const auto& h = frames[p.index].header;
        EXPECT_EQ(h.frameType(), 0u);
        EXPECT_EQ(h.isI(), p.key);
        EXPECT_EQ(h.pts, p.pts);
        EXPECT_EQ(h.dts, p.pts);
        EXPECT_TRUE(h.hasExtra64());
        EXPECT_EQ(h.extra64(), p.wall);
        // The scripted encoder fills its 100 bytes with the low byte of the pts: 3600 is 0xE10, so
        // the second picture is all 0x10. This ties each payload to its own timestamp.
        EXPECT_EQ(frames[p.index].data, std::string(100, static_cast<char>(p.pts & 0xFF)));
    }
    EXPECT_EQ(s.events.encodedPts, (std::vector<int64_t>{0, kTick, 2 * kTick}));
    EXPECT_EQ(s.output->clockRate(), 90000);
}

TEST(EncodeVideoTest, NewSizeWaitsForTheOldEncodersLastPacket) {
    ScriptedVideo s;
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, 0, 1));
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, kTick, 2));
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 128, 96, 2 * kTick, 3));
    // A key frame of each encoder: 3 pictures and 2 parameter-set frames.
    const auto frames = s.collect(5);
    ASSERT_EQ(frames.size(), 5u);
    ASSERT_EQ(s.created.size(), 2u);
    EXPECT_EQ(s.created[1].width, 128);
    EXPECT_EQ(s.created[1].height, 96);
    // The encoder journals "finished" only after it was told to drain and its pending packets are
    // gone. Finding that line before B's creation shows that the old encoder was emptied first, so
    // its packets can't land behind those of the new size.
    const int finishedA = s.journal.indexOf("A:finished");
    const int createB = s.journal.indexOf("B:create128x96");
    ASSERT_GE(finishedA, 0);
    EXPECT_LT(s.journal.indexOf("A:drain"), finishedA);
    EXPECT_LT(finishedA, createB);
    EXPECT_GT(s.journal.indexOf("B:frame7200=0"), createB);
    // The picture of the new size went to the new encoder only.
    for (const std::string& line : s.journal.snapshot()) EXPECT_NE(line.rfind("A:frame7200", 0), 0u) << line;
    // Frames 0 to 2 are A's sets and two pictures, so B's sets are at index 3 and its key picture
    // at index 4. A decoder needs these new sets before it can read the new size.
    EXPECT_EQ(frames[3].header.frameType(), 1u);  // the new encoder's sets
    EXPECT_EQ(frames[4].header.pts, 2 * kTick);
    EXPECT_TRUE(frames[4].header.isI());
}

TEST(EncodeVideoTest, SendErrorRecreatesTheEncoderAndKeepsTheFrame) {
    ScriptedVideo s;
    halvo::test::Latch gate;
    s.prepare = [&](ScriptedVideoEncoder& e) {
        // Leaves every encoder after A at its defaults, so the replacement accepts its frames.
        if (!s.created.empty()) return;
        e.sendAnswers = {-1};  // A fails its first frame
        e.sendGate = &gate;    // once this pass has looked for packets
    };
    halvo::test::LogCapture log;
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, 0, 1));
    // A single pass: it hands the picture over while the gate still holds A, so the failure can't
    // be noticed within this same pass.
    s.encode.process();
    gate.open();
    // A's task has reported its failure once the stage has work again.
    ASSERT_TRUE(halvo::test::pumpUntil(s.wake, [&] { return !s.encode.isIdle(); }));
    // The wait above runs no passes, so the failure is still unhandled when this picture is
    // queued. The stage must replace A and yet not lose the picture it is about to send.
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, kTick, 2));
    const auto frames = s.collect(2);
    ASSERT_EQ(frames.size(), 2u);
    // The picture A refused is not sent again: the first picture out is the one queued after the
    // failure, with pts 3600.
    EXPECT_EQ(frames[1].header.pts, kTick);
    EXPECT_GE(s.journal.indexOf("B:frame3600=0"), 0);
    EXPECT_NE(log.take().find("encode out error"), std::string::npos);
}

TEST(EncodeVideoTest, ReceiveErrorRecreatesTheEncoder) {
    ScriptedVideo s;
    s.prepare = [&](ScriptedVideoEncoder& e) {
        // A accepts the picture and fails when asked for its packet, which takes the other error
        // path from a refused frame.
        if (s.created.empty()) e.receiveAnswers = {-1};
    };
    halvo::test::LogCapture log;
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, 0, 1));
    // Waits until the failed encoder is gone before queueing more; otherwise the second picture
    // could still be handed to A.
    ASSERT_TRUE(s.pumpUntil([&] { return s.journal.indexOf("A:receive=-1") >= 0 && !s.encode.hasVideoEncoder(); }));
    EXPECT_NE(log.take().find("encode error, change software"), std::string::npos);
    ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, kTick, 2));
    const auto frames = s.collect(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].header.pts, kTick);
    // The size is the same as A's, so this creation comes from the error and not from a size
    // change.
    EXPECT_GE(s.journal.indexOf("B:create64x48"), 0);
}

TEST(EncodeVideoTest, FullOutputKeepsThePacketPending) {
    // Room in the pool for two pictures of 100 bytes, not three.
    ScriptedVideo s(128, 256);
    s.prepare = [](ScriptedVideoEncoder& e) { e.allKeys = false; };
    // Counting payload alone, the 14 bytes of parameter sets and two pictures take 214 of 256
    // bytes; a third would need 314. The later packets must therefore wait for a read and not be
    // dropped.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, i * kTick, i));
    std::vector<int64_t> pts;
    ASSERT_TRUE(s.pumpUntil([&] {
        // Read one frame per pass at most, so the stage meets a full pool.
        if (s.output->size() > 1 || (s.output->size() == 1 && s.encode.isIdle())) {
            // A lone frame is left in the queue until the stage is idle, which keeps the pool
            // under pressure. Without the idle case, a last single frame might never be read and
            // the pump would run into its deadline.
            for (auto& f : halvo::test::takeFrames(*s.output)) {
                if (f.header.frameType() == 0) pts.push_back(f.header.pts);
            }
        }
        return pts.size() >= 4;
    }));
    EXPECT_EQ(pts, (std::vector<int64_t>{0, kTick, 2 * kTick, 3 * kTick}));
}

TEST(EncodeVideoTest, UnreadOutputStopsTakingPictures) {
    // Each row leaves room for `room` pictures; the output is never read
    // while the passes run.
    const struct {
        const char* name;
        int outputCapacity;
        uint32_t poolBytes;
        size_t room;
    } cases[] = {
        {"frame count", 8, 4u << 20, 6},  // the sets and 6 pictures fill 7 of 8
        {"pool bytes", 128, 256, 2},      // two pictures of 100 bytes, not three
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedVideo s(c.outputCapacity, c.poolBytes);
        // Counts the sendFrame calls in the journal, refused or not. Comparing it with the number
        // of pictures the stage reported shows whether the encoder's task has caught up.
        const auto framesTaken = [&] {
            size_t n = 0;
            for (const auto& line : s.journal.snapshot()) n += line.find(":frame") != std::string::npos;
            return n;
        };
        int pushed = 0;
        // Many more passes than there is room for pictures, with the input refilled before each
        // one, so a stage that kept taking pictures would clearly exceed the bound below.
        for (int pass = 0; pass < 40; ++pass) {
            while (halvo::test::pushPicture(*s.input, 64, 48, pushed * kTick, pushed)) ++pushed;
            s.encode.process();
            // The encoder has each picture handed to it before the next pass
            // (the passes go on meanwhile, as the stage's thread runs them on
            // its wake event: one of them posts the encoder's task again).
            ASSERT_TRUE(s.pumpUntil([&] { return framesTaken() == s.events.encodedPts.size(); }));
        }
        // Beyond the room: the encoder's ring and the packet that waits for room.
        EXPECT_LE(s.events.encodedPts.size(), c.room + EncoderWrapper::kInputSlots + 1);
        // The queue counts as full one below its capacity, which is where pushPicture starts to
        // fail.
        EXPECT_EQ(s.input->size(), s.input->capacity() - 1);  // full: the hold-up reaches upstream

        // Once read, the output gets every picture in order.
        std::vector<int64_t> pts;
        ASSERT_TRUE(s.pumpUntil([&] {
            for (auto& f : halvo::test::takeFrames(*s.output)) {
                if (f.header.frameType() == 0) pts.push_back(f.header.pts);
            }
            return pts.size() >= static_cast<size_t>(pushed);
        }));
        // The pump stops at `pushed` pictures or more, so equality here also rules out repeated
        // ones. Pictures held back by the full output must all arrive, not just those accepted
        // before the hold-up.
        ASSERT_EQ(pts.size(), static_cast<size_t>(pushed));
        for (int i = 0; i < pushed; ++i) EXPECT_EQ(pts[static_cast<size_t>(i)], i * kTick) << i;
    }
}

TEST(EncodeVideoTest, DrainWithNothingToDoAnswersAtOnce) {
    ScriptedVideo s;
    // With no picture queued and no encoder made, the answer 0 means the drain is already
    // complete. No finish event follows, so a caller has to act on the return value and not wait
    // for the listener.
    EXPECT_EQ(s.encode.requestDrain(), 0);
    EXPECT_EQ(s.events.finished, 0);
    EXPECT_TRUE(s.encode.videoFinished());
}

TEST(EncodeVideoTest, DrainFlushesAndReportsTheEndOnce) {
    ScriptedVideo s;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, i * kTick, i));
    // Here -2 means that work is still pending and the end will come through the listener, after
    // the three queued pictures have been encoded.
    EXPECT_EQ(s.encode.requestDrain(), -2);
    std::vector<OutFrame> frames;
    ASSERT_TRUE(s.pumpUntil([&] {
        for (auto& f : halvo::test::takeFrames(*s.output)) frames.push_back(std::move(f));
        return s.events.finished > 0;
    }));
    for (auto& f : halvo::test::takeFrames(*s.output)) frames.push_back(std::move(f));
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_EQ(s.events.finished, 1);
    // The ids are those the fixture passed to setIds.
    EXPECT_EQ(s.events.finishedIds, (std::pair<int32_t, int32_t>{7, 3}));
    // Further passes after the end must not report it again, and a new request finds nothing left
    // to do and answers 0.
    for (int i = 0; i < 3; ++i) s.encode.process();
    EXPECT_EQ(s.events.finished, 1);
    EXPECT_EQ(s.encode.requestDrain(), 0);
}

TEST(EncodeVideoTest, UnsupportedCodecDropsTheFrames) {
    ScriptedVideo s;
    s.encode.setCodec(false, kCodecMjpeg);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, i * kTick, i));
    for (int i = 0; i < 3; ++i) s.encode.process();
    // The pictures are consumed although no encoder is ever created. Were they left in the queue,
    // it would fill up and block whoever feeds it.
    EXPECT_EQ(s.input->size(), 0);
    EXPECT_TRUE(s.created.empty());
    EXPECT_EQ(s.output->size(), 0);
}

// The quality level picks the encoder's crf and the frame rate its key-frame
// interval; levels outside the table leave the encoder's own default.
TEST(EncodeVideoTest, QualityAndFrameRateShapeTheEncoder) {
    // Qualities 0, 1 and 2 give crf 39, 28 and 23, and other levels give -1. A positive frame rate
    // becomes the key-frame interval, so there is one key frame a second: 30 gives 30. Zero or a
    // negative rate falls back to 25.
    const struct {
        int32_t quality;
        int32_t frameRate;
        int32_t crf;
        int32_t gopSize;
    } rows[] = {
        {0, 30, 39, 30}, {1, 25, 28, 25}, {2, 1, 23, 1}, {3, 0, -1, 25}, {-1, -1, -1, 25}, {4, 60, -1, 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("quality " + std::to_string(row.quality) + ", frame rate " + std::to_string(row.frameRate));
        ScriptedVideo s;
        // Starts from the stage's current parameters to keep the codec the fixture chose, and sets
        // them before the first picture, since that is when the encoder is created.
        EncodeParams params = s.encode.params();
        params.quality = row.quality;
        params.frameRate = row.frameRate;
        s.encode.setParams(params);
        ASSERT_TRUE(halvo::test::pushPicture(*s.input, 64, 48, 0, 0));
        // Through to its packet: the encoder's task writes to the journal,
        // which must not go before it is done.
        ASSERT_FALSE(s.collect(1).empty());
        ASSERT_EQ(s.crfs.size(), 1u);
        EXPECT_EQ(s.crfs[0], row.crf);
        EXPECT_EQ(s.created[0].gopSize, row.gopSize);
    }
}

// ---- through libx264, checked with ffprobe and ffmpeg ----

struct X264Run {
    std::vector<OutFrame> frames;
    int finished = 0;
};

// Encodes the pictures (w x h yuv420p each) with the stage's own encoder and
// drains it.
X264Run encodeWithX264(const std::vector<std::vector<uint8_t>>& pictures, const std::vector<std::pair<int, int>>& sizes,
                       int32_t frameRate, int32_t quality) {
    // No encoder factory is set here, so the stage makes its own encoder. `sizes` runs parallel to
    // `pictures`, and each picture must hold width * height * 3 / 2 bytes, because pushPicture
    // copies that many without knowing the buffer's length.
    EncodeEvents events;
    auto wake = kutil::threads::Semaphore::create();
    std::shared_ptr<kutil::threads::Semaphore> shared(std::move(wake));
    auto input = std::make_shared<FrameQueue>(8);
    std::shared_ptr<kutil::container::ESBufferQueue> output = halvo::test::makeEsQueue(128);
    Encode encode(&events);
    EncodeParams params;
    params.videoCodec = kCodecH264;
    params.frameRate = frameRate;
    params.quality = quality;
    encode.setParams(params);
    encode.setInputQueues(input, nullptr);
    encode.setOutputQueues(output, nullptr);
    encode.setWakeEvent(shared);
    X264Run run;
    size_t next = 0;
    bool drainAsked = false;
    // The input holds only a few pictures, so feeding goes on from pass to pass; a refused picture
    // is retried because `next` moves only on success. The drain is requested once, after the last
    // picture is queued.
    const bool done = halvo::test::pumpEncode(encode, shared, [&] {
        while (next < pictures.size() &&
               halvo::test::pushPicture(*input, sizes[next].first, sizes[next].second,
                                        static_cast<int64_t>(next) * kTick, 0, pictures[next].data())) {
            ++next;
        }
        if (next == pictures.size() && !drainAsked) {
            drainAsked = true;
            encode.requestDrain();
        }
        for (auto& f : halvo::test::takeFrames(*output)) run.frames.push_back(std::move(f));
        return events.finished > 0;
    });
    // An ASSERT can't be used in a function that returns a value, so a timeout is recorded here
    // and the frames gathered so far are still returned.
    EXPECT_TRUE(done);
    for (auto& f : halvo::test::takeFrames(*output)) run.frames.push_back(std::move(f));
    run.finished = events.finished;
    return run;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAnnexB(const std::vector<OutFrame>& frames, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    // Parameter-set frames are written too, in queue order. The payloads already carry their start
    // codes, so joining them gives a stream that a decoder can read from the first byte.
    for (const auto& f : frames) out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
}

// The testsrc2 pictures of a size, as raw yuv420p.
std::vector<std::vector<uint8_t>> testPictures(const halvo::test::TempDir& dir, int w, int h, int count) {
    // The name depends on the width alone, so two sizes of equal width would overwrite each other.
    // The file stays in `dir`, and the quality check later reads src160.yuv as its reference.
    const std::string path = dir.file("src" + std::to_string(w) + ".yuv");
    const auto r = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                                            "-frames:v", std::to_string(count), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                                            path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = readFile(path);
    // Full-size luma plus two chroma planes of a quarter each: 160x120 takes 19200 + 2 * 4800 =
    // 28800 bytes.
    const size_t size = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    // Bytes that don't fill a whole picture at the end are left out, so a short file shows up as a
    // lower count, which the caller can check.
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        pictures.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + size));
    }
    return pictures;
}

// Per decoded frame: "key_frame,width,height".
std::vector<std::string> probeFrames(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v",
                                            "-show_entries", "frame=key_frame,width,height", "-of", "csv=p=0", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // Trailing commas and carriage returns are stripped so that the lines compare equal to plain
    // "1,160,120" strings whatever the line endings are.
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The parameter is the frame rate given to the stage.
class EncodeX264Test : public ::testing::TestWithParam<int32_t> {};

TEST_P(EncodeX264Test, AnnexBOutputDecodesWithAKeyFrameEvery25) {
    if (!halvo::test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    halvo::test::TempDir dir;
    const auto pictures = testPictures(dir, 160, 120, 60);
    ASSERT_EQ(pictures.size(), 60u);
    const auto run = encodeWithX264(pictures, std::vector<std::pair<int, int>>(60, {160, 120}), GetParam(), 2);
    EXPECT_EQ(run.finished, 1);
    writeAnnexB(run.frames, dir.file("out.h264"));
    const auto frames = probeFrames(dir.file("out.h264"));
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Key frames are due at 0, 25 and 50 of the 60 pictures and nowhere else, so an extra key
        // frame fails the test just as a missing one does.
        EXPECT_EQ(frames[i], std::string(i % 25 == 0 ? "1" : "0") + ",160,120") << i;
    }
    // Quality 2 keeps the picture close to its source.
    const auto r = halvo::test::runCommand({"ffmpeg", "-v", "info", "-f", "h264", "-i", dir.file("out.h264"), "-f",
                                            "rawvideo", "-pix_fmt", "yuv420p", "-s", "160x120", "-i",
                                            dir.file("src160.yuv"), "-lavfi", "psnr", "-f", "null", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The psnr filter prints its summary to stderr at info level, which is why this command runs
    // with "-v info" while the others use "error".
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("average:([0-9.]+)"))) << r.err;
    EXPECT_GE(std::stod(m[1]), 40.0);
}

// 0 and -1 fall back to an interval of 25, so one expectation fits all three rates.
INSTANTIATE_TEST_SUITE_P(FrameRates, EncodeX264Test, ::testing::Values(25, 0, -1));

TEST(EncodeX264SizeTest, TheNewSizeLeavesAfterAChange) {
    if (!halvo::test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    halvo::test::TempDir dir;
    auto pictures = testPictures(dir, 160, 120, 10);
    const auto larger = testPictures(dir, 320, 240, 10);
    pictures.insert(pictures.end(), larger.begin(), larger.end());
    std::vector<std::pair<int, int>> sizes(10, {160, 120});
    // Must stay in step with the pictures: entries 0 to 9 describe the small ones, 10 to 19 the
    // large ones.
    sizes.insert(sizes.end(), 10, {320, 240});
    const auto run = encodeWithX264(pictures, sizes, 25, 2);
    writeAnnexB(run.frames, dir.file("out.h264"));
    const auto frames = probeFrames(dir.file("out.h264"));
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames[9], "0,160,120");
    // Only ten pictures have passed, well short of the interval of 25, so this key frame comes
    // from the new encoder's start. Twenty decoded frames in total show that none was lost at the
    // switch.
    EXPECT_EQ(frames[10], "1,320,240");
    EXPECT_EQ(frames[19], "0,320,240");
}

}  // namespace
}  // namespace kmedia::player
