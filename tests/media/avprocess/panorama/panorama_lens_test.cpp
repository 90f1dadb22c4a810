#include "media/avprocess/panorama/panorama_lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "tests/media/avprocess/panorama/undistort_rule.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using namespace kmedia::avprocess::panorama;
using halvo::test::TempDir;
using halvo::test::avprocess::psnr;
using halvo::test::avprocess::planesOf;
using halvo::test::avprocess::plainUndistort;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kSquare = 64;
constexpr uint8_t kDark = 40;
constexpr uint8_t kLight = 210;
constexpr int kMiddle = (kDark + kLight) / 2;
constexpr int kStepReach = 6;
constexpr int kMinimumStep = 60;

// An I420 checkerboard whose squares meet at the picture centre, with
// sharp edges (ffmpeg softens them as a camera would).
std::string checkerboard() {
    std::string p(static_cast<size_t>(kW * kH * 3 / 2), static_cast<char>(128));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool odd = (((x + kW / 2) / kSquare) + ((y + kH / 2 + kSquare) / kSquare)) % 2;
            p[static_cast<size_t>(y * kW + x)] = static_cast<char>(odd ? kLight : kDark);
        }
    }
    return p;
}

std::string exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// How far the horizontal square edge nearest `row` strays from a straight
// line, following it from the middle outwards.
double edgeBow(const uint8_t* luma, int linesize, int width, int height, int row) {
    // The crossing row at column x, to a fraction of a row.
    auto crossing = [&](int x, int y) {
        const double a = luma[y * linesize + x] - kMiddle;
        const double b = luma[(y + 1) * linesize + x] - kMiddle;
        return y + a / (a - b);
    };
    auto edgeNear = [&](int x, int around, int reach) {
        int best = -1;
        for (int d = 0; d <= reach; ++d) {
            for (int y : {around - d, around + d}) {
                if (y < kStepReach || y + kStepReach >= height) continue;
                // The edge is where the soft step crosses the middle grey;
                // where squares meet there is no step, only grey.
                const int a = luma[y * linesize + x] - kMiddle;
                const int b = luma[(y + 1) * linesize + x] - kMiddle;
                const int step = luma[(y - kStepReach) * linesize + x] - luma[(y + kStepReach) * linesize + x];
                if ((a < 0) != (b < 0) && std::abs(step) > kMinimumStep) return y;
            }
        }
        return best;
    };
    // Half a square off the centre: the picture's middle column is a
    // vertical edge.
    const int centre = width / 2 + kSquare / 2;
    const int start = edgeNear(centre, row, 12);
    if (start < 0) return 1000;
    std::vector<std::pair<double, double>> points{{centre, crossing(centre, start)}};
    for (int direction : {-1, 1}) {
        int at = start;
        int misses = 0;
        for (int x = centre; x >= kSquare && x < width - kSquare; x += direction) {
            // Where squares meet the step is flat: the edge goes on beside it.
            const int next = edgeNear(x, at, 3);
            if (next < 0) {
                if (++misses > kSquare / 4) return 1000;
                continue;
            }
            misses = 0;
            at = next;
            points.emplace_back(x, crossing(x, at));
        }
    }
    // The largest distance from the least-squares line through the points.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(points.size());
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double offset = (sy - slope * sx) / n;
    double worst = 0;
    for (const auto& [x, y] : points) worst = std::max(worst, std::fabs(y - (offset + slope * x)));
    return worst;
}

