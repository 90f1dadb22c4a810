/*
 * Drives the transport stream writer TSMux as its owner does: frames wait in queues, writeNext is
 * called in a loop, and its result tells the caller when to drop a front frame, drain the output
 * or stop. The bytes are then read back by ffprobe, ffmpeg, a Python checker, the demultiplexer or
 * by hand in packets of 188 bytes. The tests on TSMuxFiles share one encoded source; the others
 * build their queues frame by frame, which lets them set exact times and flags.
 */
#include "media/codec/ts_mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>

#include "media/codec/adts_header.h"
#include "media/codec/audio_hold.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/codec/ts_round_trip.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::mux {
namespace {

using halvo::test::QueuedFrame;
using kutil::container::ESBufferQueue;

struct Source {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
};

// A negative baseTimeMs means that setBaseTime is not called at all.
struct MuxOptions {
    int32_t programs = 1;
    bool folding = false;
    int64_t baseTimeMs = -1;
};

// `ended` becomes true only when the writer reports kQueueEmpty; an error or the step limit leaves
// it false, so tests can tell a complete file from a broken-off one.
struct MuxRun {
    std::string ts;
    std::vector<int> results;  // in order, 0 left out
    bool ended = false;
};

// Writes every frame of the source into each program, as the owner does:
// the front frame is removed after 2 and 3, the output drained when full.
MuxRun muxAll(const Source& source, const MuxOptions& options) {
    MuxRun run;
    TSMux mux;
    mux.setPrograms(options.programs, nullptr, nullptr);
    mux.setPtsFolding(options.folding);
    if (options.baseTimeMs >= 0) mux.setBaseTime(options.baseTimeMs);
    // The writer is given raw pointers. The vectors own the queues, and when they grow only the
    // unique_ptrs move, so pointers handed over earlier stay valid.
    std::vector<std::unique_ptr<ESBufferQueue>> videos, audios;
    for (int32_t p = 0; p < options.programs; ++p) {
        videos.push_back(halvo::test::makeEsQueue(1024, 4u << 20));
        audios.push_back(halvo::test::makeEsQueue(1024, 1u << 20));
        // Each queue has to take the whole source before writing starts; the expectation fails if
        // the queue refuses a frame.
        for (const auto& f : source.video) EXPECT_TRUE(halvo::test::putFrame(*videos.back(), f));
        for (const auto& f : source.audio) EXPECT_TRUE(halvo::test::putFrame(*audios.back(), f));
        mux.setQueues(p, videos.back().get(), audios.back().get());
        mux.setStreamType(p, TSMux::kVideo, 0x1B);
        mux.configureAudio(p, demux::CSAudioInfo{kCodecAac, 48000, 2, 16});
    }
    mux.setHeaderFlag(0, TSMux::kVideo, true);
    kutil::container::SystemBuffer output;
    // Much smaller than the file, so the run passes through kOutputFull and has to drain and go
    // on.
    output.allocate(64 * 1024);
    mux.setOutput(&output);
    // The bound only ends a run that makes no progress; a normal one leaves through kQueueEmpty.
    for (int64_t step = 0; step < 50000000; ++step) {
        const int r = mux.writeNext();
        if (r != 0) run.results.push_back(r);
        // lastProgram belongs to the writeNext call just made, so it is asked before the next one.
        // Dropping from another program's queue would lose a frame there and leave the finished
        // one in place.
        if (r == TSMux::kVideoDone) videos[static_cast<size_t>(mux.lastProgram())]->dropFront();
        if (r == TSMux::kAudioDone) audios[static_cast<size_t>(mux.lastProgram())]->dropFront();
        if (r == TSMux::kOutputFull) halvo::test::drainOutput(output, &run.ts);
        if (r == TSMux::kQueueEmpty) {
            run.ended = true;
            break;
        }
        // A full output is the one negative result that is not final, as it was drained above.
        if (r < 0 && r != TSMux::kOutputFull) break;
    }
    // The last packets are still in the buffer when the loop ends.
    halvo::test::drainOutput(output, &run.ts);
    return run;
}

// Encodes four seconds of picture and sound once for the whole suite and keeps the demultiplexed
// frames. Tests must treat source_ as read-only, or work on a copy, since the others see the same
// frames.
class TSMuxFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        // 25 frames a second with a key frame distance of 25 over 4 seconds gives 4 key frames, a
        // number the tests below count on. Without B-frames the pictures stay in display order.
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                         "sine=f=1000:r=48000", "-t", "4", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                         "-c:a", "aac", "-ac", "2", "-f", "mpegts", dir_->file("source.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto out = halvo::test::runTsDemux(halvo::test::readWholeFile(dir_->file("source.ts")), 1 << 16);
        source_ = new Source{std::move(out.video), std::move(out.audio)};
        // Wall-clock times on the key frames, in whole seconds as the
        // private packets carry them, and one key frame marked virtual.
        int64_t second = 1700000000;
        int keys = 0;
        for (auto& f : source_->video) {
            // Side and marker frames are passed over, so only real key pictures get a time and are
            // counted.
            if (f.header.frameType() != codec::kEsMediaFrame || !f.header.isI()) continue;
            f.header.setHasExtra64(true);
            // The value is in milliseconds: the first key frame gets 1700000000000 and each later
            // one 1000 more. A fraction of a second would not survive the trip through the file.
            f.header.setExtra64(1000 * second++);
            if (++keys == 2) f.header.setVirtualI(true);
        }
    }
    static void TearDownTestSuite() {
        delete source_;
        delete dir_;
    }
    static std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_->file(name);
        EXPECT_TRUE(halvo::test::writeWholeFile(path, bytes));
        return path;
    }
    // Keeps picture and sound data only, leaving out the side and marker frames that have no
    // packet of their own to compare with.
    static std::vector<QueuedFrame> media(const std::vector<QueuedFrame>& frames) {
        std::vector<QueuedFrame> out;
        for (const auto& f : frames) {
            if (f.header.frameType() == codec::kEsMediaFrame) out.push_back(f);
        }
        return out;
    }
    static halvo::test::TempDir* dir_;
    static Source* source_;
};
halvo::test::TempDir* TSMuxFiles::dir_ = nullptr;
Source* TSMuxFiles::source_ = nullptr;

