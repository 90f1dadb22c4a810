/*
 * Builds WAV files in memory, runs WAVDemux over them and checks the results, frames and stamps
 * that come out. makeWav() turns a WavSpec into bytes; runReader() drives a reader through a whole
 * file, while SteppedReader lets a test feed chosen pieces. Both attach the input buffer and the
 * queue before the first step, and whoever feeds answers a seek by continuing at seekTarget() and
 * calling applySeek(). The last test runs the static probe() on files, two of them written by
 * ffmpeg.
 */
#include "media/demux/wav_demux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace {

using kmedia::demux::WAVDemux;

// Low byte first, as WAV stores its numbers: 0x1234 is written as 34 12. Bits above the lower 16
// are ignored.
void put16(std::string* s, uint32_t v) {
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first, so the four bytes are little-endian too: 16000 (0x3e80) becomes 80 3e
// 00 00.
void put32(std::string* s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// The fields are written as they stand and nothing is derived, so a test that changes channels,
// rate or bits must set byteRate and blockAlign to match. That also lets a row hold contradictory
// headers. The defaults make one second: 16000 bytes at 16000 bytes a second.
struct WavSpec {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint32_t byteRate = 16000;
    uint16_t blockAlign = 2;
    uint16_t bits = 16;
    uint32_t fmtSize = 16;
    std::string before;  // chunks between fmt and data, whole
    uint32_t dataBytes = 16000;
    // Signed and wider than the 32-bit field, so that 0 remains a size one can claim.
    int64_t claimed = -1;  // data size written in the header; -1: dataBytes
};

std::string makeWav(const WavSpec& w) {
    std::string fmt;
    put16(&fmt, w.tag);
    put16(&fmt, w.channels);
    put32(&fmt, w.rate);
    put32(&fmt, w.byteRate);
    put16(&fmt, w.blockAlign);
    put16(&fmt, w.bits);
    // The six fields take 16 bytes. A larger fmtSize pads with zeros: 18 adds an extension size of
    // 0, 40 adds 24 zero bytes.
    fmt.resize(w.fmtSize, '\0');
    std::string s = "RIFF";
    // The RIFF size stays 0 in every file made here, so the rows that are read also show that the
    // reader does not depend on it.
    put32(&s, 0);
    s += "WAVEfmt ";
    put32(&s, w.fmtSize);
    s += fmt;
    if (w.fmtSize & 1) s.push_back('\0');
    s += w.before;
    s += "data";
    put32(&s, static_cast<uint32_t>(w.claimed >= 0 ? w.claimed : w.dataBytes));
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 1, so data taken from 256 bytes too far does not compare equal.
    for (uint32_t i = 0; i < w.dataBytes; ++i) s.push_back(static_cast<char>(i * 7 + (i >> 8)));
    return s;
}

struct ReaderRun {
    std::vector<int> results;  // every result other than progress and need-input
    std::vector<halvo::test::QueuedFrame> frames;
};

// Feeds the file whole, follows the reader's seek requests and drives it
// to its end or an error.
ReaderRun runReader(const std::string& file, size_t fragment = 1 << 20) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 20);
    auto queue = halvo::test::makeEsQueue(4096, 32u << 20);
    WAVDemux reader;
    reader.setInput(input);
    reader.setQueue(queue.get());
    ReaderRun run;
    // File offset of the next byte to feed. A seek only has to move it.
    size_t fed = 0;
    // The bound turns a reader that never finishes into a run with a wrong last result instead of
    // a hanging test.
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const int r = reader.step();
        if (r != WAVDemux::kProgress && r != WAVDemux::kNeedInput) run.results.push_back(r);
        // Emptied after every step, so the frames of a long file do not pile up in the queue.
        for (auto& f : halvo::test::takeFrames(*queue)) run.frames.push_back(std::move(f));
        if (r == WAVDemux::kEnd || (r < 0 && r != WAVDemux::kNeedInput)) break;
        // Nothing here calls seek(), so a request at this point comes from the reader itself while
        // it goes through the file.
        if (r == WAVDemux::kSeekNeeded) {
            fed = static_cast<size_t>(reader.seekTarget());
            reader.applySeek();
        } else if (r == WAVDemux::kNeedInput) {
            // The end is announced only when the reader asks for more and the file is used up.
            // Stepping then goes on, so what is still buffered can come out as a last, shorter
            // frame.
            if (fed == file.size()) {
                reader.setEndOfInput();
                continue;
            }
            // The room left in the input is one of the limits, so a write never exceeds what the
            // buffer can take; the rest follows at the next kNeedInput.
            const size_t n = std::min({fragment, file.size() - fed, static_cast<size_t>(input->writableSize())});
            input->write(file.data() + fed, static_cast<int32_t>(n));
            fed += n;
        }
    }
    return run;
}