TEST(PanoramaLensTest, UndistortsWhatFfmpegDistorts) {
    TempDir dir;
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("sharp.yuv"), checkerboard()));
    const auto soft = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i",
                                           dir.file("sharp.yuv"), "-vf", "gblur=sigma=6", "-f", "rawvideo",
                                           "-pix_fmt", "yuv420p", dir.file("board.yuv")});
    ASSERT_EQ(soft.exitCode, 0) << soft.err;
    const std::string source = halvo::test::readWholeFile(dir.file("board.yuv"));
    // ffmpeg's k1 scales the radius squared relative to the half diagonal.
    const double ffmpegK1 = 0.12;
    const double r0Squared = (double{kW} * kW + double{kH} * kH) / 4;
    const double k1 = ffmpegK1 / r0Squared;
    const auto r = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i",
                                        dir.file("board.yuv"), "-vf",
                                        "lenscorrection=k1=" + std::to_string(ffmpegK1) + ":k2=0:i=bilinear", "-f", "rawvideo",
                                        "-pix_fmt", "yuv420p", dir.file("bent.yuv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bent = halvo::test::readWholeFile(dir.file("bent.yuv"));
    ASSERT_EQ(bent.size(), source.size());
    const double bowBefore = edgeBow(reinterpret_cast<const uint8_t*>(bent.data()), kW, kW, kH, kH / 2 + 3 * kSquare + 48);
    EXPECT_GE(bowBefore, 5.0);

    PanoramaImage* in = nullptr;
    uint8_t* buffers[] = {reinterpret_cast<uint8_t*>(bent.data())};
    const int32_t sizes[] = {static_cast<int32_t>(bent.size())};
    ASSERT_EQ(imageConstruct(&in, buffers, sizes, 1, kW, kH, kW, kFormatI420, ImageMode::kReference), 0);
    PanoramaImage* out = nullptr;
    ASSERT_EQ(imageUndistort(k1, 0, *in, &out, 0, 128, 128), 0);
    const LensSizes s = lensSizes(kW, kH, k1, 0);
    ASSERT_EQ(out->width, s.midWidth);
    ASSERT_EQ(out->height, s.midHeight);
    EXPECT_GT(s.cornerWidth, s.midWidth);

    // The centre W x H of the corrected picture is the board again.
    const int offX = (out->width - kW) / 2;
    const int offY = (out->height - kH) / 2;
    std::string centre, board;
    for (int y = 0; y < kH; ++y) {
        centre.append(reinterpret_cast<const char*>(out->Y + (y + offY) * out->linesize + offX), kW);
        board.append(source, static_cast<size_t>(y * kW), kW);
    }
    EXPECT_GE(psnr(centre, board), 30.0);
    const double bowAfter = edgeBow(reinterpret_cast<const uint8_t*>(centre.data()), kW, kW, kH, kH / 2 + 3 * kSquare + 48);
    EXPECT_LE(bowAfter, 1.0) << "before " << bowBefore;

    // Against the model's inverse sampled by cv2.remap.
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("bent.y"), bent.substr(0, kW * kH)));
    const auto py = halvo::test::runCommand(
        {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/avprocess/panorama/lens_reference.py",
         dir.file("bent.y"), std::to_string(kW), std::to_string(kH), exact(k1), "0", dir.file("ref.y"),
         std::to_string(out->width), std::to_string(out->height)});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    const std::string reference = halvo::test::readWholeFile(dir.file("ref.y"));
    // Compared where the bent picture reaches: the centre W x H. Each
    // target takes the last source pixel written to it, half a pixel from
    // the nearest pull of the reference, which costs a few dB on the slopes.
    std::string ours, theirs;
    for (int y = 0; y < kH; ++y) {
        ours.append(reinterpret_cast<const char*>(out->Y + (y + offY) * out->linesize + offX), kW);
        theirs.append(reference, static_cast<size_t>((y + offY) * out->width + offX), kW);
    }
    EXPECT_GE(psnr(ours, theirs), 30.0);
    imageFree(&out);
    imageFree(&in);
}

TEST(PanoramaLensTest, NoCorrectionKeepsThePicture) {
    struct Row {
        const char* name;
        int32_t width, height, linesize, format;
    };
    const Row rows[] = {
        {"I420", 64, 48, 64, kFormatI420},
        {"YV12 with padding", 64, 48, 72, kFormatYV12},
        {"NV12", 64, 48, 64, kFormatNV12},
        {"NV21 odd padding", 64, 48, 67, kFormatNV21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes(static_cast<size_t>(row.linesize * row.height * 3 / 2));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        PanoramaImage* in = nullptr;
        uint8_t* buffers[] = {bytes.data()};
        const int32_t sizes[] = {static_cast<int32_t>(bytes.size())};
        ASSERT_EQ(imageConstruct(&in, buffers, sizes, 1, row.width, row.height, row.linesize, row.format,
                                 ImageMode::kReference),
                  0);
        PanoramaImage* out = nullptr;
        ASSERT_EQ(imageUndistort(0, 0, *in, &out, 1, 2, 3), 0);
        EXPECT_EQ(out->width, row.width);
        EXPECT_EQ(out->height, row.height);
        EXPECT_EQ(out->linesize, row.linesize + row.linesize % 2);
        for (int y = 0; y < row.height; ++y) {
            for (int x = 0; x < row.width; ++x) {
                ASSERT_EQ(out->Y[y * out->linesize + x], in->Y[y * row.linesize + x]) << x << "," << y;
            }
        }
        const bool interleaved = isInterleaved(row.format);
        for (int y = 0; y < row.height / 2; ++y) {
            for (int x = 0; x < row.width / 2; ++x) {
                const int step = interleaved ? 2 : 1;
                const int inRow = interleaved ? row.linesize : row.linesize / 2;
                const int outRow = interleaved ? out->linesize : out->linesize / 2;
                ASSERT_EQ(out->U[y * outRow + x * step], in->U[y * inRow + x * step]) << x << "," << y;
                ASSERT_EQ(out->V[y * outRow + x * step], in->V[y * inRow + x * step]) << x << "," << y;
            }
        }
        imageFree(&out);
        imageFree(&in);
    }
}

TEST(PanoramaLensTest, UndistortIsThePlainRuleWhateverCameBefore) {
    struct Lens {
        const char* name;
        double k1, k2;
    };
    // Per unit of the half diagonal squared of a 4:3 picture 80 wide.
    const double unit = 1.0 / (40.0 * 40 + 30.0 * 30);
    const Lens lenses[] = {
        {"mild barrel", 0.1 * unit, 0},
        {"strong, targets spread apart", 1.5 * unit, 0},
        {"pincushion, targets collide", -0.2 * unit, 0},
        {"with k2", 0.05 * unit, 0.1 * unit * unit},
    };
    struct Picture {
        const char* name;
        int32_t width, height, linesize, format;
    };
    const Picture pictures[] = {
        {"I420", 80, 60, 80, kFormatI420},
        {"YV12 odd sizes with padding", 77, 61, 84, kFormatYV12},
        {"NV12 odd padding", 80, 60, 83, kFormatNV12},
        {"NV21", 64, 80, 64, kFormatNV21},
    };
    uint32_t seed = 20260512;
    std::printf("seed %u\n", seed);
    // Twice round, lens and picture changing between calls, so that nothing
    // kept from one call leaks into a call with other parameters.
    for (int round = 0; round < 2; ++round) {
        for (const Picture& picture : pictures) {
            std::vector<uint8_t> bytes(static_cast<size_t>(picture.linesize * picture.height * 3 / 2));
            for (uint8_t& b : bytes) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(seed >> 24);
            }
            PanoramaImage* in = nullptr;
            uint8_t* buffers[] = {bytes.data()};
            const int32_t sizes[] = {static_cast<int32_t>(bytes.size())};
            ASSERT_EQ(imageConstruct(&in, buffers, sizes, 1, picture.width, picture.height, picture.linesize,
                                     picture.format, ImageMode::kReference),
                      0);
            for (const Lens& lens : lenses) {
                SCOPED_TRACE(std::string(picture.name) + ", " + lens.name + ", round " + std::to_string(round));
                PanoramaImage* out = nullptr;
                ASSERT_EQ(imageUndistort(lens.k1, lens.k2, *in, &out, 16, 32, 48), 0);
                EXPECT_EQ(planesOf(*out), plainUndistort(lens.k1, lens.k2, *in, *out, 16, 32, 48));
                imageFree(&out);
            }
            imageFree(&in);
        }
    }
}

