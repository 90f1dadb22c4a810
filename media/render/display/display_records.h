#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kmedia::render {

// The native window a display draws into: an X11 window id; 0 is none.
using NativeWindow = uintptr_t;

// Display parameters of one window, passed by shared pointer from the
// players to the video render and its display.
struct DisplayParam {
    int32_t displayMode = 0;  // 0 plain video; other modes need the GL display
    int32_t viewStateLength = 0;
    std::array<uint8_t, 256> viewState{};
};

// Stream display information; type 1 is a fisheye description.
struct DisplayInfo {
    int32_t type = 0;
    virtual ~DisplayInfo() = default;
};

// A mouse event in window client pixels.
struct MouseEventInfo {
    enum Kind : int32_t { ButtonDown = 0, Move = 1, ButtonUp = 2, Wheel = 3, DoubleClick = 4, ZoomAt = 5 };
    int32_t kind = 0;
    int32_t wheelDirection = 0;  // 1 zoom in, 2 zoom out
    int32_t power = 0;           // zoom steps of ZoomAt
    int32_t x = 0;
    int32_t y = 0;
    int32_t reserved = 0;
};

// A wanted rectangle and the reference area it was drawn on.
struct ZoomRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    double areaLeft = 0, areaTop = 0, areaRight = 0, areaBottom = 0;
};

// Source as fractions of the picture, destination as fractions of the
// window; a destination of all zeros keeps the current one.
struct ViewportRects {
    double srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
    double dstLeft = 0, dstTop = 0, dstRight = 0, dstBottom = 0;
};

// One rectangle drawn over the video by the GL display, as the user
// interface gives it: picture pixels (y downwards), colours 0..255 with
// alpha in percent. The label fields travel along and are not drawn.
struct DrawRectInfo {
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    int32_t kind = 0;  // 0 outline, 1 filled
    int32_t lineWidth = 1;
    std::array<int32_t, 4> colour{};
    std::array<int32_t, 4> labelColour{};
    int32_t labelSize = 0;
    std::wstring text;
};

struct IntRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
};

}  // namespace kmedia::render