// A reader fed by hand, stepped until it has something to say.
struct SteppedReader {
    // Input and queue are declared before the reader and so outlive it, which matters because the
    // reader is given a bare pointer to the queue.
    std::shared_ptr<kutil::container::SystemBuffer> input = std::make_shared<kutil::container::SystemBuffer>();
    std::unique_ptr<kutil::container::ESBufferQueue> queue = halvo::test::makeEsQueue();
    WAVDemux reader;
    SteppedReader() {
        input->allocate(1 << 16);
        reader.setInput(input);
        reader.setQueue(queue.get());
    }
    void feed(const char* data, size_t n) { input->write(data, static_cast<int32_t>(n)); }
    // Returns the first result that is not kProgress, such as kHeaderDone, kFrameQueued or an
    // error. On kNeedInput the test has to feed more before it steps again.
    int step() {
        int r = 0;
        while ((r = reader.step()) == WAVDemux::kProgress) {}
        return r;
    }
};

// The size field leaves out the pad byte: for 27 the header says 27 and 28 bytes follow. The pad
// is an 'x', so a reader that forgets it would look for the next chunk at "xdat" and miss "data".
std::string listChunk(uint32_t size) {
    std::string s = "LIST";
    put32(&s, size);
    s.append(size + (size & 1), 'x');
    return s;
}

// Header forms: which are read, what their frames look like, and which are
// refused before any sample data.
TEST(WAVDemuxTest, HeaderFormsAndTheirFrames) {
    struct Row {
        const char* name;
        WavSpec spec;
        int lastResult;
        size_t mediaFrames;
        int32_t frameBytes;  // of the first frame
    };
    WavSpec list;
    list.before = listChunk(26);
    WavSpec oddList;
    oddList.before = listChunk(27);
    WavSpec stereo11k;
    stereo11k.channels = 2, stereo11k.rate = 11025, stereo11k.byteRate = 44100, stereo11k.blockAlign = 4;
    stereo11k.dataBytes = 44100;
    WavSpec pcm24;
    pcm24.bits = 24, pcm24.blockAlign = 3, pcm24.byteRate = 24000, pcm24.dataBytes = 2400;
    WavSpec zeroRate;
    zeroRate.byteRate = 0;
    WavSpec zeroAlign;
    zeroAlign.blockAlign = 0;
    WavSpec alaw16;
    alaw16.tag = 6, alaw16.bits = 8, alaw16.blockAlign = 1, alaw16.byteRate = 8000;
    // Copied from the 16-byte case so that only the fmt size differs between kError and kNotPcm.
    WavSpec alaw18 = alaw16;
    alaw18.fmtSize = 18;
    WavSpec pcm12;
    pcm12.bits = 12;
    WavSpec extensible;
    extensible.tag = 0xfffe, extensible.fmtSize = 40;
    WavSpec pcmLongFmt;
    pcmLongFmt.fmtSize = 40;
    WavSpec tooShort;
    tooShort.claimed = 20000;
    WavSpec oddData;
    oddData.dataBytes = 1001;
    // Frame counts round up, as a short rest is still a frame. Mono at 8000 Hz has 320 bytes per
    // 20 ms, so 16000 bytes give 50. At 11025 Hz, 220.5 samples are cut to 220, or 880 stereo
    // bytes, and 44100 bytes give 50 full frames and one of 100. Of 1001 bytes, three full frames
    // leave 41, and 40 of them make the fourth.
    const Row rows[] = {
        {"plain 16-bit mono", WavSpec{}, WAVDemux::kEnd, 50, 320},
        {"LIST chunk before data", list, WAVDemux::kEnd, 50, 320},
        {"odd LIST chunk padded", oddList, WAVDemux::kEnd, 50, 320},
        {"stereo 11025 Hz keeps whole sample frames", stereo11k, WAVDemux::kEnd, 51, 880},
        {"24-bit", pcm24, WAVDemux::kEnd, 5, 480},
        {"PCM with a long fmt", pcmLongFmt, WAVDemux::kEnd, 50, 320},
        {"claims more data than it holds", tooShort, WAVDemux::kEnd, 50, 320},
        {"half a sample at the end is dropped", oddData, WAVDemux::kEnd, 4, 320},
        {"zero byte rate", zeroRate, WAVDemux::kError, 0, 0},
        {"zero block align", zeroAlign, WAVDemux::kError, 0, 0},
        {"A-law with a 16-byte fmt", alaw16, WAVDemux::kError, 0, 0},
        {"A-law with an 18-byte fmt has no PCM data", alaw18, WAVDemux::kNotPcm, 0, 0},
        {"12-bit PCM", pcm12, WAVDemux::kError, 0, 0},
        {"extensible format", extensible, WAVDemux::kError, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReaderRun run = runReader(makeWav(row.spec));
        ASSERT_FALSE(run.results.empty());
        EXPECT_EQ(run.results.back(), row.lastResult);
        size_t media = 0;
        for (const auto& f : run.frames) media += f.header.frameType() == 0 ? 1 : 0;
        EXPECT_EQ(media, row.mediaFrames);
        if (row.mediaFrames > 0) {
            // The first queued frame describes the format and the media starts at index 1, so both
            // must exist before they are indexed.
            ASSERT_GE(run.frames.size(), 2u);
            EXPECT_EQ(run.frames[1].data.size(), static_cast<size_t>(row.frameBytes));
            // Four 32-bit values, copied out because the bytes of a string need not be aligned for
            // int32_t. The first one is not checked.
            int32_t description[4];
            ASSERT_EQ(run.frames[0].data.size(), sizeof(description));
            std::memcpy(description, run.frames[0].data.data(), sizeof(description));
            EXPECT_EQ(description[1], static_cast<int32_t>(row.spec.rate));
            EXPECT_EQ(description[2], row.spec.channels);
            EXPECT_EQ(description[3], row.spec.bits);
        }
    }
}

// 51 frames are the description and 50 of media; the last one is stamped 980.
TEST(WAVDemuxTest, FramesOfMono8kAreStampedEvery20Ms) {
    const ReaderRun run = runReader(makeWav(WavSpec{}));
    ASSERT_EQ(run.frames.size(), 51u);
    EXPECT_EQ(run.frames[0].header.frameType(), 1u);
    for (size_t i = 1; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].header.pts, static_cast<int64_t>(i - 1) * 20);
        EXPECT_EQ(run.frames[i].data.size(), 320u);
    }
}

