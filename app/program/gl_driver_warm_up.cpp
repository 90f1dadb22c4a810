#include "app/program/gl_driver_warm_up.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QX11Info>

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
    Display* display = QX11Info::display();
    if (!display) return;
    const int screen = QX11Info::appScreen();
    thread_ = std::thread([display, screen] {
        kutil::threads::setThreadName("GlWarmUp");
        // The first GLX call on a display sets up its GLX, which loads the
        // screens' driver and makes a driver screen for each X screen.
        glXQueryExtensionsString(display, screen);
    });
}

void GlDriverWarmUp::finish() {
    if (thread_.joinable()) thread_.join();
}
