// The panorama library's per-pixel work against what a user would
// otherwise run, each on one thread:
// - undistorting one 3840x2160 I420 picture against a nearest cv2.remap
//   with its maps built beforehand, and against ffmpeg's lenscorrection
//   (per picture over a short clip, process start included);
// - mapping every point of a 1920x1080 view to the fisheye picture against
//   cv2.fisheye.initUndistortRectifyMap of that size.
// The fastest of a few passes counts on each side. The last line is the
// geometric mean of the three ratios.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/avprocess/panorama/fisheye_mapping.h"
#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_lens.h"
#include "util/log/log.h"

namespace {

using namespace kmedia::avprocess::panorama;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
// The ffmpeg run is timed as a whole process, so its start-up cost is spread over this many
// pictures.
constexpr int kClipPictures = 8;
constexpr int kRepeats = 3;
constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
// In the filter's own scale, where the radius is 1 at the picture corner; main converts it to
// pixel units for the other two.
constexpr double kFfmpegK1 = 0.1;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `work` up to `repeats` times and returns the shortest pass in seconds. The first pass that
// reports false ends it with 0, so callers must check for a result above 0 before dividing by it.
template <typename F>
double fastest(int repeats, F&& work) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) return 0;
        best = std::min(best, seconds(std::chrono::steady_clock::now() - t0));
    }
    return best;
}

// A missing or unreadable file gives 0, which callers take as no measurement.
double readSeconds(const std::string& path) {
    std::ifstream in(path);
    double value = 0;
    in >> value;
    return value;
}

// 17 significant digits bring the same double back when parsed. std::to_string keeps six decimals
// and would turn a k1 near 2e-8 into 0.000000.
std::string exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const int64_t pictureBytes = int64_t{kWidth} * kHeight * 3 / 2;
    // One I420 picture takes 3840 * 2160 * 3 / 2 = 12,441,600 bytes; room is asked for nine, one
    // more than the clip holds.
    const std::string dir = halvo::bench::scratchFolderWithRoom(pictureBytes * (kClipPictures + 1));
    if (dir.empty()) return 0;
    // The process id keeps the files of runs going on at the same time apart.
    const std::string stem = dir + "/halvo-panorama-bench-" + std::to_string(getpid());
    const std::string clip = stem + ".yuv";
    const std::string result = stem + ".txt";
    const std::string anchors = std::string(HALVO_SOURCE_DIR) + "/bench/support/panorama_anchors.py";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::vector<double> ratios;
    if (halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
                                  "-frames:v", std::to_string(kClipPictures), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                                  clip})) {
        std::vector<uint8_t> picture(static_cast<size_t>(pictureBytes));
        // Only the first picture of the clip is read.
        std::ifstream(clip, std::ios::binary).read(reinterpret_cast<char*>(picture.data()), pictureBytes);
        // Square of half the diagonal: (3840² + 2160²) / 4 = 4,852,800. lenscorrection divides the
        // radius by that half diagonal, so dividing its 0.1 by this square gives about 2.06e-8 per
        // square pixel, the same distortion.
        const double r0Squared = (double{kWidth} * kWidth + double{kHeight} * kHeight) / 4;
        const double k1 = kFfmpegK1 / r0Squared;
        PanoramaImage* source = nullptr;
        uint8_t* buffers[] = {picture.data()};
        const int32_t sizes[] = {static_cast<int32_t>(pictureBytes)};
        imageConstruct(&source, buffers, sizes, 1, kWidth, kHeight, kWidth, kFormatI420, ImageMode::kReference);
        PanoramaImage* out = nullptr;
        const double ours = fastest(kRepeats, [&] {
            // Drops the previous pass's picture, inside the timed part. The last one outlives the
            // loop, because its size is read below.
            imageFree(&out);
            return imageUndistort(k1, 0, *source, &out, 0, 128, 128) == 0;
        });
        // Read before imageFree; the script gets this size for its own output.
        const int32_t outWidth = out ? out->width : 0;
        const int32_t outHeight = out ? out->height : 0;
        imageFree(&out);
        imageFree(&source);
        if (ours > 0 && halvo::bench::runQuietly({"/usr/bin/python3", anchors, "remap", clip, std::to_string(kWidth),
                                                  std::to_string(kHeight), exact(k1), std::to_string(outWidth),
                                                  std::to_string(outHeight), std::to_string(kRepeats), result})) {
            const double anchor = readSeconds(result);
            if (anchor > 0) {
                std::printf("undistort 3840x2160 I420: ours %.4f s, cv2.remap nearest %.4f s; ratio %.3f\n", ours,
                            anchor, ours / anchor);
                ratios.push_back(ours / anchor);
            }
        }
        // Each pass covers process start, reading the raw clip and filtering all eight pictures,
        // on one thread.
        const double ffmpeg = fastest(kRepeats, [&] {
            return halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-filter_threads",
                                             "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", clip,
                                             "-vf", "lenscorrection=k1=" + exact(kFfmpegK1) + ":k2=0", "-f", "null",
                                             "-"});
        });
        if (ours > 0 && ffmpeg > 0) {
            // A 2 s run, for example, counts as 0.25 s per picture.
            const double perPicture = ffmpeg / kClipPictures;
            std::printf("undistort 3840x2160 I420: ours %.4f s, ffmpeg lenscorrection %.4f s per picture; ratio %.3f\n",
                        ours, perPicture, ours / perPicture);
            ratios.push_back(ours / perPicture);
        }
    }
    // This part needs no clip, so it runs even when ffmpeg failed above.
    std::vector<float> u(static_cast<size_t>(kViewWidth) * kViewHeight);
    std::vector<float> v(u.size());
    const double mapping = fastest(kRepeats, [&] {
        size_t i = 0;
        for (int y = 0; y < kViewHeight; ++y) {
            for (int x = 0; x < kViewWidth; ++x, ++i) {
                // Half a pixel is added to sample pixel centres: x runs from 0.5 / 1920 to 1919.5
                // / 1920, never reaching 0 or 1. `i` advances with x across rows, so it equals y *
                // 1920 + x.
                fishEyeViewToImage((x + 0.5f) / kViewWidth, (y + 0.5f) / kViewHeight, 0, 0.3f, 0.5f, false, 2, 1,
                                   1, 0, 0.5625f, &u[i], &v[i]);
            }
        }
        return true;
    });
    // The result file may still hold the remap time, so it is read only after this run succeeded.
    if (halvo::bench::runQuietly({"/usr/bin/python3", anchors, "fisheye", std::to_string(kViewWidth),
                                  std::to_string(kViewHeight), std::to_string(kRepeats), result})) {
        const double anchor = readSeconds(result);
        if (anchor > 0) {
            std::printf("map a 1920x1080 view: ours %.4f s, cv2.fisheye.initUndistortRectifyMap %.4f s; ratio %.3f\n",
                        mapping, anchor, mapping / anchor);
            ratios.push_back(mapping / anchor);
        }
    }
    unlink(clip.c_str());
    unlink(result.c_str());
    double mean = 0;
    // A mean over fewer comparisons would not be comparable between runs, so a missing one leaves
    // 0 and the exit code becomes 1.
    if (ratios.size() == 3) {
        double logs = 0;
        for (double r : ratios) logs += std::log(r);
        // Averaging logarithms weighs a halving and a doubling alike: 0.5, 1 and 2 give 1.0, where
        // the plain average is 1.17.
        mean = std::exp(logs / 3);
    }
    halvo::bench::printFinalRatio(mean);
    return mean > 0 ? 0 : 1;
}
