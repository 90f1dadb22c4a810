/*
 * Runs DecoderFFMpeg over media that command-line tools make at test time, and over formats and
 * parameter sets built by hand. The fixture's tests share one temporary directory and a record of
 * the files made in it, read a file's packets with readAvStream and pass them through decodeAll,
 * which sends, receives and drains in the order the decoder's return codes ask for. What comes out
 * is compared with ffmpeg's digests, ffprobe's counts or levels known beforehand. The plain tests
 * need no media: they open decoders and look at the codec context, the return codes and the log.
 */
#include "media/codec/decoder_ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/image_writer.h"
#include "media/codec/media_codec_type.h"
#include "platform/video_out/band_shrinker.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/media_tools.h"
#include "tests/platform/video_out/band_pictures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kmedia::codec {
namespace {

using halvo::test::AvStream;

// Turns the codec id found in a file into the framework's code, so that a case opens the decoder
// for what the file holds rather than for what its name says. An id outside the table gives
// kCodecNone.
int32_t mediaCodecOf(AVCodecID id) {
    static const std::map<AVCodecID, int32_t> codes = {
        {AV_CODEC_ID_H264, kCodecH264},          {AV_CODEC_ID_HEVC, kCodecH265},
        {AV_CODEC_ID_MJPEG, kCodecMjpeg},        {AV_CODEC_ID_AAC, kCodecAac},
        {AV_CODEC_ID_PCM_ALAW, kCodecG711A},     {AV_CODEC_ID_PCM_MULAW, kCodecG711U},
        {AV_CODEC_ID_ADPCM_G722, kCodecG722},    {AV_CODEC_ID_ADPCM_G726, kCodecG726},
        {AV_CODEC_ID_ADPCM_IMA_WAV, kCodecImaAdpcm}, {AV_CODEC_ID_MP2, kCodecMp2},
        {AV_CODEC_ID_MP3, kCodecMp3},
    };
    auto it = codes.find(id);
    return it == codes.end() ? kCodecNone : it->second;
}

// Every frame a decoder gives for the packets, then for the drain; each
// is shown to `seen` as it comes out.
std::vector<std::unique_ptr<Frame>> decodeAll(Decoder& decoder, const std::vector<AvStream::Packet>& packets,
                                              const std::function<void(const Frame&)>& seen = nullptr) {
    std::vector<std::unique_ptr<Frame>> frames;
    // Takes frames until the decoder has none to give. Any code other than kOk ends the loop, so
    // an error cannot make it spin; it is reported as a failure because it matches neither of the
    // two expected endings.
    auto drainFrames = [&](bool toEnd) {
        for (;;) {
            // A new Frame for each turn, since the one before was moved into the result.
            auto frame = std::make_unique<Frame>();
            const int r = decoder.receiveFrame(frame.get());
            if (r == Decoder::kOk) {
                if (seen) seen(*frame);
                frames.push_back(std::move(frame));
                continue;
            }
            // A drained decoder ends with its end, never with a wait.
            EXPECT_EQ(r, toEnd ? Decoder::kEnd : Decoder::kTryAgain);
            return;
        }
    };
    for (const auto& p : packets) {
        // The input points into the packet's own string, so the packets must outlive the call that
        // sends them.
        DecoderInput input{reinterpret_cast<const uint8_t*>(p.data.data()), static_cast<int32_t>(p.data.size()), p.pts};
        int r = decoder.sendPacket(&input);
        // kTryAgain on sending means that frames have to be taken out first. The same packet is
        // then sent again, so no data is skipped.
        while (r == Decoder::kTryAgain) {
            drainFrames(false);
            r = decoder.sendPacket(&input);
        }
        // An error is let through here because the damaged stream below may have packets refused;
        // decoding must carry on with the next one.
        EXPECT_TRUE(r == Decoder::kOk || r == Decoder::kError) << r;
        drainFrames(false);
    }
    // Frames held back for reordering come out after the drain, so without this step the counts
    // and digests would miss the last ones.
    EXPECT_EQ(decoder.sendDrain(), Decoder::kOk);
    drainFrames(true);
    return frames;
}

// Splits packets that hold several codec blocks into one block each, as
// devices send them.
std::vector<AvStream::Packet> splitBlocks(const std::vector<AvStream::Packet>& packets, int blockAlign) {
    std::vector<AvStream::Packet> out;
    for (const auto& p : packets) {
        // substr shortens the last piece by itself: 600 bytes with a block of 256 give pieces of
        // 256, 256 and 88 bytes. The pieces share the packet's timestamp. blockAlign must be above
        // zero, or the position would not advance.
        for (size_t at = 0; at < p.data.size(); at += static_cast<size_t>(blockAlign)) {
            out.push_back({p.data.substr(at, static_cast<size_t>(blockAlign)), p.pts, p.key});
        }
    }
    return out;
}

// Asks ffprobe for the facts a decoded stream is checked against. With -count_frames it decodes
// the stream itself, so nb_read_frames is a count of decoded frames and not a figure from the
// container.
std::map<std::string, std::string> probeStream(const std::string& path, const char* select) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-count_frames",
                                      "-show_entries", "stream=nb_read_frames,sample_rate,channels,pix_fmt", "-of",
                                      "default=nw=1", path});
    std::map<std::string, std::string> out;
    // A key printed more than once keeps its last value. A key that is not printed is absent, and
    // the callers' at() then throws.
    for (auto& [k, v] : halvo::test::keyValues(r.out)) out[k] = v;
    return out;
}

