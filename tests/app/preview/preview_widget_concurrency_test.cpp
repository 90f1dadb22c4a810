// The file results of the page's own players (recordings, snapshots) come
// on their engine threads. A player that another owner still drives once
// the page closed (the media thread keeps a stopped player until its stop
// is through, and a recording's end is reported there) reports to no page:
// the address checker sees no use of the freed page, the thread checker no
// race with its destruction.

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/preview/preview_widget.h"
#include "business/media/biz_media_player.h"
#include "ui/widgets/ui_task_provider.h"
#include "tests/support/qt_gui_sanitizer_suppressions.h"

namespace {

using kbusiness::media::BizMediaPlayer;

// Until `done` or the deadline; whether `done` came.
template <class Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(PreviewPageConcurrency, RecordingEndsOfAPlayerThatOutlivesThePageReachNoPage) {
    int argc = 1;
    char name[] = "preview_concurrency";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PreviewWidget::Environment env;
        env.tree.isCloudLogin = [] { return false; };
        env.isCloudLogin = [] { return false; };
        // No factory: the page makes its players as the program's does.
        auto page = std::make_unique<PreviewWidget>(env);
        std::shared_ptr<BizMediaPlayer> player = page->windowController()->CreatePlayer(0, false);
        ASSERT_NE(player, nullptr);
        // Let go by its window as a stop does: the controller hears no more of it.
        player->ClearStatusCallback();

        // While the page is there, the results reach it.
        std::atomic<long> reached{0};
        QObject::connect(page.get(), &PlayAbstractWidget::signalMediaFileStatus, page.get(),
                         [&reached](const kbusiness::media::DevMediaFileInfo&) { ++reached; }, Qt::DirectConnection);
        std::atomic<bool> stop{false};
        std::atomic<bool> closed{false};
        std::atomic<long> afterClose{0};
        std::thread engine([&] {
            while (!stop.load()) {
                const bool late = closed.load();
                player->onRecordStatus({false, 0, "file:///nowhere/record.mp4"}, {1, 1, 77});
                if (late) ++afterClose;
                std::this_thread::yield();
            }
        });
        EXPECT_TRUE(waitFor([&] { return reached.load() > 0; }));
        page.reset();
        closed = true;
        // Reports made wholly after the page went, as well as those crossing it.
        EXPECT_TRUE(waitFor([&] { return afterClose.load() >= 20; }));
        stop = true;
        engine.join();
        QCoreApplication::processEvents();
    }
    UITaskProvider::instance(0).shutdown();
}

}  // namespace
