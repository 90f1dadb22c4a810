// Encoding the same raw input with EncoderFFMpeg and with ffmpeg: 1080p
// H.264 at the engine's quality level 1 (crf 28, GOP 25) against ffmpeg's
// libx264 with the options the encoder sets, and 48 kHz stereo AAC at
// 64 kbit/s against ffmpeg's aac encoder. The raw files are made at run
// time and read once before timing, so both read them from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/looped_ts.h"
#include "bench/support/quiet_tool.h"
#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "media/common/frame.h"
#include "util/log/log.h"

// Times in-process encoding against ffmpeg child processes fed the same raw files. main writes
// those files, puts their paths in gVideo and gAudio, runs the benchmarks and deletes the files,
// so the paths must be set before a benchmark starts. On the engine side each pass opens a new
// encoder, fills frames from the file, pushes them through sendFrame, which also collects finished
// packets, and ends with drain for what is still buffered.
extern char** environ;

namespace {

// The size, crf, GOP, sample rate and channel count feed both sides of a comparison, so a change
// here keeps them equal. The frame rate of 25 and the 64 kbit/s are written out separately in the
// calls and have to be changed in each place.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 100;
constexpr int kQualityOneCrf = 28;
constexpr int kGop = 25;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kAudioSeconds = 300;
constexpr int kSamplesPerRead = 1024;

std::string gVideo;
std::string gAudio;

// A single read may return less than asked, so it loops until the count is met. End of file counts
// as failure just like an error, so a file that is too short fails the benchmark instead of
// encoding a partly filled frame.
bool readAll(int fd, uint8_t* to, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = read(fd, to, bytes);
        if (n <= 0) return false;
        to += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Takes every packet the encoder has; false on an error.
bool takePackets(kmedia::codec::Encoder& encoder, int64_t* packets, bool toEnd) {
    // A result of 0 means a packet was delivered and more may follow. Each pass uses a new Packet,
    // so nothing carries over from the one before.
    for (;;) {
        kmedia::Packet packet;
        const int r = encoder.receivePacket(&packet);
        if (r == 0) {
            ++*packets;
            continue;
        }
        // The result that ends the loop depends on the phase. While frames are still being sent,
        // -3 (nothing more for now) is the normal stop; after the drain request only 1 (end of
        // stream) is, so a -3 there is an error.
        return toEnd ? r == 1 : r == -3;
    }
}

// Here -3 means the encoder won't accept the frame until output is taken, so packets are collected
// and the same frame is offered again. After a successful send it collects once more, which keeps
// output from piling up between frames.
bool sendFrame(kmedia::codec::Encoder& encoder, const kmedia::Frame& frame, int64_t* packets) {
    int r = encoder.sendFrame(&frame);
    while (r == -3) {
        if (!takePackets(encoder, packets, false)) return false;
        r = encoder.sendFrame(&frame);
    }
    return r == 0 && takePackets(encoder, packets, false);
}

// Asks for the end of the stream, making room in the same way as sendFrame while the answer is -3,
// then reads packets up to the end-of-stream result. No frame may be sent after this.
bool drain(kmedia::codec::Encoder& encoder, int64_t* packets) {
    int r = encoder.sendDrain();
    while (r == -3) {
        takePackets(encoder, packets, false);
        r = encoder.sendDrain();
    }
    return r == 0 && takePackets(encoder, packets, true);
}

void BM_EncodeH264(benchmark::State& state) {
    for (auto _ : state) {
        // The encoder is created inside the timed loop, so opening it counts, as ffmpeg's start-up
        // does on the other side.
        kmedia::codec::EncoderFFMpeg encoder;
        if (encoder.InitVideo(kmedia::codec::VideoEncodeParam{kmedia::kCodecH264, kWidth, kHeight, kGop},
                              kmedia::format::kYUV420P, kQualityOneCrf) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        const int fd = open(gVideo.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t packets = 0;
        bool ok = fd >= 0;
        for (int i = 0; ok && i < kPictures; ++i) {
            // A fresh picture per frame, as a decoder hands them on.
            kmedia::Frame frame;
            AVFrame* f = frame.avFrame();
            f->width = kWidth;
            f->height = kHeight;
            f->format = AV_PIX_FMT_YUV420P;
            f->pts = i;
            // The width, height and format have to be set before this call, because they determine
            // the plane sizes it allocates.
            ok = av_frame_get_buffer(f, 0) >= 0;
            for (int plane = 0; ok && plane < 3; ++plane) {
                // In 4:2:0 the two chroma planes have half the width and height: 1920x1080 luma
                // and twice 960x540 chroma, or 3,110,400 bytes a picture.
                const int rows = plane ? kHeight / 2 : kHeight;
                const int width = plane ? kWidth / 2 : kWidth;
                // Rows are read one at a time because linesize may be larger than the visible
                // width, while the file has no padding between rows.
                for (int y = 0; ok && y < rows; ++y) ok = readAll(fd, f->data[plane] + y * f->linesize[plane], width);
            }
            frame.setFormat(kmedia::format::kYUV420P);
            ok = ok && sendFrame(encoder, frame, &packets);
        }
        ok = ok && drain(encoder, &packets);
        if (fd >= 0) close(fd);
        // One packet per picture is required, so 100 pictures must give 100 packets; a lost or
        // split picture fails the run.
        if (!ok || packets != kPictures) state.SkipWithError("encode failed");
    }
}

void BM_FfmpegH264(benchmark::State& state) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (auto _ : state) {
        // Raw video has no header, so format, size and rate are given ahead of -i. The null muxer
        // discards the result, which leaves output writing out of the time.
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                       "-r", "25", "-i", gVideo, "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                                       std::to_string(kQualityOneCrf), "-g", std::to_string(kGop), "-bf", "0",
                                       "-refs", "1", "-deblock", "0", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
}

void BM_EncodeAac(benchmark::State& state) {
    for (auto _ : state) {
        kmedia::codec::EncoderFFMpeg encoder;
        if (encoder.InitAudio(kmedia::codec::AudioEncodeParam{kmedia::kCodecAac, kSampleRate, kChannels, 0}, 64000) !=
            0) {
            state.SkipWithError("open failed");
            return;
        }
        const int fd = open(gAudio.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t packets = 0;
        bool ok = fd >= 0;
        // 300 s at 48,000 Hz is 14,400,000 samples, and the integer division gives 14,062 full
        // reads; the last 512 samples are not read.
        const int64_t reads = int64_t(kAudioSeconds) * kSampleRate / kSamplesPerRead;
        for (int64_t i = 0; ok && i < reads; ++i) {
            kmedia::Frame frame;
            AVFrame* f = frame.avFrame();
            f->nb_samples = kSamplesPerRead;
            f->format = AV_SAMPLE_FMT_S16;
            f->sample_rate = kSampleRate;
            // The channel layout, sample count and format together fix the buffer size, so all
            // three come before the allocation.
            av_channel_layout_default(&f->ch_layout, kChannels);
            f->pts = i * kSamplesPerRead;
            // S16 is interleaved, so the whole frame sits in data[0]: 1024 samples x 2 channels x
            // 2 bytes = 4096 bytes.
            ok = av_frame_get_buffer(f, 0) >= 0 && readAll(fd, f->data[0], kSamplesPerRead * kChannels * 2);
            frame.setFormat(kmedia::format::kS16);
            frame.clockRate = kSampleRate;
            ok = ok && sendFrame(encoder, frame, &packets);
        }
        ok = ok && drain(encoder, &packets);
        if (fd >= 0) close(fd);
        if (!ok) state.SkipWithError("encode failed");
    }
}

void BM_FfmpegAac(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", std::to_string(kSampleRate),
                                       "-ac", std::to_string(kChannels), "-i", gAudio, "-c:a", "aac", "-b:a", "64k",
                                       "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
}

HALVO_ONE_PASS_BENCH(BM_EncodeH264);
HALVO_ONE_PASS_BENCH(BM_FfmpegH264);
HALVO_ONE_PASS_BENCH(BM_EncodeAac);
HALVO_ONE_PASS_BENCH(BM_FfmpegAac);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    // Pictures take 311,040,000 bytes and sound 57,600,000. The check below asks for half as much
    // again, about 527 MiB.
    const double needed = double(kWidth) * kHeight * 3 / 2 * kPictures + double(kAudioSeconds) * kSampleRate * 4;
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 || double(fs.f_bavail) * fs.f_frsize < 1.5 * needed) {
        std::printf("skipped: less than %.0f MiB free in %s\n", 1.5 * needed / (1 << 20), dir.c_str());
        // Too little disk space is a skip and exits with 0, while failing to make the input
        // reports the same ratio but exits with 1.
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    // The process id keeps the files of runs going on at the same time apart.
    const std::string stem = dir + "/halvo-encode-bench-" + std::to_string(getpid());
    gVideo = stem + ".yuv";
    gAudio = stem + ".pcm";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // The noise changes from picture to picture, so the encoder can't simply skip a still
    // background. If the first command fails the second is not started.
    const bool made =
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
                                  "-frames:v", std::to_string(kPictures), "-vf", "noise=alls=12:allf=t", "-pix_fmt",
                                  "yuv420p", "-f", "rawvideo", gVideo}) &&
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=1000:r=" + std::to_string(kSampleRate), "-t", std::to_string(kAudioSeconds),
                                  "-ac", std::to_string(kChannels), "-f", "s16le", gAudio});
    if (!made) {
        // A failed command may leave a partial file, so both paths are removed; unlink on a path
        // that doesn't exist does no harm.
        unlink(gVideo.c_str());
        unlink(gAudio.c_str());
        std::printf("could not make the raw input with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(gVideo);
    halvo::bench::readOnce(gAudio);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    // The files go before the result is looked at, so a failed run leaves none behind.
    unlink(gVideo.c_str());
    unlink(gAudio.c_str());
    if (!ran) return 1;
    // The names must match the registered benchmarks, ours first and ffmpeg second.
    return halvo::bench::printRatios(reporter, {{"H.264 1080p at quality 1", "BM_EncodeH264", "BM_FfmpegH264"},
                                                {"AAC 64 kbit/s", "BM_EncodeAac", "BM_FfmpegAac"}}) > 0
               ? 0
               : 1;
}
