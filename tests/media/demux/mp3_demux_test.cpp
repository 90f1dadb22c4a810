/*
 * Builds small MP3 files in memory, tags and Xing header included, and checks what MP3Demux makes
 * of them. runAll() feeds such a file to a reader as one filled buffer or as an opened stream,
 * calls parse() until it ends or fails, and gathers queued frames and notable results in an
 * Outcome. The tests then compare media frame counts, the last result, stamps and seek positions
 * with values worked out from the 417-byte frame size. Tests that reuse a reader or need it on a
 * special stream drive parse() themselves.
 */
#include "media/demux/mp3_demux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/file/async_file.h"

namespace {

using kmedia::demux::MP3Demux;

// Takes ints because a value such as 0xFF in braces would be a narrowing error for a signed char.
// Zero bytes are kept, which a plain string literal would not do when turned into a string.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// One MPEG-1 Layer III frame of 417 bytes (128 kbit/s, 44100 Hz, no padding),
// with `body` written after the side information.
std::string frame(const std::string& body = {}) {
    std::string f = bytes({0xFF, 0xFB, 0x90, 0x64});
    // Four header bytes and 32 bytes of side information put `body` at offset 36, where a Xing
    // header belongs in an MPEG-1 stereo frame.
    f.append(32, '\0');
    f += body;
    // Pads a short body and would cut a long one: at most 417 - 36 = 381 bytes of body survive.
    // The filler 0x55 cannot be mistaken for a sync byte.
    f.resize(417, '\x55');
    return f;
}

// The flags value 0x0F announces all four optional fields, so all four must follow, in this order.
// With the name and flags they take 120 bytes. Numbers are big-endian.
std::string xingBody(uint32_t frames) {
    std::string b = "Xing" + bytes({0, 0, 0, 0x0F});
    b += bytes({int(frames >> 24), int((frames >> 16) & 255), int((frames >> 8) & 255), int(frames & 255)});
    b += bytes({0, 0, 0x10, 0});  // byte count
    b.append(100, '\1');          // table of contents
    b += bytes({0, 0, 0, 50});    // quality
    return b;
}

// The size leaves out the 10-byte tag header and holds 7 bits per byte. A body of 257 bytes is
// written as 0, 0, 2, 1 (2 * 128 + 1); read with 8 bits per byte it would come out as 513.
std::string id3(int version, int flags, const std::string& body) {
    const size_t n = body.size();
    return "ID3" + bytes({version, 0, flags, int((n >> 21) & 127), int((n >> 14) & 127), int((n >> 7) & 127),
                          int(n & 127)}) +
           body;
}

enum class Input { kBuffer, kStream };

struct Outcome {
    std::vector<int> results;  // other than progress and need-input
    std::vector<halvo::test::QueuedFrame> frames;
    int clockRate = 0;
    // Members are destroyed in reverse order: the reader goes first, then the stream it points to,
    // then the folder with the file. Keep this order when adding members.
    halvo::test::TempDir dir;
    kutil::AsyncFile stream;
    MP3Demux reader;
};

// Reads `file` whole, handed over in one buffer or read by the reader itself
// from an opened copy of it.
void runAll(const std::string& file, Outcome* out, Input kind = Input::kBuffer) {
    // This queue lives only as long as the call, while the reader keeps the plain pointer. A test
    // that wants more frames afterwards must first set a queue of its own, as the stream seek test
    // does.
    auto queue = halvo::test::makeEsQueue(4096, 8u << 20);
    if (kind == Input::kBuffer) {
        auto input = std::make_shared<kutil::container::SystemBuffer>();
        input->allocate(1 << 20);
        input->write(file.data(), static_cast<int32_t>(file.size()));
        out->reader.setInputBuffer(input);
        // The whole file is already in the buffer, so the end can be announced before the first
        // parse().
        out->reader.setEndOfInput();
    } else {
        const std::string path = out->dir.file("in.mp3");
        ASSERT_TRUE(halvo::test::writeWholeFile(path, file));
        ASSERT_EQ(out->stream.open(path, std::ios_base::in | std::ios_base::binary), 0);
        ASSERT_TRUE(out->reader.setInputStream(&out->stream));
    }
    out->reader.setQueue(queue.get());
    // The bound makes a reader that stops advancing fail the test's checks instead of hanging it.
    for (int i = 0; i < 1'000'000; ++i) {
        const int r = out->reader.parse();
        // Frames are taken before the result is looked at, so those queued by the final call count
        // too, and a full queue has room again on the next round.
        for (auto& f : halvo::test::takeFrames(*queue)) out->frames.push_back(std::move(f));
        // With a stream the reader fetches its own bytes, so asking the caller for input would be
        // wrong.
        if (kind == Input::kStream) { EXPECT_NE(r, MP3Demux::kNeedInput); }
        if (r != MP3Demux::kProgress && r != MP3Demux::kNeedInput) out->results.push_back(r);
        // Need-input and queue-full are passing states and the loop goes on. Whatever else stops
        // it has just been stored, so results.back() is the reason for stopping.
        if (r == MP3Demux::kEnd || (r < 0 && r != MP3Demux::kNeedInput && r != MP3Demux::kQueueFull)) break;
    }
    out->clockRate = queue->clockRate();
}

// The queue also carries records that are not audio, such as the type 2 record ahead of the first
// frame; only type 0 counts as media.
size_t mediaFrames(const Outcome& o) {
    size_t n = 0;
    for (const auto& f : o.frames) n += f.header.frameType() == 0 ? 1 : 0;
    return n;
}

// The expected values follow from the header: 144 * 128000 / 44100 = 417.96, cut to 417 bytes, and
// 1152 / 44100 s = 26.12 ms.
TEST(MP3DemuxTest, HeaderFieldsOfA128kFrame) {
    kmedia::demux::MPEGAudioHeader h;
    kmedia::demux::MPEGAudioFrameInfo f;
    const std::string b = bytes({0xFF, 0xFB, 0x90, 0x64});
    ASSERT_TRUE(MP3Demux::parseFrameHeader(reinterpret_cast<const uint8_t*>(b.data()), &h, &f));
    EXPECT_EQ(f.frameLength, 417);
    EXPECT_EQ(f.samplesPerFrame, 1152);
    EXPECT_NEAR(f.durationMs, 26.12, 0.01);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.bitRate, 128000);
    struct Bad {
        const char* name;
        std::string header;
    };
    // Each row spoils one field of the good header above. Free format (bit rate index 0) is
    // refused as well, since the header then gives no bit rate to work out a frame length from.
    const Bad bad[] = {{"no sync", bytes({0xFF, 0x7B, 0x90, 0x64})}, {"reserved version", bytes({0xFF, 0xEB, 0x90, 0x64})},
                       {"reserved layer", bytes({0xFF, 0xF9, 0x90, 0x64})}, {"bit rate 15", bytes({0xFF, 0xFB, 0xF0, 0x64})},
                       {"rate index 3", bytes({0xFF, 0xFB, 0x9C, 0x64})},  {"free format", bytes({0xFF, 0xFB, 0x00, 0x64})}};
    for (const Bad& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(MP3Demux::parseFrameHeader(reinterpret_cast<const uint8_t*>(row.header.data()), &h, &f));
    }
}