// A picture too large to keep the lens's table for takes the same rule.
TEST(PanoramaLensTest, LargeUndistortIsThePlainRule) {
    constexpr int32_t kSide = 5120;
    // The mid-edge factor 1.2: the output is 6144 a side.
    const double k1 = 0.2 / (double{kSide / 2} * (kSide / 2));
    std::vector<uint8_t> bytes(static_cast<size_t>(kSide) * kSide * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    PanoramaImage* in = nullptr;
    uint8_t* buffers[] = {bytes.data()};
    const int32_t sizes[] = {static_cast<int32_t>(bytes.size())};
    ASSERT_EQ(imageConstruct(&in, buffers, sizes, 1, kSide, kSide, kSide, kFormatI420, ImageMode::kReference), 0);
    PanoramaImage* out = nullptr;
    ASSERT_EQ(imageUndistort(k1, 0, *in, &out, 16, 32, 48), 0);
    EXPECT_GT(int64_t{out->width} * out->height, int64_t{6000} * 6000);
    EXPECT_TRUE(planesOf(*out) == plainUndistort(k1, 0, *in, *out, 16, 32, 48));
    imageFree(&out);
    imageFree(&in);
}

// The estimate straightens the line that sags by `level` of the half
// height near the bottom edge.
TEST(PanoramaLensTest, LevelLineEstimate) {
    struct Row {
        int32_t width, height;
        double level;
    };
    const Row rows[] = {{1280, 720, -0.00857}, {1920, 1080, -0.00857}, {640, 480, -0.02}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        double k1 = -5, k2 = -5;
        EXPECT_EQ(distortCalcK1K2(row.level, row.width, row.height, &k1, &k2), 0);
        EXPECT_EQ(k2, 0);
        EXPECT_GE(k1, 0);
        EXPECT_LE(k1, 1);
        const double hw = row.width / 2, hh = row.height / 2;
        const double endY = (1 + row.level) * hh;
        const double fEnd = lensFactor(k1, 0, hw, endY);
        const double fMid = lensFactor(k1, 0, 0, hh);
        // After the move the ends and the middle of the line are level.
        EXPECT_NEAR(fEnd * endY, fMid * hh, 1e-3 * hh);
        EXPECT_GT(k1, 0);
    }
    double k = -1;
    EXPECT_EQ(distortCalcK1K2(0.01, 1280, 720, &k, nullptr), 0);
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 1);
    double fromCoordinates = -1;
    EXPECT_EQ(distortCalcK1FromCoor(&fromCoordinates), 0);
    EXPECT_GE(fromCoordinates, 0);
    EXPECT_LE(fromCoordinates, 10);
}

}  // namespace