// Stamps come from the count of samples, not from adding a rounded frame length. The third media
// frame starts at sample 440, and 440000 / 11025 gives 39, where steps of 20 ms would give 40.
TEST(WAVDemuxTest, StereoAt11025StampsTheFirstSampleOfEachFrame) {
    WavSpec w;
    w.channels = 2, w.rate = 11025, w.byteRate = 44100, w.blockAlign = 4, w.dataBytes = 44100;
    const ReaderRun run = runReader(makeWav(w));
    ASSERT_EQ(run.frames.size(), 52u);
    for (size_t i = 1; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].header.pts, static_cast<int64_t>(i - 1) * 220 * 1000 / 11025);
        EXPECT_EQ(run.frames[i].data.size() % 4, 0u);
    }
}

TEST(WAVDemuxTest, SeekAsksForTheFrameOffsetAndStampsFromThere) {
    const std::string file = makeWav(WavSpec{});
    SteppedReader stepped;
    WAVDemux& reader = stepped.reader;
    EXPECT_EQ(reader.seek(1000), -1);  // no header yet
    // 44 bytes are exactly the header: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the
    // head of the data chunk. The duration is thus known before any sample arrives.
    stepped.feed(file.data(), 44);
    ASSERT_EQ(stepped.step(), WAVDemux::kHeaderDone);
    EXPECT_EQ(reader.durationMs(), 1000);
    EXPECT_EQ(reader.seek(1001), -1);
    // The exact end is still a valid target, one millisecond more is not. The later seek to 500
    // replaces this one, which was never applied.
    ASSERT_EQ(reader.seek(1000), 0);
    EXPECT_EQ(reader.seekTarget(), reader.dataStart() + 16000);
    ASSERT_EQ(reader.seek(500), 0);
    reader.applySeek();
    stepped.feed(file.data() + reader.seekTarget(), 320);
    EXPECT_EQ(stepped.step(), WAVDemux::kFrameQueued);
    const auto frames = halvo::test::takeFrames(*stepped.queue);
    // Nothing has emptied the queue since the header, so the description is still in front of the
    // media frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].header.pts, 500);
    EXPECT_EQ(frames[1].data, file.substr(static_cast<size_t>(reader.dataStart()) + 8000, 320));
}

