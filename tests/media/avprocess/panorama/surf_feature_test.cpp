/*
 * Checks SURF keypoint detection and description, and the overlap measure of two keypoint circles.
 * Pictures come either from ffmpeg, by way of a raw file in a temporary directory, or from a byte
 * pattern in memory; Luma wraps the bytes for the calls and Features holds what they return until
 * it is freed. In the matching test the results pass through files to a Python script, which
 * scores them against a known transform and hands back four numbers. The other tests need no
 * script: they cover refused arguments, upright angles, extreme octave and layer counts, and
 * overlaps worked out by hand.
 */
#include "media/avprocess/panorama/surf_feature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using namespace kmedia::avprocess::panorama;
using halvo::test::TempDir;

// A grey picture in memory as the feature facility reads it.
struct Luma {
    // image.Y points into this string, so a Luma has to stay where it was built and its bytes must
    // not be resized while image is in use.
    std::string bytes;
    int width = 0, height = 0;
    PanoramaImage image;
    Luma(std::string data, int w, int h) : bytes(std::move(data)), width(w), height(h) {
        image.width = w;
        image.height = h;
        // Rows are packed without padding, which is how ffmpeg writes raw grey video, so the
        // string must hold w * h bytes.
        image.linesize = w;
        image.Y = reinterpret_cast<uint8_t*>(bytes.data());
    }
};

// Runs f and returns what it printed. GoogleTest allows one stdout capture at a time, so calls
// must not be nested.
template <typename F>
std::string stdoutOf(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Owns the results of one detection. The destructor frees them even when an ASSERT leaves the test
// early, and it also runs with descriptors still null after a refused call.
struct Features {
    SurfKeypointList keypoints;
    SurfDescriptors* descriptors = nullptr;
    ~Features() {
        keypointListFree(&keypoints);
        descriptorsFree(&descriptors);
    }
};

// Makes one noisy test frame, applies the filter and reads it back as grey bytes. The raw file has
// no header, so w and h must be the size that the filter puts out. A failed run is reported with
// EXPECT because ASSERT cannot be used in a function that returns a value.
Luma lumaOf(TempDir& dir, const std::string& name, int w, int h, const std::vector<std::string>& filter) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25,noise=alls=12:allf=t",
                                     "-frames:v", "1"};
    // These go after the input, so ffmpeg takes them as output options, and the filter works on
    // the generated picture.
    for (const auto& a : filter) args.push_back(a);
    for (const auto& a : {"-pix_fmt", "gray", "-f", "rawvideo"}) args.push_back(a);
    args.push_back(dir.file(name));
    const auto r = halvo::test::ffmpeg(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Luma(halvo::test::readWholeFile(dir.file(name)), w, h);
}

// Writes keypoints as text lines of x, y and size, and descriptors as bare floats in the machine's
// byte order, rows * cols of them: 100 rows of 64 take 25600 bytes. Both streams close on return,
// so the files are complete before the script opens them.
void save(const Features& f, const std::string& kpPath, const std::string& descPath) {
    std::ofstream kp(kpPath);
    std::ofstream desc(descPath, std::ios::binary);
    for (int i = 0; i < f.keypoints.count; ++i) {
        const SurfKeypoint& k = f.keypoints.entries[i];
        kp << k.x << ' ' << k.y << ' ' << k.size << '\n';
    }
    desc.write(reinterpret_cast<const char*>(f.descriptors->data),
               static_cast<std::streamsize>(sizeof(float)) * f.descriptors->rows * f.descriptors->cols);
}

