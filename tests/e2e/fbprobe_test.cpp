// The framebuffer reader against XWD files written by two other programs
// (ImageMagick and ffmpeg) from pictures drawn here, band by band.

#include "tests/support/fbprobe/fbprobe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <ostream>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::runCommand;
using halvo::test::TempDir;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// A grey screen with one camera picture at `r`: a mid-grey body, the code
// band of `codeBits` (16 blocks, white = 1) at its top and the frame band
// of `frameBits` at its bottom.
struct Screen {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kScreenWidth * kScreenHeight * 3, 60);

    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &rgb[(y * kScreenWidth + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    void band(const fbprobe_rect& r, bool bottom, uint32_t bits) {
        const int h = r.height / FBPROBE_BAND_DIVISOR;
        const int y0 = bottom ? r.y + r.height - h : r.y;
        for (int k = 0; k < FBPROBE_BLOCKS; ++k) {
            const int x0 = r.x + k * r.width / FBPROBE_BLOCKS, x1 = r.x + (k + 1) * r.width / FBPROBE_BLOCKS;
            const uint8_t v = (bits >> (FBPROBE_BLOCKS - 1 - k)) & 1u ? 255 : 0;
            fill(x0, y0, x1, y0 + h, v, v, v);
        }
    }
    void picture(const fbprobe_rect& r, uint32_t codeBits, uint32_t frameBits) {
        fill(r.x, r.y, r.x + r.width, r.y + r.height, 30, 140, 200);
        band(r, false, codeBits);
        band(r, true, frameBits);
    }
    bool savePpm(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << kScreenWidth << " " << kScreenHeight << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return static_cast<bool>(out);
    }
};

uint32_t codeOf(int camera) { return (static_cast<uint32_t>(camera) << 8) | (~static_cast<uint32_t>(camera) & 0xffu); }

// The XWD writers: ImageMagick's 24-bit TrueColor and ffmpeg's 32-bit
// pixels (the layout Xvfb keeps its screen in).
struct Writer {
    const char* name;
    std::vector<std::string> (*argv)(const std::string& in, const std::string& out);
};
const Writer kWriters[] = {
    {"imagemagick", [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"convert", in, "-type", "TrueColor", out};
     }},
    {"ffmpeg", [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", in,
                                         "-pix_fmt", "bgr0", "-c:v", "xwd", "-f", "image2", out};
     }},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class FbprobeFile : public ::testing::TestWithParam<Writer> {
protected:
    // Writes `screen` as XWD through the writer and opens it.
    fbprobe* open(const Screen& screen) {
        const std::string ppm = dir_.file("screen.ppm"), xwd = dir_.file("screen.xwd");
        EXPECT_TRUE(screen.savePpm(ppm));
        const auto r = runCommand(GetParam().argv(ppm, xwd));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        fbprobe* fb = nullptr;
        EXPECT_EQ(fbprobe_open(xwd.c_str(), &fb), 0);
        return fb;
    }
    TempDir dir_;
};

TEST_P(FbprobeFile, ReadsTheScreenSizeAndPixels) {
    Screen screen;
    screen.fill(10, 20, 11, 21, 250, 5, 128);
    fbprobe* fb = open(screen);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fbprobe_width(fb), kScreenWidth);
    EXPECT_EQ(fbprobe_height(fb), kScreenHeight);
    uint8_t rgb[3] = {};
    ASSERT_EQ(fbprobe_pixel(fb, 10, 20, rgb), 0);
    EXPECT_EQ(rgb[0], 250);
    EXPECT_EQ(rgb[1], 5);
    EXPECT_EQ(rgb[2], 128);
    ASSERT_EQ(fbprobe_pixel(fb, 799, 599, rgb), 0);
    EXPECT_EQ(rgb[0], 60);
    EXPECT_EQ(fbprobe_pixel(fb, 800, 0, rgb), FBPROBE_EBOUNDS);
    EXPECT_EQ(fbprobe_pixel(fb, 0, -1, rgb), FBPROBE_EBOUNDS);
    fbprobe_close(fb);
}

// Pictures of several sizes and places (a 4x4 grid's cell down to a 8x8
// grid's), each camera number's code and a frame index.
TEST_P(FbprobeFile, DecodesCameraAndFrameOfEveryCell) {
    struct Case {
        fbprobe_rect rect;
        int camera;
        uint32_t frame;
    };
    const Case cases[] = {
        {{0, 0, 400, 225}, 0, 0},          {{400, 0, 400, 225}, 1, 1},      {{0, 300, 200, 112}, 37, 99},
        {{210, 300, 100, 56}, 63, 12345},  {{600, 400, 120, 68}, 200, 65535}, {{500, 500, 64, 36}, 255, 0x8001},
    };
    Screen screen;
    for (const Case& c : cases) screen.picture(c.rect, codeOf(c.camera), c.frame);
    fbprobe* fb = open(screen);
    ASSERT_NE(fb, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE("camera " + std::to_string(c.camera));
        int camera = -1;
        uint32_t frame = 0;
        ASSERT_EQ(fbprobe_camera(fb, c.rect, &camera), 0);
        EXPECT_EQ(camera, c.camera);
        ASSERT_EQ(fbprobe_frame(fb, c.rect, &frame), 0);
        EXPECT_EQ(frame, c.frame);
    }
    fbprobe_close(fb);
}