// The clock runs at 320 ticks per sample: 44100 * 320 = 14112000 per second, and one frame of 1152
// samples lasts 368640. Index 0 is the type 2 record, so the second audio frame is at index 2.
TEST(MP3DemuxTest, SecondFrameIsStampedAt368640WithItsClockRate) {
    Outcome o;
    runAll(frame() + frame() + frame(), &o);
    ASSERT_EQ(mediaFrames(o), 3u);
    EXPECT_EQ(o.frames[0].header.frameType(), 2u);
    EXPECT_EQ(o.frames[0].header.extra32(), 221);
    EXPECT_EQ(o.frames[1].header.pts, 0);
    EXPECT_EQ(o.frames[2].header.pts, 368640);
    EXPECT_EQ(o.clockRate, 14112000);
    EXPECT_EQ(o.results.back(), MP3Demux::kEnd);
}

// Tags and headers around the frames: what is read, what ends the stream
// and what refuses it.
TEST(MP3DemuxTest, TagsAndTheirEnds) {
    // The APE size of 40 covers the 8 item bytes and the 32-byte footer but not the 32-byte
    // header, so the whole tag is 72 bytes long.
    std::string ape = "APETAGEX" + bytes({0xD0, 7, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0}) + std::string(8, '\0');
    ape += std::string(8, 'i');  // one item's worth of bytes
    ape += "APETAGEX" + bytes({0xD0, 7, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80}) + std::string(8, '\0');
    const std::string id3v1 = "TAG" + std::string(125, 't');
    // The ID3v2.4 extended header counts its own size bytes: 4 + 2 + 4 = 10. An ordinary text
    // frame of 13 bytes follows it inside the tag.
    std::string extended = bytes({0, 0, 0, 10, 0, 0}) + std::string(4, '\0') + "TIT2" + bytes({0, 0, 0, 3, 0, 0}) + "abc";
    struct Row {
        const char* name;
        std::string file;
        size_t frames;
        int last;
    };
    // Flag 0x40 means an extended header in versions 2.3 and 2.4 but compression in 2.2, hence the
    // different outcomes. The oversized extended header claims 256 bytes in a 20-byte tag. In the
    // Xing row the header frame itself is not handed out, and of the three frames after it only
    // the counted two are.
    const Row rows[] = {
        {"ID3v2.3 of 257 bytes", id3(3, 0, std::string(257, '\0')) + frame() + frame(), 2, MP3Demux::kEnd},
        {"ID3v2.4 with an extended header", id3(4, 0x40, extended) + frame() + frame(), 2, MP3Demux::kEnd},
        {"ID3v2 major version 5", id3(5, 0, std::string(20, '\0')) + frame() + frame(), 0, MP3Demux::kError},
        {"ID3v2.2 compression", id3(2, 0x40, std::string(20, '\0')) + frame() + frame(), 0, MP3Demux::kError},
        {"extended header longer than the tag", id3(3, 0x40, bytes({0, 0, 1, 0}) + std::string(16, '\0')) + frame(),
         0, MP3Demux::kError},
        {"Xing frame counts the frames", frame(xingBody(2)) + frame() + frame() + frame(), 2, MP3Demux::kEnd},
        {"ID3v1 at a frame position ends", frame() + frame() + id3v1 + frame(), 2, MP3Demux::kEnd},
        {"APE tag is passed over", frame() + frame() + ape + frame() + id3v1, 3, MP3Demux::kEnd},
        {"garbage without a tag", std::string(2000, 'g'), 0, MP3Demux::kNotMpegAudio},
        {"garbage after a tag is searched through", id3(3, 0, std::string(10, '\0')) + "xyz" + frame() + frame(), 2,
         MP3Demux::kEnd},
        {"cut inside the last frame", frame() + frame() + frame().substr(0, 100), 2, MP3Demux::kEnd},
    };
    for (const Input kind : {Input::kBuffer, Input::kStream}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (kind == Input::kStream ? " (stream)" : " (buffer)"));
            Outcome o;
            runAll(row.file, &o, kind);
            EXPECT_EQ(mediaFrames(o), row.frames);
            ASSERT_FALSE(o.results.empty());
            EXPECT_EQ(o.results.back(), row.last);
            if (row.last != MP3Demux::kEnd) continue;
            // The end stays the end, also across a reset (which keeps the state).
            EXPECT_EQ(o.reader.parse(), MP3Demux::kEnd);
            o.reader.reset();
            EXPECT_EQ(o.reader.parse(), MP3Demux::kEnd);
        }
    }
}