// Holds what the tests of the suite share. GoogleTest builds a new fixture object for each test,
// so the directory and the record of files have to be static to outlast one test.
class DecoderFFMpegFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new halvo::test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Makes the file once per suite; false (with the reason) when ffmpeg cannot.
    static bool make(const std::string& name, const std::vector<std::string>& args) {
        // The name alone is the key: two tests that use one name must pass the same arguments, as
        // those sharing h264.ts do, or the second would get the first one's file. A failure is
        // remembered too, so ffmpeg is not run again for it.
        if (made_.count(name)) return made_[name];
        std::vector<std::string> all = args;
        // The output path goes last, after the options that apply to it.
        all.push_back(dir_->file(name));
        auto r = halvo::test::ffmpeg(all);
        if (r.exitCode != 0) ADD_FAILURE() << name << ": " << r.err;
        return made_[name] = r.exitCode == 0;
    }
    static halvo::test::TempDir* dir_;
    static std::map<std::string, bool> made_;
};
halvo::test::TempDir* DecoderFFMpegFixtures::dir_ = nullptr;
std::map<std::string, bool> DecoderFFMpegFixtures::made_;

// Two seconds at 25 pictures a second, so 50 pictures. The noise changes from picture to picture,
// which keeps a lost or repeated picture from passing unnoticed in the digests.
const std::vector<std::string> kNoisyPicture = {"-f", "lavfi", "-i", "testsrc2=s=352x288:r=25", "-t", "2", "-vf",
                                                "noise=alls=20:allf=t+u"};

