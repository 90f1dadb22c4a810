#pragma once

// What a person sees in a screenshot of the main window: the colours of its
// border, title bar and current tab, and the extent of a text against the
// same text rendered in the program's font. The screenshot is read with Qt;
// the reference is rendered by an offscreen Qt of this process.

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <QPainter>
#include <QRect>
#include <QString>
#include <string>

#include "tests/support/child_process.h"

namespace halvo::test::program {

// An offscreen Qt for rendering references, made once; the display the
// program uses is not touched. It lives as long as the process: the
// offscreen platform leaves its screens behind when an application is
// destroyed, which the leak checker would report.
inline void ensureOffscreenGui() {
    if (QGuiApplication::instance()) return;
    static int argc = 3;
    static char arg0[] = "screenshot_checks";
    static char arg1[] = "-platform";
    static char arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static QGuiApplication* const app = new QGuiApplication(argc, argv);
    (void)app;
}

// The whole screen as a person sees it, kept in `file`; null when it could
// not be taken.
inline QImage rootScreenshot(const std::string& file) {
    halvo::test::runCommand({"import", "-window", "root", file});
    QImage shot(QString::fromStdString(file));
    return shot.isNull() ? shot : shot.convertToFormat(QImage::Format_RGB32);
}

// The share (0..1) of the pixels of `area` that are exactly `colour`.
inline double shareOf(const QImage& shot, const QRect& area, QColor colour) {
    const QRect r = area.intersected(shot.rect());
    if (r.isEmpty()) return 0;
    long hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) hits += shot.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    return static_cast<double>(hits) / (static_cast<double>(r.width()) * r.height());
}

// The share of the one-pixel ring just inside `window` that is `colour`.
inline double ringShare(const QImage& shot, const QRect& window, QColor colour) {
    const QRect edges[] = {{window.left(), window.top(), window.width(), 1},
                           {window.left(), window.bottom(), window.width(), 1},
                           {window.left(), window.top(), 1, window.height()},
                           {window.right(), window.top(), 1, window.height()}};
    double sum = 0;
    for (const QRect& e : edges) sum += shareOf(shot, e, colour);
    return sum / 4;
}

// `text` in `family` at `pixelSize`, black on white, grey.
inline QImage renderedText(const QString& text, const QString& family, int pixelSize) {
    ensureOffscreenGui();
    QFont font(family);
    font.setPixelSize(pixelSize);
    QImage canvas(pixelSize * (text.size() + 2), pixelSize * 3, QImage::Format_Grayscale8);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(canvas.rect(), Qt::AlignCenter, text);
    }
    return canvas;
}

// Where `grey` is darker than `limit` inside `area`: the ink of a text
// drawn dark on a light ground; empty when there is none.
inline QRect inkOf(const QImage& grey, const QRect& area, int limit) {
    QRect ink;
    const QRect r = area.intersected(grey.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x)
            if (line[x] < limit) ink |= QRect(x, y, 1, 1);
    }
    return ink;
}

// The main window as the program's tests find it: wider than any dialog
// but the login dialog's account page, which is kLoginDialogWidth wide.
constexpr int kMainWindowMinWidth = 900;
constexpr int kLoginDialogWidth = 970;
// The margin inside the main window's border and its title bar's height.
constexpr int kMargin = 8;
constexpr int kTitleHeight = 32;
constexpr int kAccountPixels = 13;
constexpr const char* kFontFamily = "WenQuanYi Micro Hei";
// Grey levels below this are a text's ink; extents may differ by the
// rounding of its edges.
constexpr int kInkLimit = 100;
constexpr int kInkSlack = 2;

// The ink of `text` rendered in the program's font at `pixelSize`.
inline QRect renderedInk(const QString& text, int pixelSize) {
    const QImage reference = renderedText(text, kFontFamily, pixelSize);
    return inkOf(reference, reference.rect(), kInkLimit);
}

// The account label is the only dark text in the right half of the main
// window's title bar: the extent of its ink in the screenshot.
inline QRect accountLabelInk(const QImage& shot, const QRect& window) {
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const QRect right(window.center().x(), window.top() + kMargin, window.width() / 2 - kMargin, kTitleHeight);
    return inkOf(grey, right, kInkLimit);
}

inline bool sameExtent(const QRect& a, const QRect& b) {
    return std::abs(a.width() - b.width()) <= kInkSlack && std::abs(a.height() - b.height()) <= kInkSlack;
}

// Where `shot` (RGB) holds a red text's ink inside `area`: red above green
// and blue by at least `limit`, as much of the pixel as inkOf's grey limit
// asks of a dark text (the ink of #EB5E54 over white at that coverage).
inline QRect redInkOf(const QImage& shot, const QRect& area, int limit = 86) {
    QRect ink;
    const QRect r = area.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() - c.green() >= limit && c.red() - c.blue() >= limit) ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

}  // namespace halvo::test::program