// One "pts,dts" (or "pts") line per video packet, as ffprobe reads them.
std::vector<std::string> probeVideoTimes(const std::string& path, const char* entries) {
    auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", entries,
                                          "-of", "csv=p=0", path});
    std::vector<std::string> lines;
    // The csv output can end a line with a comma and contain blank lines. Both are removed so that
    // line i belongs to packet i.
    for (std::string line : halvo::test::outputLines(probe.out)) {
        while (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string checkerPath() { return halvo::test::sourceDir() + "/tests/media/tools/ts_check.py"; }

// Covers a single program and 64 of them. Program i, counted from 0, has its table on PID 66 + 4i,
// its sound on 68 + 4i and its pictures on 69 + 4i, so the last of 64 uses 318, 320 and 321.
TEST_F(TSMuxFiles, ProgramsAndStreamsSitOnTheirPidsAndFfmpegReadsThemSilently) {
    for (int32_t programs : {1, 64}) {
        SCOPED_TRACE(programs);
        MuxRun run = muxAll(*source_, MuxOptions{programs});
        ASSERT_TRUE(run.ended);
        const std::string path = write("programs" + std::to_string(programs) + ".ts", run.ts);
        auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_programs", "-of", "compact", path});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        for (int32_t i = 0; i < programs; ++i) {
            const std::string program = "program_id=" + std::to_string(i + 1) + "|program_num=" + std::to_string(i + 1) +
                                        "|nb_streams=2|pmt_pid=" + std::to_string(66 + 4 * i);
            EXPECT_NE(probe.out.find(program), std::string::npos) << program;
            for (int pid : {68 + 4 * i, 69 + 4 * i}) {
                char id[16];
                // ffprobe prints stream ids in hexadecimal, and the closing bar keeps 0x44 from
                // matching a longer id that starts the same way.
                std::snprintf(id, sizeof id, "id=0x%x|", pid);
                EXPECT_NE(probe.out.find(id), std::string::npos) << id;
            }
        }
        // At this log level ffmpeg writes nothing unless something is wrong, so the empty error
        // text matters as well as the exit code.
        auto decode = halvo::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0", "-f",
                                               "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.err, "");
        auto check = halvo::test::runCommand({"/usr/bin/python3", checkerPath(), path});
        EXPECT_NE(check.out.find("\"errors\": []"), std::string::npos) << check.out << check.err;
        std::smatch m;
        // The match refers into check.out, which therefore has to stay alive and unchanged while m
        // is used.
        ASSERT_TRUE(std::regex_search(check.out, m, std::regex("\"keys\": ([0-9]+), \"keys_marked\": ([0-9]+)")));
        EXPECT_EQ(m[1], m[2]);
        // Four key frames of the source, once for each program.
        EXPECT_EQ(std::stoi(m[1]), 4 * programs);
    }
}

// Compares packet times with the queued ones as plain numbers: a transport stream has a 90 kHz
// time base, and the queue headers use the same unit, so no conversion comes between.
TEST_F(TSMuxFiles, StampsAreTheQueuedOnesInNinetyKilohertz) {
    MuxRun run = muxAll(*source_, MuxOptions{});
    const std::string path = write("stamps.ts", run.ts);
    const std::vector<std::string> lines = probeVideoTimes(path, "packet=pts,dts");
    const auto pictures = media(source_->video);
    ASSERT_EQ(lines.size(), pictures.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // A negative dts means none was given; ffprobe is then expected to report the pts for
        // both.
        const int64_t dts = pictures[i].header.dts >= 0 ? pictures[i].header.dts : pictures[i].header.pts;
        EXPECT_EQ(lines[i], std::to_string(pictures[i].header.pts) + "," + std::to_string(dts)) << i;
    }
}

// Sends the written bytes through the demultiplexer and expects the media frames back unchanged,
// including the flags and clock times set up by the suite.
TEST_F(TSMuxFiles, ReadBackGivesTheSameFramesFlagsAndTimes) {
    MuxRun run = muxAll(*source_, MuxOptions{});
    auto back = halvo::test::runTsDemux(run.ts, 1 << 16);
    ASSERT_TRUE(back.finished);
    const auto want = media(source_->video);
    const auto got = media(back.video);
    EXPECT_EQ(halvo::test::describeFrames(got), halvo::test::describeFrames(want));
    // Audio from before the first picture is left out.
    std::vector<QueuedFrame> audio;
    for (const auto& f : media(source_->audio)) {
        // A program starts with its first picture, so earlier sound is taken out of the expected
        // list.
        if (f.header.pts >= want.front().header.pts) audio.push_back(f);
    }
    // Makes sure the source has such early sound; otherwise the filter above would prove nothing.
    EXPECT_LT(audio.size(), media(source_->audio).size());
    EXPECT_EQ(halvo::test::describeFrames(media(back.audio)), halvo::test::describeFrames(audio));
    int marked = 0;
    for (const auto& f : got) marked += f.header.hasExtra64() ? 1 : 0;
    // One clock time for each of the 4 key frames, carried through the private packets.
    EXPECT_EQ(marked, 4);
}

TEST_F(TSMuxFiles, JumpsOfMoreThanTenSecondsAreFoldedAway) {
    Source jumped{*source_};
    // A copy, because the shared source must keep its times for the other tests. The sound goes,
    // so that only the picture times decide the outcome.
    jumped.audio.clear();
    // From the 30th frame on, 20 s later.
    int n = 0;
    for (auto& f : jumped.video) {
        // The counter moves on media frames only, as && skips it for the rest. From the 30th on,
        // each picture gets the same shift, which makes exactly one jump in the sequence.
        if (f.header.frameType() == codec::kEsMediaFrame && ++n >= 30) {
            f.header.pts += 20 * 90000;
            if (f.header.dts >= 0) f.header.dts += 20 * 90000;
        }
    }
    for (bool folding : {true, false}) {
        MuxRun run = muxAll(jumped, MuxOptions{1, folding});
        const std::string path = write("fold.ts", run.ts);
        const auto lines = probeVideoTimes(path, "packet=pts");
        ASSERT_EQ(lines.size(), media(jumped.video).size());
        int64_t largest = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            // Looks for the widest step between neighbouring packets. Folded, it is the normal
            // 3600 ticks, 40 ms; unfolded, the jump adds 1800000 and gives 1803600.
            largest = std::max<int64_t>(largest, std::stoll(lines[i]) - std::stoll(lines[i - 1]));
        }
        EXPECT_EQ(largest, folding ? 3600 : 3600 + 20 * 90000) << folding;
    }
}