// Puts the encoder's options behind the input, where ffmpeg takes them as output options. The
// output's name is left for make() to add.
std::vector<std::string> withPicture(std::vector<std::string> tail) {
    std::vector<std::string> args = kNoisyPicture;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

TEST_F(DecoderFFMpegFixtures, TransportStreamDecodesToFfmpegFrameDigests) {
    const std::string ts = dir_->file("t.ts");
    ASSERT_TRUE(make("t.ts", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-f", "lavfi", "-i",
                              "sine=f=440:r=48000", "-t", "3", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264",
                              "-g", "25", "-c:a", "aac", "-ac", "2", "-f", "mpegts"}));
    const auto videoRef = halvo::test::framemd5Column(
        halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", ts, "-map", "0:v", "-f", "framemd5", "-"}).out);
    // ffmpeg decodes AAC to planar float; the filter turns it into 16-bit samples so that the
    // digests cover the same layout the decoder under test gives.
    const auto audioRef = halvo::test::framemd5Column(halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-i", ts, "-map", "0:a", "-af", "aformat=s16", "-f", "framemd5", "-"}).out);
    // Three seconds at 25 pictures a second. Fixing the count also keeps an empty reference from
    // matching an empty result.
    ASSERT_EQ(videoRef.size(), 75u);
    ASSERT_FALSE(audioRef.empty());

    const AvStream video = halvo::test::readAvStream(ts, AVMEDIA_TYPE_VIDEO);
    DecoderFFMpeg videoDecoder;
    const VideoFormat vf{kCodecH264, video.width, video.height, 25};
    // No parameter sets are passed: a transport stream carries them within its packets.
    ASSERT_EQ(videoDecoder.openVideo(&vf, nullptr, 0), 0);
    std::vector<std::string> videoMd5;
    for (const auto& f : decodeAll(videoDecoder, video.packets)) {
        EXPECT_EQ(f->format, format::kYUV420P);
        videoMd5.push_back(halvo::test::pictureMd5(f->avFrame()));
    }
    // Comparing the whole lists checks the order and the number of pictures along with their
    // samples.
    EXPECT_EQ(videoMd5, videoRef);

    const AvStream audio = halvo::test::readAvStream(ts, AVMEDIA_TYPE_AUDIO);
    DecoderFFMpeg audioDecoder;
    const AudioFormat af{kCodecAac, audio.sampleRate, audio.channels, 0};
    ASSERT_EQ(audioDecoder.openAudio(&af), 0);
    std::vector<std::string> audioMd5;
    for (const auto& f : decodeAll(audioDecoder, audio.packets)) {
        // Planar float AAC comes out as interleaved 16-bit samples.
        EXPECT_EQ(f->format, format::kS16);
        EXPECT_EQ(f->avFrame()->nb_samples, 1024);
        // 1024 samples x 2 channels x 2 bytes = 4096.
        EXPECT_EQ(f->lineSize(0), 4096);
        // Interleaved samples lie in the first plane alone, so one digest over its line covers
        // both channels.
        audioMd5.push_back(halvo::test::md5Hex(f->avFrame()->data[0], static_cast<size_t>(f->lineSize(0))));
    }
    EXPECT_EQ(audioMd5, audioRef);
}

// A flush mid-stream leaves nothing of what came before: decoding the
// stream again from its start gives exactly the pictures of a new decoder.
// After the drain the decoder keeps answering its end.
TEST_F(DecoderFFMpegFixtures, AFlushStartsAfreshAndADrainedDecoderStaysAtItsEnd) {
    ASSERT_TRUE(make("h264.ts", withPicture({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts"})));
    const AvStream stream = halvo::test::readAvStream(dir_->file("h264.ts"), AVMEDIA_TYPE_VIDEO);
    // The loop below indexes the first 15 packets, and some must remain after them for the flush
    // to fall mid-stream.
    ASSERT_GT(stream.packets.size(), 20u);
    const VideoFormat vf{kCodecH264, stream.width, stream.height, 25};
    auto digests = [](const std::vector<std::unique_ptr<Frame>>& frames) {
        std::vector<std::string> out;
        for (const auto& f : frames) out.push_back(halvo::test::pictureMd5(f->avFrame()));
        return out;
    };
    DecoderFFMpeg fresh;
    ASSERT_EQ(fresh.openVideo(&vf, nullptr, 0), 0);
    // The reference comes from a decoder that has seen nothing else, so a difference further down
    // can be laid to what was left over from before the flush.
    const auto reference = digests(decodeAll(fresh, stream.packets));
    ASSERT_FALSE(reference.empty());

    DecoderFFMpeg decoder;
    ASSERT_EQ(decoder.openVideo(&vf, nullptr, 0), 0);
    Frame scratch;
    for (size_t i = 0; i < 15; ++i) {
        const auto& p = stream.packets[i];
        DecoderInput input{reinterpret_cast<const uint8_t*>(p.data.data()), static_cast<int32_t>(p.data.size()), p.pts};
        ASSERT_EQ(decoder.sendPacket(&input), Decoder::kOk);
        // The pictures are thrown away; taking them keeps the decoder ready for the next packet,
        // which the check on kOk above relies on.
        while (decoder.receiveFrame(&scratch) == Decoder::kOk) {
        }
    }
    EXPECT_EQ(decoder.flush(), 0);
    EXPECT_EQ(decoder.receiveFrame(&scratch), Decoder::kTryAgain);  // nothing held back across the flush
    // This run includes a drain, so the decoder is at its end afterwards and the last check asks
    // it once more.
    EXPECT_EQ(digests(decodeAll(decoder, stream.packets)), reference);
    Frame after;
    EXPECT_EQ(decoder.receiveFrame(&after), Decoder::kEnd);
}

// Sources in 4:2:2 and in 10 bits must come out as 8-bit 4:2:0 just like the plain ones, with no
// picture lost on the way.
TEST_F(DecoderFFMpegFixtures, VideoFixturesDecodeEveryFrameAsFourTwoZero) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"h264.ts", withPicture({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts"})},
        {"h264_422.ts", withPicture({"-c:v", "libx264", "-pix_fmt", "yuv422p", "-f", "mpegts"})},
        {"hevc.ts", withPicture({"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-f",
                                 "mpegts"})},
        {"hevc10.ts", withPicture({"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
                                   "-f", "mpegts"})},
        {"mjpeg420.mkv", withPicture({"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"})},
        {"mjpeg422.mkv", withPicture({"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind with position 0 tests for a prefix. Help for an encoder that ffmpeg lacks leaves
        // the standard output empty, which is taken as the sign to skip the case.
        if (std::string(c.name).rfind("hevc", 0) == 0 && !halvo::test::ffmpeg({"-h", "encoder=libx265"}).out.size()) {
            continue;  // no libx265 in this ffmpeg
        }
        ASSERT_TRUE(make(c.name, c.args));
        const std::string path = dir_->file(c.name);
        const auto probe = probeStream(path, "v:0");
        const AvStream stream = halvo::test::readAvStream(path, AVMEDIA_TYPE_VIDEO);
        DecoderFFMpeg decoder;
        const VideoFormat vf{mediaCodecOf(stream.codecId), stream.width, stream.height, 25};
        // The thread count of -1 asks for the automatic choice, as 0 does in other tests.
        ASSERT_EQ(decoder.openVideo(&vf, nullptr, -1), 0);
        const auto frames = decodeAll(decoder, stream.packets);
        EXPECT_EQ(std::to_string(frames.size()), probe.at("nb_read_frames")) << probe.at("pix_fmt");
        for (const auto& f : frames) {
            EXPECT_EQ(f->format, format::kYUV420P);
            // The framework's code and FFmpeg's own field are set separately, so both are checked:
            // a converted frame that kept its old pixel format would mislead code reading the
            // AVFrame.
            EXPECT_EQ(f->avFrame()->format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(f->avFrame()->width, 352);
            EXPECT_EQ(f->avFrame()->height, 288);
        }
    }
}

// A display drawing the decoder's pictures asks for them averaged by
// blocks; whatever comes averaged ahead must be what it would average itself.
TEST_F(DecoderFFMpegFixtures, PicturesAveragedAsTheyDecodeAreWhatTheDisplayWouldAverage) {
    using platform::video_out::BandShrinker;
    using platform::video_out::ShrinkRequest;
    using platform::video_out::ShrunkPlanes;
    // Makes the arguments for a raw H.264 clip of 50 pictures with a key picture at least every
    // 25. The case's x264 options go in before the output format.
    auto clip = [](const char* size, std::vector<std::string> x264) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=s=") + size + ":r=25", "-t", "2",
                                         "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-g", "25"};
        args.insert(args.end(), x264.begin(), x264.end());
        args.insert(args.end(), {"-f", "h264"});
        return args;
    };
    // Opened only to learn whether FFmpeg uses several threads for 1080p on this machine. With one
    // thread the slices decode in order, and the hd_slices case then expects averages as well.
    DecoderFFMpeg probe;
    const VideoFormat large{kCodecH264, 1920, 1080, 25};
    ASSERT_EQ(probe.openVideo(&large, nullptr, 0), 0);
    const bool sliceThreads = probe.context()->thread_count > 1;
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The part of the picture to average, from this corner to the right and bottom edges, and
        // the size of a block. The odd case leaves 640x358 of 642x362; blocks of 5x3 go 128 times
        // into the width but leave one row over in the height.
        int left, top, blockWidth, blockHeight;
        bool averaged;  // pictures come averaged once the display asked
        bool damaged;   // every fifth picture's middle bytes overwritten
    } cases[] = {
        {"b.h264", clip("640x360", {"-bf", "2"}), 0, 0, 4, 4, true, false},
        {"odd.h264", clip("642x362", {"-bf", "0"}), 2, 4, 5, 3, true, false},
        // 1080p decodes on FFmpeg's slice threads; one slice per picture still decodes in order.
        {"hd.h264", clip("1920x1080", {"-bf", "0"}), 0, 0, 7, 7, true, false},
        {"slices.h264", clip("1280x720", {"-bf", "0", "-x264-params", "slices=4"}), 0, 0, 4, 4, true, false},
        // Slices decoded side by side: their bands cannot be trusted.
        {"hd_slices.h264", clip("1920x1080", {"-bf", "0", "-x264-params", "slices=4"}), 0, 0, 7, 7, !sliceThreads,
         false},
        {"damaged.h264", clip("640x360", {"-bf", "2"}), 0, 0, 4, 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make(c.name, c.args));
        AvStream stream = halvo::test::readAvStream(dir_->file(c.name), AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(stream.found);
        if (c.damaged) {
            // Packets 3, 8, 13 and so on up to 48, ten of the 50. Up to 40 bytes from the middle
            // on are overwritten; the start of the packet, with its headers, stays as it was, so
            // the decoder still takes it for a picture.
            for (size_t i = 3; i < stream.packets.size(); i += 5) {
                std::string& data = stream.packets[i].data;
                for (size_t at = data.size() / 2; at < data.size() / 2 + 40 && at < data.size(); ++at) data[at] = 'Z';
            }
        }
        DecoderFFMpeg decoder;
        const VideoFormat vf{kCodecH264, stream.width, stream.height, 25};
        ASSERT_EQ(decoder.openVideo(&vf, nullptr, 0), 0);
        // Width and height are what remains beyond the corner, so the region ends at the picture's
        // edge.
        const ShrinkRequest request{stream.width, stream.height, AV_PIX_FMT_YUV420P, c.left, c.top,
                                    stream.width - c.left, stream.height - c.top, c.blockWidth, c.blockHeight};
        int averaged = 0, concealed = 0, frames = 0;
        // The lookup has to happen while decoding is still going on: it is what tells the decoder
        // which averages are wanted. Looking at the frames after decodeAll returned would be too
        // late for them.
        decodeAll(decoder, stream.packets, [&](const Frame& f) {
            ++frames;
            const AVFrame* picture = f.avFrame();
            ShrunkPlanes planes;
            if (!BandShrinker::lookUp(picture, request, &planes)) {
                // The comparison adds 1 for a picture that FFmpeg marked as damaged and 0 for one
                // that simply was not averaged ahead.
                concealed += picture->decode_error_flags != 0;
                return;
            }
            ++averaged;
            // A damaged picture must not come with averages: concealment can change its samples
            // after their bands were averaged.
            EXPECT_EQ(picture->decode_error_flags, 0) << "picture " << frames;
            // The expected planes are worked out from the full picture, independently of what was
            // averaged during decoding.
            EXPECT_EQ(halvo::test::planesOf(planes), halvo::test::averagedByDisplay(picture, request))
                << "picture " << frames;
        });
        // Damaged pictures count too: they must still come out, concealed.
        EXPECT_EQ(frames, 50);
        if (c.damaged) {
            EXPECT_GT(concealed, 0) << "the damage shows in the pictures";
        }
        // At least 46 of the 50 must come averaged in the undamaged cases. The damaged clip has no
        // such minimum, as it depends on how far the damage spreads to pictures that refer to a
        // damaged one.
        if (!c.averaged) {
            EXPECT_EQ(averaged, 0);
        } else if (!c.damaged) {
            // Those decoded before the first lookup were not asked for.
            EXPECT_GE(averaged, frames - 4);
        }
    }
}

// A JPEG picture (snapshot, thumbnail, last frame) of a picture converted to
// 4:2:0 as it was decoded keeps its black, white and greys: the samples and
// the range the frame tells agree, whatever range the source was coded in.
TEST_F(DecoderFFMpegFixtures, JpegOfAConvertedPictureKeepsItsLevels) {
    // One flat colour over the whole picture, so that a single level describes its every byte.
    auto plain = [](const char* colour, std::vector<std::string> tail) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("color=") + colour + ":s=64x32:r=25",
                                         "-t", "1"};
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    // The scale filter converts the samples to the range named, so the coded levels really differ
    // between "tv" and "pc" and not just the label.
    auto hevc = [&](const char* colour, const char* range, const char* pixfmt) {
        return plain(colour, {"-vf", std::string("scale=out_range=") + range, "-c:v", "libx265", "-x265-params",
                              "log-level=error", "-pix_fmt", pixfmt, "-f", "mpegts"});
    };
    const struct {
        const char* name;
        std::vector<std::string> args;  // ffmpeg's, else ImageMagick's colour for a grey JPEG
        bool magick;
        // The colour 0x404040 and ImageMagick's gray(64) are both level 64.
        int level;  // of every byte of the picture read back as RGB
    } cases[] = {
        {"black420.mkv", plain("black", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}), false, 0},
        {"black422.mkv", plain("black", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}), false, 0},
        {"white422.mkv", plain("white", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}), false, 255},
        {"black444.mkv", plain("black", {"-c:v", "mjpeg", "-pix_fmt", "yuvj444p"}), false, 0},
        {"white444.mkv", plain("white", {"-c:v", "mjpeg", "-pix_fmt", "yuvj444p"}), false, 255},
        // Lossless RGB and grey JPEG, which tell no range.
        {"grey_rgb.mkv", plain("0x404040", {"-c:v", "ljpeg", "-pix_fmt", "bgr24"}), false, 64},
        {"grey.jpg", {"xc:gray(64)"}, true, 64},
        // Grey said to be limited range, and full-range 4:2:2 in a layout
        // that does not name its range.
        {"hevc_grey.ts", hevc("black", "tv", "gray"), false, 0},
        {"hevc422.ts", hevc("0x404040", "pc", "yuv422p"), false, 64},
    };
    // Asked once ahead of the loop, since the answer holds for both HEVC cases.
    const bool x265 = !halvo::test::ffmpeg({"-h", "encoder=libx265"}).out.empty();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).rfind("hevc", 0) == 0 && !x265) continue;  // no libx265 in this ffmpeg
        const std::string path = dir_->file(c.name);
        if (c.magick) {
            const auto made =
                halvo::test::runCommand({"convert", "-size", "64x32", c.args[0], "-colorspace", "gray", path});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            ASSERT_TRUE(make(c.name, c.args));
        }
        const AvStream stream = halvo::test::readAvStream(path, AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(stream.found);
        DecoderFFMpeg decoder;
        const VideoFormat vf{mediaCodecOf(stream.codecId), stream.width, stream.height, 25};
        ASSERT_EQ(decoder.openVideo(&vf, nullptr, 0), 0);
        const auto frames = decodeAll(decoder, stream.packets);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0]->avFrame()->format, AV_PIX_FMT_YUV420P);
        const std::string jpeg = dir_->file(std::string(c.name) + ".snapshot.jpg");
        // The decoded frame goes through the picture writer and the JPEG is read back as RGB, so a
        // mismatch between samples and stated range shows up as a shifted level.
        ASSERT_EQ(saveFrameAsImage(frames[0].get(), jpeg, 2), 0);
        const std::string rgb = halvo::test::rgbOf(jpeg);
        // 64 x 32 pixels of 3 bytes, 6144 in all. It also ensures that there is a smallest and a
        // largest byte to look at.
        ASSERT_EQ(rgb.size(), 64u * 32 * 3);
        // char may be signed, in which case 255 would compare as -1 and sort below 0; the casts
        // keep white above black.
        const auto [low, high] = std::minmax_element(rgb.begin(), rgb.end(), [](char a, char b) {
            return static_cast<uint8_t>(a) < static_cast<uint8_t>(b);
        });
        // Three levels leave room for rounding and JPEG loss, yet a wrong range falls outside:
        // limited-range black is stored as 16 and white as 235, which read as full range would
        // miss 0 and 255 by far more.
        EXPECT_GE(static_cast<uint8_t>(*low), c.level - 3);
        EXPECT_LE(static_cast<uint8_t>(*high), c.level + 3);
    }
}

