// The recording information file of the File route: every field as an
// independent reader sees it, its readers, the refusal of damaged files and
// the resume of a recording whose process was killed.

#include "media/player/mp4_info_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "media/player/mp4_mux_context.h"
#include "tests/media/player/mp4_mux_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace halvo::test::mp4;
using namespace kmedia;
using kmedia::player::infoFilePath;

// Base for the absolute times in milliseconds. timedInput adds each frame's position to it, so an
// expected time is this value plus pts / 90.
constexpr int64_t kEpochMs = 1'700'000'000'000LL;
// At 25 frames a second 50 frames last 2 s, which is where the expected gopTime of 2000 ms comes
// from. Key frames are looked for at multiples of this number.
constexpr int64_t kGopFrames = 50;

std::string infobinScript() { return sourceDir() + "/tests/media/tools/infobin.py"; }

// The independent reader's fields and records.
struct InfoDump {
    int exitCode = -1;
    std::string err;
    std::map<std::string, std::string> fields;
    std::vector<std::vector<int64_t>> video, audio;  // size, pts, dts, fileOffset, key, reserved
};

// Runs the script on the file and sorts its key=value output: repeated "video" and "audio" lines
// become records in file order, and other keys land in the map. Callers assert exitCode before
// they use fields.at(), which throws when a key is absent.
InfoDump infobin(const std::string& path) {
    const CommandResult r = runCommand({"/usr/bin/python3", infobinScript(), path});
    InfoDump d;
    d.exitCode = r.exitCode;
    d.err = r.err;
    for (const auto& [key, value] : keyValues(r.out)) {
        if (key == "video" || key == "audio") {
            std::vector<int64_t> rec;
            size_t at = 0;
            // The last number has no comma behind it, so the end of the string stands in for one.
            // For "12,0" the first pass takes 12 and moves to 3, the second takes 0 and moves to
            // 5, which is past the size of 4 and ends the loop. An empty number would make stoll
            // throw.
            while (at <= value.size()) {
                size_t comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                rec.push_back(std::stoll(value.substr(at, comma - at)));
                at = comma + 1;
            }
            (key == "video" ? d.video : d.audio).push_back(rec);
        } else {
            d.fields[key] = value;
        }
    }
    return d;
}

// Gives two lowercase digits per byte, high half first, to match the script's text form. A length
// of 0 gives an empty string.
std::string hex(const uint8_t* data, int32_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += {digits[data[i] >> 4], digits[data[i] & 15]};
    return s;
}

// Input with absolute times on every frame and audio without the key flag,
// so that only video key frames store the file.
Input timedInput(const std::string& ts) {
    Input in = loadInput(ts, true, true);
    // pts counts 90 kHz ticks, so dividing by 90 gives milliseconds: frame 50 at 180000 ticks lies
    // 2000 ms after the base.
    for (auto& f : in.video) f.absMs = kEpochMs + f.pts / 90;
    for (auto& f : in.audio) f.key = false;
    return in;
}

// The encoded input is made once and shared by the tests of the suite, which only read it; each
// test records into a TempDir of its own. Ten seconds at 25 frames a second give 250 pictures, and
// without B-frames they are stored in the order they are shown.
class Mp4InfoFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const CommandResult r =
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=10", "-f", "lavfi", "-i", "sine=r=48000:d=10",
                    "-c:v", "libx264", "-g", std::to_string(kGopFrames), "-bf", "0", "-x264-params", "log-level=error",
                    "-c:a", "aac", "-f", "mpegts", dir_->file("in.ts")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string input() { return dir_->file("in.ts"); }
    static TempDir* dir_;
};

TempDir* Mp4InfoFile::dir_ = nullptr;

