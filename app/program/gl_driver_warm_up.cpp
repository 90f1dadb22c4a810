#include "app/program/gl_driver_warm_up.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#include "util/threads/thread_name.h"

// Last: Xlib defines names (Bool, Status, None) Qt's headers use.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

bool usesQtGlx() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    // Qt picks GLX unless told otherwise; with another integration (or none)
    // the driver this would load is not the one the windows use.
    const QByteArray integration = qgetenv("QT_XCB_GL_INTEGRATION");
    return integration.isEmpty() || integration == "xcb_glx";
}

}  // namespace

GlDriverWarmUp::~GlDriverWarmUp() { finish(); }

void GlDriverWarmUp::start() {
    if (started() || !usesQtGlx()) return;
    thread_ = std::thread([this] {
        kutil::threads::setThreadName("GlWarmUp");
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        // The first GLX call on a display sets it up, which loads the
        // screen's driver.
        glXQueryExtensionsString(display, DefaultScreen(display));
        display_ = display;
    });
}

void GlDriverWarmUp::finish() {
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
}
