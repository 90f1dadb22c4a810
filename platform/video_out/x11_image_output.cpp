/*
 * Draws pictures by building a window-sized image in this process and sending it whole to the X
 * server, through shared memory or over the connection. Opening the window settles the visual, the
 * graphics context and the pixel format, which every draw then relies on. A draw scales straight
 * into the image, or into a side buffer that is then turned onto it. The image is remade when the
 * window size changes, and the last layout is remembered so that the bars are cleared only when it
 * changes.
 */
#include "platform/video_out/x11_image_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace platform::video_out {

namespace {

// The FFmpeg format of an image of this visual; NONE when there is none.
AVPixelFormat formatOf(const XImage* image) {
    // Masks describe the pixel as a number while the 32-bit FFmpeg names give byte order in
    // memory: red 0xff0000 stored least significant byte first lies as B, G, R, 0, hence BGR0.
    const unsigned long r = image->red_mask, g = image->green_mask, b = image->blue_mask;
    const bool lsb = image->byte_order == LSBFirst;
    if (image->bits_per_pixel == 32 && g == 0xff00) {
        if (r == 0xff0000 && b == 0xff) return lsb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
        if (r == 0xff && b == 0xff0000) return lsb ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_0BGR;
    }
    if (image->bits_per_pixel == 16 && r == 0xf800 && g == 0x7e0 && b == 0x1f)
        return lsb ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_RGB565BE;
    return AV_PIX_FMT_NONE;
}

// Truncates, then clamps to the area: 0.125 of 1920 gives 240, and 1.5 of 640 gives 960, cut to
// 640.
int32_t scaled(double fraction, int32_t size) {
    return std::clamp(static_cast<int32_t>(fraction * size), 0, size);
}

}  // namespace

X11ImageOutput::X11ImageOutput(bool sharedMemory) : sharedMemory_(sharedMemory) {}

X11ImageOutput::~X11ImageOutput() {
    // Needs the connection still open, which holds here because members are destroyed after this
    // body.
    dropImage();
    if (gc_) XFreeGC(connection_.display(), gc_);
}

int32_t X11ImageOutput::open(uintptr_t window) {
    if (!connection_.isOpen()) {
        failure_ = "cannot connect to the X server";
        return -1;
    }
    ::Display* dpy = connection_.display();
    if (sharedMemory_ && !XShmQueryExtension(dpy)) {
        failure_ = "the X server has no MIT-SHM extension";
        return -1;
    }
    window_ = static_cast<Window>(window);
    XWindowAttributes attributes{};
    X11Connection::clearErrors();
    // This connection's own mask on the window, asked for before its size
    // is read: the server tells it of every resize after that, which the
    // frames then need not ask about.
    XSelectInput(dpy, window_, StructureNotifyMask);
    const Status got = XGetWindowAttributes(dpy, window_, &attributes);
    // The sync also brings in an error from XSelectInput, which has no reply of its own.
    if (connection_.sync() != 0 || !got) {
        failure_ = "the window is gone";
        return -1;
    }
    visual_ = attributes.visual;
    depth_ = attributes.depth;
    knownWidth_ = attributes.width;
    knownHeight_ = attributes.height;
    gc_ = XCreateGC(dpy, window_, 0, nullptr);
    if (!makeImage(std::max(attributes.width, 1), std::max(attributes.height, 1))) {
        if (failure_.empty()) failure_ = "cannot make an image of the window";
        return -1;
    }
    // Read from the image, not the visual, because only the image tells the bits per pixel and
    // byte order. The accepted formats leave 2 or 4 bytes per pixel, the sizes turn() handles.
    pixelFormat_ = formatOf(image_);
    if (pixelFormat_ == AV_PIX_FMT_NONE) {
        failure_ = "the window's visual has no pixel format here";
        return -1;
    }
    bytesPerPixel_ = image_->bits_per_pixel / 8;
    return 0;
}

bool X11ImageOutput::clientSize(int32_t& width, int32_t& height) {
    if (!connection_.windowSize(window_, width, height)) return false;
    knownWidth_ = width;
    knownHeight_ = height;
    return true;
}

bool X11ImageOutput::knownSize(int32_t& width, int32_t& height) {
    ::Display* dpy = connection_.display();
    if (!dpy) return false;
    // Reads what the server has sent so far; no request goes out.
    while (XEventsQueued(dpy, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        // Later events overwrite earlier ones, so after several queued resizes the newest size
        // stays. Destruction is remembered, and every later call answers false.
        if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
            knownWidth_ = event.xconfigure.width;
            knownHeight_ = event.xconfigure.height;
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
            destroyed_ = true;
        }
    }
    if (destroyed_) return false;
    width = knownWidth_;
    height = knownHeight_;
    return true;
}