// Whatever the codec, the output must be interleaved 16-bit samples at the rate and channel count
// that ffprobe tells.
TEST_F(DecoderFFMpegFixtures, AudioFixturesDecodeAtTheProbedRateAndChannels) {
    auto withTone = [&](std::vector<std::string> tail, const char* rate) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("sine=f=700:r=") + rate, "-t", "2"};
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"aac.aac", withTone({"-c:a", "aac", "-ac", "2"}, "48000")},
        {"alaw.wav", withTone({"-c:a", "pcm_alaw"}, "8000")},
        {"mulaw.wav", withTone({"-c:a", "pcm_mulaw"}, "8000")},
        {"g722.wav", withTone({"-c:a", "g722"}, "16000")},
        {"g726.wav", withTone({"-c:a", "g726", "-b:a", "32k"}, "8000")},
        {"ima.wav", withTone({"-c:a", "adpcm_ima_wav"}, "8000")},
        {"mp2.mp2", withTone({"-c:a", "mp2", "-ac", "2"}, "48000")},
        {"mp3.mp3", withTone({"-c:a", "libmp3lame", "-ac", "2"}, "44100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make(c.name, c.args));
        const std::string path = dir_->file(c.name);
        const auto probe = probeStream(path, "a:0");
        const AvStream stream = halvo::test::readAvStream(path, AVMEDIA_TYPE_AUDIO);
        DecoderFFMpeg decoder;
        // The coded bits matter for G.726, where the width of a code sets the bit rate: 32 kbit/s
        // at 8000 Hz is 4 bits a sample.
        const AudioFormat af{mediaCodecOf(stream.codecId), stream.sampleRate, stream.channels,
                             stream.bitsPerCodedSample};
        ASSERT_EQ(decoder.openAudio(&af), 0);
        // Packets of IMA ADPCM are cut to one block each; the number of frames must still equal
        // ffprobe's, which read the file unsplit.
        const auto packets =
            stream.codecId == AV_CODEC_ID_ADPCM_IMA_WAV ? splitBlocks(stream.packets, stream.blockAlign) : stream.packets;
        const auto frames = decodeAll(decoder, packets);
        EXPECT_EQ(std::to_string(frames.size()), probe.at("nb_read_frames"));
        for (const auto& f : frames) {
            const AVFrame* a = f->avFrame();
            EXPECT_EQ(f->format, format::kS16);
            EXPECT_EQ(std::to_string(a->sample_rate), probe.at("sample_rate"));
            EXPECT_EQ(std::to_string(a->ch_layout.nb_channels), probe.at("channels"));
            // Two bytes a sample: a stereo MP3 frame of 1152 samples has a line of 2 x 1152 x 2 =
            // 4608 bytes.
            EXPECT_EQ(f->lineSize(0), a->ch_layout.nb_channels * a->nb_samples * 2);
        }
    }
}