// Pictures of a video-only program: an I frame, then P frames, 40 ms apart.
std::unique_ptr<ESBufferQueue> pictureQueue(int count, bool virtualKey) {
    // Each picture is a start code, one header byte and filler: 0x65 is an IDR slice, 0x41 an
    // ordinary one. Times start at 90000, one second, and rise by 3600.
    auto queue = halvo::test::makeEsQueue();
    for (int i = 0; i < count; ++i) {
        QueuedFrame f;
        f.header.setI(i == 0);
        f.header.setVirtualI(virtualKey && i == 0);
        f.header.pts = 90000 + i * 3600;
        // The length 4 is needed because the start code has zero bytes, at which a plain literal
        // would end.
        f.data = std::string("\0\0\0\1", 4) + (i == 0 ? "\x65" : "\x41") + std::string(300, '\x11');
        halvo::test::putFrame(*queue, f);
    }
    return queue;
}

// Runs the writer to the end of a short queue and cuts the output into packets. The output is
// drained only after the loop, so everything has to fit into its 64 KiB; this suits the few small
// pictures used here.
std::vector<std::string> writePackets(TSMux& mux, ESBufferQueue& video) {
    kutil::container::SystemBuffer output;
    output.allocate(1 << 16);
    mux.setOutput(&output);
    for (int step = 0; step < 1000; ++step) {
        const int r = mux.writeNext();
        if (r == TSMux::kVideoDone) video.dropFront();
        if (r == TSMux::kQueueEmpty) break;
    }
    std::string bytes;
    halvo::test::drainOutput(output, &bytes);
    std::vector<std::string> packets;
    // The loop condition leaves out a tail shorter than one packet.
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) packets.push_back(bytes.substr(at, 188));
    return packets;
}

// The 13-bit PID is the low 5 bits of byte 1 followed by byte 2: 40 42 gives 66, and 1F FF gives
// 0x1FFF. Byte 2 is cast because char may be signed, and a value from 0x80 up would otherwise set
// the high bits.
int pidOf(const std::string& p) { return ((p[1] & 0x1F) << 8) | static_cast<uint8_t>(p[2]); }

// Reads eight bytes, highest first. The cast keeps a byte from 0x80 up from spreading its sign
// over the bits already collected.
uint64_t be64(const std::string& p, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(p[at + i]);
    return v;
}

// Checks the packets in front of the first picture by position. Private packets use PID 0x1FFF,
// where ordinary players ignore them, and byte 4 gives their kind; then come the program list on
// PID 0, the program's table on 66 and the picture on 69.
TEST(TSMux, PrivatePacketsCarryKindsCountsAndTheWallClock) {
    const int mode = TSMux::kVideoOnly;
    const struct {
        const char* name;
        bool virtualKey;
        int32_t runInterval;
        std::vector<int> pids;  // of the first packets
    } rows[] = {{"plain", false, 0, {0x1FFF, 0x1FFF, 0, 66, 69}},
                {"virtual", true, 0, {0x1FFF, 0x1FFF, 0, 66, 69}},
                {"run", false, 1, {0x1FFF, 0x1FFF, 0x1FFF, 0, 66, 69}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TSMux mux;
        mux.setPrograms(1, nullptr, &mode);
        auto video = pictureQueue(3, row.virtualKey);
        mux.setQueues(0, video.get(), nullptr);
        mux.setStreamType(0, TSMux::kVideo, 0x1B);
        mux.setBaseTime(1700000000000);
        // An interval of 0 leaves the run packet out; 1 puts one between the opening packet and
        // the key mark, which moves the mark from index 1 to 2.
        mux.setRunInterval(row.runInterval);
        mux.setRunValues(0x1234, 0x5678);
        const auto packets = writePackets(mux, *video);
        ASSERT_GE(packets.size(), row.pids.size() + 2);
        for (size_t i = 0; i < row.pids.size(); ++i) EXPECT_EQ(pidOf(packets[i]), row.pids[i]) << i;
        // The stream opens with a kind-1 packet.
        EXPECT_EQ(packets[0][4], 0);
        size_t mark = 1;
        if (row.runInterval > 0) {
            // The run starts with a kind-1 packet carrying the owner's values.
            EXPECT_EQ(packets[1][4], 0);
            // The two run values follow the byte C0 as 16-bit numbers, high byte first.
            EXPECT_EQ(packets[1].substr(7, 5), std::string("\xC0\x12\x34\x56\x78", 5));
            mark = 2;
        }
        const std::string& key = packets[mark];
        EXPECT_EQ(key[4], 1);
        // The mark holds whole seconds: 1700000000000 ms plus 90000 / 90 = 1000 ms is
        // 1700000001000 ms.
        EXPECT_EQ(be64(key, 7), 1700000001u);  // base + 90000 / 90 kHz
        EXPECT_EQ(key.substr(15, 4), "XFIT");
        // The top bit of this byte is the only difference between a virtual key frame and a real
        // one in these rows.
        EXPECT_EQ(static_cast<uint8_t>(key[19]), row.virtualKey ? 0x80 : 0x00);
        EXPECT_EQ(static_cast<uint8_t>(key.back()), 0xFF);
        EXPECT_EQ(mux.firstPts(0), 90000);
        // lastTime is in milliseconds while firstPts stays in 90 kHz ticks: the third picture is
        // at 97200, which gives 1080.
        EXPECT_EQ(mux.lastTime(0), (90000 + 2 * 3600) / 90);
    }
}

// Without pictures the sound carries the seek points: a key mark with the
// tables ahead of the first audio PES and of every 64th after it.
TEST(TSMux, SoundOnlyProgramsMarkEverySixtyFourthAudioPes) {
    // 130 frames reach just past the third mark, so the test sees marks at 0, 64 and 128 and would
    // notice an extra one in between.
    constexpr int kFrames = 130;
    const int mode = TSMux::kAudioOnly;
    TSMux mux;
    mux.setPrograms(1, nullptr, &mode);
    auto audio = halvo::test::makeEsQueue(1024, 1u << 20);
    for (int i = 0; i < kFrames; ++i) {
        QueuedFrame f;
        // 1920 ticks are 1024 samples at 48 kHz, the length of one AAC frame.
        f.header.pts = f.header.dts = 90000 + i * 1920;
        f.data = std::string(200, '\x21');
        ASSERT_TRUE(halvo::test::putFrame(*audio, f));
    }
    mux.setQueues(0, nullptr, audio.get());
    mux.configureAudio(0, demux::CSAudioInfo{kCodecAac, 48000, 2, 16});
    mux.setBaseTime(1700000000000);
    kutil::container::SystemBuffer output;
    // Large enough for all 130 frames of 200 bytes, so this loop can do without draining.
    output.allocate(1 << 20);
    mux.setOutput(&output);
    for (int step = 0; step < 10000; ++step) {
        const int r = mux.writeNext();
        if (r == TSMux::kAudioDone) audio->dropFront();
        if (r == TSMux::kQueueEmpty) break;
    }
    std::string bytes;
    halvo::test::drainOutput(output, &bytes);
    // The index of the audio PES that follows each key mark and its tables.
    std::vector<int> markedPes;
    int pesStarts = 0;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const std::string p = bytes.substr(at, 188);
        if (pidOf(p) == 0x1FFF && p[4] == 1) {
            // A mark must be followed by two more packets, the program list and the table, so that
            // a reader who starts at the mark can decode from there.
            ASSERT_LE(at + 3 * 188, bytes.size());
            EXPECT_EQ(p.substr(15, 4), "XFIT");
            EXPECT_EQ(pidOf(bytes.substr(at + 188, 188)), 0);
            EXPECT_EQ(pidOf(bytes.substr(at + 2 * 188, 188)), 66);
            // pesStarts counts the packets already begun, which equals the index of the one that
            // comes after this mark.
            markedPes.push_back(pesStarts);
        }
        // Bit 0x40 marks a packet in which a new PES starts; continuation packets on the same PID
        // do not count.
        if (pidOf(p) == 68 && (p[1] & 0x40)) ++pesStarts;
    }
    EXPECT_EQ(pesStarts, kFrames);
    EXPECT_EQ(markedPes, (std::vector<int>{0, 64, 128}));
}