// A frame holds whole sample frames, so at 11025 Hz it is 220 samples, a
// little short of 20 ms: a seek lands on the frame that holds the wanted
// time, wherever in the file that is.
TEST(WAVDemuxTest, SeekLandsOnTheFrameHoldingTheTimeAtEveryRate) {
    struct Row {
        uint32_t rate;
        int64_t ms;
        int64_t pts;  // of the frame landed on
    };
    // For 1234 ms at 11025 Hz the wanted sample is 13604. It lies in frame 61, which starts at
    // sample 13420, and that is 1217 ms. At 8000 Hz a frame is exactly 20 ms, so the same time
    // lands on 61 * 20 = 1220.
    const Row rows[] = {
        {8000, 600000, 600000},  {8000, 1234, 1220},  {11025, 600000, 599996}, {11025, 1234, 1217},
        {22050, 600000, 600000}, {22050, 1234, 1220}, {44100, 600000, 600000}, {44100, 1234, 1220},
        {48000, 600000, 600000}, {48000, 1234, 1220},
    };
    for (const Row& row : rows) {
        // The channel count changes the byte offsets but must not change the stamp, so both runs
        // share one expected value.
        for (uint16_t channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(channels) + " channels, seek to " +
                         std::to_string(row.ms) + " ms");
            WavSpec w;
            w.channels = channels, w.rate = row.rate, w.blockAlign = static_cast<uint16_t>(2 * channels);
            w.byteRate = row.rate * w.blockAlign;
            // Only the header is fed: it claims ten minutes and a second of data.
            w.dataBytes = 0;
            w.claimed = int64_t{w.byteRate} * 601;
            const std::string header = makeWav(w);
            SteppedReader stepped;
            WAVDemux& reader = stepped.reader;
            stepped.feed(header.data(), header.size());
            ASSERT_EQ(stepped.step(), WAVDemux::kHeaderDone);
            EXPECT_EQ(reader.seek(reader.durationMs() + 1), -1);
            ASSERT_EQ(reader.seek(row.ms), 0);
            reader.applySeek();
            // Just one frame of samples, handed over as if it had been read at seekTarget(). Their
            // value does not matter, only the stamp is checked.
            const std::vector<char> samples(static_cast<size_t>(reader.frameSize()), '\x11');
            stepped.feed(samples.data(), samples.size());
            ASSERT_EQ(stepped.step(), WAVDemux::kFrameQueued);
            const auto frames = halvo::test::takeFrames(*stepped.queue);
            ASSERT_EQ(frames.size(), 2u);
            const int64_t pts = frames[1].header.pts;
            EXPECT_EQ(pts, row.pts);
            // The landed frame starts at or before the wanted time and ends after it.
            const int64_t offset = reader.seekTarget() - reader.dataStart();
            ASSERT_EQ(offset % reader.frameSize(), 0);
            const int64_t firstSample = offset / w.blockAlign;
            const int64_t samplesPerFrame = reader.frameSize() / w.blockAlign;
            // Both sides are multiplied out so that no division rounds. For 1234 ms at 11025 Hz:
            // 13420000 <= 13604850 < 13640000.
            EXPECT_LE(firstSample * 1000, row.ms * row.rate);
            EXPECT_GT((firstSample + samplesPerFrame) * 1000, row.ms * row.rate);
            // And its stamp is the time of the sample the seek asked to be fed from.
            EXPECT_EQ(pts, firstSample * 1000 / row.rate);
        }
    }
}

TEST(WAVDemuxTest, ProbeReadsFfmpegFilesAndRefusesOthers) {
    halvo::test::TempDir dir;
    const std::string pcm = dir.file("pcm.wav");
    const std::string alaw = dir.file("alaw.wav");
    ASSERT_EQ(halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=16000", "-t", "2.5", "-ac", "2", "-c:a",
                                   "pcm_s16le", pcm})
                  .exitCode,
              0);
    ASSERT_EQ(halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=8000", "-t", "1", "-c:a", "pcm_alaw", alaw})
                  .exitCode,
              0);
    kmedia::demux::WavProbeInfo info;
    ASSERT_EQ(WAVDemux::probe("file://" + pcm, info), 0);
    EXPECT_EQ(info.codec, kmedia::kCodecPcmS16Le);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 16000);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.durationMs, 2500);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(halvo::test::readWholeFile(pcm).size()));
    // The probe accepts A-law and names its codec, although the reader has no PCM frames to give
    // for such a file.
    ASSERT_EQ(WAVDemux::probe(alaw, info), 0);
    EXPECT_EQ(info.codec, kmedia::kCodecG711A);
    // "file://" only counts as a prefix.
    EXPECT_EQ(WAVDemux::probe("x" + std::string("file://") + pcm, info), -1);
    EXPECT_EQ(WAVDemux::probe(dir.file("missing.wav"), info), -1);
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("short.wav"), "RIFF\x10\0\0\0WAVEfmt "));
    EXPECT_EQ(WAVDemux::probe(dir.file("short.wav"), info), -1);
}

}  // namespace