// A rate of 0 asks for the codec's default, which differs between the two laws; a given rate wins
// over it. The channel count is 0 in these cases and must become 1.
TEST(DecoderFFMpegTest, G711DefaultsAndOverrides) {
    const struct {
        int32_t codec;
        int32_t rate;
        int expected;
    } cases[] = {
        {kCodecG711U, 0, 16000},
        {kCodecG711A, 0, 8000},
        {kCodecG711U, 8000, 8000},
        {kCodecG711A, 8000, 8000},
    };
    for (const auto& c : cases) {
        DecoderFFMpeg decoder;
        const AudioFormat format{c.codec, c.rate, 0, 0};
        ASSERT_EQ(decoder.openAudio(&format), 0);
        EXPECT_EQ(decoder.context()->sample_rate, c.expected) << c.codec << " " << c.rate;
        EXPECT_EQ(decoder.context()->ch_layout.nb_channels, 1);
    }
}

TEST(DecoderFFMpegTest, BlockAlignAndCodedBits) {
    const struct {
        AudioFormat format;
        int opened;
        // The two zeros in the rows that must fail to open are not compared.
        int blockAlign;
        // Bits per sample times channels: 16 x 2 = 32 for the PCM row, and 32 / 8 gives its block
        // of 4 bytes. G.726 has 4 x 1 = 4 bits, less than a byte, so its block comes out as 0.
        int codedBits;
    } cases[] = {
        {{kCodecPcmS16Le, 8000, 2, 16}, 0, 4, 32},
        {{kCodecG726, 8000, 1, 4}, 0, 0, 4},
        // 16-bit fields of a device's WAV header at their largest: their
        // product does not fit 32 bits, and no decoder takes that many channels.
        {{kCodecG711A, 8000, 65535, 65535}, -1, 0, 0},
        {{kCodecPcmS16Le, 8000, 40000, 60000}, -1, 0, 0},
        // Fields of any size: bits x channels x rate passes the 64-bit range.
        {{kCodecPcmS16Le, INT32_MAX, INT32_MAX, INT32_MAX}, -1, 0, 0},
        {{kCodecG711U, 1073741926, 1048577, 2147483647}, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.codec) + ": " + std::to_string(c.format.channels) + " x " +
                     std::to_string(c.format.bitsPerSample));
        DecoderFFMpeg decoder;
        ASSERT_EQ(decoder.openAudio(&c.format), c.opened);
        // A refused format leaves no opened context whose fields could be compared.
        if (c.opened != 0) continue;
        EXPECT_EQ(decoder.context()->block_align, c.blockAlign);
        EXPECT_EQ(decoder.context()->bits_per_coded_sample, c.codedBits);
    }
}

