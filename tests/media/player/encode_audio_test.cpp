/*
 * Drives the audio branch of Encode from sample frames in a FrameQueue to finished units in an
 * output queue. A test pushes samples with their times, runs the stage by process() or pumpEncode,
 * takes what was written and compares bytes, times and reported events. Real codecs are checked
 * against ffmpeg and ffprobe, while small fake encoders give packets of a known size where framing
 * or back pressure is the point. AAC goes out as one ADTS frame per packet, and G.711 is gathered
 * into 1024-byte units. A drain must come last, since it ends the branch and releases its encoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "media/avprocess/audio_process_utility/lum_band_levels.h"
#include "media/avprocess/audio_process_utility/lum_marker.h"
#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/player/encode.h"
#include "tests/media/player/encode_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::EncodeEvents;
using Frames = std::vector<halvo::test::QueuedFrame>;

// Ticks per second of the times in these tests: 160 samples at 8000 Hz last 160 * 90000 / 8000 =
// 1800 ticks.
constexpr int32_t kClock = 90000;

// A stage with an audio branch only.
struct AudioStage {
    // Only `input` is set in the initializer list; the queues, the semaphore and the stage come
    // from their member initializers, so all of them exist when this body connects them. The ids 4
    // and 2 come back in the finished event.
    explicit AudioStage(int32_t codec, int inputSlots = 32) : input(std::make_shared<FrameQueue>(inputSlots)) {
        EncodeParams params;
        params.audioCodec = codec;
        encode.setParams(params);
        encode.setIds(4, 2);
        encode.setInputQueues(nullptr, input);
        encode.setOutputQueues(nullptr, output);
        encode.setWakeEvent(wake);
    }
    // Drains the stage and collects everything it wrote.
    Frames drain() {
        EXPECT_EQ(encode.requestDrain(), -2);
        // The output is taken inside the condition, so a full queue cannot hold up the drain while
        // it waits for the finished event.
        EXPECT_TRUE(halvo::test::pumpEncode(encode, wake, [&] {
            take();
            return events.finished > 0;
        }));
        // Collects what was written after the condition's last look. The result also holds the
        // frames taken earlier in the test, as `frames` only grows.
        take();
        return frames;
    }
    void take() {
        for (auto& f : halvo::test::takeFrames(*output)) frames.push_back(std::move(f));
    }

    // Declared before `encode`, which gets its address: members are destroyed in reverse order, so
    // the listener outlives the stage.
    EncodeEvents events;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    std::shared_ptr<FrameQueue> input;
    std::shared_ptr<kutil::container::ESBufferQueue> output = halvo::test::makeEsQueue(256);
    Encode encode{&events};
    Frames frames;
};

// Interleaved samples with the same value in each channel. `first` is the index of the first
// sample within the whole tone, so calls with 0, 1024, 2048 and so on join without a jump in the
// wave.
std::vector<int16_t> toneSamples(int count, int channels, int rate, double hz, int64_t first = 0) {
    std::vector<int16_t> s(static_cast<size_t>(count * channels));
    for (int i = 0; i < count; ++i) {
        const double v = 8000 * std::sin(2 * M_PI * hz * static_cast<double>(first + i) / rate);
        for (int c = 0; c < channels; ++c) s[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(v);
    }
    return s;
}

std::string joined(const Frames& frames) {
    std::string all;
    for (const auto& f : frames) all += f.data;
    return all;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so a program started next
    // finds the whole file on disk.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An encoder whose every accepted frame gives one packet of `bytes` bytes.
class FixedPacketEncoder : public kmedia::codec::Encoder {
public:
    explicit FixedPacketEncoder(int bytes) : bytes_(bytes) {}
    bool updateParam(const kmedia::codec::EncoderParam&) override { return false; }
    kmedia::codec::EncoderParam getParam() const override { return {}; }
    int flush() override { return 0; }
    int sendDrain() override {
        drained_ = true;
        return 0;
    }
    // Keeps only the sample count and the time of a frame, not its samples. The queued time stands
    // for the one packet this frame will give.
    int sendFrame(const Frame* frame) override {
        samples.push_back(frame->avFrame()->nb_samples);
        pts_.push_back(frame->avFrame()->pts);
        return 0;
    }
    int receivePacket(Packet* packet) override {
        // Packets still waiting go out before the end is told: without one, the result is -3 while
        // more frames may come and 1 once sendDrain() was called.
        if (pts_.empty()) return drained_ ? 1 : -3;
        if (av_new_packet(packet->packet, bytes_) < 0) return -1;
        // The payload counts 0, 1, 2 and so on, wrapping after 255, so a test can tell whether the
        // bytes were moved or changed on the way.
        for (int i = 0; i < bytes_; ++i) packet->packet->data[i] = static_cast<uint8_t>(i);
        packet->packet->pts = pts_.front();
        pts_.pop_front();
        return 0;
    }
    std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) override {
        *length = 0;
        return nullptr;
    }
    std::vector<int> samples;

private:
    int bytes_;
    bool drained_ = false;
    std::deque<int64_t> pts_;
};

// Takes a frame only while it holds no packet, as libavcodec's encoders do.
class OnePacketEncoder : public FixedPacketEncoder {
public:
    // A packet of 1100 bytes is larger than a 1024-byte unit, so each packet fills at least one
    // unit and leaves a remainder for the next.
    OnePacketEncoder() : FixedPacketEncoder(1100) {}
    int sendFrame(const Frame* frame) override {
        // A refused frame is not recorded, so the caller has to fetch the packet and offer the
        // same frame again, or its samples are lost.
        if (held_) return -3;
        held_ = true;
        return FixedPacketEncoder::sendFrame(frame);
    }
    int receivePacket(Packet* packet) override {
        const int r = FixedPacketEncoder::receivePacket(packet);
        // Only a packet really handed over makes room; a -3 or an error leaves the encoder as it
        // was.
        if (r == 0) held_ = false;
        return r;
    }

private:
    bool held_ = false;
};

TEST(EncodeAudioTest, AnEncoderWaitingForItsPacketIsStillEmptied) {
    AudioStage s(kCodecG711A);
    s.output = halvo::test::makeEsQueue(3);  // room for two units
    // The stage still holds the queue the constructor gave it, so the smaller one has to be
    // connected as well as stored in `s.output`, which the reader uses.
    s.encode.setOutputQueues(nullptr, s.output);
    s.encode.setAudioEncoderFactory(
        [](const kmedia::codec::AudioEncodeParam&, int32_t) { return std::make_shared<OnePacketEncoder>(); });
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(halvo::test::pushSamples(*s.input, 160, 8000, 1, (i + 1) * 1800, 1));
    size_t bytes = 0;
    ASSERT_TRUE(halvo::test::pumpEncode(s.encode, s.wake, [&] {
        // The reader comes by only once the stage has stopped.
        if (s.encode.isIdle()) {
            for (auto& f : halvo::test::takeFrames(*s.output)) bytes += f.data.size();
        }
        return s.input->size() == 0;
    }));
    // The 30 packets make 30 * 1100 = 33000 bytes, or 32 full units and 232 bytes. The bound is
    // lower because the pump ends as soon as the input is empty, when the last units may not have
    // been read yet.
    EXPECT_GE(bytes, 28u * 1024);  // every packet but the last ones, in closed units
}

// ---- AAC ----

struct AacCase {
    const char* name;
    int rate;
    int channels;
};

class EncodeAacTest : public ::testing::TestWithParam<AacCase> {};

TEST_P(EncodeAacTest, FramesOf1024GiveAnAdtsStreamFfprobeReads) {
    if (!halvo::test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const AacCase& c = GetParam();
    AudioStage s(kCodecAac);
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        const auto samples = toneSamples(1024, c.channels, c.rate, 440, i * 1024);
        ASSERT_TRUE(halvo::test::pushSamples(*s.input, 1024, c.rate, c.channels,
                                             static_cast<int64_t>(i) * 1024 * kClock / c.rate, 0, samples.data()));
    }
    const Frames frames = s.drain();
    EXPECT_EQ(s.events.finished, 1);
    EXPECT_TRUE(s.events.levels.empty());  // no levels for AAC
    // A lower bound, since an AAC encoder can give extra packets for its delay when it is drained.
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames));
    for (const auto& f : frames) {
        ASSERT_GT(f.data.size(), 7u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(f.data.data());
        EXPECT_TRUE(kmedia::codec::isAdtsSync(bytes));
        // The length in an ADTS header counts the header too, so it must equal the size of the
        // whole queued frame; this shows that each queue entry holds exactly one ADTS frame.
        EXPECT_EQ(kmedia::codec::adtsFrameLength(bytes), static_cast<int32_t>(f.data.size()));
    }
    halvo::test::TempDir dir;
    writeFile(dir.file("out.aac"), joined(frames));
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-f", "aac", "-count_packets", "-show_entries",
                                            "stream=sample_rate,channels,nb_read_packets", "-of",
                                            "default=nw=1", dir.file("out.aac")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channels=" + std::to_string(c.channels)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nb_read_packets=" + std::to_string(frames.size())), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeAacTest,
                         ::testing::Values(AacCase{"Mono16k", 16000, 1}, AacCase{"Stereo48k", 48000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeAacFramingTest, ThreeShortFramesGiveOneFullFrameAndKeepTheRest) {
    AudioStage s(kCodecAac);
    // Held here too: the stage drops its encoder when the branch finishes.
    std::shared_ptr<FixedPacketEncoder> encoder;
    s.encode.setAudioEncoderFactory([&](const kmedia::codec::AudioEncodeParam&, int32_t) {
        encoder = std::make_shared<FixedPacketEncoder>(10);
        return encoder;
    });
    // Each sample's value is its index, so the first value of a frame tells where it was cut from
    // the input.
    std::vector<int16_t> ramp(1440);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(halvo::test::pushSamples(*s.input, 480, 16000, 1, 1000 + i * 2700, 0, ramp.data() + i * 480));
    }
    s.encode.process();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->samples, std::vector<int>{1024});
    ASSERT_EQ(s.input->size(), 1);
    const AVFrame* rest = s.input->front()->avFrame();
    // Of 3 * 480 = 1440 samples the encoder took 1024: two whole frames and 64 samples of the
    // third. The 480 - 64 = 416 left over stay in the queue as one frame.
    EXPECT_EQ(rest->nb_samples, 416);
    // The remainder's time moves on with the samples taken: 1000 + 1024 * 90000 / 16000 = 6760,
    // which is also the third frame's 6400 plus 64 samples, or 360 ticks.
    EXPECT_EQ(rest->pts, 1000 + 1024 * kClock / 16000);
    const auto* samples = reinterpret_cast<const int16_t*>(rest->data[0]);
    EXPECT_EQ(samples[0], 1024);
    EXPECT_EQ(samples[415], 1439);
    // It waits for more input rather than going out short.
    s.encode.process();
    EXPECT_EQ(s.input->size(), 1);
    EXPECT_TRUE(s.encode.isIdle());
}

// 480 samples are fewer than the 1024 of an AAC frame and no more will come, so the drain discards
// them without padding. The encoder is created but gets no frame, and the end is still reported
// with the stage's ids.
TEST(EncodeAacFramingTest, ALoneShortFrameAtADrainIsDropped) {
    AudioStage s(kCodecAac);
    // Held here too: the stage drops its encoder when the branch finishes.
    std::shared_ptr<FixedPacketEncoder> encoder;
    s.encode.setAudioEncoderFactory([&](const kmedia::codec::AudioEncodeParam&, int32_t) {
        encoder = std::make_shared<FixedPacketEncoder>(10);
        return encoder;
    });
    ASSERT_TRUE(halvo::test::pushSamples(*s.input, 480, 16000, 1, 0, 5));
    const Frames frames = s.drain();
    EXPECT_TRUE(frames.empty());
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(encoder->samples.empty());
    EXPECT_EQ(s.input->size(), 0);
    EXPECT_EQ(s.events.finished, 1);
    EXPECT_EQ(s.events.finishedIds, (std::pair<int32_t, int32_t>{4, 2}));
}

// The 7 bytes added are the ADTS header; the packet follows unchanged from byte 7, and its time
// serves as both pts and dts.
TEST(EncodeAacFramingTest, APacketOf300BytesLeavesAsAFrameOf307) {
    AudioStage s(kCodecAac);
    s.encode.setAudioEncoderFactory(
        [](const kmedia::codec::AudioEncodeParam&, int32_t) { return std::make_shared<FixedPacketEncoder>(300); });
    ASSERT_TRUE(halvo::test::pushSamples(*s.input, 1024, 16000, 1, 5000, 1));
    s.encode.process();
    s.take();
    ASSERT_EQ(s.frames.size(), 1u);
    const auto& f = s.frames[0];
    ASSERT_EQ(f.data.size(), 307u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(f.data.data());
    EXPECT_TRUE(kmedia::codec::isAdtsSync(bytes));
    EXPECT_EQ(kmedia::codec::adtsFrameLength(bytes), 307);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(bytes[7 + i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(f.header.pts, 5000);
    EXPECT_EQ(f.header.dts, 5000);
    EXPECT_EQ(f.header.frameType(), 0u);
    EXPECT_EQ(s.output->clockRate(), kClock);
}

// ADTS names the sample rate by an index into a fixed table, which has no 17000. The frame is
// still consumed, so an unusable format does not block the input queue.
TEST(EncodeAacFramingTest, ARateWithoutAnAdtsIndexGetsNoEncoder) {
    AudioStage s(kCodecAac);
    ASSERT_TRUE(halvo::test::pushSamples(*s.input, 1024, 17000, 1, 0, 1));
    s.encode.process();
    EXPECT_FALSE(s.encode.hasAudioEncoder());
    EXPECT_EQ(s.input->size(), 0);
    EXPECT_EQ(s.output->size(), 0);
}

// ---- G.711 and other codecs: 1024-byte units ----

constexpr int kG711Frames = 20;
// One packet of 20 ms. G.711 makes one byte of each sample, so the 20 packets give 3200 bytes:
// three units of 1024 and a rest of 128.
constexpr int kG711Samples = 160;

// Queues 20 packets' worth of a tone (160 samples at 8 kHz each).
std::vector<int16_t> queueG711Tone(AudioStage& s) {
    std::vector<int16_t> all;
    for (int i = 0; i < kG711Frames; ++i) {
        auto samples = toneSamples(kG711Samples, 1, 8000, 300, i * kG711Samples);
        all.insert(all.end(), samples.begin(), samples.end());
        EXPECT_TRUE(halvo::test::pushSamples(*s.input, kG711Samples, 8000, 1, (i + 1) * 1800, 0, samples.data()));
    }
    return all;
}

struct G711UnitCase {
    const char* name;
    int samples;  // per packet
    int rate;
    int packets;
};

class EncodeG711UnitTest : public ::testing::TestWithParam<G711UnitCase> {};

// A unit goes out with the packet that fills it and carries that packet's
// time; nothing waits for a later packet, so a talk's 64 ms block reaches
// the device as soon as it was captured. The bytes are ffmpeg's G.711.
TEST_P(EncodeG711UnitTest, AUnitGoesOutWithThePacketThatFillsIt) {
    const G711UnitCase& c = GetParam();
    AudioStage s(kCodecG711A);
    // The time of packet n, counted from 1, is the time at its end: the first packet of 1100
    // samples at 8000 Hz gets 1100 * 90000 / 8000 = 12375.
    const auto ptsOf = [&](int n) { return static_cast<int64_t>(n) * c.samples * kClock / c.rate; };
    std::vector<int16_t> pcm;
    size_t written = 0;
    for (int n = 1; n <= c.packets; ++n) {
        SCOPED_TRACE(n);
        const auto samples = toneSamples(c.samples, 1, c.rate, 300, static_cast<int64_t>(n - 1) * c.samples);
        pcm.insert(pcm.end(), samples.begin(), samples.end());
        ASSERT_TRUE(halvo::test::pushSamples(*s.input, c.samples, c.rate, 1, ptsOf(n), 0, samples.data()));
        const size_t before = s.frames.size();
        // Counts encoded bytes, which for G.711 equals the number of samples.
        written += static_cast<size_t>(c.samples);
        ASSERT_TRUE(halvo::test::pumpEncode(s.encode, s.wake, [&] {
            s.take();
            // Waiting for the input alone could end the pump before the unit is out. With 160-byte
            // packets the first unit is due at packet 7, when 1120 bytes have gone in.
            return s.input->size() == 0 && s.frames.size() >= written / 1024;
        }));
        ASSERT_EQ(s.frames.size(), written / 1024);
        for (size_t i = before; i < s.frames.size(); ++i) {
            EXPECT_EQ(s.frames[i].data.size(), 1024u) << i;
            // The time is that of the packet completing the unit, even though the unit may begin
            // with bytes of earlier packets.
            EXPECT_EQ(s.frames[i].header.pts, ptsOf(n)) << i;
        }
    }
    const Frames frames = s.drain();
    // Rounded up, because the drain sends an unfinished unit short and unpadded: 3200 bytes give 4
    // frames, the last of 128, while 5 * 1024 bytes give exactly 5 and no empty one.
    ASSERT_EQ(frames.size(), (written + 1023) / 1024);
    if (written % 1024 != 0) { EXPECT_EQ(frames.back().data.size(), written % 1024); }
    halvo::test::TempDir dir;
    writeFile(dir.file("in.pcm"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    const auto r = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", std::to_string(c.rate),
                                            "-ac", "1", "-i", dir.file("in.pcm"), "-f", "alaw", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Comparing the joined bytes shows that cutting into units loses, repeats and pads nothing.
    EXPECT_EQ(joined(frames), r.out);
    EXPECT_EQ(s.events.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, EncodeG711UnitTest,
                         ::testing::Values(G711UnitCase{"Packets160At8k", 160, 8000, 20},
                                           G711UnitCase{"TalkBlocks1024At16k", 1024, 16000, 5},
                                           G711UnitCase{"Packets1100At8k", 1100, 8000, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeG711Test, FakeSliceSendsMarkedFillerAtLevelZero) {
    AudioStage s(kCodecG711A);
    s.encode.setFakeSlice(true);
    queueG711Tone(s);
    const Frames frames = s.drain();
    ASSERT_GE(frames.size(), 3u);
    // The last frame is left out, as the drain may send it shorter than 1024 bytes.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& unit = frames[i].data;
        ASSERT_EQ(unit.size(), 1024u);
        const auto* samples = reinterpret_cast<const int16_t*>(unit.data());
        char text[5] = {};
        // The marker is read from the unit as 512 samples of 16 bits; the buffer of 5 holds the
        // four letters and the closing zero.
        ASSERT_EQ(LumMarker_Extract(samples, 512, text, 5), 0);
        EXPECT_STREQ(text, "MUTE");
        for (size_t b = 0; b < unit.size(); ++b) {
            // Only the lowest bit of samples 0-39 (in their first byte) differs from 0xFF.
            const bool marked = b < 80 && b % 2 == 0;
            // Setting the lowest bit of a marked byte hides the marker, so marked and plain bytes
            // alike must then read 0xFF.
            ASSERT_EQ(static_cast<uint8_t>(unit[b]) | (marked ? 1 : 0), 0xFF) << b;
        }
    }
    ASSERT_FALSE(s.events.levels.empty());
    // The queued tone is loud, so a level of zero shows that the filler is reported and not the
    // real input.
    for (float level : s.events.levels) EXPECT_EQ(level, 0.0f);
}

// The expected levels fit 20 * log10(mean) less about 0.33: 90.31 - 0.33 = 89.98 for a mean of
// 32768 and 6.02 - 0.33 = 5.69 for 2. A mean of 1 comes out below zero and is not reported, while
// silence is reported as 0. `level` is unused when `reported` is false.
struct LevelCase {
    const char* name;
    int16_t value;
    bool reported;
    float level;
};

class EncodeLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(EncodeLevelTest, TheMeanMagnitudeGivesTheLevel) {
    const LevelCase& c = GetParam();
    AudioStage s(kCodecG711A);
    // All samples have the same value, so the mean magnitude is simply that value without its
    // sign; -32768 gives 32768, which an int16_t cannot hold.
    ASSERT_TRUE(halvo::test::pushSamples(*s.input, kG711Samples, 8000, 1, 1800, c.value));
    ASSERT_TRUE(halvo::test::pumpEncode(s.encode, s.wake, [&] { return s.input->size() == 0; }));
    // One more pass with no input left: a second report of the same frame would show up in the
    // count below.
    s.encode.process();
    if (!c.reported) {
        EXPECT_TRUE(s.events.levels.empty());
        return;
    }
    ASSERT_EQ(s.events.levels.size(), 1u);
    EXPECT_NEAR(s.events.levels[0], c.level, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Means, EncodeLevelTest,
                         ::testing::Values(LevelCase{"Loudest", -32768, true, 89.98f},
                                           LevelCase{"MeanTwo", 2, true, 5.69f},
                                           LevelCase{"MeanOneIsNegative", 1, false, 0},
                                           LevelCase{"Silence", 0, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeSpectrumTest, TwoThousandSamplesGiveOneSpectrum) {
    // The spectrum is of the frame's first 1024 samples: a tone there lifts
    // the bands, a tone only in the second half (which is not kept) does not.
    const auto tone = toneSamples(1024, 1, 8000, 1000);
    const std::vector<int16_t> silence(1024, 0);
    const struct {
        const char* name;
        const std::vector<int16_t>* first;
        const std::vector<int16_t>* second;
        bool loud;
    } rows[] = {
        {"tone first", &tone, &tone, true},
        {"tone then silence", &tone, &silence, true},
        {"silence then tone", &silence, &tone, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LumSpectrum_Reset();  // the bands are smoothed from call to call across the process
        AudioStage s(kCodecG711A);
        std::vector<std::vector<int16_t>> calls;
        s.encode.setAudioFrequencyCallback([&](const int16_t* bands, int32_t count) {
            // Copies the bands during the call, so the checks do not depend on how long the
            // pointer stays valid.
            calls.emplace_back(bands, bands + count);
        });
        std::vector<int16_t> samples(*row.first);
        samples.insert(samples.end(), row.second->begin(), row.second->end());
        ASSERT_TRUE(halvo::test::pushSamples(*s.input, 2048, 8000, 1, 1800, 0, samples.data()));
        ASSERT_TRUE(halvo::test::pumpEncode(s.encode, s.wake, [&] { return s.input->size() == 0; }));
        // The 2048 samples arrive as one frame and must give a single call, not one for each half.
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 138u);
        int16_t peak = 0;
        for (int16_t v : calls[0]) {
            EXPECT_GE(v, 0);
            peak = std::max(peak, v);
        }
        if (row.loud) {
            EXPECT_GT(peak, 20);  // a loud tone lifts its bands (a quarter of its level on a first call)
        } else {
            // The tone in the second half must leave no trace; reading past the first 1024 samples
            // would raise the peak here.
            EXPECT_LE(peak, 1);
        }
    }
}

TEST(EncodeAudioTest, NoCodecDropsTheFrames) {
    AudioStage s(kCodecNone);
    ASSERT_TRUE(halvo::test::pushSamples(*s.input, 160, 8000, 1, 0, 1));
    s.encode.process();
    // The frame is consumed even without an encoder; left in place, such frames would fill the
    // input queue.
    EXPECT_EQ(s.input->size(), 0);
    EXPECT_FALSE(s.encode.hasAudioEncoder());
}

TEST(EncodeAudioTest, RawPcmPassesThroughTheSimpleEncoder) {
    AudioStage s(kCodecPcm16Raw);
    const auto samples = toneSamples(1024, 1, 8000, 300);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(halvo::test::pushSamples(*s.input, 512, 8000, 1, (i + 1) * 5760, 0, samples.data() + i * 512));
    const Frames frames = s.drain();
    // Compares the joined bytes, 1024 samples * 2 = 2048, so the test does not depend on how they
    // are divided into units.
    EXPECT_EQ(joined(frames), std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}

TEST(EncodeAudioTest, BothBranchesReportTheEndOnce) {
    AudioStage s(kCodecG711A);
    auto video = std::make_shared<FrameQueue>(8);
    auto videoOut = halvo::test::makeEsQueue(128);
    // Starts from the stage's current parameters, so that setting the video codec keeps the audio
    // codec chosen by the constructor.
    EncodeParams params = s.encode.params();
    params.videoCodec = kCodecH264;
    s.encode.setParams(params);
    s.encode.setInputQueue(false, video);
    s.encode.setOutputQueue(false, std::shared_ptr<kutil::container::ESBufferQueue>(std::move(videoOut)));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(halvo::test::pushPicture(*video, 64, 48, i * 3600, i));
    queueG711Tone(s);
    // Takes only the audio output; the five pictures' units stay in the video queue, which nobody
    // reads here. The single finished event has to wait for both branches, as the two flags below
    // show.
    s.drain();
    EXPECT_EQ(s.events.finished, 1);
    EXPECT_TRUE(s.encode.videoFinished());
    EXPECT_TRUE(s.encode.audioFinished());
    // Passes after the end must not report it again.
    for (int i = 0; i < 3; ++i) s.encode.process();
    EXPECT_EQ(s.events.finished, 1);
}

}  // namespace
}  // namespace kmedia::player
