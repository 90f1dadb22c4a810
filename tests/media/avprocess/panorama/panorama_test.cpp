/*
 * Runs the panorama library through its handle functions and checks both what they return and the
 * context behind the handle. The usual path is to set a configuration, load pictures, call
 * PanoramaProcess until the state is 5, then fetch or save the canvas. The state, the loaded count
 * and the canvas sizes live in that context, so a refused call is checked by seeing that they did
 * not move. Refusals are told apart by the library's log lines, captured from standard output.
 * Later tests compare canvas bytes with known input, fill a small disk, and feed random
 * configurations and pictures.
 */
#include "media/avprocess/panorama/panorama.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_log.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::avprocess::panorama;
using halvo::test::TempDir;

// Owns a handle for one test.
struct Context {
    // The handle is made with the object and released by the destructor, so a failed ASSERT that
    // returns early still destroys it. Keep a Context uncopied: two copies would pass the same
    // handle to PanoramaDestroy.
    PanoramaHandle* handle = PanoramaCreate();
    ~Context() { PanoramaDestroy(handle); }
    PanoramaContext& ctx() { return *handle->context; }
};

// Rows have no padding (linesize equals width) and the panorama has the source's format, so a test
// that wants padding or a format mismatch changes the field afterwards. Fields not set here stay
// as PanoramaCfg initialises them. The overlay is a fraction of the picture width: 0.2 of 1280 is
// an overlap of 256 pixels.
PanoramaCfg config(int32_t width, int32_t height, int32_t count, double overlay, int32_t format = kFormatI420) {
    PanoramaCfg cfg;
    cfg.imageCount = count;
    cfg.width = width;
    cfg.height = height;
    cfg.linesize = width;
    cfg.overlay = overlay;
    cfg.format = format;
    cfg.panoramaFormat = format;
    return cfg;
}

// Standard output written by f, with the library's log lines.
template <typename F>
std::string stdoutOf(F&& f) {
    // GoogleTest allows one stdout capture at a time, so f must not call stdoutOf itself. An
    // ASSERT that fails inside f leaves only f, so the capture is still closed here, and the
    // caller goes on with whatever f had done. The text of a failure inside f ends up in the
    // returned string, though the failure still counts.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A context without a configuration carries an image count of -1, and it is that count the first
// process step refuses. The state has to stay 0, so that the context can still be configured. The
// null handle cases show that the functions answer -1 instead of dereferencing it.
TEST(PanoramaConfigTest, NewContextRefusesToProcess) {
    Context c;
    int32_t rc = 0;
    const std::string out = stdoutOf([&] { rc = PanoramaProcess(c.handle); });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find("Invalid image numbers -1"), std::string::npos) << out;
    EXPECT_NE(out.find("Error]-[PanoramaProcess"), std::string::npos) << out;
    EXPECT_EQ(c.ctx().state, 0);
    PanoramaCfg cfg;
    EXPECT_EQ(PanoramaGetCfg(nullptr, &cfg), -1);
    EXPECT_EQ(PanoramaGetProgress(nullptr), -1);
    EXPECT_NE(stdoutOf([] { EXPECT_EQ(PanoramaProcess(nullptr), -1); }).find("ctx NULL"), std::string::npos);
    EXPECT_EQ(PanoramaDestroy(nullptr), -1);
}

// Checks the sizes worked out when a configuration is accepted, before any picture is loaded. The
// canvas row is count * width - (count - 1) * overlap, then rounded up to the format's alignment:
// three pictures of 1280 with overlap 256 give 3840 - 512 = 3328.
TEST(PanoramaConfigTest, DerivedSizes) {
    struct Row {
        const char* name;
        PanoramaCfg cfg;
        int32_t overlap, blend, linesize, height;
    };
    // For 0.21 the product 1280 * 0.21 is 268.8 and the overlap becomes the even 268. With one
    // picture nothing is subtracted, so the padding shows directly: 1284 is not a multiple of 8
    // and grows to 1288 for I420, but it is a multiple of 4 and stays for NV12. The overlap is
    // worked out even when there is a single picture.
    const Row rows[] = {
        {"overlay 0.2", config(1280, 720, 3, 0.2), 256, 26, 3328, 720},
        {"overlay 0.21 made even", config(1280, 720, 3, 0.21), 268, 26, 3 * 1280 - 2 * 268, 720},
        {"I420 row aligned to 8", config(1284, 720, 2, 0.1), 128, 12, 2440, 720},
        {"NV12 row aligned to 4", config(1284, 720, 2, 0.1, kFormatNV12), 128, 12, 2440, 720},
        {"I420 row of 1284 padded to 1288", config(1284, 720, 1, 0.1), 128, 12, 1288, 720},
        {"NV12 row of 1284 kept", config(1284, 720, 1, 0.1, kFormatNV12), 128, 12, 1284, 720},
        {"NV12 row of 1282 padded to 1284", config(1282, 720, 1, 0.1, kFormatNV12), 128, 12, 1284, 720},
        {"one picture", config(640, 480, 1, 0.2), 128, 12, 640, 480},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Context c;
        ASSERT_EQ(PanoramaSetCfg(c.handle, &row.cfg), 0);
        EXPECT_EQ(c.ctx().overlap, row.overlap);
        EXPECT_EQ(c.ctx().blendWidth, row.blend);
        EXPECT_EQ(c.ctx().canvas.linesize, row.linesize);
        EXPECT_EQ(c.ctx().canvas.height, row.height);
        // The width stays 0 until pictures are stitched; only the row length and height are known
        // from the configuration. The stitching tests check the final width.
        EXPECT_EQ(c.ctx().canvas.width, 0);
    }
}