// What is not a camera's picture, or not readable, says so.
TEST_P(FbprobeFile, RefusesWhatItCannotRead) {
    Screen screen;
    const fbprobe_rect broken{0, 0, 320, 180}, blank{400, 300, 320, 180};
    // The complement's last bit is flipped.
    screen.picture(broken, codeOf(5) ^ 1u, 7);
    fbprobe* fb = open(screen);
    ASSERT_NE(fb, nullptr);
    int camera = -1;
    EXPECT_EQ(fbprobe_camera(fb, broken, &camera), FBPROBE_ECHECK);
    EXPECT_EQ(fbprobe_camera(fb, blank, &camera), FBPROBE_ECHECK);
    uint32_t bits = 0;
    EXPECT_EQ(fbprobe_read_band(fb, {700, 500, 320, 180}, 0, &bits), FBPROBE_EBOUNDS);
    EXPECT_EQ(fbprobe_read_band(fb, {-1, 0, 320, 180}, 0, &bits), FBPROBE_EBOUNDS);
    EXPECT_EQ(fbprobe_read_band(fb, {0, 0, FBPROBE_MIN_WIDTH - 1, 180}, 0, &bits), FBPROBE_EBOUNDS);
    EXPECT_EQ(camera, -1);
    fbprobe_close(fb);
}

// A watch at 1 kHz over a still picture keeps its one frame, first seen
// within the watch; what it cannot read ends it.
TEST_P(FbprobeFile, WatchKeepsOnlyChangesOfTheFrameBand) {
    Screen screen;
    const fbprobe_rect cell{100, 100, 320, 180};
    screen.picture(cell, codeOf(9), 4242);
    fbprobe* fb = open(screen);
    ASSERT_NE(fb, nullptr);
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    fbprobe_change changes[8] = {};
    ASSERT_EQ(fbprobe_watch(fb, cell, 1000, 50, changes, 8), 1);
    EXPECT_EQ(changes[0].frame, 4242u);
    EXPECT_GE(changes[0].mono_ns, int64_t(before.tv_sec) * 1000000000 + before.tv_nsec);
    EXPECT_EQ(fbprobe_watch(fb, {700, 500, 320, 180}, 1000, 50, changes, 8), FBPROBE_EBOUNDS);
    EXPECT_EQ(fbprobe_watch(fb, cell, 0, 50, changes, 8), FBPROBE_EBOUNDS);
    fbprobe_close(fb);
}

// The file is read as the server draws it: a picture written over the
// mapped file mid-watch is the last change the watch sees.
TEST_P(FbprobeFile, WatchSeesTheFileChange) {
    const fbprobe_rect cell{0, 0, 320, 180};
    Screen later;
    later.picture(cell, codeOf(9), 12);
    fbprobe* fb = open(later);
    ASSERT_NE(fb, nullptr);
    fbprobe_close(fb);
    std::ifstream in(dir_.file("screen.xwd"), std::ios::binary);
    const std::string laterBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Screen first;
    first.picture(cell, codeOf(9), 11);
    fb = open(first);
    ASSERT_NE(fb, nullptr);
    fbprobe_change changes[8] = {};
    int kept = 0;
    std::thread watch([&] { kept = fbprobe_watch(fb, cell, 1000, 3000, changes, 8); });
    // Overwritten in place, so the mapping sees the new bytes.
    {
        std::fstream out(dir_.file("screen.xwd"), std::ios::binary | std::ios::in | std::ios::out);
        out.write(laterBytes.data(), static_cast<std::streamsize>(laterBytes.size()));
    }
    watch.join();
    ASSERT_GE(kept, 1);
    EXPECT_EQ(changes[kept - 1].frame, 12u);
    // A read that meets the write halfway through the band sees its left
    // part new and its right part old: one torn reading may come between
    // the two pictures, or first, when a loaded machine starts the watch
    // only once the write is under way.
    EXPECT_LE(kept, 3);
    for (int i = 1; i < kept; ++i) EXPECT_GT(changes[i].mono_ns, changes[i - 1].mono_ns);
    fbprobe_close(fb);
}

INSTANTIATE_TEST_SUITE_P(Writers, FbprobeFile, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

TEST(Fbprobe, RefusesFilesThatAreNotXwd) {
    TempDir dir;
    fbprobe* fb = reinterpret_cast<fbprobe*>(1);
    EXPECT_EQ(fbprobe_open(dir.file("missing").c_str(), &fb), FBPROBE_EOPEN);
    EXPECT_EQ(fb, nullptr);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short", std::string(40, '\0')},
        {"text", std::string(200, 'x')},
        // A version-7 ZPixmap header that claims more rows than the file holds.
        {"truncated", [] {
             std::string h(100, '\0');
             auto put = [&h](int word, uint32_t v) {
                 for (int i = 0; i < 4; ++i) h[word * 4 + i] = static_cast<char>(v >> (24 - 8 * i));
             };
             put(0, 100), put(1, 7), put(2, 2), put(4, 1920), put(5, 1080), put(11, 32), put(12, 7680), put(13, 4);
             put(14, 0xff0000), put(15, 0xff00), put(16, 0xff);
             return h + std::string(7680 * 2, '\0');
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        const int rc = fbprobe_open(path.c_str(), &fb);
        EXPECT_TRUE(rc == FBPROBE_EFORMAT || (c.bytes.empty() && rc == FBPROBE_EOPEN)) << rc;
        EXPECT_EQ(fb, nullptr);
    }
}

}  // namespace
