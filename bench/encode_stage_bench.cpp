// CPU seconds of the encode stage against ffmpeg on the same raw input:
// 1500 1080p yuv420p pictures through the video branch (its one encoder
// task on the media pool, the encoder on one thread) to H.264 at quality 1
// (crf 28, a key frame every 25), against ffmpeg's libx264 with the same
// settings; and 10 minutes of 48 kHz stereo through the audio branch to
// AAC at 64 kbit/s with ADTS headers, against ffmpeg's aac encoder writing
// ADTS. The pictures are 100 distinct ones read in a loop (ffmpeg loops the
// same file), so that the input fits on a small disk; both read it from
// the page cache.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "media/player/encode.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::bench::readAll;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinct = 100;
constexpr int kPictures = 1500;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kAudioSeconds = 600;
constexpr int kFrameSamples = 1024;

// Fills the next picture (looping over the file) into a fresh frame buffer.
bool readPicture(int fd, int index, kmedia::FrameQueue::Slot* slot) {
    if (index % kDistinct == 0 && lseek(fd, 0, SEEK_SET) != 0) return false;
    av_frame_unref(slot->avFrame());
    slot->setFormat(kmedia::format::kYUV420P);
    AVFrame* f = slot->avFrame();
    f->width = kWidth;
    f->height = kHeight;
    if (av_frame_get_buffer(f, 0) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? kHeight / 2 : kHeight;
        const int width = plane ? kWidth / 2 : kWidth;
        // A plane without row padding is read at once, as ffmpeg reads its
        // input in large blocks.
        if (f->linesize[plane] == width) {
            if (!readAll(fd, f->data[plane], static_cast<size_t>(width) * rows)) return false;
            continue;
        }
        for (int y = 0; y < rows; ++y) {
            if (!readAll(fd, f->data[plane] + y * f->linesize[plane], static_cast<size_t>(width))) return false;
        }
    }
    f->pts = static_cast<int64_t>(index) * 3600;
    slot->clockRate = 90000;
    return true;
}

bool readSamples(int fd, int64_t index, kmedia::FrameQueue::Slot* slot) {
    av_frame_unref(slot->avFrame());
    slot->setFormat(kmedia::format::kS16);
    AVFrame* f = slot->avFrame();
    f->nb_samples = kFrameSamples;
    f->sample_rate = kSampleRate;
    av_channel_layout_default(&f->ch_layout, kChannels);
    if (av_frame_get_buffer(f, 0) < 0) return false;
    f->pts = index * kFrameSamples;
    slot->clockRate = kSampleRate;
    return readAll(fd, f->data[0], static_cast<size_t>(kFrameSamples) * kChannels * 2);
}

struct Finished : kmedia::player::Encode::StatusListener {
    void onEncodeFinished(int32_t, int32_t, int32_t) override { done = true; }
    bool done = false;
};

// Runs one branch over `frames` input frames made by `fill`; the number of
// frames it wrote, or -1 on a failure.
int64_t runBranch(bool audio, int64_t frames, int fd,
                  bool (*fill)(int fd, int64_t index, kmedia::FrameQueue::Slot* slot)) {
    Finished finished;
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto input = std::make_shared<kmedia::FrameQueue>(audio ? 10 : 6);
    auto output = std::make_shared<kutil::container::ESBufferQueue>(
        128, std::make_shared<kutil::RefCountMemPool>(32u << 20, true), true);
    kmedia::player::Encode encode(&finished);
    kmedia::player::EncodeParams params;
    if (audio) {
        params.audioCodec = kmedia::kCodecAac;
        params.sampleRate = kSampleRate;
        params.channels = kChannels;
        encode.setInputQueues(nullptr, input);
        encode.setOutputQueues(nullptr, output);
    } else {
        params.videoCodec = kmedia::kCodecH264;
        params.frameRate = 25;
        params.quality = 1;
        encode.setInputQueues(input, nullptr);
        encode.setOutputQueues(output, nullptr);
        // One encoder thread, as the anchor has (recordings let the encoder
        // choose).
        encode.setVideoEncoderFactory([](const kmedia::codec::VideoEncodeParam& param, int32_t mediaFormat,
                                         int32_t crf) -> std::shared_ptr<kmedia::codec::Encoder> {
            kmedia::codec::VideoEncodeParam one = param;
            one.threads = 1;
            auto encoder = std::make_shared<kmedia::codec::EncoderFFMpeg>();
            if (encoder->InitVideo(one, mediaFormat, crf) != 0) return nullptr;
            return encoder;
        });
    }
    encode.setParams(params);
    encode.setWakeEvent(wake);
    int64_t next = 0;
    int64_t written = 0;
    bool drainAsked = false;
    while (!finished.done) {
        while (next < frames) {
            kmedia::FrameQueue::Slot* slot = input->writeSlot();
            if (!slot) break;
            if (!fill(fd, next, slot)) return -1;
            input->push();
            ++next;
        }
        if (next == frames && !drainAsked) {
            drainAsked = true;
            encode.requestDrain();
        }
        const uint64_t seen = [&] {
            std::lock_guard<std::mutex> lock(wake->mutex);
            return wake->notified;
        }();
        encode.process();
        while (output->size() > 0) {
            output->dropFront();
            ++written;
        }
        // The loop is the stage's producer too: while it has input to give
        // and room to give it, nothing else would wake it. Waiting here cost
        // the synchronous audio branch 50 ms after every ten frames, and its
        // thread ran cold after each wait.
        const bool canFeed = next < frames && input->writeSlot() != nullptr;
        if (!finished.done && !canFeed && encode.isIdle()) {
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(50), [&] { return wake->notified != seen; });
        }
    }
    return written;
}