// Steps through the conditions in the order in which the writer reports them: first a missing
// output, then too little room, and only then a missing queue.
TEST(TSMux, RefusesToWriteIntoLessThanOnePacketOfRoom) {
    TSMux mux;
    EXPECT_EQ(mux.writeNext(), TSMux::kNoOutput);
    kutil::container::SystemBuffer output;
    output.allocate(188);  // one byte always stays free: 187 writable
    mux.setOutput(&output);
    EXPECT_EQ(mux.writeNext(), TSMux::kOutputFull);
    // The refusal must not leave part of a packet behind, or later packets would be out of step.
    EXPECT_EQ(output.readableSize(), 0);
    // One byte more makes 188 writable, exactly one packet. The room is then accepted and the
    // missing queue comes up instead.
    output.allocate(189);
    EXPECT_EQ(mux.writeNext(), TSMux::kNoQueue);
}

// The stream type a PMT names for each codec the recordings carry; a codec
// without one is left out of the program rather than written under a type
// a reader would decode as something else.
TEST(TSMux, EveryCodecHasItsStreamTypeOrNone) {
    // A result of 0 means that the codec has no stream type. Types 0x90 to 0x92 and 0xA0 lie in
    // the range that MPEG-2 Systems leaves to private use, 0x80 and up; the other non-zero ones
    // are assigned by the standard.
    const struct {
        int32_t codec;
        int32_t streamType;
    } rows[] = {
        {kCodecH264, 0x1B},   {kCodecH265, 0x24},   {kCodecMjpeg, 0xA0},     {kCodecAac, 0x0F},
        {kCodecAac202, 0x0F}, {kCodecAac201, 0x11}, {kCodecG711A, 0x90},     {kCodecG711U, 0x91},
        {kCodecMp2, 0x04},    {kCodecNone, 0},      {kCodecWavFramed, 0x92}, {kCodecRawVideo, 0},
        {kCodecPcm16Raw, 0},  {kCodecPcmS16Le, 0},  {kCodecMp3, 0},          {kCodecG726, 0},
        {kCodecImaAdpcm, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TSMux::streamTypeOfCodec(row.codec), row.streamType) << "codec " << row.codec;
    }
}

// Once the first picture has started the program, the picture goes ahead of
// the sound unless it leads by more than 3000 (90 kHz), and sound timed
// before that first picture is dropped.
// Program 0 as H.264 pictures with 48 kHz stereo AAC sound, written into
// `output` (room for 64 KiB).
void wirePicturesAndSound(TSMux& mux, ESBufferQueue* video, ESBufferQueue* audio,
                          kutil::container::SystemBuffer& output) {
    mux.setQueues(0, video, audio);
    mux.setStreamType(0, TSMux::kVideo, 0x1B);
    mux.configureAudio(0, demux::CSAudioInfo{kCodecAac, 48000, 2, 16});
    output.allocate(1 << 16);
    mux.setOutput(&output);
}