// A panorama format that differs from the source format is logged and replaced by the source's,
// and the call still returns 0. A caller that needs to know the real output format has to read the
// configuration back.
TEST(PanoramaConfigTest, FormatTranslationIsNotAnError) {
    Context c;
    PanoramaCfg cfg = config(1280, 720, 3, 0.2);
    cfg.panoramaFormat = kFormatNV12;
    const std::string out = stdoutOf([&] { EXPECT_EQ(PanoramaSetCfg(c.handle, &cfg), 0); });
    EXPECT_NE(out.find("Not yet support format translation"), std::string::npos) << out;
    PanoramaCfg kept;
    ASSERT_EQ(PanoramaGetCfg(c.handle, &kept), 0);
    EXPECT_EQ(kept.panoramaFormat, kFormatI420);
}

TEST(PanoramaConfigTest, RefusedConfigurationsKeepThePrevious) {
    struct Row {
        const char* name;
        void (*change)(PanoramaCfg&);
        const char* message;
    };
    // Each change spoils a good configuration of three 1280x720 pictures. The huge width sets
    // linesize as well, so that the size is what gets refused and not a short row. An overlay of
    // 1.2 means an overlap of 1536, wider than the picture. At 5e15 one overlap is 6.4e18 pixels,
    // which still fits 64 bits, but the two overlaps between three pictures make 1.28e19, which
    // does not.
    const Row rows[] = {
        {"no images", [](PanoramaCfg& c) { c.imageCount = 0; }, "Invalid image numbers 0"},
        {"more than a context holds", [](PanoramaCfg& c) { c.imageCount = 13; }, "Invalid image numbers 13"},
        {"no width", [](PanoramaCfg& c) { c.width = 0; }, "Invalid source image size [0 * 720]"},
        {"no height", [](PanoramaCfg& c) { c.height = -4; }, "Invalid source image size"},
        {"huge width", [](PanoramaCfg& c) { c.width = c.linesize = 1 << 20; }, "Invalid source image size"},
        {"short rows", [](PanoramaCfg& c) { c.linesize = 1000; }, "Invalid source image linesize 1000"},
        {"fade above 1", [](PanoramaCfg& c) { c.interpolationPercent = 1.5; }, "Invalid Interpolation Percent"},
        {"fade below 0", [](PanoramaCfg& c) { c.interpolationPercent = -0.1; }, "Invalid Interpolation Percent"},
        {"k1 folds the picture", [](PanoramaCfg& c) { c.k1 = -1e-3; }, "give no picture"},
        {"k1 grows it past any canvas", [](PanoramaCfg& c) { c.k1 = 0.5; }, "give no picture"},
        {"k2 folds the picture", [](PanoramaCfg& c) { c.k2 = -1e-6; }, "give no picture"},
        {"overlap wider than a picture", [](PanoramaCfg& c) { c.overlay = 1.2; }, "gives no panorama"},
        {"negative overlap", [](PanoramaCfg& c) { c.overlay = -0.5; }, "gives no panorama"},
        // A device's "nan" or "1e17" percentage must not reach the pixel
        // arithmetic.
        {"overlay not a number", [](PanoramaCfg& c) { c.overlay = std::nan(""); }, "gives no panorama"},
        {"infinite overlay", [](PanoramaCfg& c) { c.overlay = HUGE_VAL; }, "gives no panorama"},
        {"overlay past 64-bit pixels", [](PanoramaCfg& c) { c.overlay = 5e15; }, "gives no panorama"},
        {"overlay below 64-bit pixels", [](PanoramaCfg& c) { c.overlay = -5e15; }, "gives no panorama"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Context c;
        const PanoramaCfg good = config(1280, 720, 3, 0.2);
        // The good configuration goes in first, so that the checks after the refusal have
        // something to compare with: the kept copy and the derived canvas row of 3328 must both
        // survive, not just the return value be -1.
        ASSERT_EQ(PanoramaSetCfg(c.handle, &good), 0);
        PanoramaCfg bad = good;
        row.change(bad);
        const std::string out = stdoutOf([&] { EXPECT_EQ(PanoramaSetCfg(c.handle, &bad), -1); });
        EXPECT_NE(out.find(row.message), std::string::npos) << out;
        PanoramaCfg kept;
        ASSERT_EQ(PanoramaGetCfg(c.handle, &kept), 0);
        EXPECT_EQ(kept.imageCount, 3);
        EXPECT_EQ(kept.width, 1280);
        EXPECT_EQ(c.ctx().canvas.linesize, 3328);
    }
}

// A k1 of exactly -1 asks for an estimate, unlike the small negative -1e-3, which is refused as a
// real coefficient. The estimate lies between 0 and 1, it is what PanoramaGetCfg returns
// afterwards, and the k2 of 5 given with it is replaced by 0. The correction enlarges the picture,
// so the canvas becomes higher than 720.
TEST(PanoramaConfigTest, EstimatedCoefficientReplacesMinusOne) {
    Context c;
    PanoramaCfg cfg = config(1280, 720, 2, 0.2);
    cfg.k1 = -1;
    cfg.k2 = 5;
    const std::string out = stdoutOf([&] { ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0); });
    EXPECT_NE(out.find("k1from level"), std::string::npos) << out;
    PanoramaCfg kept;
    ASSERT_EQ(PanoramaGetCfg(c.handle, &kept), 0);
    EXPECT_GT(kept.k1, 0);
    EXPECT_LT(kept.k1, 1);
    EXPECT_EQ(kept.k2, 0);
    EXPECT_GT(c.ctx().canvas.height, 720);
}

