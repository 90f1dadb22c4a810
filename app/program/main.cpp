// The program: prepares Qt, refuses a second instance, keeps the display
// awake, initialises the service registry, builds the main window, runs the
// login and the event loop, and shuts down in order.

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <cstdlib>
#include <cstring>
#include <QFont>
#include <QIcon>
#include <QTranslator>
#include <initializer_list>
#include <memory>
#include <vector>

#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_login_dialog.h"
#include "app/main_window/halvo_main_window.h"
#include "app/main_window/halvo_window_services.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/registry/service_registry.h"
#include "app/program/cloud_chooser.h"
#include "app/program/deployment_settings.h"
#include "app/program/font_config_warm_up.h"
#include "app/program/gl_driver_warm_up.h"
#include "app/program/picture_warm_up.h"
#include "app/program/preview_page_hookup.h"
#include "app/program/program_resources.h"
#include "app/program/setting_page_hookup.h"
#include "app/regiontree/setting_widget_tab.h"
#include "app/program/session_dialogs.h"
#ifdef HALVO_UI_PROBE
#include "app/program/ui_probe.h"
#endif
#include "app/session/halvo_project_flow.h"
#include "app/session/halvo_session_flow.h"
#include "app/startup/application_startup.h"
#include "app/statistics/statistics_start_up.h"
#include "app/system_services.h"
#include "net/aio/runner_options.h"
#include "net/aio/runner_pool.h"
#include "platform/secret_store/secret_store.h"
#include "ui/widgets/lum_toast_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#include "ui/widgets/translated_text.h"
#include "ui/widgets/widget_resources.h"

