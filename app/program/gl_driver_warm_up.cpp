#include "app/program/gl_driver_warm_up.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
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

// Where Qt's xcb platform looks for its GL integrations, in the order its
// plugin loader takes the folders.
QStringList integrationFolders() {
    QStringList folders;
    for (const QString& path : QCoreApplication::libraryPaths()) {
        folders << QDir(path + QLatin1String("/xcbglintegrations")).absolutePath();
    }
    return folders;
}

}  // namespace

void preloadGlIntegrationPlugin(const QStringList& folders, const QString& integration) {
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files)) {
            QPluginLoader plugin(dir.absoluteFilePath(name));
            const QJsonArray keys = plugin.metaData().value(QLatin1String("MetaData")).toObject()
                                        .value(QLatin1String("Keys")).toArray();
            // The library stays when the loader goes (only unload() would
            // unload it); Qt's own load of the file takes the same one.
            if (keys.contains(integration) && plugin.load()) return;
        }
    }
}

GlDriverWarmUp::~GlDriverWarmUp() { finish(); }

void GlDriverWarmUp::start() {
    if (started() || !usesQtGlx()) return;
    Display* display = QX11Info::display();
    if (!display) return;
    const int screen = QX11Info::appScreen();
    thread_ = std::thread([display, screen, folders = integrationFolders()] {
        kutil::threads::setThreadName("GlWarmUp");
        // The first GLX call on a display sets up its GLX, which loads the
        // screens' driver and makes a driver screen for each X screen.
        glXQueryExtensionsString(display, screen);
        preloadGlIntegrationPlugin(folders, QStringLiteral("xcb_glx"));
    });
}

void GlDriverWarmUp::finish() {
    if (thread_.joinable()) thread_.join();
}