// Replaces the image with a black one of the given size. The image structure comes first, without
// data, because its bytes_per_line sizes the memory; each failure after that goes through
// dropImage, which releases whatever exists so far.
bool X11ImageOutput::makeImage(int32_t width, int32_t height) {
    dropImage();
    ::Display* dpy = connection_.display();
    if (sharedMemory_) {
        image_ = XShmCreateImage(dpy, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return false;
        // For 1920 x 1080 at 4 bytes per pixel this is 7680 * 1080 + 64 bytes; the tail takes what
        // the scaler writes past the last row.
        segment_.shmid = shmget(IPC_PRIVATE,
                                static_cast<size_t>(image_->bytes_per_line) * height + PictureScaler::kRowOverrun,
                                IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            dropImage();
            return false;
        }
        segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        // Removed now, so the segment goes with the last detach even if we crash.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
            // shmat reports failure as -1, not null; without this reset dropImage would try to
            // detach that address.
            segment_.shmaddr = nullptr;
            dropImage();
            return false;
        }
        image_->data = segment_.shmaddr;
        segment_.readOnly = False;
        X11Connection::clearErrors();
        const Status ok = XShmAttach(dpy, &segment_);
        // XShmAttach only queues the request, so a refusal by the server shows up as an error at
        // the sync.
        if (connection_.sync() != 0 || !ok) {
            failure_ = "the X server cannot share memory with this process";
            dropImage();
            return false;
        }
        attached_ = true;
    } else {
        image_ = XCreateImage(dpy, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (!image_) return false;
        // Comes from the C allocator because XDestroyImage releases the data with free.
        image_->data = static_cast<char*>(
            std::calloc(static_cast<size_t>(image_->bytes_per_line) * height + PictureScaler::kRowOverrun, 1));
        if (!image_->data) {
            dropImage();
            return false;
        }
    }
    std::memset(image_->data, 0, static_cast<size_t>(image_->bytes_per_line) * height);
    layout_ = Layout{};
    return true;
}

// Also works on a half-built image or none, since each step tests its own state. The server
// detaches, and the sync waits for that, before this process unmaps the segment.
void X11ImageOutput::dropImage() {
    ::Display* dpy = connection_.display();
    if (attached_) {
        XShmDetach(dpy, &segment_);
        XSync(dpy, False);
        attached_ = false;
    }
    if (image_) {
        if (sharedMemory_) image_->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (segment_.shmaddr) {
        shmdt(segment_.shmaddr);
        segment_.shmaddr = nullptr;
    }
}

int32_t X11ImageOutput::putImage() {
    ::Display* dpy = connection_.display();
    // An error left from earlier requests would otherwise fail this frame.
    X11Connection::clearErrors();
    if (sharedMemory_) {
        XShmPutImage(dpy, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
                     static_cast<unsigned>(image_->height), False);
    } else {
        XPutImage(dpy, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
                  static_cast<unsigned>(image_->height));
    }
    // Also keeps the next frame from writing into a segment the server still reads.
    return connection_.sync() == 0 ? 0 : -1;
}

int32_t X11ImageOutput::draw(const AVFrame* picture, const PixelRect& crop, const AreaFractions& area,
                             int32_t transform, int32_t windowWidth, int32_t windowHeight) {
    if (!image_ || !picture || windowWidth <= 0 || windowHeight <= 0) return -1;
    if (transform < 0 || transform > 6) transform = 0;
    if ((image_->width != windowWidth || image_->height != windowHeight) && !makeImage(windowWidth, windowHeight))
        return -1;

    const bool swap = PictureScaler::swapsAxes(transform);
    // The area before turning: a 1080 x 1920 window with transform 1 is laid out as 1920 x 1080.
    const int32_t aw = swap ? windowHeight : windowWidth;
    const int32_t ah = swap ? windowWidth : windowHeight;
    Layout layout{windowWidth, windowHeight, scaled(area.left, aw), scaled(area.top, ah), scaled(area.right, aw),
                  scaled(area.bottom, ah), transform};
    uint8_t* target = reinterpret_cast<uint8_t*>(image_->data);
    int32_t stride = image_->bytes_per_line;
    if (transform != 0) {
        stride = aw * bytesPerPixel_;
        area_.resize(static_cast<size_t>(stride) * ah + PictureScaler::kRowOverrun);
        target = area_.data();
    }
    // Black bars are written once per layout; the picture overwrites only its own rectangle.
    if (!(layout == layout_)) std::memset(target, 0, static_cast<size_t>(stride) * ah);
    layout_ = layout;

    const int32_t w = layout.right - layout.left;
    const int32_t h = layout.bottom - layout.top;
    // An empty rectangle skips the scaler, and the window still gets its black image.
    if (w > 0 && h > 0) {
        uint8_t* origin = target + static_cast<ptrdiff_t>(layout.top) * stride +
                          static_cast<ptrdiff_t>(layout.left) * bytesPerPixel_;
        // On failure nothing is sent, so the window is not updated by this call.
        if (scaler_.scaleInto(picture, crop, pixelFormat_, origin, stride, w, h) != 0) return -1;
        // Bars stay black where the scaler wrote past the picture's rows: from
        // each row's end to the next row's picture (later rows overwrote any
        // of theirs), or to the end of the area.
        const uint8_t* end = target + static_cast<ptrdiff_t>(stride) * ah;
        // With 4-byte pixels, a picture 10 pixels narrower than the area has 40 bytes between
        // rows, so 40 are cleared, not 64, which would blacken the next row's first pixels. At
        // full width the gap is 0 and nothing is cleared.
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* spill = origin + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(w) * bytesPerPixel_;
            const uint8_t* limit = y + 1 < h ? origin + static_cast<ptrdiff_t>(y + 1) * stride : end;
            std::memset(spill, 0, std::min<size_t>(PictureScaler::kRowOverrun, static_cast<size_t>(limit - spill)));
        }
    }
    if (transform != 0) {
        // Runs after the spill is cleared, since the bars are turned along with the picture.
        PictureScaler::turn(area_.data(), stride, reinterpret_cast<uint8_t*>(image_->data), image_->bytes_per_line,
                            windowWidth, windowHeight, transform, bytesPerPixel_);
    }
    return putImage();
}

}  // namespace platform::video_out
