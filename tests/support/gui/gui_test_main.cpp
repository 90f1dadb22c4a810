// The main() of GUI test executables: one QApplication for the process,
// offscreen or on an X server of its own (see gui_session.h).

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/widget_resources.h"

namespace halvo::test::gui {
void setX11ForProcess(Xvfb* xvfb);
}

namespace {

// True when a --gtest_filter names only suites ending in "X11".
bool filterWantsX11(int argc, char** argv) {
    const std::string flag = "--gtest_filter=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, flag.size(), flag) != 0) continue;
        std::string positive = arg.substr(flag.size());
        positive = positive.substr(0, positive.find('-'));
        if (positive.empty()) return false;
        size_t start = 0;
        while (start <= positive.size()) {
            const size_t end = positive.find(':', start);
            const std::string pattern = positive.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::string suite = pattern.substr(0, pattern.find('.'));
            if (suite.size() < 3 || suite.compare(suite.size() - 3, 3, "X11") != 0) return false;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* forced = getenv("HALVO_GUI_X11");
    const bool wantX11 = (forced && std::string(forced) == "1") || filterWantsX11(argc, argv);

    std::unique_ptr<halvo::test::Xvfb> xvfb;
    if (wantX11) {
        xvfb = std::make_unique<halvo::test::Xvfb>();
        if (!xvfb->start(halvo::test::gui::kX11Width, halvo::test::gui::kX11Height, {"-dpi", "96"})) {
            fprintf(stderr, "gui tests: %s\n", xvfb->failure().c_str());
            return 1;
        }
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        halvo::test::gui::setX11ForProcess(xvfb.get());
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Pixel sizes as the forms give them, whatever the machine's screen.
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    setenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0", 1);
    setenv("QT_FONT_DPI", "96", 1);
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);

    int result = 0;
    {
        QApplication app(argc, argv);
        initWidgetLibraryResources();
        installFontSubstitutions();
        result = RUN_ALL_TESTS();
    }
    halvo::test::gui::setX11ForProcess(nullptr);
    return result;
}
