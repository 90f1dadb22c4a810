/*
 * Prepares what the widgets need from their surroundings: linked-in resources, substitute fonts
 * and a window background that suits the display. The first two are start-up steps; the last is
 * applied per window and depends on the compositing check.
 */
#include "ui/widgets/widget_resources.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <QX11Info>

// A function outside any namespace, because Q_INIT_RESOURCE declares the initialiser it calls and
// would otherwise look for it inside that namespace.
static void initResourceOnce() { Q_INIT_RESOURCE(VazEzezOR); }

void initWidgetLibraryResources() {
    static const bool done = (initResourceOnce(), true);
    (void)done;
}

void installFontSubstitutions() {
    const QStringList fallbacks = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), fallbacks);
    QFont::insertSubstitutions(QString::fromUtf8("微软雅黑"), fallbacks);
}

bool isTranslucencyAvailable() {
    // QX11Info is meaningful only on X11, so other platforms are taken as translucent without
    // asking.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return QX11Info::isCompositingManagerRunning();
}

void applyTranslucentBackground(QWidget* window) {
    if (isTranslucencyAvailable()) {
        window->setAttribute(Qt::WA_TranslucentBackground, true);
        return;
    }
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}