// Planes of a w x h I420 picture in one buffer.
struct Picture {
    std::vector<uint8_t> bytes;
    int32_t w, h;
    // Luma takes w * h bytes and the two chroma planes a quarter of that each, so 64x48 needs 3072
    // + 768 + 768 = 4608 bytes. Use even sizes, as an odd one does not split into whole chroma
    // planes. One value fills luma and chroma alike.
    Picture(int32_t width, int32_t height, uint8_t value = 0)
        : bytes(static_cast<size_t>(width * height * 3 / 2), value), w(width), h(height) {}
    uint8_t* data() { return bytes.data(); }
    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// With a single picture each call advances the state by one and returns 20 more percent, up to
// state 5 at 100. A sixth call does no harm and answers 100 again, so callers may poll past the
// end.
TEST(PanoramaProcessTest, StepsOfOnePicture) {
    Context c;
    const PanoramaCfg cfg = config(64, 48, 1, 0.2);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    Picture p(64, 48, 77);
    uint8_t* buffers[] = {p.data()};
    const int32_t sizes[] = {p.size()};
    ASSERT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 64, 48, 64, kFormatI420, true), 0);
    std::vector<int32_t> results;
    for (int i = 0; i < 5; ++i) results.push_back(PanoramaProcess(c.handle));
    EXPECT_EQ(results, (std::vector<int32_t>{20, 40, 60, 80, 100}));
    EXPECT_EQ(PanoramaGetProgress(c.handle), 100);
    EXPECT_EQ(c.ctx().state, 5);
    EXPECT_EQ(PanoramaProcess(c.handle), 100);
}

// Two pictures are configured but only one is ever loaded, which walks the context through both of
// its waiting points: state 1 with no picture at all, an error, and state 2 with some pictures
// still to come, which is not.
TEST(PanoramaProcessTest, WaitsForMorePicturesAndNeedsOne) {
    Context c;
    const PanoramaCfg cfg = config(64, 48, 2, 0.25);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    EXPECT_EQ(c.ctx().state, 0) << "the configuration is checked by the first process";
    EXPECT_EQ(PanoramaProcess(c.handle), 20);
    std::string out = stdoutOf([&] { EXPECT_EQ(PanoramaProcess(c.handle), -1); });
    EXPECT_NE(out.find("Should at least load one image"), std::string::npos);
    EXPECT_EQ(c.ctx().state, 1);
    Picture p(64, 48, 10);
    uint8_t* buffers[] = {p.data()};
    const int32_t sizes[] = {p.size()};
    ASSERT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 64, 48, 64, kFormatI420, true), 0);
    EXPECT_EQ(c.ctx().state, 1) << "loading leaves the state to the next process";
    EXPECT_EQ(PanoramaProcess(c.handle), 40);
    EXPECT_EQ(PanoramaProcess(c.handle), 60);
    EXPECT_EQ(PanoramaProcess(c.handle), 80);
    EXPECT_EQ(PanoramaProcess(c.handle), 100);
    // The last call returned 100 for the picture it finished, but the panorama still lacks its
    // second picture, so the context has gone back to state 2 and its overall progress reads 40.
    // Judge completion by the state or by PanoramaGetProgress, not by the value PanoramaProcess
    // returns.
    EXPECT_EQ(PanoramaGetProgress(c.handle), 40);
    out = stdoutOf([&] { EXPECT_EQ(PanoramaProcess(c.handle), 100); });
    EXPECT_NE(out.find("Need more image"), std::string::npos) << out;
    EXPECT_EQ(c.ctx().state, 2);
    // The canvas exists now: its size cannot change any more.
    EXPECT_EQ(PanoramaSetCfg(c.handle, &cfg), -1);
    // Features found for a picture go with a reset, the facility stays.
    ASSERT_NE(c.ctx().surf, nullptr);
    EXPECT_EQ(c.ctx().surf->threshold, 300.0);
    // Set to a value other than the default and, below, a keypoint is added, so that the checks
    // after the reset can tell a cleared field from one that was never touched. The surf object
    // must still exist after the reset, with its default settings and its function pointer in
    // place.
    c.ctx().surf->uprightOnly = 1;
    kmedia::avprocess::panorama::SurfKeypoint point;
    ASSERT_TRUE(keypointPush(&c.ctx().keypoints[0], point));
    EXPECT_EQ(PanoramaReset(c.handle), 0);
    EXPECT_EQ(c.ctx().state, 0);
    EXPECT_EQ(c.ctx().loadedCount, 0);
    EXPECT_EQ(c.ctx().keypoints[0].count, 0);
    ASSERT_NE(c.ctx().surf, nullptr);
    EXPECT_EQ(c.ctx().surf->uprightOnly, 0);
    EXPECT_EQ(c.ctx().detectAndCompute, &surfFeatureDetectAndCompute);
    // The same configuration that was refused a moment ago is accepted again, because the reset
    // returned the context to state 0.
    EXPECT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
}

