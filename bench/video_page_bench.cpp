// Relayout cost of the video page grid with 64 native cells on a fresh
// Xvfb: the layout goes 4 -> 64 -> 4 windows, then eight pages are turned,
// each step with Qt's events handled until the grid stands. The anchor is
// what a plain Qt page would do: a QGridLayout holding 64 plain native
// QWidgets, emptied and filled with the same windows at the same places
// through the same sequence. Wall time of the sequence, fastest of 15 runs
// per side. Goal: at most 1.5x.

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QWindow>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/video/video_cell_string_constant.h"
#include "app/video/video_page_widget.h"
#include "bench/support/bench_ratio.h"
#include "tests/support/xvfb.h"
#include "ui/widgets/widget_resources.h"
#include "util/log/log.h"

namespace {

constexpr int kRepetitions = 15;
constexpr int kFlips = 8;
constexpr int kWindows = 64;

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void waitExposed(QWidget& w) {
    for (int i = 0; i < 500 && !(w.windowHandle() && w.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    settle();
}

// Fastest wall time in milliseconds of `sequence`, with `reset` (untimed) before each run.
double fastest(const std::function<void()>& sequence, const std::function<void()>& reset) {
    double best = -1;
    for (int i = 0; i < kRepetitions; ++i) {
        reset();
        settle();
        const auto start = std::chrono::steady_clock::now();
        sequence();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

double runPage() {
    VideoPageWidget page(nullptr, VideoPageWidget::kPreviewKind, kWindows);
    page.setWindowFlags(Qt::FramelessWindowHint);
    page.setGeometry(0, 0, 996, 627);
    for (int i = 0; i < kWindows; ++i) page.cellWindowHandle(i);
    page.show();
    waitExposed(page);
    const int four = page.layoutIndexOfCellCount(4), all = page.layoutIndexOfCellCount(64);
    return fastest(
        [&] {
            page.setLayoutIndex(all);
            settle();
            page.setLayoutIndex(four);
            settle();
            for (int i = 0; i < kFlips; ++i) {
                page.nextPage();
                settle();
            }
        },
        [&] { page.setCurrentPage(0); });
}

// The plain page: the same grid shapes, without cells, focus or signals.
class PlainGrid {
public:
    PlainGrid() {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(0, 0, 996, 627);
        auto* outer = new QHBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        area = new QWidget(&window);
        outer->addWidget(area);
        grid = new QGridLayout(area);
        grid->setSpacing(0);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < kWindows; ++i) {
            auto* w = new QWidget(area);
            w->setAttribute(Qt::WA_NativeWindow);
            w->winId();
            w->hide();
            widgets.push_back(w);
        }
        show(2, 0);
        window.show();
        waitExposed(window);
    }
    // Windows page x side^2 .. at a side x side grid, the rest hidden.
    void show(int side, int page) {
        area->hide();
        while (QLayoutItem* item = grid->takeAt(0)) delete item;
        const int first = page * side * side;
        for (int i = 0; i < kWindows; ++i) {
            if (i >= first && i < first + side * side) {
                const int slot = i - first;
                grid->addWidget(widgets[i], slot / side, slot % side);
                widgets[i]->show();
            } else {
                widgets[i]->hide();
            }
        }
        area->show();
    }

    QWidget window;
    QWidget* area = nullptr;
    QGridLayout* grid = nullptr;
    std::vector<QWidget*> widgets;
};

double runPlain() {
    PlainGrid plain;
    return fastest(
        [&] {
            plain.show(8, 0);
            settle();
            plain.show(2, 0);
            settle();
            for (int i = 1; i <= kFlips; ++i) {
                plain.show(2, i);
                settle();
            }
        },
        [&] { plain.show(2, 0); });
}

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::test::Xvfb server;
    if (!server.start(1000, 700, {"-dpi", "96"})) {
        std::printf("no Xvfb: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    double ours = -1, anchor = -1;
    {
        QApplication app(argc, argv);
        initVideoCellResources();
        installFontSubstitutions();
        anchor = runPlain();
        ours = runPage();
    }
    std::printf("64 native windows, layout 4 -> 64 -> 4 and %d page turns: page grid %.2f ms, plain QGridLayout %.2f ms\n",
                kFlips, ours, anchor);
    if (ours <= 0 || anchor <= 0) {
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::printFinalRatio(ours / anchor);
    return 0;
}