// Keypoints found again, and descriptors matched to the right place, on a
// photo-like picture and its transformed copies (known transforms).
TEST(SurfFeatureTest, RepeatableAndMatchingUnderScaleAndRotation) {
    TempDir dir;
    const Luma a = lumaOf(dir, "a.y", 1280, 720, {});
    struct Row {
        const char* name;
        std::vector<std::string> filter;
        int width, height;
        std::string transform;
    };
    // The filter and the transform must describe the same change, since the script is told only
    // the transform. Scaling 1280x720 by 0.5 gives 640x360; rotate keeps the frame size, so the
    // turned copy stays 1280x720.
    const Row rows[] = {
        {"half size", {"-vf", "scale=640:360:flags=area"}, 640, 360, "scale:0.5"},
        {"turned 15 degrees", {"-vf", "rotate=15*PI/180:c=black"}, 1280, 720, "rotate:15"},
    };
    SurfParams params;
    Features fa;
    ASSERT_EQ(surfFeatureDetectAndCompute(&params, &a.image, &fa.keypoints, &fa.descriptors), 0);
    ASSERT_GT(fa.keypoints.count, 100);
    EXPECT_EQ(fa.descriptors->cols, 64);
    save(fa, dir.file("a.kp"), dir.file("a.desc"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Luma b = lumaOf(dir, "b.y", row.width, row.height, row.filter);
        Features fb;
        ASSERT_EQ(surfFeatureDetectAndCompute(&params, &b.image, &fb.keypoints, &fb.descriptors), 0);
        ASSERT_GT(fb.keypoints.count, 20);
        save(fb, dir.file("b.kp"), dir.file("b.desc"));
        // The script takes its arguments by position: both pictures, their sizes, the transform,
        // then keypoints and descriptors of each picture, and last the file for its scores.
        const auto r = halvo::test::runCommand(
            {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/avprocess/panorama/surf_reference.py",
             dir.file("a.y"), dir.file("b.y"), "1280", "720", std::to_string(row.width), std::to_string(row.height),
             row.transform, dir.file("a.kp"), dir.file("a.desc"), dir.file("b.kp"), dir.file("b.desc"),
             dir.file("result.txt")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::ifstream result(dir.file("result.txt"));
        double repeat = 0, correct = 0, siftRepeat = 0, siftCorrect = 0;
        // Extraction stops at the first number that is absent or malformed, so a short result file
        // fails here instead of leaving zeros to be compared.
        ASSERT_TRUE(result >> repeat >> correct >> siftRepeat >> siftCorrect);
        std::printf("%s: repeatability %.2f, correct matches %.2f (SIFT %.2f, %.2f), %d and %d keypoints\n", row.name,
                    repeat, correct, siftRepeat, siftCorrect, fa.keypoints.count, fb.keypoints.count);
        // Only the two SURF scores are held to a limit; the SIFT ones are printed for comparison.
        EXPECT_GE(repeat, 0.5);
        EXPECT_GE(correct, 0.5);
    }
}

TEST(SurfFeatureTest, RefusedArgumentsAndUprightAngles) {
    std::string grey(64 * 64, '\x80');
    // Replaces the flat fill with a repeatable texture of values 0 to 250: the next pixel is 37
    // higher and the one below 109 higher, both modulo 251, as 64 * 37 = 2368 leaves 109.
    for (int i = 0; i < 64 * 64; ++i) grey[static_cast<size_t>(i)] = static_cast<char>((i * 37) % 251);
    Luma picture(grey, 64, 64);
    struct Row {
        const char* name;
        void (*change)(SurfParams&);
    };
    const Row rows[] = {
        {"negative threshold", [](SurfParams& p) { p.threshold = -1; }},
        {"no octaves", [](SurfParams& p) { p.octaveCount = 0; }},
        {"no layers", [](SurfParams& p) { p.layerCount = -2; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SurfParams params;
        // One field is spoilt in otherwise default parameters, so the refusal can come only from
        // that field.
        row.change(params);
        Features f;
        std::string out = stdoutOf([&] { EXPECT_EQ(surfFeatureDetect(&params, &picture.image, &f.keypoints), -1); });
        EXPECT_NE(out.find("surf configuration invalid!"), std::string::npos) << out;
        out = stdoutOf([&] {
            EXPECT_EQ(surfFeatureDetectAndCompute(&params, &picture.image, &f.keypoints, &f.descriptors), -1);
        });
        EXPECT_NE(out.find("surf configuration invalid!"), std::string::npos) << out;
    }
    SurfParams params;
    Features f;
    const std::string out = stdoutOf([&] { EXPECT_EQ(surfFeatureDetect(&params, nullptr, &f.keypoints), -1); });
    EXPECT_NE(out.find("parameter invalid!"), std::string::npos);
    // An empty list has nothing to describe.
    EXPECT_EQ(surfFeatureCompute(&params, &picture.image, &f.keypoints, &f.descriptors), -1);
    // The refused call must leave the pointer as it was, since Features frees whatever it finds
    // there.
    EXPECT_EQ(f.descriptors, nullptr);

    TempDir dir;
    const Luma a = lumaOf(dir, "a.y", 1280, 720, {});
    params.uprightOnly = 1;
    params.extendedDescriptor = 1;
    Features upright;
    ASSERT_EQ(surfFeatureDetectAndCompute(&params, &a.image, &upright.keypoints, &upright.descriptors), 0);
    ASSERT_GT(upright.keypoints.count, 0);
    EXPECT_EQ(upright.descriptors->cols, 128);
    // With uprightOnly set, no orientation is worked out per point: all share the fixed angle 270.
    for (int i = 0; i < upright.keypoints.count; ++i) EXPECT_EQ(upright.keypoints.entries[i].angle, 270.0f);
}

// Counts beyond any picture: octaves whose filters leave the picture add
// nothing, and a layer count too large for the first octave finds nothing, as
// on a picture smaller than the filters; no sizes wrap round.
TEST(SurfFeatureTest, HugeCountsStopAtThePictureSize) {
    std::string grey(64 * 64, '\x80');
    for (int i = 0; i < 64 * 64; ++i) grey[static_cast<size_t>(i)] = static_cast<char>((i * 37) % 251);
    Luma picture(grey, 64, 64);
    const Luma tiny(std::string(8 * 8, '\x80'), 8, 8);
    SurfParams defaults;
    Features small;
    ASSERT_EQ(surfFeatureDetect(&defaults, &tiny.image, &small.keypoints), 0);
    ASSERT_EQ(small.keypoints.count, 0);
    // The answer for a picture without keypoints is taken from this run, not written as a number,
    // and the rows that find nothing must give the same one.
    const int32_t smallDetectAndCompute =
        surfFeatureDetectAndCompute(&defaults, &tiny.image, &small.keypoints, &small.descriptors);
    struct Row {
        const char* name;
        int32_t octaveCount, layerCount;
        bool findsNothing;  // else finds what 3 octaves of as many layers find
    };
    const Row rows[] = {
        {"largest layer count", 3, INT32_MAX, true},
        {"layer count one below", 3, INT32_MAX - 1, true},
        {"layer count whose filter passes 2^31", 3, 357913942, true},
        {"both largest", INT32_MAX, INT32_MAX, true},
        {"largest octave count", INT32_MAX, 4, false},
        {"largest octave count, one layer", INT32_MAX, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SurfParams params;
        params.octaveCount = row.octaveCount;
        params.layerCount = row.layerCount;
        Features f;
        // Starts at a value that the check below rejects, so a call that throws before assigning
        // cannot pass as success.
        int32_t result = 1;
        EXPECT_NO_THROW(result = surfFeatureDetect(&params, &picture.image, &f.keypoints));
        EXPECT_EQ(result, 0);
        if (row.findsNothing) {
            EXPECT_EQ(f.keypoints.count, 0);
            result = 1;
            EXPECT_NO_THROW(result =
                                surfFeatureDetectAndCompute(&params, &picture.image, &f.keypoints, &f.descriptors));
            EXPECT_EQ(result, smallDetectAndCompute);
            EXPECT_EQ(f.keypoints.count, 0);
            EXPECT_EQ(f.descriptors, nullptr);
            continue;
        }
        SurfParams like = params;
        // Same layer count but three octaves: on a 64x64 picture the octaves after the third must
        // change nothing, so both lists have to agree entry by entry.
        like.octaveCount = 3;
        Features want;
        ASSERT_EQ(surfFeatureDetect(&like, &picture.image, &want.keypoints), 0);
        // Without this, two empty lists would agree and prove nothing. The count check that
        // follows also keeps the loop inside both lists.
        ASSERT_GT(want.keypoints.count, 0);
        ASSERT_EQ(f.keypoints.count, want.keypoints.count);
        for (int i = 0; i < f.keypoints.count; ++i) {
            EXPECT_EQ(f.keypoints.entries[i].x, want.keypoints.entries[i].x);
            EXPECT_EQ(f.keypoints.entries[i].y, want.keypoints.entries[i].y);
            EXPECT_EQ(f.keypoints.entries[i].size, want.keypoints.entries[i].size);
            EXPECT_EQ(f.keypoints.entries[i].octave, want.keypoints.entries[i].octave);
        }
    }
}

// The overlap is shared area divided by joint area, with size as the diameter. For two circles of
// size 10 with centres 5 apart, the radius is 5, the shared area about 30.7 and the joint area
// 157.1 - 30.7 = 126.4, which gives 0.243 and lies within the tolerance of 0.2424.
TEST(SurfFeatureTest, CircleOverlap) {
    const SurfKeypoint a{0, 0, 10, -1, 0, 0, 0};
    struct Row {
        const char* name;
        SurfKeypoint a, b;
        float want;
    };
    // In the tiny rows a squared size is about 1e-60, far below the smallest float, so an area
    // kept as float would become zero and the ratio would be lost.
    const Row rows[] = {
        {"apart", a, {20, 0, 10, -1, 0, 0, 0}, 0},
        {"the same circle", a, {0, 0, 10, -1, 0, 0, 0}, 1},
        {"inside: area ratio", a, {1, 0, 4, -1, 0, 0, 0}, 16.0f / 100.0f},
        {"half-radius apart", a, {5, 0, 10, -1, 0, 0, 0}, 0.2424f},
        {"two points at one place", {5, 5, 0, -1, 0, 0, 0}, {5, 5, 0, -1, 0, 0, 0}, 1},
        {"two points apart", {5, 5, 0, -1, 0, 0, 0}, {6, 5, 0, -1, 0, 0, 0}, 0},
        {"a point inside a circle", a, {1, 0, 0, -1, 0, 0, 0}, 0},
        // Circles whose float areas would vanish keep the ratios of their shapes.
        {"tiny, the same circle", {5, 5, 1e-30f, -1, 0, 0, 0}, {5, 5, 1e-30f, -1, 0, 0, 0}, 1},
        {"tiny, inside", {5, 5, 1e-30f, -1, 0, 0, 0}, {5, 5, 4e-31f, -1, 0, 0, 0}, 16.0f / 100.0f},
        {"tiny, half-radius apart", {0, 0, 1e-30f, -1, 0, 0, 0}, {5e-31f, 0, 1e-30f, -1, 0, 0, 0}, 0.2424f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(keypointOverlap(row.a, row.b), row.want, 1e-3);
        // The measure must not depend on which circle comes first, so each pair is also tried
        // swapped.
        EXPECT_NEAR(keypointOverlap(row.b, row.a), row.want, 1e-3);
    }
}

}  // namespace
