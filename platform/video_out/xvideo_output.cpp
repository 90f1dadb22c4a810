#include "platform/video_out/xvideo_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace platform::video_out {

namespace {
constexpr int kFourccI420 = 0x30323449;
constexpr int kFourccYV12 = 0x32315659;
}  // namespace

XVideoOutput::~XVideoOutput() {
    ::Display* dpy = connection_.display();
    if (image_) {
        std::free(image_->data);
        XFree(image_);
    }
    if (grabbed_) XvUngrabPort(dpy, port_, CurrentTime);
    if (gc_) XFreeGC(dpy, gc_);
}

int32_t XVideoOutput::open(uintptr_t window) {
    if (!connection_.isOpen()) {
        failure_ = "cannot connect to the X server";
        return -1;
    }
    ::Display* dpy = connection_.display();
    unsigned version = 0, release = 0, request = 0, event = 0, error = 0;
    if (XvQueryExtension(dpy, &version, &release, &request, &event, &error) != Success) {
        failure_ = "the X server has no XVideo extension";
        return -1;
    }
    window_ = static_cast<Window>(window);
    unsigned count = 0;
    XvAdaptorInfo* adaptors = nullptr;
    X11Connection::clearErrors();
    if (XvQueryAdaptors(dpy, DefaultRootWindow(dpy), &count, &adaptors) != Success || connection_.sync() != 0) {
        failure_ = "no XVideo adaptor";
        return -1;
    }
    for (unsigned a = 0; a < count && !grabbed_; ++a) {
        const XvAdaptorInfo& info = adaptors[a];
        if (!(info.type & XvInputMask) || !(info.type & XvImageMask)) continue;
        for (XvPortID p = info.base_id; p < info.base_id + info.num_ports && !grabbed_; ++p) {
            int formats = 0;
            XvImageFormatValues* list = XvListImageFormats(dpy, p, &formats);
            int chosen = 0;
            for (int f = 0; f < formats && !chosen; ++f) {
                if (list[f].id == kFourccI420 || list[f].id == kFourccYV12) chosen = list[f].id;
            }
            if (list) XFree(list);
            if (chosen && XvGrabPort(dpy, p, CurrentTime) == Success) {
                port_ = p;
                imageFormat_ = chosen;
                grabbed_ = true;
            }
        }
    }
    if (adaptors) XvFreeAdaptorInfo(adaptors);
    if (!grabbed_) {
        failure_ = "no XVideo adaptor";
        return -1;
    }
    gc_ = XCreateGC(dpy, window_, 0, nullptr);
    if (connection_.sync() != 0) {
        failure_ = "the window is gone";
        return -1;
    }
    return 0;
}

bool XVideoOutput::clientSize(int32_t& width, int32_t& height) {
    return connection_.windowSize(window_, width, height);
}

bool XVideoOutput::makeImage(int32_t width, int32_t height) {
    if (image_ && image_->width == width && image_->height == height) return true;
    if (image_) {
        std::free(image_->data);
        XFree(image_);
        image_ = nullptr;
    }
    image_ = XvCreateImage(connection_.display(), port_, imageFormat_, nullptr, width, height);
    if (!image_) return false;
    // The server sizes the image: an adaptor cuts it down to its largest
    // size, and the picture's rows would then be copied past its end.
    if (image_->width < width || image_->height < height) {
        XFree(image_);
        image_ = nullptr;
        return false;
    }
    image_->data = static_cast<char*>(std::malloc(static_cast<size_t>(image_->data_size)));
    if (image_->data) return true;
    // Without its buffer the image must not be kept, or the next picture of
    // the same size would be copied into nothing.
    XFree(image_);
    image_ = nullptr;
    return false;
}

int32_t XVideoOutput::draw(const AVFrame* picture, const PixelRect& crop, const AreaFractions& area, int32_t,
                       int32_t windowWidth, int32_t windowHeight) {
    if (!picture || windowWidth <= 0 || windowHeight <= 0) return -1;
    if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) return -1;
    if (!makeImage(picture->width, picture->height)) return -1;
    // Planes in the adaptor's order: I420 is Y U V, YV12 is Y V U.
    const int order[3] = {0, imageFormat_ == kFourccI420 ? 1 : 2, imageFormat_ == kFourccI420 ? 2 : 1};
    for (int p = 0; p < 3 && p < image_->num_planes; ++p) {
        const int src = order[p];
        const int rows = p == 0 ? picture->height : (picture->height + 1) / 2;
        const int bytes = std::min(p == 0 ? picture->width : (picture->width + 1) / 2, image_->pitches[p]);
        for (int r = 0; r < rows; ++r) {
            std::memcpy(image_->data + image_->offsets[p] + static_cast<ptrdiff_t>(r) * image_->pitches[p],
                        picture->data[src] + static_cast<ptrdiff_t>(r) * picture->linesize[src], bytes);
        }
    }
    ::Display* dpy = connection_.display();
    const int dl = static_cast<int>(area.left * windowWidth), dt = static_cast<int>(area.top * windowHeight);
    const int dr = static_cast<int>(area.right * windowWidth), db = static_cast<int>(area.bottom * windowHeight);
    X11Connection::clearErrors();
    XSetForeground(dpy, gc_, BlackPixel(dpy, DefaultScreen(dpy)));
    if (dt > 0) XFillRectangle(dpy, window_, gc_, 0, 0, windowWidth, dt);
    if (db < windowHeight) XFillRectangle(dpy, window_, gc_, 0, db, windowWidth, windowHeight - db);
    if (dl > 0) XFillRectangle(dpy, window_, gc_, 0, dt, dl, db - dt);
    if (dr < windowWidth) XFillRectangle(dpy, window_, gc_, dr, dt, windowWidth - dr, db - dt);
    XvPutImage(dpy, port_, window_, gc_, image_, crop.left, crop.top, crop.width(), crop.height(), dl, dt,
               std::max(dr - dl, 0), std::max(db - dt, 0));
    return connection_.sync() == 0 ? 0 : -1;
}

}  // namespace platform::video_out