bool fillPicture(int fd, int64_t index, kmedia::FrameQueue::Slot* slot) {
    return readPicture(fd, static_cast<int>(index), slot);
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const double needed = double(kWidth) * kHeight * 3 / 2 * kDistinct + double(kAudioSeconds) * kSampleRate * 4;
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 || double(fs.f_bavail) * fs.f_frsize < 1.5 * needed) {
        std::printf("skipped: less than %.0f MiB free in %s\n", 1.5 * needed / (1 << 20), dir.c_str());
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    const std::string stem = dir + "/halvo-encode-stage-bench-" + std::to_string(getpid());
    const std::string video = stem + ".yuv";
    const std::string sound = stem + ".pcm";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const bool made =
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
                                  "-frames:v", std::to_string(kDistinct), "-vf", "noise=alls=12:allf=t", "-pix_fmt",
                                  "yuv420p", "-f", "rawvideo", video}) &&
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=1000:r=" + std::to_string(kSampleRate), "-t", std::to_string(kAudioSeconds),
                                  "-ac", std::to_string(kChannels), "-f", "s16le", sound});
    if (!made) {
        unlink(video.c_str());
        unlink(sound.c_str());
        std::printf("could not make the raw input with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(video);
    halvo::bench::readOnce(sound);

    const int64_t audioFrames = int64_t(kAudioSeconds) * kSampleRate / kFrameSamples;
    // HALVO_ENCODE_BENCH_BRANCH=video or audio runs that branch alone (for
    // a profiler); both run otherwise.
    const char* only = std::getenv("HALVO_ENCODE_BENCH_BRANCH");
    const bool runVideo = !only || std::string(only) != "audio";
    const bool runAudio = !only || std::string(only) != "video";
    int64_t pictures = 0;
    int64_t units = 0;
    double oursVideo = 0, anchorVideo = 0, oursAudio = 0, anchorAudio = 0, oursAudioThread = 0;
    if (runVideo) {
        const int fd = open(video.c_str(), O_RDONLY | O_CLOEXEC);
        const double before = cpuSeconds(RUSAGE_SELF);
        pictures = fd >= 0 ? runBranch(false, kPictures, fd, fillPicture) : -1;
        oursVideo = cpuSeconds(RUSAGE_SELF) - before;
        if (fd >= 0) close(fd);
    }
    if (runVideo) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const bool ok = halvo::bench::runQuietly(
            {"ffmpeg", "-threads", "1", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
             "-stream_loop", std::to_string(kPictures / kDistinct - 1), "-i", video, "-c:v", "libx264", "-preset",
             "ultrafast", "-crf", "28", "-g", "25", "-bf", "0", "-refs", "1", "-f", "null", "-"});
        anchorVideo = ok ? cpuSeconds(RUSAGE_CHILDREN) - before : 0;
    }
    if (runAudio) {
        const int fd = open(sound.c_str(), O_RDONLY | O_CLOEXEC);
        const double before = cpuSeconds(RUSAGE_SELF);
        const double threadBefore = halvo::bench::threadCpuSeconds();
        units = fd >= 0 ? runBranch(true, audioFrames, fd, readSamples) : -1;
        oursAudio = cpuSeconds(RUSAGE_SELF) - before;
        oursAudioThread = halvo::bench::threadCpuSeconds() - threadBefore;
        if (fd >= 0) close(fd);
    }
    if (runAudio) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const bool ok = halvo::bench::runQuietly({"ffmpeg", "-threads", "1", "-v", "error", "-f", "s16le", "-ar",
                                                  std::to_string(kSampleRate), "-ac", std::to_string(kChannels), "-i",
                                                  sound, "-c:a", "aac", "-b:a", "64k", "-f", "adts", "-"});
        anchorAudio = ok ? cpuSeconds(RUSAGE_CHILDREN) - before : 0;
    }
    unlink(video.c_str());
    unlink(sound.c_str());
    // A key frame leaves as two frames (parameter sets and picture): 60 of them.
    std::printf("video: %lld frames out; CPU ours %.2f s, ffmpeg %.2f s, ratio %.3f\n",
                static_cast<long long>(pictures), oursVideo, anchorVideo,
                anchorVideo > 0 ? oursVideo / anchorVideo : 0.0);
    // The audio branch is synchronous: its own thread's share is printed
    // beside the process's.
    std::printf("audio: %lld ADTS frames; CPU ours %.2f s (%.2f s on its thread), ffmpeg %.2f s, ratio %.3f\n",
                static_cast<long long>(units), oursAudio, oursAudioThread, anchorAudio,
                anchorAudio > 0 ? oursAudio / anchorAudio : 0.0);
    const bool videoOk = !runVideo || (pictures == kPictures + kPictures / 25 && anchorVideo > 0);
    const bool audioOk = !runAudio || (units > 0 && anchorAudio > 0);
    const bool ok = videoOk && audioOk;
    const double videoRatio = runVideo && anchorVideo > 0 ? oursVideo / anchorVideo : 0;
    const double audioRatio = runAudio && anchorAudio > 0 ? oursAudio / anchorAudio : 0;
    // The last line: the larger of the two ratios.
    halvo::bench::printFinalRatio(ok ? std::max(videoRatio, audioRatio) : 0);
    return ok ? 0 : 1;
}