// Pins the size of a file without records or parameter sets: 161 bytes before the parameter bytes
// and 45 after them, as the offsets in the damage test count them, plus the 20 bytes of the path,
// make 226.
TEST(Mp4InfoFileEmpty, TwentyBytePathAndNothingElseGive226Bytes) {
    char dir[] = "/tmp/mp4XXXXXX";  // 14 bytes, with "/c.mp4" 20 bytes
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string media = std::string(dir) + "/c.mp4";
    ASSERT_EQ(media.size(), 20u);
    MP4MuxContext ctx;
    ctx.create(100, -1);
    // A negative number and one above 32 bits show that both values keep their sign and their full
    // 64-bit width on the way through the file.
    ASSERT_TRUE(ctx.startFileRecording(false, media, -5, 1LL << 40));
    ASSERT_TRUE(ctx.writeInfoFile());
    const std::string info = infoFilePath(media);
    EXPECT_EQ(info, media + "info.bin");
    const std::string bytes = readWholeFile(info);
    EXPECT_EQ(bytes.size(), 226u);
    const InfoDump d = infobin(info);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(d.fields.at("taskSize"), "76");
    EXPECT_EQ(d.fields.at("uri"), media);
    EXPECT_EQ(d.fields.at("valueA"), "-5");
    EXPECT_EQ(d.fields.at("valueB"), std::to_string(1LL << 40));
    EXPECT_EQ(d.fields.at("videoCount"), "0");
    EXPECT_EQ(d.fields.at("audioCount"), "0");
    // The length the script reports must agree with the size read from disk above.
    EXPECT_EQ(d.fields.at("length"), "226");
    // No temporary file is left beside it.
    EXPECT_EQ(fopen((info + ".tmp").c_str(), "rb"), nullptr);
    ::unlink(info.c_str());
    ::rmdir(dir);
    // An empty media path stays empty instead of turning into a bare "info.bin" in the working
    // directory.
    EXPECT_EQ(infoFilePath(""), "");
}