TEST(PanoramaLoadTest, BufferCountsAndPlanePointers) {
    const int32_t W = 32, H = 16, L = 32;
    // With these sizes luma is 512 bytes and one chroma plane C is 8 * 16 = 128, so a whole
    // picture is 768. The offsets in the rows follow from that.
    const int32_t luma = L * H, C = (H / 2) * (L / 2);
    struct Row {
        const char* name;
        int32_t format;
        std::vector<int32_t> sizes;
        int32_t rc;
        // Expected U and V as (buffer, offset); -1 buffer: null.
        int32_t uBuffer, uOffset, vBuffer, vOffset;
        const char* refusal = nullptr;  // the log line of a refused load, where it has its own
    };
    // With two I420 buffers the size of the first decides the layout: 512 bytes hold luma alone,
    // so U and V share the second at 0 and 128; 640 bytes hold luma and U, so U is at 512 of the
    // first and V starts the second. YV12 stores V before U, which swaps the pointers. In NV12 and
    // NV21 the chroma bytes alternate, so U and V are one byte apart, and NV21 puts V first.
    const Row rows[] = {
        {"I420 one", kFormatI420, {luma * 3 / 2}, 0, 0, luma, 0, luma + C},
        {"I420 two, luma alone", kFormatI420, {luma, 2 * C}, 0, 1, 0, 1, C},
        {"I420 two, luma and U", kFormatI420, {luma + C, C}, 0, 0, luma, 1, 0},
        {"I420 three", kFormatI420, {luma, C, C}, 0, 1, 0, 2, 0},
        {"I420 four", kFormatI420, {luma, C, C, C}, -1, 0, 0, 0, 0,
         "invalid buffer count:4, NV12/NV21 should in range [1, 2], I420/YV12 should in range [1, 3]"},
        {"YV12 one", kFormatYV12, {luma * 3 / 2}, 0, 0, luma + C, 0, luma},
        {"YV12 three", kFormatYV12, {luma, C, C}, 0, 2, 0, 1, 0},
        {"NV12 one", kFormatNV12, {luma * 3 / 2}, 0, 0, luma, 0, luma + 1},
        {"NV21 two", kFormatNV21, {luma, luma / 2}, 0, 1, 1, 1, 0},
        {"NV12 three", kFormatNV12, {luma, C, C}, -1, 0, 0, 0, 0, "invalid buffer count:3, NV12/NV21"},
        {"format 4", 4, {luma * 3 / 2}, -1, 0, 0, 0, 0, "invalid image format 4, should in range [0, 4)"},
        {"buffer too short for chroma", kFormatI420, {luma + C}, -1, 0, 0, 0, 0},
        {"chroma buffer too short", kFormatI420, {luma, C, C - 1}, -1, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Context c;
        // A format outside the range would already be refused by PanoramaSetCfg, so the context is
        // configured with format 0 and the bad value reaches only the load call under test.
        const PanoramaCfg cfg = config(W, H, 2, 0.2, row.format < kFormatCount ? row.format : 0);
        ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
        std::vector<std::vector<uint8_t>> storage;
        std::vector<uint8_t*> buffers;
        for (int32_t s : row.sizes) storage.emplace_back(static_cast<size_t>(s), 1);
        for (auto& s : storage) buffers.push_back(s.data());
        const std::string out = stdoutOf([&] {
            // The last argument is false, so the library keeps the caller's pointers instead of
            // copying. That is what lets the checks below compare plane addresses, and it means
            // storage has to live as long as the picture is used.
            EXPECT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers.data(), row.sizes.data(),
                                               static_cast<int32_t>(row.sizes.size()), W, H, L, row.format, false),
                      row.rc);
        });
        if (row.rc != 0) {
            EXPECT_EQ(c.ctx().loadedCount, 0);
            EXPECT_NE(out.find("Error"), std::string::npos);
            if (row.refusal) EXPECT_NE(out.find(row.refusal), std::string::npos) << out;
            // Refused rows carry -1 as their U buffer, which must not be used as an index below.
            continue;
        }
        ASSERT_EQ(c.ctx().loadedCount, 1);
        const PanoramaImage& p = *c.ctx().images[0];
        EXPECT_EQ(p.Y, buffers[0]);
        EXPECT_EQ(p.U, buffers[static_cast<size_t>(row.uBuffer)] + row.uOffset);
        EXPECT_EQ(p.V, buffers[static_cast<size_t>(row.vBuffer)] + row.vOffset);
        EXPECT_EQ(p.ownsBuffers, 0);
    }
}

