#include "app/program/gl_driver_warm_up.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

namespace {

// The libraries mapped into this process, as /proc lists them.
QString mappedLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(maps.readAll());
}

// The warm-up loads the GL integration plugin Qt's xcb platform will ask
// for, found by the key in its metadata, and no other plugin of the folder:
// a key no plugin has loads none, and a folder that is not there is passed
// over.
TEST(GlDriverWarmUp, LoadsOnlyThePluginWhoseMetadataNamesTheIntegration) {
    const QString folder = QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/xcbglintegrations");
    const QStringList plugins = QDir(folder).entryList({QStringLiteral("libqxcb-*-integration.so")}, QDir::Files);
    if (!plugins.contains(QStringLiteral("libqxcb-glx-integration.so"))) {
        GTEST_SKIP() << "no GLX integration plugin in " << folder.toStdString();
    }
    const QStringList folders = {QStringLiteral("/nonexistent/xcbglintegrations"), folder};
    ASSERT_FALSE(mappedLibraries().contains(QStringLiteral("-integration.so")));

    preloadGlIntegrationPlugin(folders, QStringLiteral("no_such_integration"));
    EXPECT_FALSE(mappedLibraries().contains(QStringLiteral("-integration.so")));

    preloadGlIntegrationPlugin(folders, QStringLiteral("xcb_glx"));
    const QString mapped = mappedLibraries();
    EXPECT_TRUE(mapped.contains(QStringLiteral("libqxcb-glx-integration.so")));
    for (const QString& other : plugins) {
        if (other == QStringLiteral("libqxcb-glx-integration.so")) continue;
        EXPECT_FALSE(mapped.contains(other)) << other.toStdString();
    }
}

}  // namespace