// Records the whole input, then compares the information file with three sources: the numbers
// known from the input, the context's own state, and the packets ffprobe finds once the movie is
// finished. The order matters, because finishing the movie deletes the information file.
TEST_F(Mp4InfoFile, EveryFieldMatchesTheRecording) {
    TempDir out;
    const std::string media = out.file("rec.mp4");
    const std::string info = infoFilePath(media);
    FILE* f = fopen(media.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Recorder rec;
    rec.ctx.setFile(f);
    ASSERT_TRUE(rec.ctx.startFileRecording(false, media, 7, 8));
    rec.ctx.setInfoRefreshSeconds(-1);  // refreshed at every key frame
    rec.setInput(timedInput(input()));
    rec.begin(kCodecH264, kCodecAac);
    ASSERT_EQ(rec.run(), 0);

    // The last refresh came at the last key frame.
    const InfoDump d = infobin(info);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const Input& in = rec.input();
    // Integer division rounds down to the start of the last GOP: (250 - 1) / 50 * 50 is frame 200.
    // Its pts of 720000 is 8000 ms, so lastKey is the base plus 8000.
    const int64_t lastKey = kEpochMs + in.video[(in.video.size() - 1) / kGopFrames * kGopFrames].pts / 90;
    EXPECT_EQ(d.fields.at("version"), "1");
    EXPECT_EQ(d.fields.at("uri"), media);
    EXPECT_EQ(d.fields.at("valueA"), "7");
    EXPECT_EQ(d.fields.at("valueB"), "8");
    EXPECT_EQ(d.fields.at("gopTime"), "2000");
    // The complete time stays behind the last key frame by one GOP of 2000 ms and a further 4000
    // ms. With lastKey at base plus 8000 this is base plus 2000.
    EXPECT_EQ(d.fields.at("completeTime"), std::to_string(lastKey - 2000 - 4000));
    EXPECT_EQ(d.fields.at("splitIndex"), "0");
    EXPECT_EQ(d.fields.at("gopSampleCount"), std::to_string(kGopFrames));
    EXPECT_EQ(d.fields.at("videoCodec"), "100");
    EXPECT_EQ(d.fields.at("audioCodec"), "200");
    EXPECT_EQ(d.fields.at("channels"), "1");
    // Index 3 is the AAC frequency index of 48000 Hz.
    EXPECT_EQ(d.fields.at("sampleRateIndex"), "3");
    EXPECT_EQ(d.fields.at("videoTimescale"), "90000");
    EXPECT_EQ(d.fields.at("audioTimescale"), "48000");
    EXPECT_EQ(d.fields.at("mdatHeaderPosition"), "40");
    EXPECT_EQ(d.fields.at("durationCapEnabled"), "1");
    EXPECT_EQ(d.fields.at("durationCapSeconds"), "2");
    // Input times of both streams tick at 90 kHz, while the audio track's timescale above is its
    // sample rate, so the two pairs of fields must not be mixed up.
    EXPECT_EQ(d.fields.at("videoClockRate"), "90000");
    EXPECT_EQ(d.fields.at("audioClockRate"), "90000");
    // H.264 has no VPS, so this field is empty while the SPS and PPS are filled.
    EXPECT_EQ(d.fields.at("vps"), "");
    const auto& sets = rec.ctx.parameterSets();
    EXPECT_EQ(d.fields.at("sps"), hex(sets.sps, sets.spsLength));
    EXPECT_EQ(d.fields.at("pps"), hex(sets.pps, sets.ppsLength));
    // A refresh stores the samples before the key frame that caused it, so the video records
    // always end on a GOP boundary. The refresh at frame 200 stores frames 0 to 199.
    EXPECT_EQ(d.video.size() % kGopFrames, 0u);
    EXPECT_EQ(d.fields.at("videoCount"), std::to_string(d.video.size()));
    EXPECT_EQ(d.fields.at("audioCount"), std::to_string(d.audio.size()));

    // The readers of the download tasks.
    int64_t a = 0, b = 0, complete = 0;
    // The readers take the path of the media file and work out the name of the information file
    // themselves.
    ASSERT_TRUE(kmedia::player::readInfoTimes(media, &a, &b, &complete));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(complete, lastKey - 6000);
    std::string stored;
    int32_t split = -1;
    ASSERT_TRUE(kmedia::player::readInfoUri(media, &stored, &split));
    EXPECT_EQ(stored, media);
    EXPECT_EQ(split, 0);
    EXPECT_TRUE(kmedia::player::checkInfoFile(media));
    // finishFile deletes the information file, so a copy is kept for the last check of this test,
    // which needs an intact one.
    const std::string keep = out.file("kept.bin");
    ASSERT_TRUE(writeWholeFile(keep, readWholeFile(info)));

    // A normal end removes it, once the movie box is written.
    ASSERT_TRUE(rec.ctx.flushPendingData());
    EXPECT_TRUE(fopen(info.c_str(), "rb") != nullptr);
    ASSERT_TRUE(rec.ctx.finishFile());
    fclose(f);
    EXPECT_EQ(fopen(info.c_str(), "rb"), nullptr);
    EXPECT_FALSE(kmedia::player::checkInfoFile(media));

    // The records are the finished file's packets, and lie below flushedSize.
    const uint32_t flushed = static_cast<uint32_t>(std::stoul(d.fields.at("flushedSize")));
    // The records form the beginning of each stream in the finished file, so record i is compared
    // with packet i, and the file may hold more packets than there are records.
    for (const auto& [records, stream] : {std::make_pair(&d.video, "v"), std::make_pair(&d.audio, "a")}) {
        const std::vector<ProbedPacket> packets = probePackets(media, stream);
        ASSERT_GE(packets.size(), records->size());
        for (size_t i = 0; i < records->size(); ++i) {
            SCOPED_TRACE(std::string(stream) + std::to_string(i));
            const auto& r = (*records)[i];
            EXPECT_EQ(r[0], packets[i].size);
            EXPECT_EQ(r[3], packets[i].pos);
            // Audio samples keep key 0; ffprobe counts every audio packet as key.
            EXPECT_EQ(r[4], stream[0] == 'v' && packets[i].key ? 1 : 0);
            EXPECT_EQ(r[5], 0);
            // Offset plus size is the end of the sample. It may touch flushedSize but not pass it,
            // or a resume that cuts the file there would lose stored data.
            EXPECT_LE(r[3] + r[0], flushed);
        }
        // The first packet without a record starts at or after flushedSize. Together with the
        // check above this puts the boundary exactly between recorded and unrecorded samples.
        if (packets.size() > records->size()) { EXPECT_GE(packets[records->size()].pos, flushed); }
    }

    // Deleting the media file makes the intact information file useless.
    ASSERT_TRUE(writeWholeFile(info, readWholeFile(keep)));
    ::unlink(media.c_str());
    EXPECT_FALSE(kmedia::player::checkInfoFile(media));
}

// Stores the information file on request after the run and never calls finishFile, the step that
// removes it. A later process can then continue the recording.
TEST_F(Mp4InfoFile, StopForResumeKeepsIt) {
    TempDir out;
    const std::string media = out.file("stop.mp4");
    FILE* f = fopen(media.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Recorder rec;
    rec.ctx.setFile(f);
    ASSERT_TRUE(rec.ctx.startFileRecording(false, media, 0, 0));
    rec.setInput(timedInput(input()));
    rec.begin(kCodecH264, kCodecAac);
    ASSERT_EQ(rec.run(), 0);
    ASSERT_TRUE(rec.ctx.keyFrameWritten());
    ASSERT_TRUE(rec.ctx.writeInfoFile());
    fclose(f);
    const InfoDump d = infobin(infoFilePath(media));
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_GT(d.video.size(), 0u);
}

// A File recording of the input that refreshes its information file at every
// key frame and is left as a crash would leave it.
void recordWithRefreshes(const std::string& media, const std::string& ts) {
    FILE* f = fopen(media.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Recorder rec(1000);
    rec.ctx.setFile(f);
    ASSERT_TRUE(rec.ctx.startFileRecording(false, media, 0, 0));
    rec.ctx.setInfoRefreshSeconds(-1);
    rec.setInput(timedInput(ts));
    rec.begin(kCodecH264, kCodecAac);
    ASSERT_EQ(rec.run(), 0);
    fclose(f);
}

// The resumed file holds the input's frames once each, in order.
void expectResumed(const std::string& media, const Input& in, const std::string& ts) {
    const std::vector<ProbedPacket> video = probePackets(media, "v");
    ASSERT_EQ(video.size(), in.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        // One picture lasts 90000 / 25 = 3600 ticks, so picture 150, the first after the resume,
        // must have pts 540000.
        EXPECT_EQ(video[i].pts, static_cast<int64_t>(3600 * i)) << i;
        EXPECT_EQ(video[i].key, in.video[i].key) << i;
    }
    EXPECT_EQ(framemd5(media, "v"), framemd5(ts, "v"));
    size_t kept = 0;
    // Sound before the first key frame at time 0 is dropped by the recorder, so frames with a
    // negative pts are not expected in the file.
    for (const auto& f : in.audio) kept += f.pts >= 0 ? 1 : 0;
    const std::vector<ProbedPacket> audio = probePackets(media, "a");
    EXPECT_EQ(audio.size(), kept);
    // An AAC frame holds 1024 samples and the audio track counts in samples, so each step must be
    // exactly 1024, across the resume as well.
    for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts - audio[i - 1].pts, 1024) << i;
    EXPECT_EQ(decodeWarnings(media), "");
    EXPECT_EQ(fopen(infoFilePath(media).c_str(), "rb"), nullptr);
}

// Waits until `name` appears in `dir` (created or renamed into place), up to
// the deadline; false when it did not.
bool waitForFile(const std::string& dir, const std::string& name, std::chrono::milliseconds deadline) {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    // The watch has to exist before the fopen check below. A file that appeared between a check
    // and a later watch would raise no event, and the wait would run to the deadline.
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool found = fopen((dir + "/" + name).c_str(), "rb") != nullptr;
    while (!found) {
        // The time left is worked out anew on each pass, so events for other files or an
        // interrupted poll cannot extend the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        // The buffer is read through inotify_event pointers, so it needs that type's alignment.
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len > 0 && name == e->name) found = true;
            // Events vary in length: len counts the name with its zero padding, so the next event
            // starts after the fixed part plus len. A failed read gives a negative n and skips the
            // loop.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(fd);
    return found;
}

// The child's part: records up to the third key frame, refreshes the
// information file there, writes a little of the next GOP and waits to be
// killed.
void recordUntilKilled(const std::string& dir, const std::string& ts) {
    const std::string media = dir + "/rec.mp4";
    FILE* f = fopen(media.c_str(), "wb");
    if (!f) _exit(3);
    Recorder rec;
    rec.ctx.setFile(f);
    if (!rec.ctx.startFileRecording(false, media, 11, 12)) _exit(4);
    // An interval this long never passes, so no refresh happens until the loop below asks for one.
    rec.ctx.setInfoRefreshSeconds(1LL << 40);
    rec.setInput(timedInput(ts));
    rec.begin(kCodecH264, kCodecAac);
    // The pts of frame 150, which starts the fourth GOP: 3 * 50 * 3600 = 540000.
    const int64_t refreshAt = 3 * kGopFrames * 3600;
    int after = -1;
    for (;;) {
        kutil::container::ESBufferFrameHeader h;
        rec.topUp();
        // Looks at the next picture before it is written. The interval must drop to -1 before the
        // step that writes frame 150, because that step does the refresh.
        if (after < 0 && rec.videoQueue().frontHeader(&h) == 0 && h.pts == refreshAt) rec.ctx.setInfoRefreshSeconds(-1);
        const int32_t rc = rec.step();
        if (rc < 0 && rc != MP4MuxContext::kCallAgain) _exit(5);
        // A count of 151 means frames 0 to 150 are written and the refresh is done. Refreshing is
        // switched off again so that the information file stays at 150 samples.
        if (after < 0 && rc == MP4MuxContext::kVideoWritten && rec.ctx.sampleCount(0) == 3 * kGopFrames + 1) {
            rec.ctx.setInfoRefreshSeconds(1LL << 40);
            after = 0;
        } else if (after >= 0 && ++after == 20) {
            break;
        }
    }
    // pause returns after a handled signal, hence the loop. The file is never closed, so data
    // still held in memory is lost with the process.
    for (;;) pause();
}

// The test program starts itself again with only this test selected. The environment variable
// tells the two roles apart: with it the process records and waits, without it the process kills
// the child and resumes.
TEST_F(Mp4InfoFile, ResumesARecordingKilledWithSigkill) {
    if (const char* childDir = getenv("HALVO_MP4_CHILD_DIR")) {
        recordUntilKilled(childDir, getenv("HALVO_MP4_CHILD_INPUT"));
        return;
    }
    TempDir out;
    const std::string media = out.file("rec.mp4");
    const std::string exe = halvo::test::testProgram();
    ASSERT_FALSE(exe.empty());
    ChildProcess child;
    ASSERT_TRUE(child.start({"env", "HALVO_MP4_CHILD_DIR=" + out.path(), "HALVO_MP4_CHILD_INPUT=" + input(), exe,
                             "--gtest_filter=Mp4InfoFile.ResumesARecordingKilledWithSigkill"},
                            out.file("child.log")));
    // The information file's appearance is the sign that 150 samples are stored. On a timeout the
    // child's log is shown.
    ASSERT_TRUE(waitForFile(out.path(), "rec.mp4info.bin", std::chrono::seconds(120)))
        << readWholeFile(out.file("child.log"));
    // SIGKILL cannot be caught, so no destructor or flush in the child can tidy up the recording.
    ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
    child.stop(1000);

    const InfoDump d = infobin(infoFilePath(media));
    ASSERT_EQ(d.exitCode, 0) << d.err;
    // Frame 150 caused the refresh but is not part of it, so 150 records are stored, frames 0 to
    // 149.
    EXPECT_EQ(d.video.size(), static_cast<size_t>(3 * kGopFrames));
    // Bytes that reached the file after the information file was written
    // (here: stand-ins for them) are cut off by the resume.
    const size_t flushed = std::stoul(d.fields.at("flushedSize"));
    ASSERT_EQ(readWholeFile(media).size(), flushed);
    ASSERT_TRUE(writeWholeFile(media, readWholeFile(media) + std::string(5000, '\x5a')));

    // Mode "rb+" keeps the stored bytes; "wb" as in a new recording would empty the file before
    // the resume.
    FILE* f = fopen(media.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    Recorder rec;
    rec.ctx.setFile(f);
    // The zeros passed here must give way to the stored 11 and 12, checked next.
    ASSERT_TRUE(rec.ctx.startFileRecording(true, media, 0, 0));
    EXPECT_EQ(rec.ctx.valueA(), 11);
    EXPECT_EQ(rec.ctx.valueB(), 12);
    EXPECT_EQ(rec.ctx.sampleCount(0), 3 * kGopFrames);
    // The input is fed again from its first frame. The 150 restored pictures must not be written
    // twice, so the finished file has to hold 250 and not 400.
    rec.setInput(timedInput(input()));
    rec.begin(kCodecH264, kCodecAac, false);
    ASSERT_EQ(rec.run(), 0);
    ASSERT_TRUE(rec.ctx.flushPendingData());
    ASSERT_TRUE(rec.ctx.finishFile());
    fclose(f);
    expectResumed(media, rec.input(), input());
}

// A valid information file, changed; every change must refuse the resume
// and leave the context as it was.
struct Damage {
    const char* name;
    std::function<void(std::string& info, std::string& media)> apply;
};

// Lowest byte first, as the fields at the start of the file are stored: 2 becomes 02 00 00 00. The
// four bytes must already exist in the string.
void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// Highest byte first, as the fields behind the path are stored: 1001 becomes 00 00 03 E9.
void putBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

TEST_F(Mp4InfoFile, DamagedFilesRefuseTheResume) {
    TempDir out;
    const std::string media = out.file("d.mp4");
    // The path lies inside the file, so offsets behind it grow by its length and those before it
    // do not.
    const size_t u = media.size();
    recordWithRefreshes(media, input());
    const std::string goodInfo = readWholeFile(infoFilePath(media));
    const std::string goodMedia = readWholeFile(media);
    ASSERT_EQ(infobin(infoFilePath(media)).exitCode, 0);
    const size_t p = goodInfo.size() - 161 - u - 45;  // parameter bytes and records
    (void)p;
    // Each case spoils one property. 1001 is one more than the 1000 given to create(). The SPS
    // length sits at 149 + u + 4 because the VPS is empty. A record takes 29 bytes with its file
    // offset at byte 20, so size - 29 + 20 reaches the offset of the last record.
    const Damage cases[] = {
        {"intact", [](std::string&, std::string&) {}},
        {"one byte short", [](std::string& i, std::string&) { i.pop_back(); }},
        {"one byte more", [](std::string& i, std::string&) { i.push_back('\0'); }},
        {"cut in the task section", [](std::string& i, std::string&) { i.resize(40); }},
        {"magic", [](std::string& i, std::string&) { i[3] = 'X'; }},
        {"version", [](std::string& i, std::string&) { putLe32(i, 15, 2); }},
        {"path longer than the bound", [](std::string& i, std::string&) { putLe32(i, 27, 5000); }},
        {"task size", [](std::string& i, std::string&) { putLe32(i, 19, 57 + 1); }},
        {"video count above capacity", [u](std::string& i, std::string&) { putBe32(i, 99 + u, 1001); }},
        {"SPS longer than its slot", [u](std::string& i, std::string&) { putBe32(i, 149 + u + 4, 600); }},
        {"record beyond the stored data",
         [](std::string& i, std::string&) { putBe32(i, i.size() - 29 + 20, 0x7FFFFFF0); }},
        {"media file shorter than stored", [](std::string&, std::string& m) { m.resize(m.size() / 2); }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, and both files are written again, so neither an earlier
        // damage nor the resume of the intact case carries over.
        std::string info = goodInfo, m = goodMedia;
        c.apply(info, m);
        ASSERT_TRUE(writeWholeFile(infoFilePath(media), info));
        ASSERT_TRUE(writeWholeFile(media, m));
        const bool intact = std::string(c.name) == "intact";
        FILE* f = fopen(media.c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        MP4MuxContext ctx;
        ctx.create(1000, -1);
        ctx.setFile(f);
        EXPECT_EQ(ctx.startFileRecording(true, media, 0, 0), intact);
        if (!intact) {
            // A refusal must leave no half-loaded state: neither the path nor the sample count may
            // have been taken over.
            EXPECT_EQ(ctx.uri(), "");
            EXPECT_EQ(ctx.sampleCount(0), 0);
        }
        fclose(f);
        // The stored media file stays as it was unless the resume went ahead.
        if (!intact) { EXPECT_EQ(readWholeFile(media).size(), m.size()); }
    }
    // The download readers refuse what they cannot trust as well.
    std::string info = goodInfo;
    // A changed first byte must be enough for all three readers to refuse the file, even though
    // the rest is intact.
    info[0] = 'Q';
    ASSERT_TRUE(writeWholeFile(infoFilePath(media), info));
    std::string stored;
    int32_t split = 0;
    int64_t a, b, t;
    EXPECT_FALSE(kmedia::player::readInfoUri(media, &stored, &split));
    EXPECT_FALSE(kmedia::player::readInfoTimes(media, &a, &b, &t));
    EXPECT_FALSE(kmedia::player::checkInfoFile(media));
    ::unlink(infoFilePath(media).c_str());
    // A missing information file gives false in the same way as a damaged one.
    EXPECT_FALSE(kmedia::player::readInfoTimes(media, &a, &b, &t));
}

}  // namespace

namespace {

// Stored times come from outside: the extremes of int64 must still give a
// movie box (the sanitizer build checks the arithmetic on the way).
TEST_F(Mp4InfoFile, ExtremeStoredTimesStillBuildAMovieBox) {
    TempDir out;
    const std::string media = out.file("x.mp4");
    recordWithRefreshes(media, input());
    std::string info = readWholeFile(infoFilePath(media));
    const size_t u = media.size();
    // Each length stands directly before its bytes, so the place of the next one depends on those
    // already read.
    const uint32_t vps = be32(info, 149 + u), sps = be32(info, 153 + u + vps), pps = be32(info, 157 + u + vps + sps);
    // Behind the parameter sets come 29 more fixed bytes, and then the first video record.
    const size_t firstVideo = 161 + u + vps + sps + pps + 13 + 16;
    // The difference between INT64_MIN and INT64_MAX does not fit in int64, so neighbouring
    // samples with these times would overflow a plain subtraction.
    const int64_t extremes[] = {INT64_MIN, INT64_MAX, -1, INT64_MAX};
    // Overwrites the pts of the first four records, which follows the 4-byte size, highest byte
    // first. The dts fields keep their values.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k)
            info[firstVideo + 29 * i + 4 + k] = static_cast<char>(static_cast<uint64_t>(extremes[i]) >> (56 - 8 * k));
    ASSERT_TRUE(writeWholeFile(infoFilePath(media), info));
    FILE* f = fopen(media.c_str(), "rb+");
    MP4MuxContext ctx;
    ctx.create(1000, -1);
    ctx.setFile(f);
    // The resume accepts such times, since they break no size or offset, so buildMoov has to cope
    // with them.
    ASSERT_TRUE(ctx.startFileRecording(true, media, 0, 0));
    EXPECT_EQ(ctx.sampleAt(0, 0)->pts, INT64_MIN);
    EXPECT_TRUE(ctx.buildMoov());
    fclose(f);
}

}  // namespace

namespace {

// After a split the one information file, named after the first media path,
// names the file the recording continues in.
TEST(Mp4InfoFileSplit, KeepsItsNameAndNamesTheCurrentFile) {
    TempDir out;
    const std::string first = out.file("rec.mp4"), second = out.file("rec-1.mp4");
    // The check at the end follows the stored path, so this file must exist while the first one is
    // never created. One byte is enough because flushedSize is 0.
    ASSERT_TRUE(writeWholeFile(second, "x"));
    MP4MuxContext ctx;
    ctx.create(100, -1);
    ASSERT_TRUE(ctx.startFileRecording(false, first, 1, 2));
    ctx.setUri(second, 1);
    ASSERT_TRUE(ctx.writeInfoFile());
    // The split must not start a second information file named after the new media path.
    EXPECT_EQ(fopen(infoFilePath(second).c_str(), "rb"), nullptr);
    std::string stored;
    int32_t split = 0;
    ASSERT_TRUE(kmedia::player::readInfoUri(first, &stored, &split));
    EXPECT_EQ(stored, second);
    EXPECT_EQ(split, 1);
    EXPECT_TRUE(kmedia::player::checkInfoFile(first));
    EXPECT_EQ(ctx.flushedSize(), 0u);
}

}  // namespace