TEST(PanoramaLoadTest, RefusedPictures) {
    Context c;
    // Twelve is the largest count a configuration may have, so the refusal at the end of the test
    // comes from a full context and not from a smaller configured count.
    const PanoramaCfg cfg = config(32, 16, 12, 0.2);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    Picture p(32, 16);
    Picture wide(34, 16);
    uint8_t* buffers[] = {p.data()};
    const int32_t sizes[] = {p.size()};
    uint8_t* wideBuffers[] = {wide.data()};
    const int32_t wideSizes[] = {wide.size()};
    // The buffer is right for its own 34x16 size; it is refused because the configuration says
    // 32x16.
    EXPECT_EQ(PanoramaLoadSrcImgBuffer(c.handle, wideBuffers, wideSizes, 1, 34, 16, 34, kFormatI420, true), -1);
    const struct {
        PanoramaHandle* handle;
        uint8_t* const* buffers;
        const int32_t* sizes;
        const char* message;
    } missing[] = {
        {nullptr, buffers, sizes, "invalid argument ctx(NULL), buf(NOT NULL), bufSize(NOT NULL)"},
        {c.handle, nullptr, sizes, "invalid argument ctx(NOT NULL), buf(NULL), bufSize(NOT NULL)"},
        {c.handle, buffers, nullptr, "invalid argument ctx(NOT NULL), buf(NOT NULL), bufSize(NULL)"},
    };
    for (const auto& m : missing) {
        const std::string said = stdoutOf(
            [&] { EXPECT_EQ(PanoramaLoadSrcImgBuffer(m.handle, m.buffers, m.sizes, 1, 32, 16, 32, kFormatI420, true), -1); });
        EXPECT_NE(said.find(m.message), std::string::npos) << said;
    }
    // Checked before the good loads, so that a refused picture which was counted anyway would show
    // up here.
    EXPECT_EQ(c.ctx().loadedCount, 0);
    uint8_t* none[] = {nullptr};
    const std::string out = stdoutOf(
        [&] { EXPECT_EQ(PanoramaLoadSrcImgBuffer(c.handle, none, sizes, 1, 32, 16, 32, kFormatI420, true), -1); });
    EXPECT_NE(out.find("buf[0]=NULL"), std::string::npos) << out;
    // The same buffer can be loaded again and again, since nothing compares pictures with each
    // other. The call after the loop is one more than the context holds, and the count must stay
    // at kMaxImages.
    for (int i = 0; i < kMaxImages; ++i) {
        ASSERT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 32, 16, 32, kFormatI420, true), 0) << i;
    }
    EXPECT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 32, 16, 32, kFormatI420, true), -1);
    EXPECT_EQ(c.ctx().loadedCount, kMaxImages);
    uint8_t* planes[3];
    int32_t planeSizes[3];
    int32_t count = 0;
    // Pictures are loaded but no process step has run, so there is no canvas to fetch yet.
    const std::string fetched =
        stdoutOf([&] { EXPECT_EQ(PanoramaFetch(c.handle, planes, planeSizes, &count, nullptr, nullptr, nullptr, nullptr), -1); });
    EXPECT_NE(fetched.find("Panorama not available"), std::string::npos);
}

// A raw file has no header, so its size is the only check on the geometry the caller gives: 32x16
// needs 32 * 16 * 3 / 2 = 768 bytes, and a 100-byte file is refused. A linesize of 31 is shorter
// than the width, and 5 is no known format. The good load comes last in the same context, which
// shows that the failures before it used up no place.
TEST(PanoramaLoadTest, RawFiles) {
    TempDir dir;
    Context c;
    const PanoramaCfg cfg = config(32, 16, 2, 0.2);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("whole.yuv"), std::string(32 * 16 * 3 / 2, '\x05')));
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("short.yuv"), std::string(100, '\x05')));
    EXPECT_EQ(PanoramaLoadSrcImgFile(c.handle, nullptr, 32, 16, 32, 0), -1);
    std::string out = stdoutOf([&] { EXPECT_EQ(PanoramaLoadSrcImgFile(c.handle, dir.file("short.yuv").c_str(), 32, 16, 32, 0), -1); });
    EXPECT_NE(out.find("read 100 bytes while 768 bytes expected"), std::string::npos) << out;
    out = stdoutOf([&] { EXPECT_EQ(PanoramaLoadSrcImgFile(c.handle, dir.file("none.yuv").c_str(), 32, 16, 32, 0), -1); });
    EXPECT_NE(out.find("open file"), std::string::npos) << out;
    EXPECT_EQ(PanoramaLoadSrcImgFile(c.handle, dir.file("whole.yuv").c_str(), 32, 16, 31, 0), -1);
    EXPECT_EQ(PanoramaLoadSrcImgFile(c.handle, dir.file("whole.yuv").c_str(), 32, 16, 32, 5), -1);
    EXPECT_EQ(c.ctx().loadedCount, 0);
    ASSERT_EQ(PanoramaLoadSrcImgFile(c.handle, dir.file("whole.yuv").c_str(), 32, 16, 32, 0), 0);
    // Pictures read from a file have no caller buffer to borrow, so the library owns the planes.
    EXPECT_EQ(c.ctx().images[0]->ownsBuffers, 1);
    EXPECT_EQ(c.ctx().images[0]->Y[0], 5);
}