// Parameter sets made of filler NAL units: the decoders open over them and
// the record's order can be read back from the extradata.
TEST(DecoderFFMpegTest, ExtradataHoldsTheStoredSetsInOrder) {
    for (const int32_t codec : {kCodecH265, kCodecH264}) {
        ParameterSets sets;
        // A start code and then the NAL header. H.265 keeps the type above the lowest bit of the
        // first byte, hence the shift, and has a second header byte; the H.264 header is a single
        // byte.
        const uint8_t fill265[] = {0, 0, 0, 1, 38 << 1, 1};
        const uint8_t fill264[] = {0, 0, 0, 1, 12};
        const uint8_t* head = codec == kCodecH265 ? fill265 : fill264;
        const size_t headSize = codec == kCodecH265 ? sizeof fill265 : sizeof fill264;
        // Builds one set of n bytes: header in front, 0xFF behind it and the mark in the last
        // byte. n must exceed the header, as the smallest set does with 8 bytes against 6, or the
        // mark would overwrite part of it.
        auto fill = [&](uint8_t* to, int32_t* length, int32_t n, uint8_t mark) {
            std::memset(to, 0xFF, static_cast<size_t>(n));
            std::memcpy(to, head, headSize);
            to[n - 1] = mark;
            *length = n;
        };
        // The VPS is filled in for H.264 as well, where the extradata must leave it out.
        fill(sets.vps, &sets.vpsLength, 24, 0x80);
        fill(sets.sps, &sets.spsLength, 40, 0x81);
        fill(sets.pps, &sets.ppsLength, 8, 0x82);
        DecoderFFMpeg decoder;
        // Width and height are unknown here, so opening must not depend on them.
        const VideoFormat format{codec, 0, 0, 0};
        ASSERT_EQ(decoder.openVideo(&format, &sets, 1), 0);
        const AVCodecContext* context = decoder.context();
        const uint8_t* x = context->extradata;
        if (codec == kCodecH265) {
            // 24 + 40 + 8 bytes. The marks end their sets, so they lie at 23, 24 + 40 - 1 = 63 and
            // 71; sets in another order would move them.
            ASSERT_EQ(context->extradata_size, 72);
            EXPECT_EQ(x[23], 0x80);
            EXPECT_EQ(x[63], 0x81);
            EXPECT_EQ(x[71], 0x82);
        } else {
            // 40 + 8 bytes, as H.264 has no VPS: the SPS ends at 39 and the PPS at 47.
            ASSERT_EQ(context->extradata_size, 48);
            EXPECT_EQ(x[39], 0x81);
            EXPECT_EQ(x[47], 0x82);
        }
    }
}