TEST(TSMux, PicturesGoFirstUnlessTheyLeadTheSoundByMoreThan3000) {
    const struct {
        const char* name;
        int64_t picturePts;  // of the second picture; the first is at 90000
        int64_t soundPts;
        std::vector<int> done;  // after the first picture
    } rows[] = {
        {"picture 3000 ahead goes first", 93000, 90000, {TSMux::kVideoDone, TSMux::kAudioDone}},
        {"picture 3001 ahead waits", 93001, 90000, {TSMux::kAudioDone, TSMux::kVideoDone}},
        {"sound behind the picture", 89000, 90000, {TSMux::kVideoDone, TSMux::kAudioDone}},
        {"sound before the first picture is dropped", 93000, 89999, {TSMux::kVideoDone}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TSMux mux;
        auto video = halvo::test::makeEsQueue();
        auto audio = halvo::test::makeEsQueue();
        // Two pictures: the first starts the program, and the second competes with the sound frame
        // that is queued later.
        for (int64_t pts : {int64_t{90000}, row.picturePts}) {
            QueuedFrame f;
            f.header.setI(true);
            f.header.pts = f.header.dts = pts;
            f.data = std::string("\0\0\0\1\x65", 5) + std::string(300, '\x11');
            ASSERT_TRUE(halvo::test::putFrame(*video, f));
        }
        kutil::container::SystemBuffer output;
        wirePicturesAndSound(mux, video.get(), audio.get(), output);
        std::vector<int> done;
        bool soundQueued = false;
        for (int step = 0; step < 1000; ++step) {
            const int r = mux.writeNext();
            if (r == TSMux::kVideoDone) video->dropFront();
            if (r == TSMux::kAudioDone) audio->dropFront();
            if (r == TSMux::kVideoDone || r == TSMux::kAudioDone) {
                // The first finished frame only triggers the queueing of the sound, so it is not
                // recorded; this order of the two checks keeps it out of the list that is
                // compared.
                if (soundQueued) done.push_back(r);
                if (!soundQueued) {
                    // The sound comes once the program has started.
                    QueuedFrame f;
                    // 90000 is exactly the first picture's time and is kept; 89999 is one tick
                    // earlier and is dropped, so that row ends with the second picture alone.
                    f.header.pts = f.header.dts = row.soundPts;
                    f.data = std::string(200, '\x21');
                    ASSERT_TRUE(halvo::test::putFrame(*audio, f));
                    soundQueued = true;
                }
            }
            // Either result ends the run, because no further frames are added after the one sound
            // frame.
            if (r == TSMux::kQueueEmpty || r == TSMux::kNothingYet) break;
            // Only the order of the results is of interest. Throwing the bytes away on each step
            // keeps the output from filling up.
            std::string drained;
            halvo::test::drainOutput(output, &drained);
        }
        EXPECT_EQ(done, row.done);
    }
}

// An audio description arrives in the sound queue as a side frame. A good one is reported as
// kAudioDone, like sound, one with a sample rate of -1 as kBadAudioInfo, and one that is too short
// as kUnknownCodec.
TEST(TSMux, AudioDescriptionsAndConfigurationFrames) {
    const struct {
        demux::CSAudioInfo info;
        int result;
    } rows[] = {{{kCodecAac, 44100, 1, 16}, TSMux::kAudioDone}, {{kCodecAac, -1, 1, 16}, TSMux::kBadAudioInfo}};
    for (const auto& row : rows) {
        TSMux mux;
        auto audio = halvo::test::makeEsQueue();
        kutil::container::SystemBuffer output;
        output.allocate(4096);
        mux.setOutput(&output);
        // The vector is gone once this statement ends, so the mode is available to setPrograms
        // only during the call.
        mux.setPrograms(1, nullptr, std::vector<int32_t>{TSMux::kAudioOnly}.data());
        mux.setQueues(0, nullptr, audio.get());
        mux.configureAudio(0, demux::CSAudioInfo{kCodecAac, 48000, 2, 16});
        QueuedFrame f;
        f.header.setFrameType(codec::kEsSideFrame);
        // The payload is the structure's memory as it stands, so the layout of CSAudioInfo is part
        // of the format between the queue's producer and the writer.
        f.data.assign(reinterpret_cast<const char*>(&row.info), sizeof row.info);
        ASSERT_TRUE(halvo::test::putFrame(*audio, f));
        EXPECT_EQ(mux.writeNext(), row.result);
    }
    // A description shorter than its 16 bytes is refused and dropped.
    TSMux mux;
    auto audio = halvo::test::makeEsQueue();
    kutil::container::SystemBuffer output;
    output.allocate(4096);
    mux.setOutput(&output);
    mux.setQueues(0, nullptr, audio.get());
    QueuedFrame f;
    f.header.setFrameType(codec::kEsSideFrame);
    f.data = "short";
    halvo::test::putFrame(*audio, f);
    EXPECT_EQ(mux.writeNext(), TSMux::kUnknownCodec);
    // The writer removes this frame itself. The caller must not drop one for this result, as it
    // does after kAudioDone.
    EXPECT_EQ(audio->size(), 0);
}

// Cloud playback recorded while its unit switches the sound from A-law to
// AAC: the new codec is named on the description frame when the format
// changes with it, else on the first frame of the new codec. The tables
// from there on declare the new codec, so a reader takes every frame as
// what it is; a description that names no codec, or the one in use,
// changes nothing.
TEST(TSMux, AnAudioCodecNamedOnDescriptionsOrFramesSwitchesTheStream) {
    // 160 samples at 8 kHz last 20 ms, which is 1800 ticks.
    constexpr int kAlawFrames = 49;  // 20 ms each, the last one 40 ms before the switch
    constexpr int kLaterFrames = 30;
    constexpr int64_t kSwitchPts = 180000;  // on a key picture, so that its tables follow the switch at once
    enum Named { kNowhere, kOnDescription, kOnFirstFrame };
    const struct {
        const char* name;
        Named named;
        bool description;
        int32_t later;  // the codec of the frames after the switch
    } rows[] = {
        {"description names AAC", kOnDescription, true, kCodecAac},
        {"first frame names AAC", kOnFirstFrame, false, kCodecAac},
        {"description names no codec", kNowhere, true, kCodecG711A},
        {"description names the codec in use", kOnDescription, true, kCodecG711A},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool aac = row.later == kCodecAac;
        halvo::test::Frames frames;
        for (int k = 0; k < 16; ++k) {
            QueuedFrame f;
            f.header.setI(true);
            // A key picture each 200 ms, from 90000 to 360000; the one with k = 5 falls on
            // kSwitchPts. The last AAC frame is at 180000 + 29 * 5760 = 347040, so pictures go on
            // past the end of the sound.
            f.header.pts = f.header.dts = 90000 + k * 18000;
            f.data = std::string("\0\0\0\1\x65", 5) + std::string(300, '\x11');
            frames.video.push_back(f);
        }
        frames.audio = halvo::test::audioFrames(std::string(160 * kAlawFrames, '\x55'), 160, 8000, nullptr);
        // Sample rate and width change with the codec in the AAC row. In the two A-law rows that
        // have a description, it repeats what is in use.
        const demux::CSAudioInfo info{row.later, aac ? 16000 : 8000, 1, aac ? 16 : 8};
        if (row.description) {
            QueuedFrame f;
            f.header.setFrameType(codec::kEsSideFrame);
            f.header.pts = f.header.dts = kSwitchPts;
            // The flag decides whether the frame names a codec. The value below is filled in
            // either way, so the row that names none also shows that an unflagged value is
            // ignored.
            f.header.setHasExtra32(row.named == kOnDescription);
            f.header.setExtra32(row.later);
            f.data.assign(reinterpret_cast<const char*>(&info), sizeof info);
            frames.audio.push_back(f);
        }
        for (int i = 0; i < kLaterFrames; ++i) {
            QueuedFrame f;
            // One AAC frame is 1024 samples at 16 kHz, 64 ms or 5760 ticks; one A-law frame is
            // 1800.
            f.header.pts = f.header.dts = kSwitchPts + i * (aac ? 5760 : 1800);
            if (aac) {
                uint8_t adts[7];
                // These frames bring their own 7-byte ADTS header in front of the 193 bytes of
                // sound, by which they are recognised after reading back.
                ASSERT_TRUE(codec::makeAdtsHeader(1, 193, 16000, 1, adts));
                f.data.assign(reinterpret_cast<const char*>(adts), sizeof adts);
                f.data += std::string(193, '\x21');
            } else {
                f.data = std::string(160, '\x55');
            }
            // Only the first frame after the switch carries the name; those after it rely on the
            // writer remembering it.
            f.header.setHasExtra32(i == 0 && row.named == kOnFirstFrame);
            f.header.setExtra32(row.later);
            frames.audio.push_back(f);
        }
        const std::string ts =
            halvo::test::writeTransportStream(frames, 0x1B, demux::CSAudioInfo{kCodecG711A, 8000, 1, 8});
        ASSERT_FALSE(ts.empty());

        // The audio stream type of the tables, each change once.
        std::vector<int> types;
        for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
            const std::string p = ts.substr(at, 188);
            if (pidOf(p) != 66) continue;
            // The table follows 4 header bytes and one pointer byte, so it begins at 5. Its fixed
            // part is 12 bytes long when there are no program descriptors, which puts the first
            // stream's type at byte 17.
            const int type = static_cast<uint8_t>(p[5 + 12]);
            // Repeated tables with the same type are folded into one entry, so the list shows
            // changes and not the number of tables.
            if (types.empty() || types.back() != type) types.push_back(type);
        }
        EXPECT_EQ(types, (aac ? std::vector<int>{0x90, 0x0F} : std::vector<int>{0x90}));

        // Read back, each frame comes under its own codec.
        const auto back = halvo::test::runTsDemux(ts, 1 << 16);
        int32_t announced = kCodecNone;
        std::map<int32_t, int> wrong, right;
        for (const auto& f : back.audio) {
            // A codec named on any frame holds for all later ones until another is named, so it is
            // taken over before side frames are skipped.
            if (f.header.hasExtra32()) announced = f.header.extra32();
            if (f.header.frameType() != codec::kEsMediaFrame) continue;
            const auto* bytes = reinterpret_cast<const uint8_t*>(f.data.data());
            // The content decides what a frame really is: an ADTS sync word means AAC, and the
            // 0x55 filler of the A-law frames does not look like one. The length check keeps the
            // two-byte test inside the data.
            const int32_t codecOfBytes = f.data.size() >= 2 && codec::isAdtsSync(bytes) ? kCodecAac : kCodecG711A;
            // The comparison picks the map and the index then counts by the true codec, so `wrong`
            // stays empty when each frame was announced correctly.
            ++(announced == codecOfBytes ? right : wrong)[codecOfBytes];
        }
        EXPECT_TRUE(wrong.empty()) << "AAC read as another codec: " << wrong[kCodecAac]
                                   << ", A-law read as another codec: " << wrong[kCodecG711A];
        // Without a switch all 49 + 30 = 79 frames are A-law, so a lost frame shows here even if
        // none was mislabelled.
        EXPECT_EQ(right[kCodecG711A], aac ? kAlawFrames : kAlawFrames + kLaterFrames);
        EXPECT_EQ(right[kCodecAac], aac ? kLaterFrames : 0);
    }
}