// Runs the library over crops of one picture and returns the canvas bytes.
std::string stitchCrops(const std::string& source, int32_t W, int32_t H, int32_t cropWidth, int32_t format,
                        int32_t count, double overlay) {
    Context c;
    const PanoramaCfg cfg = config(cropWidth, H, count, overlay, format);
    // The checks here are EXPECT because an ASSERT needs a function that returns void.
    EXPECT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    // Neighbouring crops start one picture less one overlap apart: 1280 - 256 = 1024, so three
    // crops start at 0, 1024 and 2048, and the last ends at 3328. The overlap is read from the
    // context, so the crops follow the library's own rounding. The source must be at least that
    // wide.
    const int32_t step = cropWidth - c.ctx().overlap;
    const bool interleaved = format == kFormatNV12;
    for (int32_t a = 0; a < count; ++a) {
        const int32_t x0 = a * step;
        std::vector<uint8_t> crop(static_cast<size_t>(cropWidth * H * 3 / 2));
        for (int32_t r = 0; r < H; ++r) {
            std::copy_n(source.data() + r * W + x0, cropWidth, crop.data() + r * cropWidth);
        }
        const uint8_t* chroma = reinterpret_cast<const uint8_t*>(source.data()) + W * H;
        uint8_t* cropChroma = crop.data() + cropWidth * H;
        for (int32_t r = 0; r < H / 2; ++r) {
            // An interleaved chroma row holds W bytes, a U and a V for every two pixels, so x0
            // applies unchanged as long as it is even. Separate planes have rows of W / 2 bytes
            // and start at x0 / 2, with the V plane (W / 2) * (H / 2) bytes after U.
            if (interleaved) {
                std::copy_n(chroma + r * W + x0, cropWidth, cropChroma + r * cropWidth);
            } else {
                for (int plane = 0; plane < 2; ++plane) {
                    std::copy_n(chroma + plane * (W / 2) * (H / 2) + r * (W / 2) + x0 / 2, cropWidth / 2,
                                cropChroma + plane * (cropWidth / 2) * (H / 2) + r * (cropWidth / 2));
                }
            }
        }
        uint8_t* buffers[] = {crop.data()};
        const int32_t sizes[] = {static_cast<int32_t>(crop.size())};
        // Copying is required here: crop is freed at the end of each round, while the pictures are
        // processed only after the loop.
        EXPECT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, cropWidth, H, cropWidth, format, true), 0);
    }
    // The limit matters because PanoramaProcess returns 100, not an error, while it waits for more
    // pictures. If a load had failed, a loop that watched only the state would not end.
    for (int guard = 0; guard < 100 && c.ctx().state != 5; ++guard) {
        if (PanoramaProcess(c.handle) < 0) break;
    }
    EXPECT_EQ(c.ctx().state, 5);
    EXPECT_EQ(c.ctx().canvas.width, count * cropWidth - (count - 1) * c.ctx().overlap);
    uint8_t* planes[3];
    int32_t sizes[3];
    int32_t planeCount = 0, width = 0, height = 0, linesize = 0, fmt = -1;
    EXPECT_EQ(PanoramaFetch(c.handle, planes, sizes, &planeCount, &width, &height, &linesize, &fmt), 0);
    EXPECT_EQ(planeCount, interleaved ? 2 : 3);
    EXPECT_EQ(fmt, format);
    std::string out;
    // The planes are joined as they lie in the canvas, with any row padding included. The result
    // matches a tightly packed picture only when the canvas row equals the stitched width.
    for (int32_t i = 0; i < planeCount; ++i) out.append(reinterpret_cast<const char*>(planes[i]), static_cast<size_t>(sizes[i]));
    return out;
}

