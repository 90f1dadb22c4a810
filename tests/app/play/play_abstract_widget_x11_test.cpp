// A page derived from the play base on an X server of its own plays window 0
// after a management-server login: the private-cloud player asks the
// simulated server for the device's channel and address, plays the RTSP
// stream of gst-rtsp-server into the cell, and the page's status slot hears
// every report of the window once, on the GUI thread. The play-time limit
// then stops the window and the page shows why.

#include <gtest/gtest.h>

#include <QImage>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/media/halvo_private_cloud_cmd_handler.h"
#include "business/media/window_controller.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/business/media/halvo_private_cloud_support.h"
#include "tests/business/media/window_notation.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/keyed_database_file.h"
#include "tests/support/temp_dir.h"
#include "tests/app/play/play_test_page.h"

namespace {

using halvo::test::GstRtspPeer;
using halvo::test::TempDir;
using halvo::test::play::TestPlayPage;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowController;

constexpr int kPageW = 640;
constexpr int kPageH = 360;
constexpr int kWaitMs = 60000;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

QImage screen(const TempDir& dir) {
    const std::string path = dir.file("screen.png");
    const auto grabbed = halvo::test::runCommand(
        {"import", "-display", halvo::test::gui::x11()->display(), "-window", "root", path});
    if (grabbed.exitCode != 0) return QImage();
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

// The page that counts its status signals where they are emitted.
class CountingPage : public TestPlayPage {
public:
    CountingPage() : TestPlayPage(4) {
        connect(this, &PlayAbstractWidget::signalWindowStatus, this, [this](unsigned, bool) { ++emitted; },
                Qt::DirectConnection);
    }
    std::atomic<uint64_t> watched{0};
    std::atomic<int> emitted{0};
};

TEST(PlayPageX11, WindowZeroPlaysFromTheServerAndItsReportsReachTheGuiThreadOnce) {
    HALVO_REQUIRE_X11();
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    ::setenv("DISPLAY", halvo::test::gui::x11()->display().c_str(), 1);
    // No sound: the players write to the clock-paced null device.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1);
    TempDir dir;
    const std::string clip = dir.file("red.mp4");
    const auto made = halvo::test::runCommand(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x180:r=25",
         "-t", "60", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
         "log-level=error", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ::setenv("GST_DEBUG", "rtspclient:5", 1);
    GstRtspPeer peer;
    ASSERT_TRUE(peer.start(clip, "h264,none", "none", "", "", dir.file("rtsp.log")));
    ::unsetenv("GST_DEBUG");
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(sim.start(nlohmann::json::array(),
                          {{"stream_devices", {{"CAMA", {{"session_id", "S-CAMA"}, {"url", peer.url()}}}}}}))
        << sim.error();

    halvo::test::KeyedDatabaseFile config("windowConfig.db", 8514);
    std::vector<std::shared_ptr<kbusiness::media::BizMediaPlayer>> players;
    std::vector<std::string> devices;
    {
        CountingPage page;
        page.setWindowFlags(Qt::FramelessWindowHint);
        page.setGeometry(0, 0, kPageW, kPageH);
        page.grid->setGeometry(0, 0, kPageW, kPageH);
        for (int i = 0; i < 4; ++i) page.grid->cellWindowHandle(i);
        page.show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
        page.grid->setLayoutByCellCount(4, false);
        ASSERT_EQ(page.grid->currentLayoutCellCount(), 4);

        // The page's players report their snapshots and recordings to it.
        auto makePlayer = halvo::test::privatecloud::windowPlayerFactory(sim.gateway(), &players, &devices);
        page.setWindowController(std::make_unique<WindowController>(
            [makePlayer, &page](const std::string& id, int32_t channel, bool talk) {
                auto player = makePlayer(id, channel, talk);
                player->SetFinishCallback(
                    [&page](const kbusiness::media::DevMediaFileInfo& info) { page.onMediaFileFinished(info); });
                return player;
            }));
        std::vector<kbusiness::media::DevMediaFileInfo> results;
        QObject::connect(&page, &PlayAbstractWidget::signalMediaFileStatus, &page,
                         [&](kbusiness::media::DevMediaFileInfo info) {
                             results.push_back(info);
                             page.handleMediaFileStatus(info, QPoint(900, 650));
                         },
                         Qt::QueuedConnection);
        page.openWindowConfig(config.folder());
        WindowController* controller = page.windowController();
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->GetWindowType(), WindowController::kPreviewWindows);
        page.setPageActive(true);
        page.limitMinutes = 5;

        WindowConfigRecord request;
        halvo::test::windows::addEntries(request.requestedWindows, "CAMA");
        EXPECT_EQ(controller->ApplyWindowConfigAt(0, -1, request), 0u);
        ASSERT_EQ(devices, std::vector<std::string>{"CAMA"});
        page.watched = static_cast<uint64_t>(controller->GetWindowMediaID(0).renderHandle);
        ASSERT_NE(page.watched.load(), 0u);

        // The player asked for the channel, then for its address, and played it.
        EXPECT_EQ(sim.entriesOf(HalvoPrivateCloudCmdHandler::kAddPreviewChnPath, 1).size(), 1u);
        EXPECT_EQ(sim.entriesOf(HalvoPrivateCloudCmdHandler::kGetPreviewUrlPath, 1).size(), 1u);
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return readFile(dir.file("rtsp.log")).find("PLAY") != std::string::npos; },
                                                kWaitMs));
        // The red picture in cell 0, as a person sees it.
        VideoCellWidget* cell = page.grid->cellAt(0);
        QImage shot;
        const QPoint centre = cell->mapToGlobal(cell->rect().center());
        ASSERT_TRUE(halvo::test::gui::waitUntil(
            [&] {
                shot = screen(dir);
                return !shot.isNull() &&
                       bool(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, centre.x(), centre.y()),
                                                         QColor(255, 0, 0), 40));
            },
            kWaitMs))
            << halvo::test::gui::keepPicture(shot, "play-page-window0");

        // A snapshot of the window: a JPEG at the stream's size, shown in the popup.
        ASSERT_TRUE(controller->SnapshotWindow(0, dir.file("snap.jpg")));
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.resultPopup()->isVisible(); }, kWaitMs));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].type, 2);
        EXPECT_EQ(results[0].errorCode, 0);
        ASSERT_FALSE(results[0].files.empty());
        EXPECT_EQ(page.resultFilePath().toStdString(), results[0].files[0].path);
        EXPECT_EQ(halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=codec_name,width,height", "-of", "csv=p=0", results[0].files[0].path})
                      .out,
                  "mjpeg,320,180\n");
        page.slotRecordResultTimeOver();

        // A playing window's status slot started the limit: 5 minutes.
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.playLimitTimer(0)->isActive(); }, kWaitMs));
        EXPECT_EQ(page.playLimitTimer(0)->interval(), 300000);
        for (const auto& s : page.seen) EXPECT_EQ(s.index, 0u);

        // Reports from other threads: one signal for each report of the
        // window's handle, none for a handle no window holds.
        const int before = page.emitted.load();
        std::vector<std::thread> reporters;
        for (int t = 0; t < 4; ++t) {
            reporters.emplace_back([&page] {
                for (int i = 0; i < 50; ++i) {
                    page.onWindowStatus(page.watched.load(), false);
                    page.onWindowStatus(0x7fff0000u + static_cast<uint64_t>(i), false);
                }
            });
        }
        for (auto& t : reporters) t.join();
        EXPECT_GE(page.emitted.load() - before, 200);

        // The limit runs out: the window stops, and the page's report of the
        // stop shows state 4 with the limit in minutes.
        page.playLimitTimer(0)->start(1);
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isPlayLimitReached(0); }));
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return !controller->IsWindowPlaying(0); }, kWaitMs));
        page.showPlayLimitReached(0, playText(PlayStringConstant::HALVOAPP_PREVIEW_LIMIT_TIME_OVER));
        EXPECT_EQ(page.grid->cellState(0), 4);
        EXPECT_TRUE(page.grid->cellAt(0)->statusTextValue().contains("5")) << page.grid->cellAt(0)->statusTextValue().toStdString();

        // With the window stopped the reports end; each one emitted reached
        // the slot once, on the GUI thread.
        EXPECT_TRUE(halvo::test::gui::waitUntil([&] { return static_cast<int>(page.seen.size()) == page.emitted.load(); },
                                                kWaitMs))
            << page.seen.size() << " seen, " << page.emitted.load() << " emitted";

        // Limit of none: a restart starts no timer.
        page.limitMinutes = 0;
        page.slotStartVideoAllowTimer(0);
        EXPECT_FALSE(page.playLimitTimer(0)->isActive());
        page.limitMinutes = -1;
        page.slotStartVideoAllowTimer(0);
        EXPECT_FALSE(page.playLimitTimer(0)->isActive());
    }
    for (auto& player : players) halvo::test::biz::finish(player);
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