TEST(MP3DemuxTest, VersionFiveIsLogged) {
    // Must exist before runAll(), since the message is logged while parsing.
    halvo::test::LogCapture log;
    Outcome o;
    runAll(id3(5, 0, std::string(20, '\0')) + frame() + frame(), &o);
    EXPECT_NE(log.take().find("ID3v2Parse failure: reason is version"), std::string::npos);
}

TEST(MP3DemuxTest, SeekToHalfOfAMillionByteFileWithATag) {
    std::string file = id3(3, 0, std::string(1000, '\0'));
    while (file.size() < 1'000'000) file += frame();
    file.resize(1'000'000);
    Outcome o;
    // Only the first 5000 bytes are parsed. The duration must therefore come from the file size
    // set next, not from the bytes seen.
    runAll(file.substr(0, 5000), &o);
    o.reader.setFileSize(1'000'000);
    o.reader.updateInfo();
    ASSERT_GT(o.reader.info().durationMs, 0u);
    ASSERT_EQ(o.reader.seek(static_cast<int64_t>(o.reader.info().durationMs / 2)), 0);
    // The tag takes 1010 bytes, leaving 998990 of audio; half of that, 499495, plus 1010 gives
    // 500505. At 128 kbit/s a millisecond is 16 bytes, which is the tolerance for a time in whole
    // milliseconds.
    EXPECT_NEAR(static_cast<double>(o.reader.seekBytePosition()), 500505.0, 16.0);
    EXPECT_EQ(o.reader.seek(static_cast<int64_t>(o.reader.info().durationMs) + 1), -1);
}

// Frames told apart by their bodies, after a tag.
std::string numberedFrames(int count) {
    std::string file = id3(3, 0, std::string(300, '\0'));
    // The letter repeats every 26 frames, so the number in front is what makes each body unique.
    for (int i = 0; i < count; ++i) file += frame(std::to_string(i) + ":" + std::string(50, char('a' + i % 26)));
    return file;
}