// Sound read far ahead of its program's first picture, as from a file whose
// pictures go through an encoder: the producer stops while its queue holds
// 118 frames, as the demultiplexers do, and the picture, timed at one of the
// early sound frames, comes after all of them. The writer's hold keeps the
// sound from that picture's time on without ever filling the queue, up to
// its bound; without it the queue keeps the last 118.
TEST(TSMux, SoundReadAheadOfTheFirstPictureIsHeldFromThatPicturesTime) {
    // Below the queue's own capacity of 128, so the producer stops by its own rule and not because
    // the queue refuses a frame.
    constexpr int32_t kProducerLimit = 118;
    constexpr int64_t kStep = 1920;  // 1024 samples at 48 kHz, in 90 kHz
    constexpr int64_t kStart = 90000;
    const struct {
        const char* name;
        bool hold;
        int frames;       // sound frames queued before the picture
        int pictureAt;    // the sound frame whose time the picture has
        int firstKept;    // the first sound frame written
        int held;         // frames in the hold when the picture comes
        int deepest;      // the most frames the producer found queued
    } rows[] = {
        // The oldest goes as the 118th comes.
        {"queue", false, 400, 100, 400 - kProducerLimit + 1, 0, kProducerLimit},
        {"hold", true, 400, 100, 100, 400, 1},
        {"full hold", true, 1500, 100, 1500 - AudioHold::kFrames, AudioHold::kFrames, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TSMux mux;
        mux.setAudioHold(row.hold);
        auto video = halvo::test::makeEsQueue(16, 1u << 20);
        auto audio = halvo::test::makeEsQueue(128, 1u << 20);
        kutil::container::SystemBuffer output;
        wirePicturesAndSound(mux, video.get(), audio.get(), output);
        std::string ts;
        // One writer call with the caller's duties attached, used both while the sound is coming
        // in and after the picture has arrived.
        auto step = [&] {
            const int r = mux.writeNext();
            if (r == TSMux::kVideoDone) video->dropFront();
            if (r == TSMux::kAudioDone) audio->dropFront();
            if (r == TSMux::kOutputFull) halvo::test::drainOutput(output, &ts);
            return r;
        };
        int deepest = 0;
        int i = 0;
        // A producer held back for good ends the loop.
        for (int tries = 0; i < row.frames && tries < 4 * row.frames; ++tries) {
            // Skips a turn while 118 frames are queued. If the writer then only waited for a
            // picture, neither side would move again, since this producer queues all its sound
            // before the picture; so the writer has to give up old frames.
            if (audio->size() < kProducerLimit) {
                QueuedFrame f;
                f.header.pts = kStart + i * kStep;
                f.data = "frame " + std::to_string(i) + std::string(200, '\x5A');
                ASSERT_TRUE(halvo::test::putFrame(*audio, f));
                ++i;
            }
            // Measured after the producer's turn and before the writer's. With the hold the writer
            // takes each frame at once, so the depth stays at 1.
            deepest = std::max(deepest, audio->size());
            // The writer may drop a frame (0) before it has nothing to do.
            int r = step();
            for (int n = 0; n < 10 && r == TSMux::kPacket; ++n) r = step();
            // No picture has come yet, so each turn has to end with the writer waiting and not
            // with an error or finished sound.
            ASSERT_EQ(r, TSMux::kNothingYet);
        }
        ASSERT_EQ(i, row.frames) << "the producer was held back";
        // For the row without the hold this is the producer's limit itself, which shows that the
        // queue did run up to it.
        EXPECT_EQ(deepest, row.deepest);
        EXPECT_EQ(mux.heldAudioFrames(0), row.held);
        QueuedFrame picture;
        picture.header.setI(true);
        // Frame 100 is at 90000 + 100 * 1920 = 282000.
        picture.header.pts = kStart + row.pictureAt * kStep;
        picture.data = std::string("\0\0\0\1\x65", 5) + std::string(300, '\x11');
        ASSERT_TRUE(halvo::test::putFrame(*video, picture));
        // Runs on until both queues are used up; the bound ends the loop if that does not happen.
        for (int n = 0; n < 1000000 && step() != TSMux::kQueueEmpty;) ++n;
        halvo::test::drainOutput(output, &ts);
        // Held sound must have been written or dropped by now, none left waiting.
        EXPECT_EQ(mux.heldAudioFrames(0), 0);

        auto back = halvo::test::runTsDemux(ts, 1 << 16);
        EXPECT_EQ(std::count_if(back.video.begin(), back.video.end(),
                                [](const QueuedFrame& f) { return f.header.frameType() == codec::kEsMediaFrame; }),
                  1);
        // Each sound frame once, in order, at its own time, with its own
        // bytes behind the header the writer put before them.
        std::vector<std::string> want, got;
        for (int i = row.firstKept; i < row.frames; ++i) {
            want.push_back(std::to_string(kStart + i * kStep) + " frame " + std::to_string(i));
        }
        for (const auto& f : back.audio) {
            if (f.header.frameType() != codec::kEsMediaFrame) continue;
            const size_t at = f.data.find("frame ");
            // The tag lies behind the header that the writer added, so it is searched for, and it
            // ends at the first 0x5A filler byte. A frame without a tag becomes "?" and fails the
            // comparison.
            const std::string tag = at == std::string::npos ? "?" : f.data.substr(at, f.data.find('\x5A', at) - at);
            got.push_back(std::to_string(f.header.pts) + " " + tag);
        }
        EXPECT_EQ(got, want);
    }
}

// A recording whose camera is switched from H.265 to H.264: the key frames
// after the switch carry the H.264 sets only, and a reader finds them as
// side frames again.
TEST(TSMux, ACodecChangeLeavesNoParameterSetOfTheOldCodecBehind) {
    // The length is given because of the zero bytes; the same goes for the sets below, one of
    // which has a zero inside.
    const std::string start("\0\0\0\1", 4);
    // Parameter sets travel as side frames, ahead of the picture they belong to and with the key
    // flag set.
    auto side = [&](const std::string& unit) {
        QueuedFrame f;
        f.header.setFrameType(codec::kEsSideFrame);
        f.header.setI(true);
        f.header.pts = 90000;
        f.data = start + unit;
        return f;
    };
    auto picture = [&](const std::string& unit, int64_t pts) {
        QueuedFrame f;
        f.header.setI(true);
        f.header.pts = f.header.dts = pts;
        f.data = start + unit + std::string(200, '\x11');
        return f;
    };
    const std::string vps("\x40\x01\x0c\x01\xff\xff", 6), sps265("\x42\x01\x01\x01\x60", 5),
        pps265("\x44\x01\xc1\x72", 4), idr265("\x26\x01\xaf", 3);
    const std::string sps264("\x67\x42\x00\x1e\xab", 5), pps264("\x68\xce\x3c\x80", 4), idr264("\x65\x88", 2);
    halvo::test::Frames frames;
    for (const auto& unit : {vps, sps265, pps265}) frames.video.push_back(side(unit));
    frames.video.push_back(picture(idr265, 90000));
    // A marker frame with a codec in extra32 announces the change. It stands between the last
    // H.265 picture and the first H.264 set, so what follows belongs to the new codec.
    QueuedFrame change;
    change.header.setFrameType(codec::kEsMarkerFrame);
    change.header.setHasExtra32(true);
    change.header.setExtra32(kmedia::kCodecH264);
    frames.video.push_back(change);
    for (const auto& unit : {sps264, pps264}) frames.video.push_back(side(unit));
    // Two key pictures but only one group of sets: the second picture can carry them only if the
    // writer remembers and repeats them.
    for (int i = 0; i < 2; ++i) frames.video.push_back(picture(idr264, 93600 + i * 3600));
    frames.audio = halvo::test::audioFrames(std::string(3200, '\x55'), 320, 8000, nullptr);
    // The stream starts out as type 0x24, H.265.
    const std::string ts =
        halvo::test::writeTransportStream(frames, 0x24, kmedia::demux::CSAudioInfo{kmedia::kCodecG711A, 8000, 1, 8});
    ASSERT_FALSE(ts.empty());

    // The picture PES packets (stream id 0xE0) of the file, one string each.
    std::map<int, std::string> open;
    std::vector<std::string> pes;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const std::string p = ts.substr(at, 188);
        size_t payload = 4;
        // Flag 0x20 means that an adaptation field comes first; its length byte does not count
        // itself, hence the extra 1.
        if (p[3] & 0x20) payload += 1 + static_cast<uint8_t>(p[4]);
        // Packets without the payload flag 0x10, or filled up by the adaptation field, add nothing
        // to a PES.
        if (!(p[3] & 0x10) || payload >= 188) continue;
        std::string& piece = open[pidOf(p)];
        // A start mark completes the piece collected before it. Byte 3 follows the prefix 00 00 01
        // and holds the stream id, so sound and tables are left out here.
        if (p[1] & 0x40) {
            if (piece.size() > 3 && static_cast<uint8_t>(piece[3]) == 0xE0) pes.push_back(piece);
            piece.clear();
        }
        piece += p.substr(payload);
    }
    // The last PES has no successor whose start would close it, so what is still open is added
    // now.
    for (const auto& [pid, piece] : open) {
        if (piece.size() > 3 && static_cast<uint8_t>(piece[3]) == 0xE0) pes.push_back(piece);
    }
    // One H.265 picture and two H.264 ones.
    ASSERT_GE(pes.size(), 3u);
    const std::string vpsInPes = start + vps;
    EXPECT_NE(pes.front().find(vpsInPes), std::string::npos) << "the H.265 picture keeps its VPS";
    // Each picture after the change must be free of the old VPS and SPS and carry the new SPS, so
    // the check covers the repeated key frame too.
    for (size_t i = 1; i < pes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pes[i].find(vpsInPes), std::string::npos);
        EXPECT_EQ(pes[i].find(start + sps265), std::string::npos);
        EXPECT_NE(pes[i].find(start + sps264), std::string::npos);
    }

    // Read back, the H.264 sets reach the decoder as side frames.
    const auto back = halvo::test::runTsDemux(ts, 1 << 16);
    bool spsAfterChange = false;
    bool changed = false;
    for (const auto& f : back.video) {
        if (f.header.frameType() == codec::kEsMarkerFrame && f.header.hasExtra32() &&
            f.header.extra32() == kmedia::kCodecH264) {
            changed = true;
        }
        // Byte 4 is the unit's header behind the four-byte start code, and type 7 is the H.264
        // SPS. Sets that come before the change do not count.
        if (changed && f.header.frameType() == codec::kEsSideFrame && f.data.size() > 4 &&
            (static_cast<uint8_t>(f.data[4]) & 0x1f) == 7) {
            spsAfterChange = true;
        }
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(spsAfterChange);
}