// Small pictures, which many windows decode at once, get one thread each;
// large or unknown ones, and decoders with frame threads, FFmpeg's count.
TEST(DecoderFFMpegTest, AutomaticThreadsFollowThePictureSize) {
    DecoderFFMpeg probe;
    const VideoFormat large{kCodecH264, 1920, 1080, 25};
    ASSERT_EQ(probe.openVideo(&large, nullptr, 0), 0);
    // The automatic count depends on the machine, so it is read from a large picture instead of
    // being written into the table.
    const int ffmpegCount = probe.context()->thread_count;
    EXPECT_GE(ffmpegCount, 1);
    // 1280x720 still gets one thread, and one more row of pixels goes over the limit. Both 0 and
    // -1 leave the choice to the decoder, while a count above zero, 3 in the last row, is taken as
    // given.
    const struct {
        int32_t codec, width, height;
        bool frameThreads;
        int threadCount;
        int expected;
    } cases[] = {
        {kCodecH264, 640, 360, false, -1, 1},
        {kCodecH265, 1280, 720, false, 0, 1},
        {kCodecH264, 1280, 721, false, -1, ffmpegCount},
        {kCodecH264, 0, 0, false, -1, ffmpegCount},
        {kCodecH264, 640, 360, true, -1, ffmpegCount},
        {kCodecH264, 640, 360, false, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.frameThreads ? " frame" : "") +
                     " threads " + std::to_string(c.threadCount));
        DecoderFFMpeg decoder;
        // Set before opening, because libavcodec fixes its threading when the codec is opened.
        decoder.setFrameThreads(c.frameThreads);
        const VideoFormat format{c.codec, c.width, c.height, 25};
        ASSERT_EQ(decoder.openVideo(&format, nullptr, c.threadCount), 0);
        EXPECT_EQ(decoder.context()->thread_count, c.expected);
    }
}