// Crops at 0, 1024 and 2048 of one 3328-wide picture, stitched with overlay
// 0.2, give back that picture: the canvas row is exactly 3328 wide and the
// fades mix equal bytes.
TEST(PanoramaStitchTest, CropsRebuildTheSource) {
    TempDir dir;
    for (const auto& [pixFmt, format] : {std::pair{"yuv420p", kFormatI420}, std::pair{"nv12", kFormatNV12}}) {
        SCOPED_TRACE(pixFmt);
        const std::string source = halvo::test::avprocess::ffmpegPictures(dir.file("wide.yuv"), 3328, 720, pixFmt, 1);
        ASSERT_EQ(source.size(), 3328u * 720 * 3 / 2);
        const std::string canvas = stitchCrops(source, 3328, 720, 1280, format, 3, 0.2);
        ASSERT_EQ(canvas.size(), source.size());
        size_t differing = 0, worst = 0;
        for (size_t i = 0; i < canvas.size(); ++i) {
            // char may be signed, so both bytes are made unsigned before the subtraction;
            // otherwise 0x7f and 0x80, which differ by 1, would seem 255 apart.
            const int d = std::abs(static_cast<uint8_t>(canvas[i]) - static_cast<uint8_t>(source[i]));
            if (d != 0) ++differing;
            worst = std::max<size_t>(worst, static_cast<size_t>(d));
        }
        EXPECT_EQ(differing, 0u) << "worst " << worst;
    }
}

// Two pictures of flat values: the fade runs across columns b0+1 .. b1-1 of
// the second picture, from the canvas's value to the picture's.
TEST(PanoramaStitchTest, FadeAcrossTheBlendZone) {
    Context c;
    const PanoramaCfg cfg = config(1280, 720, 2, 0.2);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    Picture dark(1280, 720, 0);
    Picture light(1280, 720, 208);
    for (Picture* p : {&dark, &light}) {
        uint8_t* buffers[] = {p->data()};
        const int32_t sizes[] = {p->size()};
        ASSERT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 1280, 720, 1280, kFormatI420, true), 0);
    }
    while (c.ctx().state != 5) ASSERT_GE(PanoramaProcess(c.handle), 0);
    EXPECT_EQ(c.ctx().canvas.width, 2304);
    const uint8_t* row = c.ctx().canvas.Y + 100 * c.ctx().canvas.linesize;
    // The second picture starts at 1280 - 256 = 1024 on the canvas, and j counts its columns from
    // there.
    const int32_t x0 = 1024;
    for (int32_t j = 0; j <= 115; ++j) EXPECT_EQ(row[x0 + j], 0) << j;
    // The blend zone is 26 wide and centred on the middle of the 256-pixel overlap: 128 - 13 = 115
    // and 128 + 13 = 141. Each column adds 208 / 26 = 8, so column 116 is still 0, 117 is 8 and
    // 140 is 192; from 141 on the second picture stands alone at 208. The value 208 is a multiple
    // of 26, which keeps the expected steps whole.
    for (int32_t j = 116; j <= 140; ++j) EXPECT_EQ(row[x0 + j], 208 * (j - 116) / 26) << j;
    for (int32_t j = 141; j < 1280; ++j) ASSERT_EQ(row[x0 + j], 208) << j;
    // Beyond the stitched width the fill colour stays.
    const PanoramaImage& canvas = c.ctx().canvas;
    for (int32_t x = 2304; x < canvas.linesize; ++x) ASSERT_EQ(row[x], cfg.fillY) << x;
    EXPECT_EQ(stitch(&c.ctx(), 2), -1);
    EXPECT_EQ(stitch(nullptr, 0), -1);
}

TEST(PanoramaSaveTest, RawCanvasFile) {
    TempDir dir;
    Context c;
    const PanoramaCfg cfg = config(64, 48, 1, 0.2);
    ASSERT_EQ(PanoramaSetCfg(c.handle, &cfg), 0);
    // Before processing there is no canvas, so saving fails.
    EXPECT_EQ(PanoramaSaveToFile(c.handle, dir.file("early.yuv").c_str(), nullptr, nullptr, nullptr, 0), -1);
    Picture p(64, 48, 90);
    uint8_t* buffers[] = {p.data()};
    const int32_t sizes[] = {p.size()};
    ASSERT_EQ(PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 64, 48, 64, kFormatI420, true), 0);
    while (c.ctx().state != 5) ASSERT_GE(PanoramaProcess(c.handle), 0);
    // Saving does not convert either: the format asked for must be the canvas's own, here I420.
    EXPECT_EQ(PanoramaSaveToFile(c.handle, dir.file("nv12.yuv").c_str(), nullptr, nullptr, nullptr, kFormatNV12), -1);
    int32_t w = 0, h = 0, l = 0;
    ASSERT_EQ(PanoramaSaveToFile(c.handle, dir.file("out.yuv").c_str(), &w, &h, &l, kFormatI420), 0);
    // 0x5a is 90, the value the picture was filled with, so a single picture passes through to the
    // file unchanged. The null size pointers above and the real ones here show that the three
    // outputs are optional.
    EXPECT_EQ(std::string(halvo::test::readWholeFile(dir.file("out.yuv"))), std::string(64 * 48 * 3 / 2, '\x5a'));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(l, 64);
}