namespace {

constexpr const char* kInstanceName = "Quorvex Halvo Utility.exe";
constexpr unsigned kTimerPeriodMs = 1;
constexpr int kWarningType = 1;
constexpr int kErrorType = 0;
// The second start's detail line.
constexpr const char* kRunningDetail = "请使用已经打开的 HalvoClient 窗口。";
// The deployment file's message, and its detail: the file, then the reader's reason.
constexpr const char* kDeploymentUnreadable = "无法读取部署文件，程序不能启动。";
constexpr const char* kDeploymentDetail = "文件：%1\n原因：%2";

// The title of the messages that end a start.
QString productName() { return translatedText("HalvoStringConstant", "HALVOAPP_NAME_CN", "QuorvexHalvo"); }

int showAlreadyRunning(QApplication& app) {
    LumWarningDialog dialog(nullptr, kWarningType);
    dialog.setAttribute(Qt::WA_QuitOnClose, true);
    dialog.setTexts(productName(),
                    translatedText("HalvoStringConstant", "HALVOAPP_APP_RUNNING", "程序正在运行，请不要重复启动"),
                    QString::fromUtf8(kRunningDetail));
    QObject::connect(&dialog, &QDialog::finished, &app, [&app](int result) { app.exit(result); });
    dialog.show();
    return app.exec();
}

// Whether a window of this run reaches a person: Qt's offscreen and minimal
// platforms draw into memory only, where a modal box would wait for a click
// that never comes.
bool windowsAreSeen() {
    const QString platform = QGuiApplication::platformName();
    return QGuiApplication::primaryScreen() && platform != QLatin1String("offscreen") &&
           platform != QLatin1String("minimal");
}

// The deployment file cannot be used. The log file is not open yet, so
// stderr has the reason, and a person at the screen is told it in a modal
// box before the start stops; started from the desktop, stderr goes nowhere.
void showDeploymentUnreadable(const QString& why) {
    qCritical("%s: %s", DeploymentSettings::kVariable, qPrintable(why));
    if (!windowsAreSeen()) return;
    const QString file = QString::fromLocal8Bit(qgetenv(DeploymentSettings::kVariable));
    LumWarningDialog dialog(nullptr, kErrorType);
    dialog.exec(productName(), QString::fromUtf8(kDeploymentUnreadable),
                QString::fromUtf8(kDeploymentDetail).arg(file, why));
}

// The preview page, the largest part of the window to build: made on its
// first use. The start-up has it built while the first login's requests are
// out, so that their round trips and the page's building overlap.
class PreviewPageSlot {
public:
    explicit PreviewPageSlot(HalvoMainWindow& window) : window_(window) {}
    PreviewPageHookup& get() {
        if (!hookup_) {
            hookup_ = std::make_unique<PreviewPageHookup>(window_);
            if (projects_) hookup_->followProjectFlow(*projects_);
        }
        return *hookup_;
    }
    void reset() { hookup_.reset(); }
    // The session's project side, which the page's group tab may ask to go
    // back to the root project: made before or after the page, whichever
    // comes second connects them.
    void setProjectFlow(HalvoProjectFlow& projects) {
        projects_ = &projects;
        if (hookup_) hookup_->followProjectFlow(projects);
    }

private:
    HalvoMainWindow& window_;
    std::unique_ptr<PreviewPageHookup> hookup_;
    QPointer<HalvoProjectFlow> projects_;  // the session's; null once it is gone
};

// The session's hold on the window. `projects` is the session's project
// side, made after the session (it reads the session's login).
HalvoSessionFlow::Environment sessionEnvironment(HalvoMainWindow& window, HalvoProjectFlow*& projects,
                                                 PreviewPageSlot& preview, GlDriverWarmUp& glWarmUp,
                                                 PictureWarmUp& pictures) {
    HalvoSessionFlow::Environment env = HalvoSessionFlow::Environment::process();
    // The preview page's stored windows and layouts follow the user.
    env.openWindowConfigs = [&preview](const std::string& userFolder) { preview.get().openWindowConfig(userFolder); };
    env.closeWindowConfigs = [&preview] { preview.get().closeWindowConfig(); };
    env.loadProjects = [&projects] {
        if (projects) projects->loadProjectsAfterLogin();
    };
    env.setDeviceTreeUseCache = [&preview](bool useCache) { preview.get().setTreeUseCache(useCache); };
    env.resetDeviceTreeForUser = [&preview] { preview.get().resetTreeForCurrentUser(); };
    env.stopProjectLoads = [&projects] {
        if (projects) projects->stopLoading();
    };
    // An automatic login sends its requests as the dialog is made; the
    // preview page is then built before the dialog shows, while the answer
    // is out and the GL driver still loads, rather than after the show.
    env.runDialog = [&preview, &pictures, run = env.runDialog](AccountLoginDialog& dialog) {
        pictures.install();
        if (dialog.loginPending()) preview.get();
        pictures.install();
        return run(dialog);
    };
    env.window.hide = [&window] { window.hide(); };
    env.window.show = [&window, &glWarmUp, &pictures] {
        pictures.finish();
        // The main window is the first window made with GLX (the login
        // dialog's is a raster one): the warm-up sets up the display's GLX,
        // and Mesa does not wait for a set-up in progress but makes its own
        // beside it, so the GUI thread waits for the thread instead.
        glWarmUp.finish();
        // The server's pages are offered anew by each login.
        window.hideServerPages();
        window.show();
        // The window is made, and with it the GL libraries are loaded (see
        // the login dialog's loop below); a second start does nothing.
        ServiceRegistry::instance().startLateServices();
    };
    env.window.close = [&window] { window.close(); };
    env.window.closeAndQuit = [&window] { window.slotCloseAndQuit(); };
    env.window.selectPreview = [&window] { window.slotTabButtonClick(0); };
    env.window.setTrayVisible = [&window](bool on) {
        if (window.trayIcon()) window.trayIcon()->setVisible(on);
    };
    env.window.setCloudLogin = [&window](bool cloud) {
        if (window.services()) window.services()->setCloudLogin(cloud);
    };
    env.window.isHidden = [&window] { return window.isHidden(); };
    env.window.widget = [&window] { return &window; };
    env.window.showLimitTip = [&window](const QString& text) { showClientLimitTip(&window, text); };
    env.window.showWebPages = [&window](const std::string& host, int port, const std::string& token,
                                        const std::vector<ServerWebPages::Page>& pages) {
        window.setServer(host, port, token);
        for (const ServerWebPages::Page& page : pages) window.showServerPage(page.pageId, page.url);
    };
    return env;
}

HalvoProjectFlow::Environment projectEnvironment(HalvoMainWindow& window, const HalvoSessionFlow& session,
                                                 PreviewPageSlot& preview) {
    HalvoProjectFlow::Environment env =
        HalvoProjectFlow::Environment::process([&session] { return session.login(); });
    // The device tree of the project made current.
    env.resetDeviceTrees = [&preview] { preview.get().reloadDeviceTree(); };
    env.button = window.form()->btnSwitchProject;
    // A project the user switched to reaches the server's pages open now.
    env.pagesFollowProject = [&window](const std::string& projectId) {
        window.followProject(QString::fromStdString(projectId));
    };
    return env;
}

// The dialogs that live only as long as a session: an account event that
// ends the session closes them.
struct SessionDialogs {
    QPointer<QDialog> chooser;  // while the cloud chooser runs
    QPointer<QDialog> tip;      // while the reselect tip or the refresh question runs
};

void addSessionEndHooks(HalvoSessionFlow::Environment& env, HalvoMainWindow& window, SettingWidgetTab* settingPage,
                        SessionDialogs& dialogs) {
    // The window owns the page and outlives the session.
    env.window.showFirstSettingsTab = [settingPage] {
        if (settingPage) settingPage->showDevicePage();
    };
    env.window.setUserName = [&window](const QString& name) {
        QLabel* label = window.form()->labelAccount;
        label->setTextFormat(Qt::PlainText);
        label->setText(name);
        label->adjustSize();
    };
    env.window.currentPage = [&window] { return window.form()->stackedWidget->currentIndex(); };
    env.window.showPageToast = [&window](const QString& text, int ms) {
        LumToastDialog::instance()->showPlainToast(window.form()->stackedWidget->currentWidget(), text, ms);
    };
    // The device settings dialog joins here once the settings hub lands.
    env.window.closeSessionDialogs = [&window, &dialogs] {
        if (dialogs.chooser) dialogs.chooser->accept();
        // Rejected: a refresh question so closed is a no.
        if (dialogs.tip) dialogs.tip->reject();
        if (window.services()) window.services()->pages().closeMotorControl(2);
    };
}

void addSessionDialogs(HalvoProjectFlow::Environment& env, HalvoMainWindow& window, SessionDialogs& dialogs) {
    env.runChooser = [&window, &dialogs](bool* projectChanged) {
        return runCloudChooser(&window, projectChanged, &dialogs.chooser);
    };
    env.prompt = [&window, &dialogs](const QString& text) { showSessionTip(&window, text, &dialogs.tip); };
    env.confirmRefresh = [&window, &dialogs] { return confirmProjectRefresh(window.parentWidget(), &dialogs.tip); };
}

// The pictures the login dialog and the main window show first, in the
// order they are first loaded (see PictureWarmUp): the main window's message
// marks, loaded as it is made, then the dialog's.
constexpr std::size_t kWindowPictures = 3;
constexpr std::size_t kDialogPictures = kWindowPictures + 2;

std::vector<QString> startUpPictures() {
    std::vector<QString> files = {QStringLiteral(":/HalvoClient/Resources/Msg/Suc.png"),
                                  QStringLiteral(":/HalvoClient/Resources/Msg/Error.png"),
                                  QStringLiteral(":/HalvoClient/Resources/Msg/Warning.png"),
                                  AccountLoginDialog::firstBannerFile(),
                                  QStringLiteral(":/HalvoClient/Resources/Common/add_normal.png")};
    const auto add = [&files](const char* folder, std::initializer_list<const char*> names) {
        for (const char* name : names) files.push_back(QLatin1String(folder) + QLatin1String(name));
    };
    // The preview page: its loading marks, its device tree's buttons, the
    // first video cells.
    add(":/CommonUI/Resources/VideoCell/", {"loading.png"});
    add(":/HalvoClient/Resources/loading/", {"refresh_loading_all.png", "device_group_loading_blue_all.png"});
    add(":/HalvoClient/Resources/Common/",
        {"gradedown_nor.png", "gradedown_disable.png", "gradedown_hover.png", "add_disable.png", "add_hover.png",
         "refresh_nor.png", "refresh_dis.png", "refresh_hover.png", "search_nor.png", "search_dis.png",
         "search_hover.png", "clear.png"});
    add(":/Common/videoCell/Resources/", {"frame_voicecall_telephone_connecting@1.5x.png",
                                          "device_group_loading_all.png", "help_dark_normal.png",
                                          "help_dark_disable.png"});
    // The dialog's close button, then the main window's title bar.
    add(":/VazEzezOR/Resources/", {"close_normal.png", "close_hover.png"});
    add(":/HalvoClient/Resources/System/", {"statusbar_logo.png"});
    // Each title bar button's looks.
    const auto addLooks = [&files](std::initializer_list<const char*> buttons,
                                   std::initializer_list<const char*> looks) {
        for (const char* button : buttons) {
            for (const char* look : looks) {
                files.push_back(QStringLiteral(":/HalvoClient/Resources/System/") + QLatin1String(button) +
                                QLatin1String(look));
            }
        }
    };
    addLooks({"download", "people", "CPU", "setting", "info", "file", "user", "spread"},
             {"_nor.png", "_hover.png", "_act.png"});
    addLooks({"poweroff", "minimize", "reduce", "maximiaze", "close"}, {"_nor.png", "_hover.png", "_press.png"});
    add(":/HalvoClient/Resources/Common/", {"delete_normal.png", "delete_hover.png", "delete_disable.png"});
    // The video cells' sized look as the main window shows, then its tabs.
    add(":/Common/videoCell/Resources/",
        {"Quorvex_max.png", "frame_mute@1.5x.png", "frame_record_plan@1.5x.png",
         "frame_voicecall_microphone@1.5x.png", "frame_voicecall_telephone@1.5x.png", "frame_record_dot_big.png",
         "playback_novideo.png", "p2p_24.png"});
    add(":/HalvoClient/Resources/Tab/", {"preview_active.png", "playback_normal.png", "tour_round_normal.png",
                                         "setting_normal.png", "message_normal.png"});
    return files;
}

// The runner thread that requests' connections are placed on, started here
// rather than by the first request: a thread's start waits for the dynamic
// loader, which the GL driver's load keeps locked for tens of milliseconds,
// and an automatic login's first request comes during that load. Left idle,
// it is the runner the next placement takes.
void startRequestRunner() {
    knet::aio::RunnerPool& pool = knet::aio::RunnerPool::instance();
    const int64_t index = pool.assignRunner(knet::aio::signalRunnerOptions);
    if (index >= 0) pool.releaseRunner(knet::aio::signalRunnerOptions.name, index);
}

// From the registry's initialisation to its shutdown: the main window, the
// login and the event loop.
int runFirstInstance(QApplication& app) {
    // A session bus with no unlocked keyring (a headless run) would have the
    // Secret Service prompt where nobody answers; the key file serves then.
    const char* secretStore = std::getenv("HALVO_SECRET_STORE");
    if (secretStore && std::strcmp(secretStore, "keyfile") == 0) {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    }
    // The deployment's cloud hosts and roots, before any gateway is built;
    // a broken settings file stops the start rather than reach other hosts,
    // once its message is closed.
    QString deploymentError;
    if (DeploymentSettings::applyFromEnvironment(&deploymentError) != 0) {
        showDeploymentUnreadable(deploymentError);
        return 1;
    }
    beginTimerPeriod(kTimerPeriodMs);
    keepSystemAwake();
    ServiceRegistry::instance().initialize();
    // The deployment's statistics and update values, into the configuration
    // the registry has just opened and before the statistics read them. One
    // that cannot be stored is logged and keeps its earlier value; the start
    // goes on.
    DeploymentSettings::writeSettings();
    // The device password keys those settings (or an earlier start's) hold,
    // for the password changes to encrypt with.
    DeploymentSettings::applyDevicePublicKeys();
    // After the registry's initialisation, which opens the settings that
    // tell the dialog's banner.
    PictureWarmUp pictures;
    pictures.start(startUpPictures());
    startApplicationStatistics();
    // The account manager's gateway thread, which the session would start
    // later.
    ServiceRegistry::instance().accountManager();
    startRequestRunner();
    // The GL driver loads, and Qt's display gets its GLX, while the windows
    // are built. Started after every thread the start-up makes: the dynamic
    // loader stays locked through the driver's load, and a thread's start
    // (its thread-local storage), like the crash handler's unwinder, waits
    // for it.
    GlDriverWarmUp glWarmUp;
    glWarmUp.start();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    pictures.install(kWindowPictures);
    auto window = std::make_unique<HalvoMainWindow>();
    SettingWidgetTab* settingPage = installSettingPage(*window);
    PreviewPageSlot preview(*window);
    int result = 0;
    {
        HalvoProjectFlow* projectsOfSession = nullptr;
        SessionDialogs dialogs;
        HalvoSessionFlow::Environment sessionEnv =
            sessionEnvironment(*window, projectsOfSession, preview, glWarmUp, pictures);
        addSessionEndHooks(sessionEnv, *window, settingPage, dialogs);
        // A logout takes the server's pages with the session whose user,
        // server and project they hold. Connected before the session is, so
        // that they go before its handling runs the login dialog again.
        if (sessionEnv.accounts) {
            QObject::connect(sessionEnv.accounts.get(), &HalvoAccountManager::signalLogout, window.get(),
                             &HalvoMainWindow::dropServerPages, Qt::QueuedConnection);
        }
        HalvoSessionFlow session(std::move(sessionEnv));
        HalvoProjectFlow::Environment projectEnv = projectEnvironment(*window, session, preview);
        addSessionDialogs(projectEnv, *window, dialogs);
        HalvoProjectFlow projects(std::move(projectEnv));
        preview.setProjectFlow(projects);
        QObject::connect(window->logoutAction(), &QAction::triggered, &session, &HalvoSessionFlow::slotLogoutAction);
        QObject::connect(window->modifyPasswordAction(), &QAction::triggered, &session,
                         &HalvoSessionFlow::slotModifyPasswordAction);
        projectsOfSession = &projects;
        // Every login asks for the newest version.
        QObject::connect(&session, &HalvoSessionFlow::signalSessionStarted, window.get(),
                         &HalvoMainWindow::slotCheckNewestAppVersionStart);
        // The first thing the login dialog's loop runs, after its automatic
        // login (if any) has sent its requests and built the page; the
        // session's first use of the page builds it if neither has.
        // The late services' library load keeps the dynamic loader locked
        // for some hundred milliseconds (its initialiser sleeps), and every
        // other load or symbol look-up of the process waits for it. The
        // dialog is up, and its libraries loaded, when its loop runs; the
        // main window loads Qt's GLX integration as it is made. So the load
        // starts here when the dialog waits for the user, and once the main
        // window is made when an automatic login is under way.
        QMetaObject::invokeMethod(
            window.get(),
            [&preview, &session] {
                const AccountLoginDialog* dialog = session.loginDialog();
                if (!dialog || !dialog->loginPending()) ServiceRegistry::instance().startLateServices();
                preview.get();
            },
            Qt::QueuedConnection);
        // The dialog's pictures are loaded as it is made.
        pictures.install(kDialogPictures);
        if (session.start()) result = app.exec();
        projectsOfSession = nullptr;
    }
    // The inhibition this process asked for is withdrawn, so the screen
    // saver is as the user had it.
    enableScreenSaver();
    // The preview's tree load and players end while the services they use run.
    preview.reset();
    ServiceRegistry::instance().shutdown();
    endTimerPeriod(kTimerPeriodMs);
    window.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // WebEngine's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerProgramResources();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    int result = 0;
    {
        QApplication app(argc, argv);
        // The font configuration is read while the services and windows are
        // built, before the first text is measured. Started once the
        // application has set the process's locale, which the parse of the
        // configuration's numbers reads.
        FontConfigWarmUp fontWarmUp;
        fontWarmUp.start();
        QCoreApplication::setAttribute(Qt::AA_NativeWindows, false);
        std::vector<std::unique_ptr<QTranslator>> translators = installProgramTranslators();
        installFontSubstitutions();
        QApplication::setFont(ApplicationStartup::applicationFont());
        // The fonts are set and substituted: the thread lays text out in
        // the application's and in the family the login dialog and the
        // widgets' style sheets name.
        const QFont font = QApplication::font();
        fontWarmUp.layOutText(
            {font.toString(), QFont(QStringLiteral("Microsoft YaHei"), font.pointSize()).toString()});
        QApplication::setWindowIcon(QIcon(QString::fromUtf8(ApplicationStartup::kWindowIcon)));
        app.setStyleSheet(ApplicationStartup::buildApplicationStyleSheet(ApplicationStartup::defaultStyleSheets()));
        ApplicationStartup::applyWidgetLibraryDefaults();
#ifdef HALVO_UI_PROBE
        UiProbe::startFromEnvironment(&app);
#endif

        result = isAnotherInstanceRunning(kInstanceName) ? showAlreadyRunning(app) : runFirstInstance(app);
        for (const auto& translator : translators) QCoreApplication::removeTranslator(translator.get());
        translators.clear();
    }
    return result;
}
