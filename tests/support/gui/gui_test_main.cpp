// The main() of GUI test executables: one QApplication for the process,
// offscreen or on an X server of its own (see gui_session.h).

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QX11Info>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/string_checks.h"
#include "ui/widgets/ui_task_provider.h"
#include "ui/widgets/widget_resources.h"

namespace halvo::test::gui {
void setX11ForProcess(Xvfb* xvfb);
}

// Qt's offscreen platform never frees its screen objects, on X11 its D-Bus
// connection keeps a buffer to the end, the GL driver keeps its one-time
// set-up, and WebEngine keeps its browser-process objects (with their udev
// monitor and font cache) for the life of the process. Under the sanitizer
// build that would fail every GUI test at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n"
           "leak:libQt5WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\n";
}

namespace {

// Set at the end of main() when WebEngine ran in this process.
bool webEngineRan = false;

// Threads of WebEngine's browser runtime that live on past the application
// object, by the names the runtime gives them.
bool webEngineThreadsAlive() {
    static const char* const kNames[] = {"ThreadPoolForeg", "ThreadPoolSingl", "NetworkService", "sandbox_ipc_thr"};
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char name[32] = {};
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
        if (FILE* comm = fopen(path.c_str(), "r")) {
            if (!fgets(name, sizeof name, comm)) name[0] = 0;
            fclose(comm);
        }
        name[strcspn(name, "\n")] = 0;
        for (const char* known : kNames)
            if (strcmp(name, known) == 0) found = true;
    }
    closedir(tasks);
    return found;
}

}  // namespace

// WebEngine's browser threads outlive the application object and are still
// winding down among the exit handlers, where the leak checker's tracer,
// stopping every thread to read its stack, can fault on one mid-exit and
// fail a test that passed. What WebEngine keeps is suppressed anyway (above),
// so a process that ran it skips the exit-time leak check.
extern "C" int __lsan_is_turned_off() { return webEngineRan ? 1 : 0; }

namespace {

// True when the test filter names only suites ending in "X11".
bool filterWantsX11(const std::string& filter) {
    const std::string positive = filter.substr(0, filter.find('-'));
    if (positive.empty() || positive == "*") return false;
    size_t start = 0;
    for (;;) {
        const size_t end = positive.find(':', start);
        const std::string pattern = positive.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string suite = pattern.substr(0, pattern.find('.'));
        if (suite.size() < 3 || suite.compare(suite.size() - 3, 3, "X11") != 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// A test that quits the application (the main window's close does) leaves
// Qt refusing every later event loop of the process, modal dialogs and
// waits included, until the application's own loop runs again. After each
// test, an event loop that does not run means that: one short pass of the
// application's loop lets the next test run as it would in a fresh process.
class PendingQuitReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        QEventLoop probe;
        QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
        if (probe.exec() != -1) return;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

// A test that starts a window manager or a compositor on the process's
// screen leaves the next test of the same program the screen it would have
// in a process of its own: none of either.
class ScreenHelpersReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!halvo::test::gui::onX11()) return;
        halvo::test::gui::x11()->stopWindowManager();
        if (QX11Info::isCompositingManagerRunning()) halvo::test::gui::stopCompositor();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> originalArgs(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    const char* forced = getenv("HALVO_GUI_X11");
    const bool wantX11 = (forced && std::string(forced) == "1") || filterWantsX11(::testing::GTEST_FLAG(filter));
    // Qt's X11 plugin reads the X keyboard library's unterminated names.
    if (wantX11) halvo::test::restartWithoutStrictStringChecks(originalArgs);

    std::unique_ptr<halvo::test::Xvfb> xvfb;
    if (wantX11) {
        xvfb = std::make_unique<halvo::test::Xvfb>();
        int width = halvo::test::gui::kX11Width;
        int height = halvo::test::gui::kX11Height;
        if (const char* size = getenv("HALVO_GUI_X11_SIZE")) {
            int w = 0;
            int h = 0;
            if (sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
                width = w;
                height = h;
            }
        }
        // HALVO_GUI_X11_DPI=<dpi> gives the screen another resolution (a test
        // of what the client derives from it, re-run in a fresh process): the
        // server's and the desktop's setting (Xft.dpi), which is what Qt
        // takes as the logical DPI.
        std::string dpi = "96";
        const char* askedDpi = getenv("HALVO_GUI_X11_DPI");
        if (askedDpi) {
            int value = 0;
            if (sscanf(askedDpi, "%d", &value) == 1 && value > 0) dpi = std::to_string(value);
        }
        if (!xvfb->start(width, height, {"-dpi", dpi})) {
            fprintf(stderr, "gui tests: %s\n", xvfb->failure().c_str());
            return 1;
        }
        if (askedDpi) {
            const halvo::test::CommandResult set = halvo::test::runCommand(
                {"env", "DISPLAY=" + xvfb->display(), "xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                 "RESOURCE_MANAGER", "Xft.dpi:\t" + dpi + "\n"});
            if (set.exitCode != 0) {
                fprintf(stderr, "gui tests: xprop: %s\n", set.err.c_str());
                return 1;
            }
        }
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // No session bus for the test's own screen: Qt would reach for the
        // desktop's (themes, accessibility), or start one through X11.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        // Qt loads the GL driver for the X screen and unloads it at exit,
        // after which the leak checker cannot name the driver's one-time
        // allocations: kept loaded, they are named and suppressed.
        for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        halvo::test::gui::setX11ForProcess(xvfb.get());
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Pixel sizes as the forms give them, whatever the machine's screen.
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    setenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0", 1);
    // A screen of another resolution keeps its own logical DPI.
    if (getenv("HALVO_GUI_X11_DPI")) {
        unsetenv("QT_FONT_DPI");  // a parent test process may have set it
    } else {
        setenv("QT_FONT_DPI", "96", 1);
        QApplication::setAttribute(Qt::AA_Use96Dpi);
    }
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);

    int result = 0;
    {
        QApplication app(argc, argv);
        initWidgetLibraryResources();
        installFontSubstitutions();
        ::testing::UnitTest::GetInstance()->listeners().Append(new PendingQuitReset);
        ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenHelpersReset);
        result = RUN_ALL_TESTS();
        // As the program does before its exit: the task pools' workers end
        // here, while OpenSSL can still take back what each one gathered,
        // not among the exit handlers, which may have ended OpenSSL first.
        // A test may have left a context object behind that is gone by now:
        // the pools are ended without it.
        for (int kind : {0, 1}) {
            UITaskProvider::instance(kind).setContextObject(nullptr);
            UITaskProvider::instance(kind).shutdown();
        }
    }
    halvo::test::gui::setX11ForProcess(nullptr);
    webEngineRan = webEngineThreadsAlive();
    return result;
}
