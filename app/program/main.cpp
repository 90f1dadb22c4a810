// The program: prepares Qt, refuses a second instance, keeps the display
// awake, initialises the service registry, builds the main window, runs the
// login and the event loop, and shuts down in order.

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QTranslator>
#include <memory>
#include <vector>

#include "app/main_window/halvo_main_window.h"
#include "app/registry/service_registry.h"
#include "app/session/halvo_session_flow.h"
#include "app/startup/application_startup.h"
#include "app/statistics/statistics_start_up.h"
#include "app/system_services.h"
#include "ui/widgets/lum_warning_dialog.h"
#include "ui/widgets/translated_text.h"
#include "ui/widgets/widget_resources.h"

namespace {

constexpr const char* kInstanceName = "Quorvex Halvo Utility.exe";
constexpr unsigned kTimerPeriodMs = 1;
constexpr int kWarningType = 1;
// The second start's detail line.
constexpr const char* kRunningDetail = "请使用已经打开的 HalvoClient 窗口。";

int showAlreadyRunning(QApplication& app) {
    LumWarningDialog dialog(nullptr, kWarningType);
    dialog.setAttribute(Qt::WA_QuitOnClose, true);
    dialog.setTexts(translatedText("HalvoStringConstant", "HALVOAPP_NAME_CN", "QuorvexHalvo"),
                    translatedText("HalvoStringConstant", "HALVOAPP_APP_RUNNING", "程序正在运行，请不要重复启动"),
                    QString::fromUtf8(kRunningDetail));
    QObject::connect(&dialog, &QDialog::finished, &app, [&app](int result) { app.exit(result); });
    dialog.show();
    return app.exec();
}

HalvoSessionFlow::Environment sessionEnvironment(HalvoMainWindow& window) {
    HalvoSessionFlow::Environment env = HalvoSessionFlow::Environment::process();
    env.window.hide = [&window] { window.hide(); };
    env.window.show = [&window] { window.show(); };
    env.window.close = [&window] { window.close(); };
    env.window.closeAndQuit = [&window] { window.slotCloseAndQuit(); };
    env.window.selectPreview = [&window] { window.slotTabButtonClick(0); };
    env.window.setTrayVisible = [&window](bool on) {
        if (window.trayIcon()) window.trayIcon()->setVisible(on);
    };
    return env;
}

// From the registry's initialisation to its shutdown: the main window, the
// login and the event loop.
int runFirstInstance(QApplication& app) {
    beginTimerPeriod(kTimerPeriodMs);
    keepSystemAwake();
    ServiceRegistry::instance().initialize();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto window = std::make_unique<HalvoMainWindow>();
    startApplicationStatistics();
    int result = 0;
    {
        HalvoSessionFlow session(sessionEnvironment(*window));
        // Every login asks for the newest version.
        QObject::connect(&session, &HalvoSessionFlow::signalSessionStarted, window.get(),
                         &HalvoMainWindow::slotCheckNewestAppVersionStart);
        if (session.start()) result = app.exec();
    }
    // The inhibition this process asked for is withdrawn, so the screen
    // saver is as the user had it.
    enableScreenSaver();
    ServiceRegistry::instance().shutdown();
    endTimerPeriod(kTimerPeriodMs);
    window.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // WebEngine's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    initWidgetLibraryResources();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setAttribute(Qt::AA_NativeWindows, false);
        std::vector<std::unique_ptr<QTranslator>> translators =
            ApplicationStartup::loadTranslators(ApplicationStartup::kCatalogues, ApplicationStartup::kCatalogueCount);
        for (const auto& translator : translators) QCoreApplication::installTranslator(translator.get());
        installFontSubstitutions();
        QApplication::setFont(ApplicationStartup::applicationFont());
        QApplication::setWindowIcon(QIcon(QString::fromUtf8(ApplicationStartup::kWindowIcon)));
        app.setStyleSheet(ApplicationStartup::buildApplicationStyleSheet(ApplicationStartup::defaultStyleSheets()));
        ApplicationStartup::applyWidgetLibraryDefaults();

        result = isAnotherInstanceRunning(kInstanceName) ? showAlreadyRunning(app) : runFirstInstance(app);
        for (const auto& translator : translators) QCoreApplication::removeTranslator(translator.get());
        translators.clear();
    }
    return result;
}