// A seek on stream input moves the stream itself: the frames after it are
// the file's frames from the first whole one at the computed position on.
TEST(MP3DemuxTest, StreamSeekReadsOnFromTheSeekPosition) {
    const std::string file = numberedFrames(400);
    Outcome o;
    runAll(file, &o, Input::kStream);
    ASSERT_EQ(mediaFrames(o), 400u);
    o.reader.setFileSize(static_cast<int64_t>(file.size()));
    o.reader.updateInfo();
    // The reader has already reported its end here. Unlike reset(), a successful seek must bring
    // it back to reading.
    ASSERT_EQ(o.reader.seek(static_cast<int64_t>(o.reader.info().durationMs / 2)), 0);
    const int64_t at = o.reader.seekBytePosition();
    o.frames.clear();
    o.results.clear();
    auto queue = halvo::test::makeEsQueue(4096, 8u << 20);
    o.reader.setQueue(queue.get());
    o.reader.clearOutput();
    int r = MP3Demux::kProgress;
    for (int i = 0; i < 100000 && r != MP3Demux::kEnd && r >= 0; ++i) {
        r = o.reader.parse();
        for (auto& f : halvo::test::takeFrames(*queue)) o.frames.push_back(std::move(f));
    }
    EXPECT_EQ(r, MP3Demux::kEnd);
    std::vector<const halvo::test::QueuedFrame*> media;
    for (const auto& f : o.frames) {
        if (f.header.frameType() == 0) media.push_back(&f);
    }
    ASSERT_FALSE(media.empty());
    const size_t firstFrameAt = 310;
    // Rounds up to a frame start: position 310 gives index 0, 311 gives (1 + 416) / 417 = 1. The
    // subtraction is unsigned, so it relies on the seek never landing before the first frame.
    const size_t index = (static_cast<size_t>(at) - firstFrameAt + 416) / 417;  // first whole frame at or after it
    EXPECT_EQ(media.size(), 400 - index);
    EXPECT_EQ(media.front()->data, file.substr(firstFrameAt + index * 417, 417));
    // Stamps continue from the place in the file instead of restarting at 0: frame 200 would carry
    // 200 * 368640 = 73728000.
    EXPECT_EQ(media.front()->header.pts, static_cast<int64_t>(index) * 1152 * 320);
}

// A released reader holds nothing of the last stream and reads the next as new.
TEST(MP3DemuxTest, ReleaseThenReuse) {
    halvo::test::TempDir dir;
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3");
    ASSERT_TRUE(halvo::test::writeWholeFile(a, numberedFrames(5)));
    ASSERT_TRUE(halvo::test::writeWholeFile(b, frame(xingBody(3)) + frame() + frame() + frame() + frame()));
    kutil::AsyncFile first, second;
    ASSERT_EQ(first.open(a, std::ios_base::in | std::ios_base::binary), 0);
    ASSERT_EQ(second.open(b, std::ios_base::in | std::ios_base::binary), 0);
    auto queue = halvo::test::makeEsQueue(4096, 8u << 20);
    MP3Demux reader;
    reader.setQueue(queue.get());
    auto frames = [&] {
        size_t n = 0;
        for (int i = 0; i < 10000; ++i) {
            const int r = reader.parse();
            for (const auto& f : halvo::test::takeFrames(*queue)) n += f.header.frameType() == 0 ? 1 : 0;
            if (r == MP3Demux::kEnd || r < 0) break;
        }
        return n;
    };
    ASSERT_TRUE(reader.setInputStream(&first));
    EXPECT_EQ(frames(), 5u);
    EXPECT_TRUE(reader.info().hasId3v2);
    // The queue is not set again after this, yet the second file's frames are counted through it:
    // release() drops the input and what was learned from it, but keeps the queue.
    reader.release();
    EXPECT_EQ(reader.parse(), MP3Demux::kNoInput);
    EXPECT_FALSE(reader.info().hasId3v2);
    ASSERT_TRUE(reader.setInputStream(&second));
    EXPECT_EQ(frames(), 3u);  // the Xing frame count, not the frames' own
    EXPECT_EQ(reader.xingFrames(), 3);
}

// A stream whose read fails (here a folder opened as the file) is an error
// to its reader, not an empty file that ended.
TEST(MP3DemuxTest, AFailingReadIsAnErrorNotTheEnd) {
    halvo::test::TempDir dir;
    kutil::AsyncFile stream;
    ASSERT_EQ(stream.open(dir.path(), std::ios_base::in | std::ios_base::binary), 0);
    auto queue = halvo::test::makeEsQueue(4096, 8u << 20);
    MP3Demux reader;
    reader.setQueue(queue.get());
    ASSERT_TRUE(reader.setInputStream(&stream));
    halvo::test::LogCapture log;
    int r = MP3Demux::kProgress;
    // The first result other than progress or need-input is the verdict. If none comes within 100
    // calls, r still holds one of those two and the check below fails.
    for (int i = 0; i < 100 && (r == MP3Demux::kProgress || r == MP3Demux::kNeedInput); ++i) r = reader.parse();
    EXPECT_EQ(r, MP3Demux::kError);
}

}  // namespace
