#include "platform/video_out/xvideo_output.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xvlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "tests/support/xvfb.h"

// Xvfb has no XVideo extension, so the adaptor is played here, in the
// calls the output makes of libXv, while the window, its GC and the error
// traps are the real server's. The adaptor answers as a driver does: it
// takes I420 and sizes each image it is asked for to even sides, at most
// kLargestSide on either. Switched off, the extension query is libXv's own,
// so other tests in this program see the server as it is.
namespace {

constexpr int kLargestSide = 64;
constexpr int kFourccI420 = 0x30323449;
constexpr XvPortID kPort = 77;
std::atomic<bool> adaptorOn{false};

}  // namespace

extern "C" {

int XvQueryExtension(Display* display, unsigned* version, unsigned* revision, unsigned* requestBase,
                     unsigned* eventBase, unsigned* errorBase) {
    if (!adaptorOn) {
        using Query = int (*)(Display*, unsigned*, unsigned*, unsigned*, unsigned*, unsigned*);
        static const auto real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XvQueryExtension"));
        return real ? real(display, version, revision, requestBase, eventBase, errorBase) : XvBadExtension;
    }
    *version = 2;
    *revision = 2;
    *requestBase = *eventBase = *errorBase = 0;
    return Success;
}

int XvQueryAdaptors(Display*, Window, unsigned* count, XvAdaptorInfo** adaptors) {
    auto* info = static_cast<XvAdaptorInfo*>(std::calloc(1, sizeof(XvAdaptorInfo)));
    info->base_id = kPort;
    info->num_ports = 1;
    info->type = XvInputMask | XvImageMask;
    *count = 1;
    *adaptors = info;
    return Success;
}

void XvFreeAdaptorInfo(XvAdaptorInfo* adaptors) { std::free(adaptors); }

XvImageFormatValues* XvListImageFormats(Display*, XvPortID, int* count) {
    auto* formats = static_cast<XvImageFormatValues*>(std::calloc(1, sizeof(XvImageFormatValues)));
    formats->id = kFourccI420;
    *count = 1;
    return formats;
}

int XvGrabPort(Display*, XvPortID, Time) { return Success; }

int XvUngrabPort(Display*, XvPortID, Time) { return Success; }

XvImage* XvCreateImage(Display*, XvPortID, int id, char* data, int width, int height) {
    const int w = (std::min(width, kLargestSide) + 1) & ~1;
    const int h = (std::min(height, kLargestSide) + 1) & ~1;
    auto* image = static_cast<XvImage*>(std::calloc(1, sizeof(XvImage) + 3 * 2 * sizeof(int)));
    image->id = id;
    image->width = w;
    image->height = h;
    image->num_planes = 3;
    image->pitches = reinterpret_cast<int*>(image + 1);
    image->offsets = image->pitches + 3;
    image->pitches[0] = w;
    image->pitches[1] = image->pitches[2] = w / 2;
    image->offsets[0] = 0;
    image->offsets[1] = w * h;
    image->offsets[2] = w * h + (w / 2) * (h / 2);
    image->data_size = w * h + 2 * (w / 2) * (h / 2);
    image->data = data;
    return image;
}

int XvPutImage(Display*, XvPortID, Drawable, GC, XvImage*, int, int, unsigned, unsigned, int, int, unsigned,
               unsigned) {
    return Success;
}

}  // extern "C"

namespace {

using platform::video_out::AreaFractions;
using platform::video_out::PixelRect;
using platform::video_out::XVideoOutput;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class XVideoOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start(320, 240)) << server_.failure();
        setenv("DISPLAY", server_.display().c_str(), 1);
        connection_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(connection_, nullptr);
        window_ = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), 0, 0, 160, 120, 0, 0, 0);
        XMapWindow(connection_, window_);
        XSync(connection_, False);
        adaptorOn = true;
    }
    void TearDown() override {
        adaptorOn = false;
        if (connection_) XCloseDisplay(connection_);
    }

    halvo::test::Xvfb server_;
    Display* connection_ = nullptr;
    Window window_ = 0;
};

TEST_F(XVideoOutputTest, APictureLargerThanTheAdaptorsImageIsRefused) {
    struct Row {
        const char* name;
        int width, height;
        int32_t drawn;
    };
    const Row rows[] = {
        {"inside the largest image", 48, 32, 0},
        {"odd sides, rounded up by the adaptor", 47, 33, 0},
        {"taller than the largest image", 48, 2 * kLargestSide, -1},
        {"wider than the largest image", 2 * kLargestSide, 32, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XVideoOutput output;
        ASSERT_EQ(output.open(window_), 0) << output.failure();
        std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = row.width;
        picture->height = row.height;
        ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
        for (int p = 0; p < 3; ++p) {
            const int lines = p == 0 ? row.height : (row.height + 1) / 2;
            std::memset(picture->data[p], p == 0 ? 200 : 128, static_cast<size_t>(picture->linesize[p]) * lines);
        }
        const PixelRect crop{0, 0, row.width, row.height};
        EXPECT_EQ(output.draw(picture.get(), crop, AreaFractions{}, 0, 160, 120), row.drawn);
        // The same picture again, on the image kept from the first draw.
        EXPECT_EQ(output.draw(picture.get(), crop, AreaFractions{}, 0, 160, 120), row.drawn);
    }
}

}  // namespace