TEST(DecoderFFMpegTest, EmptyAndMissingInputs) {
    DecoderFFMpeg unopened;
    Frame frame;
    const uint8_t byte = 0;
    const DecoderInput one{&byte, 1, 0};
    // Without a context there is nothing to decode with, so sending and receiving fail; draining
    // and flushing have nothing to do and succeed.
    EXPECT_EQ(unopened.sendPacket(&one), Decoder::kError);
    EXPECT_EQ(unopened.receiveFrame(&frame), Decoder::kError);
    EXPECT_EQ(unopened.sendDrain(), Decoder::kOk);
    EXPECT_EQ(unopened.flush(), 0);
    // Raw pictures have no FFmpeg decoder, and no codec id to find one by:
    // the name logged is empty.
    {
        // The capture lasts for this block, so the lines searched are those of the one call.
        halvo::test::LogCapture log;
        EXPECT_EQ(unopened.createContext(kCodecRawVideo), -1);
        const std::string lines = log.take();
        EXPECT_NE(lines.find("] codec name = \n"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("can not find decoder"), std::string::npos) << lines;
    }

    DecoderFFMpeg decoder;
    const AudioFormat format{kCodecG711A, 8000, 1, 0};
    ASSERT_EQ(decoder.openAudio(&format), 0);
    const DecoderInput empty{&byte, 0, 0};
    // libavcodec takes an empty packet as the start of a drain. Empty and null inputs must
    // therefore be accepted without being passed on: the kTryAgain that follows shows a decoder
    // still waiting for data, where a drained one would answer kEnd.
    EXPECT_EQ(decoder.sendPacket(&empty), Decoder::kOk);
    EXPECT_EQ(decoder.sendPacket(nullptr), Decoder::kOk);
    EXPECT_EQ(decoder.receiveFrame(&frame), Decoder::kTryAgain);
    EXPECT_EQ(decoder.receiveFrame(nullptr), Decoder::kError);
}

// FFmpeg's log level and callback are the process's: each decoder and each
// encoder made sets its own again, and the one made last decides which of
// FFmpeg's lines reach the log and under whose name.
TEST(DecoderFFMpegTest, TheCoderMadeLastSetsFfmpegsLogging) {
    // The rows switch from one kind to the other and back, and also repeat a kind, so both a
    // change and a repeated setting are covered.
    const struct {
        bool decoder;
        // FFmpeg's numbers: 8 is AV_LOG_FATAL and 40 is AV_LOG_VERBOSE. A line passes when its
        // level is not above the one set, so the fatal line gets through in both cases and the
        // verbose one just at 40.
        int level;
        bool verboseLogged;  // an FFmpeg line of level 40
        const char* tag;     // where FFmpeg's fatal line goes
    } rows[] = {
        {true, 8, false, "DecodeFFmpeg"},
        {false, 40, true, "EncoderFFmpeg"},
        {true, 8, false, "DecodeFFmpeg"},
        {true, 8, false, "DecodeFFmpeg"},
        {false, 40, true, "EncoderFFmpeg"},
    };
    // The earlier coders stay alive: it is the construction, not the
    // lifetime, that counts.
    std::vector<std::unique_ptr<DecoderFFMpeg>> decoders;
    std::vector<std::unique_ptr<EncoderFFMpeg>> encoders;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        if (row.decoder) decoders.push_back(std::make_unique<DecoderFFMpeg>());
        else encoders.push_back(std::make_unique<EncoderFFMpeg>());
        EXPECT_EQ(av_log_get_level(), row.level) << "row " << i;
        // Started after the coder was made, so lines logged by its construction do not mix with
        // the two below.
        halvo::test::LogCapture log;
        av_log(nullptr, AV_LOG_VERBOSE, "verbose line of row %zu\n", i);
        av_log(nullptr, AV_LOG_FATAL, "fatal line of row %zu\n", i);
        const std::string lines = log.take();
        EXPECT_EQ(lines.find("verbose line of row") != std::string::npos, row.verboseLogged) << "row " << i << ": " << lines;
        const size_t fatal = lines.find("fatal line of row");
        ASSERT_NE(fatal, std::string::npos) << "row " << i << ": " << lines;
        // Cuts out the part of the log line in front of the message, where the tag stands. Going
        // back to the last newline keeps out the verbose line before it, which could hold the same
        // tag and hide a missing one. With no newline the text starts at 0.
        const size_t newline = lines.rfind('\n', fatal);
        const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
        const std::string line = lines.substr(lineStart, fatal - lineStart);
        EXPECT_NE(line.find(row.tag), std::string::npos) << "row " << i << ": " << line;
    }
}

}  // namespace
}  // namespace kmedia::codec