// Random frames must not make the writer put out part of a packet or hang the loop; which results
// it returns is left open.
TEST(TSMux, SeededRandomFramesNeverBreakTheWriter) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        TSMux mux;
        // The remainders by 2, 3 and 4 vary folding, picture codec and sound codec separately, so
        // the 20 rounds go through the 12 combinations.
        mux.setPtsFolding(round % 2 == 0);
        auto video = halvo::test::makeEsQueue(512, 4u << 20);
        auto audio = halvo::test::makeEsQueue(512, 1u << 20);
        mux.setQueues(0, video.get(), audio.get());
        mux.setStreamType(0, TSMux::kVideo, round % 3 == 0 ? 0x24 : 0x1B);
        mux.configureAudio(0, demux::CSAudioInfo{round % 4 == 0 ? kCodecG711A : kCodecAac, 16000, 1, 16});
        for (int i = 0; i < 200; ++i) {
            QueuedFrame f;
            f.header.flags = static_cast<uint32_t>(rng());
            // Has to come after the random flags, since the type is part of the header they fill.
            // About one frame in eight becomes a type other than media.
            f.header.setFrameType(rng() % 8 == 0 ? 1 + rng() % 2 : 0);
            // One time in four is far out of sequence, which sets off the handling of jumps; the
            // rest advance by 3600 with a little noise.
            f.header.pts = static_cast<int64_t>(rng() % 4 == 0 ? rng() : i * 3600 + rng() % 100);
            f.header.dts = rng() % 2 ? -1 : f.header.pts - static_cast<int64_t>(rng() % 7000);
            f.header.extra = static_cast<int64_t>(rng());
            f.data.resize(rng() % 5000);
            // Extra zeros make start codes and their lookalikes much more likely than evenly
            // random bytes would.
            for (char& c : f.data) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
            halvo::test::putFrame(i % 3 == 0 ? *audio : *video, f);
        }
        kutil::container::SystemBuffer output;
        // Smaller than many of the frames, so they have to be written in several parts with
        // kOutputFull between them.
        output.allocate(4096);
        mux.setOutput(&output);
        for (int step = 0; step < 200000; ++step) {
            const int r = mux.writeNext();
            if (r == TSMux::kVideoDone || r == 1) video->dropFront();
            if (r == TSMux::kAudioDone) audio->dropFront();
            // The content is thrown away, as only the length is checked at the end.
            if (r == TSMux::kOutputFull) output.consume(output.readableSize());
            if (r == TSMux::kQueueEmpty || r == TSMux::kNothingYet) break;
        }
        // Holds only if the writer adds whole packets, however often the output ran full in the
        // middle of a frame.
        EXPECT_EQ(output.readableSize() % 188, 0);
    }
}

}  // namespace
}  // namespace kmedia::mux
