/*
 * Makes raw test pictures with ffmpeg, loads them into FrameQueue slots and turns output frames
 * back into byte strings that tests can compare. The steps share one layout: planes one after
 * another, with no padding between rows. That makes a picture's place in a file simply index times
 * size, and lets processor output be matched byte for byte, or by PSNR, against what ffmpeg wrote.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/common/frame_queue.h"
#include "tests/media/codec/media_tools.h"

namespace halvo::test::avprocess {

// `count` noisy test pictures that ffmpeg makes, as raw bytes of `pixFmt`.
inline std::string ffmpegPictures(const std::string& path, int width, int height, const char* pixFmt, int count,
                                  const char* pattern = "testsrc2") {
    const std::string source = std::string(pattern) + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                               ":rate=25,noise=alls=12:allf=t";
    const CommandResult r = ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", std::to_string(count), "-pix_fmt",
                                    pixFmt, "-f", "rawvideo", path});
    // A value-returning function cannot use ASSERT, so a failed ffmpeg run is recorded here and
    // the read still goes on.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readWholeFile(path);
}

inline int pictureBytes(AVPixelFormat format, int width, int height) {
    // Alignment 1 means no row padding: 1280x720 in yuv420p gives 921600 + 2 * 230400 = 1382400
    // bytes.
    return av_image_get_buffer_size(format, width, height, 1);
}

// Appends picture `index` of a raw file's bytes to the queue.
inline bool pushRawPicture(kmedia::FrameQueue& q, const std::string& bytes, int index, int width, int height,
                           AVPixelFormat format, int64_t pts) {
    kmedia::FrameQueue::Slot* slot = q.writeSlot();
    const int size = pictureBytes(format, width, height);
    // Picture 2 needs three whole pictures in the bytes. Returning before push() means the slot is
    // never queued.
    if (!slot || static_cast<size_t>((index + 1) * size) > bytes.size()) return false;
    AVFrame* f = slot->avFrame();
    // A slot may still hold the buffer of an earlier picture. Unref releases it and resets the
    // fields, so size and format must be set after it.
    av_frame_unref(f);
    f->width = width;
    f->height = height;
    f->format = format;
    if (av_frame_get_buffer(f, 32) < 0) return false;
    uint8_t* planes[4] = {};
    int lines[4] = {};
    // This only points the planes into the bytes; the copy below moves the samples row by row,
    // since the frame's lines may be padded to 32 bytes.
    av_image_fill_arrays(planes, lines, reinterpret_cast<const uint8_t*>(bytes.data()) + int64_t{index} * size, format,
                         width, height, 1);
    av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(planes), lines, format, width, height);
    slot->format = kmedia::pixelFormatToMediaFormat(format);
    f->pts = pts;
    slot->clockRate = 90000;
    slot->mark = 0;
    q.push();
    return true;
}

// The picture packed without padding, as ffmpeg writes rawvideo.
inline std::string packed(const AVFrame* f) {
    const auto format = static_cast<AVPixelFormat>(f->format);
    std::string out(static_cast<size_t>(pictureBytes(format, f->width, f->height)), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size()), f->data, f->linesize,
                            format, f->width, f->height, 1);
    return out;
}

// Peak signal-to-noise ratio of two byte strings of equal length; 100 when equal.
inline double psnr(const std::string& a, const std::string& b) {
    // Strings that cannot be compared score 0, which fails every threshold the tests set.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Going through uint8_t keeps samples of 128 and above from turning negative where char is
        // signed.
        const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        sum += d * d;
    }
    // Equal strings would otherwise divide by zero. A mean squared error of 1 gives about 48.1 dB.
    if (sum == 0) return 100;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

}  // namespace halvo::test::avprocess