// A canvas file that cannot be written whole fails the save and is not left
// behind under its name, short.
TEST(PanoramaSaveTest, AFullDiskLeavesNoCanvasFile) {
    TempDir dir;
    // The lambda reports by number instead of using test macros: 1 and 2 are failures of the save
    // itself, 100 and up mean the setup did not get that far. The filler must be written before
    // the save, as it is what leaves a single 4096-byte page for a 4608-byte file.
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::mountTmpfs(dir.path(), 1 << 20)) return 100;
        // One page free; the 4608-byte canvas needs two.
        if (!halvo::test::writeWholeFile(dir.file("filler"), std::string((1 << 20) - 4096, 'f'))) return 101;
        Context c;
        const PanoramaCfg cfg = config(64, 48, 1, 0.2);
        if (PanoramaSetCfg(c.handle, &cfg) != 0) return 102;
        Picture p(64, 48, 90);
        uint8_t* buffers[] = {p.data()};
        const int32_t sizes[] = {p.size()};
        if (PanoramaLoadSrcImgBuffer(c.handle, buffers, sizes, 1, 64, 48, 64, kFormatI420, true) != 0) return 103;
        while (c.ctx().state != 5) {
            if (PanoramaProcess(c.handle) < 0) return 104;
        }
        const std::string path = dir.file("out.yuv");
        if (PanoramaSaveToFile(c.handle, path.c_str(), nullptr, nullptr, nullptr, kFormatI420) != -1) return 1;
        struct stat st {};
        // The first page would fit, so a save that merely stopped at the error would leave a file
        // of this name; stat has to fail.
        if (::stat(path.c_str(), &st) == 0) return 2;
        return 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "1: the save succeeded; 2: a short file stayed; 100+: staging";
}

// Random configurations and pictures: every call answers, and the sanitizer
// build sees no access outside what the library allocated.
TEST(PanoramaRandomTest, RandomConfigurationsAndPictures) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Random choices all come from the one seeded generator, so the seed in the trace is what is
    // needed to repeat a failing run.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    testing::internal::CaptureStdout();
    for (int round = 0; round < 400; ++round) {
        Context c;
        // The ranges reach a little past what is accepted on both sides: counts from -1 to 14
        // around the valid 1 to 12, overlays from -0.5 to 1.2, and format 4, which does not exist.
        // The result of PanoramaSetCfg is ignored on purpose, since loading and processing must
        // also answer on a context whose configuration was refused.
        PanoramaCfg cfg = config(pick(1, 96), pick(1, 64), pick(-1, 14), pick(-50, 120) / 100.0, pick(0, 4));
        cfg.linesize = cfg.width + pick(-2, 5);
        cfg.interpolationPercent = pick(-10, 110) / 100.0;
        cfg.k1 = pick(0, 3) == 0 ? -1 : pick(-20, 40) * 1e-5;
        cfg.k2 = pick(0, 3) == 0 ? pick(-5, 5) * 1e-9 : 0;
        PanoramaSetCfg(c.handle, &cfg);
        for (int step = 0; step < 40; ++step) {
            if (pick(0, 2) == 0) {
                // Half of the time the configured size is used, otherwise nearly every load would
                // be refused for its size and the later steps would hardly run.
                const int32_t w = pick(0, 1) ? cfg.width : pick(1, 96);
                const int32_t h = pick(0, 1) ? cfg.height : pick(1, 64);
                const int32_t l = w + pick(0, 3);
                const int32_t fmt = pick(0, 4);
                const int32_t count = pick(1, 3);
                std::vector<std::vector<uint8_t>> storage;
                std::vector<uint8_t*> buffers;
                std::vector<int32_t> sizes;
                for (int32_t i = 0; i < count; ++i) {
                    const int32_t size = pick(0, l * h * 3 / 2 + 2);
                    // One byte more than the size told to the library, so that a size of 0 still
                    // comes with a real pointer. The pointers stay valid while storage grows,
                    // because moving a vector keeps its heap buffer.
                    storage.emplace_back(static_cast<size_t>(size) + 1, static_cast<uint8_t>(pick(0, 255)));
                    buffers.push_back(storage.back().data());
                    sizes.push_back(size);
                }
                PanoramaLoadSrcImgBuffer(c.handle, buffers.data(), sizes.data(), count, w, h, l, fmt, true);
            } else {
                PanoramaProcess(c.handle);
            }
        }
        uint8_t* planes[3];
        int32_t planeSizes[3];
        int32_t planeCount = 0;
        if (PanoramaFetch(c.handle, planes, planeSizes, &planeCount, nullptr, nullptr, nullptr, nullptr) == 0) {
            for (int32_t i = 0; i < planeCount; ++i) {
                // Reading the first and last byte makes the sanitizer check that each fetched
                // plane really spans the size reported for it.
                const uint8_t first = planes[i][0];
                const uint8_t last = planes[i][planeSizes[i] - 1];
                (void)first;
                (void)last;
            }
        }
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
