// The live preview page offscreen, over recording players: single plays
// and the focus, batches (the table of occupied grids), closing, the retry
// of a failed window, the battery wake-up path, the stored layout and the
// group tab's playing marks.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ui/deviceSetting/low_power_manager.h"
#include "app/account/check_authority_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/preview/preview_widget.h"
#include "app/registry/service_registry.h"
#include "app/video/video_cell_image_cover_widget.h"
#include "app/video/video_cell_status.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/media/media_file_paths.h"
#include "business/media/play_error_info.h"
#include "business/halvo/monitor_points.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#include "app/play/video_page_include.h"
#include "tests/app/account/current_user_folder.h"
// After the grid's headers, which it then finds included.
#include "tests/app/video/video_cell_test_support.h"
// The widget library's headers use Qt's keywords, switched off here.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_abstract_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::video::readable;
using halvo::test::winctl::CallLog;
using halvo::test::winctl::RecordingPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::WindowController;

// The purpose of the device details a play needs.
constexpr int32_t kLoadForPlay = 1;

// A recording player whose status a test sets per render handle, as the
// engine would report a failure.
class ScriptedPlayer : public RecordingPlayer {
public:
    using RecordingPlayer::RecordingPlayer;
    void script(int64_t handle, const PlayerAllStatus& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripted_[handle] = status;
    }
    int32_t Start(const std::vector<kbusiness::media::DeviceMediaID>& items,
                  std::shared_ptr<kbusiness::media::BizStartArgs> args) override {
        startedWithSound_.store(AudioPermission());
        return RecordingPlayer::Start(items, args);
    }
    // Whether the last play began with sound allowed: a program keeps that.
    bool startedWithSound() const { return startedWithSound_.load(); }
    PlayerAllStatus GetPlayerAllStatus(const kbusiness::media::DeviceMediaID& item, bool flag) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = scripted_.find(item.renderHandle);
            if (it != scripted_.end()) return it->second;
        }
        PlayerAllStatus out = RecordingPlayer::GetPlayerAllStatus(item, flag);
        out.statusBits = BizMediaPlayer::kBitProgramStatus;
        return out;
    }

private:
    std::mutex mutex_;
    std::map<int64_t, PlayerAllStatus> scripted_;
    std::atomic<bool> startedWithSound_{false};
};

class TestPreview : public PreviewWidget {
public:
    using PreviewWidget::PreviewWidget;
    using PlayAbstractWidget::playLimitTimer;
    void showToast(const QString& text) override { toasts << text; }
    QStringList toasts;
    // The user's play limit in minutes (-1: none, as before a login).
    int limitMinutes = -1;
    // The battery cameras the wake-up service is waking.
    std::set<std::string> waking;

protected:
    int playTimeLimitMinutes() const override { return limitMinutes; }
    bool isDeviceWakingUp(const std::string& id) const override { return waking.count(id) != 0; }
};

// The media root of the last frames, for one test: it is the process's,
// and the other tests run without one.
struct MediaRoot {
    explicit MediaRoot(const QString& folder) { kbusiness::media::AssignMediaRoot(folder.toStdString()); }
    ~MediaRoot() { kbusiness::media::AssignMediaRoot(""); }
};

// The colour a person sees on the cell's cover, clear of the texts and the
// wake-up button in the middle, against the one expected.
void expectSeenOnCover(VideoCellWidget* cell, const QColor& expected) {
    const QRect place = cell->coverWidget()->geometry();
    const QColor pixel(cell->grab().toImage().pixel(place.topLeft() + QPoint(place.width() / 4, place.height() / 4)));
    EXPECT_NEAR(pixel.red(), expected.red(), 3);
    EXPECT_NEAR(pixel.green(), expected.green(), 3);
    EXPECT_NEAR(pixel.blue(), expected.blue(), 3);
}

// One page with its players, monitor points and wake-up requests.
struct Rig {
    Rig() : Rig(QString()) {}
    explicit Rig(const QString& folder) {
        PreviewWidget::Environment env;
        env.tree.isCloudLogin = [] { return false; };
        env.tree.mayManage = [](const QString&) { return true; };
        env.isCloudLogin = [this] { return cloud; };
        env.playerFactory = [this](const std::string&, int32_t, bool talk) -> std::shared_ptr<BizMediaPlayer> {
            auto player = std::make_shared<ScriptedPlayer>(log, "P", talk);
            // As the program's players: sound with the user's right.
            if (soundFromRights) {
                player->SetAudioPermission(
                    ServiceRegistry::instance().authorityManager()->hasDeviceAuthority("audioVoice"));
            }
            return player;
        };
        env.findMonitorPoint = [this](const std::string& id, PreviewWidget::MonitorInfo& out) {
            auto it = points.find(id);
            if (it == points.end()) return false;
            out = it->second;
            return true;
        };
        env.wakeUp = [this](const std::string& id, int mode, bool add) {
            wakes.push_back(id + " " + std::to_string(mode) + " " + std::to_string(add));
        };
        env.isLowPowerKnown = [this](const std::string& id) { return lowPower.count(id) != 0; };
        env.markPasswordWrong = [this](const std::string& id) { wrongPasswords.push_back(id); };
        env.confirmCloseAll = [this](QWidget*) { return confirm; };
        // The group tab: the groups a test adds, and a stand-in for the
        // group editor (a test edits the manager itself before its Save).
        env.tree.groupManager = groups;
        env.tree.points = MonitorPointsRef{treePoints, &treeMutex};
        env.tree.makeGroupEditor = [](QStandardItemModel*, int, const std::string&) {
            HalvoDeviceTreeWidget::GroupEditor editor;
            editor.body = new LumTitleAbstractWidget;
            editor.body->setMinimumSize(200, 100);
            return editor;
        };
        page = std::make_unique<TestPreview>(env);
        page->openWindowConfig((folder.isEmpty() ? dir.path() : folder).toStdString());
        page->windowController()->ReloadWindowConfig();
        // Only the visible page's windows play.
        page->show();
        for (int i = 0; i < 80; ++i) {
            const std::string id = "cam" + std::to_string(i);
            PreviewWidget::MonitorInfo point;
            point.deviceId = id;
            point.deviceName = "Camera " + std::to_string(i);
            point.hasPlaybackPermission = i % 2 == 0;
            points[id] = point;
            // Loaded already: a play asks no server for the device's details.
            auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
            if (!devices.getCachedDevice(id)) devices.createNewDevice(id, std::string(), -1, 0);
            devices.updateDevice(id, kLoadForPlay, true);
        }
    }
    ~Rig() { page.reset(); }

    VideoPageWidget* grid() const { return page->videoPageWidget(); }
    WindowController* controller() const { return page->windowController(); }
    // "cam3" per window, "-" for an empty one, from `from` to `to`.
    std::string windows(int from, int to) const {
        std::string s;
        for (int w = from; w <= to; ++w) {
            const std::string id = controller()->GetWindowDeviceID(static_cast<uint32_t>(w));
            s += (s.empty() ? "" : " ") + (id.empty() ? std::string("-") : id);
        }
        return s;
    }
    static QList<QPair<QString, int>> cams(int from, int count) {
        QList<QPair<QString, int>> list;
        for (int i = from; i < from + count; ++i) list.append({QString("cam%1").arg(i), -1});
        return list;
    }
    int starts(const std::string& device) {
        int n = 0;
        for (const std::string& line : log.take()) {
            if (line.find(".Start(" + device + "/") != std::string::npos) ++n;
        }
        return n;
    }
    // How many of the logged lines hold `call` (".Stop(cam3/").
    static int count(const std::vector<std::string>& lines, const std::string& call) {
        int n = 0;
        for (const std::string& line : lines) n += line.find(call) != std::string::npos ? 1 : 0;
        return n;
    }
    // Reports window w in the play state `state` as its player's thread would.
    void reportState(int w, int state) {
        PlayerAllStatus status;
        status.statusBits = BizMediaPlayer::kBitProgramStatus;
        status.state = state;
        report(w, status);
    }
    // Reports a finished play of window w as its player's thread would: the
    // play error key `reason`, from the raw finish code `rawCode`.
    void fail(int w, int reason, int rawCode = -1) {
        PlayerAllStatus status;
        status.statusBits = BizMediaPlayer::kBitProgramStatus;
        status.state = 5;
        status.finishReason = rawCode;
        status.errorCode = reason;
        report(w, status);
    }
    // Reports window w's status as its player's thread would.
    void report(int w, const PlayerAllStatus& status) {
        auto player = std::dynamic_pointer_cast<ScriptedPlayer>(controller()->GetWindowPlayer(static_cast<uint32_t>(w)));
        ASSERT_TRUE(player);
        const auto id = controller()->GetWindowMediaID(static_cast<uint32_t>(w));
        player->script(id.renderHandle, status);
        player->fire(static_cast<int32_t>(status.statusBits), false, id);
    }
    // A label of window w's cell, as a person would find it on the cell.
    QLabel* cellLabel(int w, const char* name) const {
        VideoCellWidget* cell = grid()->cellAt(w);
        return cell ? cell->findChild<QLabel*>(QLatin1String(name), Qt::FindDirectChildrenOnly) : nullptr;
    }

    QTemporaryDir dir;
    CallLog log;
    bool soundFromRights = false;
    bool cloud = false;
    bool confirm = true;
    std::map<std::string, PreviewWidget::MonitorInfo> points;
    std::vector<std::string> wakes;
    std::set<std::string> lowPower;
    // The cameras whose stored password the page marked wrong.
    std::vector<std::string> wrongPasswords;
    std::shared_ptr<HalvoCustomGroupManager> groups =
        HalvoCustomGroupManager::create(HalvoCustomGroupManager::Environment{});
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> treePoints =
        std::make_shared<kbusiness::HalvoBusiness::deviceList::MonitorPoints>(nullptr);
    std::shared_mutex treeMutex;
    std::unique_ptr<TestPreview> page;
};

TEST(PreviewPage, TheWidgetsCarryTheirObjectNames) {
    Rig rig;
    for (const char* name : {"splitter", "deviceListFrame", "deviceTreeWidget", "layoutWidget", "videoAreaStackedWidget",
                             "videoPage", "insufficientBalanceWarningPage", "controlMenuWidget", "VideoPageWidget",
                             "videoCell_0"}) {
        EXPECT_TRUE(rig.page->findChild<QWidget*>(name)) << name;
    }
    EXPECT_EQ(rig.page->objectName(), "PreviewWidget");
    EXPECT_EQ(rig.grid()->pageWindowCount(), 64);
    // The cells past the first layout's are made when first needed, named.
    EXPECT_EQ(rig.grid()->cellAt(17)->objectName(), "videoCell_17");
    EXPECT_EQ(rig.grid()->cellAt(63)->objectName(), "videoCell_63");
    EXPECT_TRUE(rig.page->findChild<QWidget*>("videoCell_63"));
}

// The main window makes the page on the system's own services, given only
// its place in the window.
TEST(PreviewPage, APageMadeOnItsParentAloneSitsThereWithItsGrid) {
    QWidget holder;
    auto* page = new PreviewWidget(&holder);
    EXPECT_EQ(page->parentWidget(), &holder);
    EXPECT_TRUE(page->findChild<QWidget*>("deviceTreeWidget"));
    ASSERT_TRUE(page->videoPageWidget());
    EXPECT_EQ(page->videoPageWidget()->pageWindowCount(), 64);
    EXPECT_EQ(page->windowCount(), 64);
}

TEST(PreviewPage, AClickPlaysInTheFocusedWindowAndTheFocusMovesOn) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.grid()->setFocusCell(0, false);
    for (int i = 0; i < 4; ++i) rig.page->slotClickTreeItem(QString("cam%1").arg(i));
    EXPECT_EQ(rig.windows(0, 4), "cam0 cam1 cam2 cam3 -");
    // The four-window layout plays the major stream.
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(rig.controller()->GetWindowQuality(w), 1) << w;
    EXPECT_EQ(rig.starts("cam2"), 1);

    // A shown device is focused where it plays, and nothing starts.
    rig.page->slotClickTreeItem("cam1");
    EXPECT_EQ(rig.grid()->focusIndex(), 1);
    EXPECT_EQ(rig.starts("cam1"), 0);
    EXPECT_EQ(rig.windows(0, 4), "cam0 cam1 cam2 cam3 -");

    // At the last window the focus stays.
    rig.grid()->setLayoutByCellCount(64, false);
    rig.grid()->setFocusCell(63, false);
    rig.page->slotClickTreeItem("cam9");
    EXPECT_EQ(rig.windows(63, 63), "cam9");
    EXPECT_EQ(rig.grid()->focusIndex(), 63);
}

TEST(PreviewPage, BatchesFillFreeWindowsFromTheFocusedOne) {
    struct Case {
        const char* name;
        int layoutCells;
        int occupiedFrom;  // occupied windows before the batch, by a first batch
        int occupiedCount;
        int focus;
        int batchFrom;  // camera numbers of the batch
        int batchCount;
        int windowFrom;  // the windows checked afterwards
        int windowTo;
        const char* expected;
        const char* qualities;  // of windowFrom..windowTo, "" unchecked
        bool toast;
    };
    const Case cases[] = {
        {"eight windows, ten devices", 8, 0, 0, 0, 0, 10, 0, 9, "cam0 cam1 cam2 cam3 cam4 cam5 cam6 cam7 cam8 cam9",
         "1000000010", false},
        {"sixty occupied opens four", 64, 0, 60, 0, 60, 10, 58, 63, "cam58 cam59 cam60 cam61 cam62 cam63", "", false},
        {"sixty-four occupied toasts", 64, 0, 64, 0, 70, 3, 0, 1, "cam0 cam1", "", true},
        {"focus 10 with 0-12 occupied", 16, 0, 13, 10, 20, 3, 12, 16, "cam12 cam20 cam21 cam22 -", "", false},
        {"focus 10 with 10-63 occupied", 16, 10, 54, 10, 70, 3, 0, 3, "cam70 cam71 cam72 -", "", false},
        {"a shown device stays where it is", 16, 0, 2, 0, 1, 3, 0, 4, "cam0 cam1 cam2 cam3 -", "", false},
        // The shown cam62 still counts: with it the list is full, cam63 is dropped.
        {"sixty-three occupied, a shown device first", 64, 0, 63, 0, 62, 2, 61, 63, "cam61 cam62 -", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.grid()->setLayoutByCellCount(64, false);
        if (c.occupiedCount) {
            rig.grid()->setFocusCell(c.occupiedFrom, true);
            // Occupied windows hold cam<window>.
            rig.page->slotPlayDevByBatch(Rig::cams(c.occupiedFrom, c.occupiedCount));
            ASSERT_EQ(rig.windows(c.occupiedFrom, c.occupiedFrom),
                      "cam" + std::to_string(c.occupiedFrom));
        }
        rig.grid()->setLayoutByCellCount(c.layoutCells, false);
        rig.grid()->setFocusCell(c.focus, true);
        rig.log.take();
        rig.page->toasts.clear();
        rig.page->slotPlayDevByBatch(Rig::cams(c.batchFrom, c.batchCount));
        EXPECT_EQ(rig.windows(c.windowFrom, c.windowTo), c.expected);
        EXPECT_EQ(rig.page->toasts.size(), c.toast ? 1 : 0);
        if (c.toast) {
            EXPECT_EQ(rig.page->toasts.value(0), "最多预览64个画面");
        }
        std::string qualities;
        for (int w = c.windowFrom; w <= c.windowTo && *c.qualities; ++w) {
            qualities += std::to_string(rig.controller()->GetWindowQuality(static_cast<uint32_t>(w)));
        }
        if (*c.qualities) {
            EXPECT_EQ(qualities, c.qualities);
        }
    }
}

TEST(PreviewPage, ABatchCloseAndACellCloseEmptyTheirWindowsOnly) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 4));
    ASSERT_EQ(rig.windows(0, 3), "cam0 cam1 cam2 cam3");
    rig.page->slotCloseDevByBatch({{"cam1", -1}, {"cam9", -1}});
    EXPECT_EQ(rig.windows(0, 3), "cam0 - cam2 cam3");

    rig.log.take();
    rig.page->slotWindowCellEvent(3, CellEventClose);
    EXPECT_EQ(rig.windows(0, 3), "cam0 - cam2 -");
    bool stopped = false;
    for (const std::string& line : rig.log.take()) stopped |= line.find(".Stop(cam3/") != std::string::npos;
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(3) == CellStateIdle; }));

    rig.confirm = false;
    rig.page->slotCloseAllDev();
    EXPECT_EQ(rig.windows(0, 3), "cam0 - cam2 -");
    rig.confirm = true;
    rig.page->slotCloseAllDev();
    EXPECT_EQ(rig.windows(0, 3), "- - - -");
    EXPECT_FALSE(rig.controller()->HasOccupiedWindow());
}

// A batch close leaves the focused window the selected one: its camera is
// the one heard when the windows play again, not window 0's.
TEST(PreviewPage, ABatchCloseKeepsTheFocusedWindowTheOneHeard) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 4));
    rig.grid()->setFocusCell(3, false);
    ASSERT_EQ(rig.controller()->GetLastActiveWindowIndex(), 3u);
    rig.page->slotCloseDevByBatch({{"cam1", -1}});
    ASSERT_EQ(rig.windows(0, 3), "cam0 - cam2 cam3");
    EXPECT_EQ(rig.controller()->GetLastActiveWindowIndex(), 3u);

    rig.log.take();
    rig.grid()->setLayoutByCellCount(9, false);
    const std::vector<std::string> lines = rig.log.take();
    EXPECT_EQ(Rig::count(lines, ".SetRenderMuted(cam3/"), 0);
    EXPECT_EQ(Rig::count(lines, ".SetVolume(cam3/"), 1);
    EXPECT_EQ(Rig::count(lines, ".SetVolume(cam0/"), 0);
}

// The device tab names a camera by channel -1, the group tab by its
// monitor point's channel: a batch close by either name closes the window
// the other opened. Only a multi-sensor device's sensors differ by channel.
TEST(PreviewPage, ABatchCloseClosesACameraByEitherOfItsNames) {
    struct Case {
        const char* name;
        const char* device;
        bool multiSensor;
        // The first by a click into window 0, the next by a batch into window 1.
        std::vector<int> openChannels;
        std::vector<int> closeChannels;
        const char* left;  // windows 0 and 1 afterwards
    };
    const Case cases[] = {
        {"opened from the device tab, closed from the group tab", "c1", false, {-1}, {2}, "- -"},
        {"opened from the group tab, closed from the device tab", "c1", false, {2}, {-1}, "- -"},
        {"another sensor of a multi-sensor device", "multi1", true, {0}, {1}, "multi1 -"},
        {"the same sensor of a multi-sensor device", "multi1", true, {0}, {0}, "- -"},
        // Each tab's play opened a window of its own.
        {"opened under both names, all closed", "c1", false, {-1, 2}, {-1, 2}, "- -"},
        {"opened under both names, the group tab closes its own", "c1", false, {-1, 2}, {2}, "c1 -"},
    };
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString device = QString::fromLatin1(c.device);
        // The registry's monitor points tell a multi-sensor device; the other
        // tests see the device plain again, whatever happens here.
        const auto setMultiSensor = [&c](bool on) {
            auto& registry = ServiceRegistry::instance();
            auto points = registry.monitorPoints();
            ASSERT_NE(points, nullptr);
            std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
            PreviewWidget::MonitorInfo point;
            point.deviceId = c.device;
            point.channelIndex = 2;
            point.supportMultiSensor = on;
            points->putDevice(point);
        };
        struct Plain {
            std::function<void(bool)> set;
            ~Plain() { set(false); }
        } plain{setMultiSensor};
        setMultiSensor(c.multiSensor);

        Rig rig;
        rig.grid()->setLayoutByCellCount(4, false);
        rig.grid()->setFocusCell(0, false);
        PreviewWidget::MonitorInfo& point = rig.points[c.device];
        point.deviceId = c.device;
        point.deviceName = "Gate";
        point.channelIndex = 2;
        point.supportMultiSensor = c.multiSensor;
        if (!devices.getCachedDevice(c.device)) devices.createNewDevice(c.device, std::string(), -1, 0);
        devices.updateDevice(c.device, kLoadForPlay, true);
        const int opened = static_cast<int>(c.openChannels.size());
        rig.page->slotClickTreeItem(device, c.openChannels[0]);
        if (opened > 1) rig.page->slotPlayDevByBatch({{device, c.openChannels[1]}});
        for (int w = 0; w < opened; ++w) {
            ASSERT_TRUE(rig.controller()->IsWindowOccupied(static_cast<uint32_t>(w))) << w;
            ASSERT_EQ(rig.controller()->GetWindowChannelID(static_cast<uint32_t>(w)), c.openChannels[static_cast<size_t>(w)]) << w;
            rig.reportState(w, 2);
        }
        ASSERT_TRUE(waitUntil([&] {
            for (int w = 0; w < opened; ++w) {
                if (rig.grid()->cellState(w) != CellStatePlaying) return false;
            }
            return true;
        }));
        rig.log.take();

        QList<QPair<QString, int>> close;
        for (int channel : c.closeChannels) close.append({device, channel});
        rig.page->slotCloseDevByBatch(close);
        EXPECT_EQ(rig.windows(0, 1), c.left);
        int kept = 0;
        for (int w = 0; w < opened; ++w) {
            SCOPED_TRACE(w);
            const auto at = static_cast<uint32_t>(w);
            const bool occupied = rig.controller()->IsWindowOccupied(at);
            kept += occupied ? 1 : 0;
            EXPECT_EQ(static_cast<bool>(rig.controller()->GetWindowPlayer(at)), occupied);
            // What a person sees: an empty cell, or the camera still playing.
            if (occupied) {
                QCoreApplication::processEvents();
                EXPECT_EQ(rig.grid()->cellState(w), CellStatePlaying);
            } else {
                EXPECT_TRUE(waitUntil([&] { return rig.grid()->cellState(w) == CellStateIdle; }));
            }
        }
        EXPECT_EQ(Rig::count(rig.log.take(), ".Stop(" + std::string(c.device) + "/"), opened - kept);
    }
}

TEST(PreviewPage, AFailedWindowRetriesOnceByItsTimerUnlessTheReasonForbidsIt) {
    struct Case {
        const char* name;
        int reason;
        bool retry;
    };
    const Case cases[] = {
        {"refused once", 3, true},
        {"an ordinary failure", 24, true},
        {"reason 19", 19, false},
        {"reason 15", 15, false},
        {"reason 57", 57, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.grid()->setLayoutByCellCount(4, false);
        rig.page->slotClickTreeItem("cam0");
        ASSERT_EQ(rig.starts("cam0"), 1);
        rig.fail(0, c.reason);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
        QTimer* timer = rig.page->retryTimer(0);
        EXPECT_EQ(timer->isActive(), c.retry);
        if (!c.retry) continue;
        EXPECT_EQ(timer->interval(), PreviewWidget::kRetryDelayMs);
        // The timer's own timeout reaches the page's slot.
        timer->start(0);
        ASSERT_TRUE(waitUntil([&] { return !timer->isActive(); }));
        EXPECT_EQ(rig.starts("cam0"), 1);
        EXPECT_FALSE(timer->isActive());
    }
}

// Leaving the page ends what waits on it: a failed window's retry is called
// off and its cell is idle again.
TEST(PreviewPage, HidingThePageCallsOffTheRetryAndIdlesTheFailedWindow) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotClickTreeItem("cam0");
    ASSERT_EQ(rig.starts("cam0"), 1);
    rig.fail(0, 24);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
    ASSERT_TRUE(rig.page->retryTimer(0)->isActive());
    rig.page->hide();
    EXPECT_FALSE(rig.page->retryTimer(0)->isActive());
    EXPECT_EQ(rig.grid()->cellState(0), CellStateIdle);
}

TEST(PreviewPage, AFailureShowsTheErrorTableTextAndTheMonitorPointsName) {
    Rig rig;
    rig.points["cam0"].deviceName = "Gate";
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotClickTreeItem("cam0");
    rig.fail(0, 19);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
    const auto expected = kbusiness::media::GetPlayErrorInfo(19, -1);
    VideoCellWidget* cell = rig.grid()->cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellStatus().text, QString::fromStdString(expected.text));
}

// Each finish reason of a failed play leads to its own cell: the password
// button for a camera that wants its password (a wrong one is remembered
// as wrong), the retry button with the error table's text otherwise, and
// the once-only retry only for an ordinary failure.
TEST(PreviewPage, EachFailureReasonShowsItsOwnCell) {
    struct Case {
        const char* name;
        int reason;
        int state;
        bool passwordButton;
        bool retryButton;  // shown and enabled
        bool retryTimer;
        bool markedWrong;
    };
    const Case cases[] = {
        {"a password is needed", 35, CellStatePasswordRequired, true, false, false, false},
        {"the password is wrong", 1, CellStatePasswordChanged, true, false, false, true},
        {"an abnormal end", 59, CellStatePlayAbnormal, false, true, false, false},
        {"an ordinary failure", 24, CellStateFailed, false, true, true, false},
        {"a device unbound: no retry at all", 15, CellStateFailed, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.grid()->setLayoutByCellCount(4, false);
        rig.page->slotClickTreeItem("cam0");
        rig.fail(0, c.reason);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == c.state; })) << rig.grid()->cellState(0);
        VideoCellWidget* cell = rig.grid()->cellAt(0);
        ASSERT_TRUE(cell);
        auto* password = cell->findChild<QWidget*>("btnEnterPassword");
        auto* retry = cell->findChild<QPushButton*>("btnRetry");
        ASSERT_TRUE(password && retry);
        EXPECT_EQ(password->isVisible(), c.passwordButton);
        EXPECT_EQ(retry->isVisible() && retry->isEnabled(), c.retryButton);
        if (c.retryButton) {
            EXPECT_EQ(cell->cellStatus().text.toStdString(), kbusiness::media::GetPlayErrorInfo(c.reason, -1).text);
        }
        EXPECT_EQ(rig.page->retryTimer(0)->isActive(), c.retryTimer);
        EXPECT_EQ(rig.wrongPasswords, c.markedWrong ? std::vector<std::string>{"cam0"} : std::vector<std::string>{});
    }
}

// A window's cover is its channel's last preview frame, the picture the
// player saves at every start: named while loading and on failure, and
// seen under the veil over a dormant camera's window. Without that
// picture the dormant window shows the plain veil.
TEST(PreviewPage, TheCoverIsTheChannelsLastPreviewFrame) {
    const QColor frameColour(200, 0, 0);
    // The veil, 80 % of (230, 230, 230), over the frame or over the cell's ground.
    const QColor veiledFrame(qRound(0.2 * 200 + 0.8 * 230), qRound(0.8 * 230), qRound(0.8 * 230));
    const QColor plainVeil(230, 230, 230);
    struct Case {
        const char* name;
        int state;   // the reported play state
        int reason;  // of a failure
        bool asleep;
        bool picture;  // a last frame on disk
        int cellState;
        const QColor* seen;  // on the cover; null: the cell hides it in that state
    };
    const Case cases[] = {
        {"loading", 1, 0, false, true, CellStateLoading, nullptr},
        {"failed", 5, 24, false, true, CellStateFailed, nullptr},
        {"dormant with its last frame", 5, 77, true, true, CellStateDormant, &veiledFrame},
        {"dormant without a last frame", 5, 77, true, false, CellStateDormant, &plainVeil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir media;
        const MediaRoot root(media.path());
        const std::string frame = kbusiness::media::BuildLastFramePath("cam0", -1, BizMediaPlayer::kPreview);
        ASSERT_FALSE(frame.empty());
        if (c.picture) {
            QImage picture(1280, 720, QImage::Format_RGB32);
            picture.fill(frameColour);
            ASSERT_TRUE(picture.save(QString::fromStdString(frame), "JPG"));
        }
        Rig rig;
        rig.page->resize(1280, 800);
        rig.points["cam0"].deviceName = "Gate";
        rig.grid()->setLayoutByCellCount(4, false);
        if (c.asleep) rig.lowPower.insert("cam0");
        rig.page->slotClickTreeItem("cam0");
        ASSERT_EQ(rig.windows(0, 0), "cam0");
        if (c.state == 5) {
            rig.fail(0, c.reason);
        } else {
            rig.reportState(0, c.state);
        }
        // The window loads from the click on: its name line tells the report came.
        QLabel* name = rig.cellLabel(0, "labelDeviceAlias");
        ASSERT_TRUE(name);
        ASSERT_TRUE(waitUntil([&] {
            return rig.grid()->cellState(0) == c.cellState && (c.state != 1 || readable(name) == "Gate");
        }));
        VideoCellWidget* cell = rig.grid()->cellAt(0);
        const VideoCellImageCoverWidget* cover = cell->coverWidget();
        EXPECT_EQ(cover->imagePath().toStdString(), frame);
        if (!c.seen) continue;
        ASSERT_FALSE(cover->isHidden());
        expectSeenOnCover(cell, *c.seen);
    }
}

TEST(PreviewPage, ABatteryCameraIsWokenInsteadOfRetried) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 3));
    rig.wakes.clear();

    // Asleep and not yet known to the wake-up service: it is added and woken.
    rig.fail(0, 77);
    ASSERT_TRUE(waitUntil([&] { return !rig.wakes.empty(); }));
    EXPECT_EQ(rig.wakes, std::vector<std::string>{"cam0 -1 1"});
    EXPECT_FALSE(rig.page->retryTimer(0)->isActive());

    // Asleep and known (its wake-up ran out): dormant, no retry button.
    rig.lowPower.insert("cam1");
    rig.fail(1, 77);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(1) == CellStateDormant; }));
    EXPECT_EQ(rig.grid()->cellAt(1)->cellStatus().text, "Camera 1");

    // Waking: state 15 and a wait for the end of it.
    rig.wakes.clear();
    rig.fail(2, 78);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(2) == CellStateWakingUp; }));
    EXPECT_EQ(rig.wakes, std::vector<std::string>{"cam2 1 0"});
    EXPECT_FALSE(rig.page->retryTimer(2)->isActive());
}

TEST(PreviewPage, AWakingCameraShowsItsCountDownThenPlaysWhenAwake) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 2));
    rig.fail(0, 77);
    rig.lowPower.insert("cam0");
    ASSERT_TRUE(waitUntil([&] { return !rig.wakes.empty(); }));
    rig.log.take();
    rig.page->slotLowPowerWakeUp("cam0", Waking, 0);
    EXPECT_EQ(rig.grid()->cellState(0), CellStateWakingUp);
    EXPECT_EQ(rig.starts("cam0"), 0);
    rig.page->slotLowPowerWakeUp("cam0", Awake, 0);
    EXPECT_EQ(rig.starts("cam0"), 1);
    // The other camera's window is not touched.
    EXPECT_EQ(rig.starts("cam1"), 0);
}

// A camera that wakes while its window is off the shown page plays when
// that page is shown again, not unseen behind the page shown now.
TEST(PreviewPage, ACameraAwakeOffTheShownPagePlaysWhenItsPageComesBack) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 6));
    rig.grid()->setCurrentPage(1);
    rig.fail(5, 78);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(5) == CellStateWakingUp; }));
    rig.grid()->setCurrentPage(0);
    ASSERT_FALSE(rig.controller()->GetWindowPlayer(5));
    rig.log.take();
    rig.page->slotLowPowerWakeUp("cam5", Awake, 0);
    EXPECT_EQ(rig.starts("cam5"), 0);
    EXPECT_FALSE(rig.controller()->GetWindowPlayer(5));
    rig.grid()->setCurrentPage(1);
    EXPECT_EQ(rig.starts("cam5"), 1);
}

// The wake-up service's reports name the camera in the cell's texts: by
// its monitor point, which the device tree shows too, even though the
// device record of a camera a server listed holds no name of its own; by
// the record's name only when there is no monitor point. A person reads
// the name in the dormant cover's text and on the waking cover's name
// line, above the count that starts from the camera's own waking time.
TEST(PreviewPage, WakeUpReportsNameTheCameraInTheCellText) {
    halvo::test::video::installVideoCellCatalogue();
    struct Case {
        const char* device;
        const char* monitorName;  // null: no monitor point
        const char* recordName;
        int status;
        int state;
        const char* text;
        const char* line;   // the label that names the camera
        const char* reads;  // what a person reads on it
    } cases[] = {
        {"cam40", "Gate", "", Dormant, CellStateDormant, "Gate", "labelError", "\"Gate\"已休眠"},
        {"cam41", "Gate", "", Waking, CellStateWakingUp, "Gate", "labelDeviceAlias", "Gate"},
        {"cam42", "Gate", "Door", Dormant, CellStateDormant, "Gate", "labelError", "\"Gate\"已休眠"},
        {"cam43", nullptr, "Door", Dormant, CellStateDormant, "Door", "labelError", "\"Door\"已休眠"},
        {"cam44", nullptr, "Door", Waking, CellStateWakingUp, "Door", "labelDeviceAlias", "Door"},
    };
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Rig rig;
        rig.grid()->setLayoutByCellCount(4, false);
        if (c.monitorName) {
            rig.points[c.device].deviceName = c.monitorName;
        } else {
            rig.points.erase(c.device);
        }
        const auto record = devices.findDevice(c.device);
        ASSERT_TRUE(record);
        record->setNameForNVD(c.recordName);
        rig.page->slotPlayDevByBatch({{QString::fromLatin1(c.device), -1}});
        ASSERT_EQ(rig.windows(0, 0), c.device);
        rig.page->slotLowPowerWakeUp(c.device, c.status, 0);
        EXPECT_EQ(rig.grid()->cellState(0), c.state);
        VideoCellWidget* cell = rig.grid()->cellAt(0);
        EXPECT_EQ(cell->cellStatus().text, QString::fromLatin1(c.text));
        const QLabel* line = cell->findChild<QLabel*>(QLatin1String(c.line), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->isHidden());
        EXPECT_EQ(readable(line), QString::fromUtf8(c.reads));
        if (c.state == CellStateWakingUp) {
            const int seconds = LowPowerManager::instance().wakeUpTimeout(c.device);
            ASSERT_NE(seconds, VideoCellWidget::kWakeUpSeconds) << "the count would not tell the two apart";
            const QLabel* count = cell->findChild<QLabel*>(QStringLiteral("labelError"), Qt::FindDirectChildrenOnly);
            ASSERT_TRUE(count);
            EXPECT_EQ(readable(count), QStringLiteral("正在唤醒设备（约%1秒）").arg(seconds));
            cell->slotShowWakingTips();
            EXPECT_EQ(readable(count), QStringLiteral("正在唤醒设备（约%1秒）").arg(seconds - 1));
        }
        record->setNameForNVD(std::string());
    }
}

// A battery camera clicked into a window that played another camera waits,
// loading, for its wake-up report. The window's notice of its reuse comes
// after the click and leaves it loading; the cell names the camera and
// holds its cover, never the last camera's; and the report ends the wait:
// a failed status query with the retry button, a camera that stays asleep
// with its own last frame under the veil (or the plain veil without one).
TEST(PreviewPage, ABatteryCameraHeldBackInAReusedWindowWaitsForItsWakeUpReport) {
    halvo::test::video::installVideoCellCatalogue();
    const QColor lastCameraFrame(200, 0, 0);
    const QColor ownFrame(0, 0, 200);
    // The veil, 80 % of (230, 230, 230), over the frame or over the cell's ground.
    const QColor veiledOwnFrame(qRound(0.8 * 230), qRound(0.8 * 230), qRound(0.2 * 200 + 0.8 * 230));
    const QColor plainVeil(230, 230, 230);
    struct Case {
        const char* name;
        int status;
        int ret;
        bool ownPicture;  // the woken camera has a last frame of its own
        int cellState;
        const QColor* seen;  // on the cover; null: the cell hides it in that state
    };
    const Case cases[] = {
        {"the status query fails", NoStatus, -40001, false, CellStateFailed, nullptr},
        {"asleep, without a frame of its own", Dormant, -1, false, CellStateDormant, &plainVeil},
        {"asleep, with a frame of its own", Dormant, -1, true, CellStateDormant, &veiledOwnFrame},
    };
    const auto savePicture = [](const std::string& path, const QColor& colour) {
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(colour);
        return picture.save(QString::fromStdString(path), "JPG");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir media;
        const MediaRoot root(media.path());
        const std::string lastFrame = kbusiness::media::BuildLastFramePath("cam1", -1, BizMediaPlayer::kPreview);
        const std::string frame = kbusiness::media::BuildLastFramePath("cam2", -1, BizMediaPlayer::kPreview);
        ASSERT_TRUE(savePicture(lastFrame, lastCameraFrame));
        if (c.ownPicture) {
            ASSERT_TRUE(savePicture(frame, ownFrame));
        }
        Rig rig;
        rig.page->resize(1280, 800);
        rig.grid()->setLayoutByCellCount(4, false);
        rig.grid()->setFocusCell(0, false);
        rig.page->slotClickTreeItem("cam1");
        ASSERT_EQ(rig.windows(0, 0), "cam1");
        // The page reads the state when it handles a report: one at a time.
        rig.reportState(0, 1);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateLoading; }));
        ASSERT_EQ(rig.grid()->cellAt(0)->coverWidget()->imagePath().toStdString(), lastFrame);
        rig.reportState(0, 2);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStatePlaying; }));
        rig.page->slotWindowCellEvent(0, CellEventClose);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateIdle; }));
        ASSERT_EQ(rig.windows(0, 0), "-");

        rig.page->waking.insert("cam2");
        rig.grid()->setFocusCell(0, false);
        QSignalSpy notices(rig.page.get(), &PlayAbstractWidget::signalWindowStatus);
        rig.page->slotClickTreeItem("cam2");
        ASSERT_EQ(rig.windows(0, 0), "cam2");
        EXPECT_FALSE(rig.controller()->GetWindowPlayer(0)) << "held back for the wake-up";
        // Whatever the click queued runs before this.
        bool drained = false;
        QMetaObject::invokeMethod(rig.page.get(), [&drained] { drained = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return drained; }));
        bool reused = false;
        for (const auto& args : notices) reused = reused || args.at(0).toUInt() == 0;
        ASSERT_TRUE(reused) << "the window's notice of its reuse is what the case is about";
        EXPECT_EQ(rig.grid()->cellState(0), CellStateLoading);
        QLabel* name = rig.cellLabel(0, "labelDeviceAlias");
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->isHidden());
        EXPECT_EQ(readable(name).toStdString(), "Camera 2");

        rig.page->waking.clear();
        rig.page->slotLowPowerWakeUp("cam2", c.status, c.ret);
        EXPECT_EQ(rig.grid()->cellState(0), c.cellState);
        VideoCellWidget* cell = rig.grid()->cellAt(0);
        auto* retry = cell->findChild<QPushButton*>("btnRetry");
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->isVisible() && retry->isEnabled(), c.cellState == CellStateFailed);
        const VideoCellImageCoverWidget* cover = cell->coverWidget();
        EXPECT_EQ(cover->imagePath().toStdString(), frame);
        if (!c.seen) continue;
        ASSERT_FALSE(cover->isHidden());
        expectSeenOnCover(cell, *c.seen);
    }
}

// A playing window shows its time line only for a device with the channel
// feature (a fisheye view), asked of the camera itself.
TEST(PreviewPage, APlayingWindowShowsItsTimeOnlyForADeviceWithTheChannelFeature) {
    struct Case {
        const char* device;
        bool feature;
    } cases[] = {
        {"fisheye-cam", true},
        {"plain-cam", false},
    };
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Rig rig;
        rig.page->resize(1280, 800);
        rig.grid()->setLayoutByCellCount(4, false);
        rig.points[c.device].deviceId = c.device;
        rig.points[c.device].deviceName = c.device;
        auto device = devices.getCachedDevice(c.device);
        if (!device) device = devices.createNewDevice(c.device, std::string(), -1, 0);
        ASSERT_TRUE(device);
        devices.updateDevice(c.device, kLoadForPlay, true);
        if (c.feature) {
            auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
            spec->fishEye = true;
            device->setMainModuleSpec(spec);
            auto fishEye = std::make_shared<kbusiness::device::FishEyeCapability>();
            fishEye->supportTopMode = true;
            device->setFishEyeCapability(fishEye, -1);
        }
        rig.page->slotClickTreeItem(QString::fromLatin1(c.device));
        ASSERT_EQ(rig.windows(0, 0), c.device);

        const int64_t seconds = 1700000000;
        PlayerAllStatus status;
        status.statusBits = BizMediaPlayer::kBitProgramStatus | BizMediaPlayer::kBitPlayTime;
        status.state = 2;
        status.playTime = seconds * 1000;
        rig.report(0, status);
        QLabel* time = rig.cellLabel(0, "labelOSD");
        ASSERT_TRUE(time);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStatePlaying && !readable(time).isEmpty(); }));
        EXPECT_EQ(time->isVisible(), c.feature);
        EXPECT_EQ(readable(time),
                  QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("yyyy-MM-dd dddd hh:mm:ss")));
    }
}

// The mute mark of a playing window follows its volume.
TEST(PreviewPage, APlayingWindowCarriesTheMuteMarkWhileItsVolumeIsZero) {
    Rig rig;
    rig.page->resize(1280, 800);
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotClickTreeItem("cam0");
    ASSERT_EQ(rig.windows(0, 0), "cam0");
    PlayerAllStatus playing;
    playing.statusBits = BizMediaPlayer::kBitProgramStatus;
    playing.state = 2;
    playing.volume = 5;
    rig.report(0, playing);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStatePlaying; }));
    QLabel* mute = rig.cellLabel(0, "labelMute");
    ASSERT_TRUE(mute);
    EXPECT_FALSE(mute->isVisible());

    struct Step {
        const char* name;
        int volume;
        bool marked;
    } steps[] = {
        {"silenced", 0, true},
        {"sound back", 5, false},
        {"silenced again", 0, true},
    };
    // What the cell shows where the mark goes, step by step.
    VideoCellWidget* cell = rig.grid()->cellAt(0);
    QRect place;
    std::vector<QImage> shots;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PlayerAllStatus status;
        status.statusBits = BizMediaPlayer::kBitVolume;
        status.state = 2;
        status.volume = step.volume;
        rig.report(0, status);
        ASSERT_TRUE(waitUntil([&] { return mute->isVisible() == step.marked; }));
        if (place.isNull()) {
            place = mute->geometry();
            // At the top right of the cell, inside it.
            EXPECT_TRUE(cell->rect().contains(place));
            EXPECT_GT(place.left(), cell->width() / 2);
        }
        shots.push_back(cell->grab(place).toImage());
    }
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_NE(shots[0], shots[1]);
    EXPECT_EQ(shots[0], shots[2]);
}

// A login shows the page, which plays its windows, before it loads the
// user's rights; a logout clears them and the next login loads others.
// Each time, every playing window ends up heard exactly when the user holds
// the sound right, and only a window whose permission changed plays again.
TEST(PreviewPage, TheWindowsSoundFollowsTheRightsLoadedAfterTheyStarted) {
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    static QTemporaryDir keys;
    platform::SecretStore::setKeyFolder(keys.path().toStdString());
    const std::shared_ptr<CheckAuthorityManager> rights = ServiceRegistry::instance().authorityManager();
    QTemporaryDir alice;
    QTemporaryDir bob;
    // Alice's store grants the right, bob's does not.
    ASSERT_EQ(rights->start(alice.path().toStdString()), 0);
    ASSERT_EQ(rights->setRight("audioVoice", 1), 0);
    ASSERT_EQ(rights->start(bob.path().toStdString()), 0);
    rights->stop();
    QCoreApplication::processEvents();

    Rig rig;
    rig.soundFromRights = true;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 3));
    ASSERT_EQ(rig.windows(0, 3), "cam0 cam1 cam2 -");
    const auto heard = [&](bool sound) {
        for (uint32_t w = 0; w < 3; ++w) {
            auto player = std::dynamic_pointer_cast<ScriptedPlayer>(rig.controller()->GetWindowPlayer(w));
            if (!player || !rig.controller()->IsWindowPlaying(w)) return false;
            if (player->AudioPermission() != sound || player->startedWithSound() != sound) return false;
        }
        return true;
    };
    ASSERT_TRUE(heard(false));
    rig.log.take();

    struct Step {
        const char* name;
        std::function<void()> act;
        bool sound;
        int starts;  // plays begun again
    };
    const Step steps[] = {
        {"alice's rights load", [&] { rights->start(alice.path().toStdString()); }, true, 3},
        {"alice logs out", [&] { rights->stop(); }, false, 3},
        {"bob's rights load", [&] { rights->start(bob.path().toStdString()); }, false, 0},
        {"alice logs in again", [&] { rights->start(alice.path().toStdString()); }, true, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The change reaches the page queued, as from the gateway's thread.
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return heard(step.sound); }));
        EXPECT_EQ(rig.windows(0, 3), "cam0 cam1 cam2 -");
        EXPECT_EQ(Rig::count(rig.log.take(), ".Start("), step.starts);
    }
    rights->stop();
    QCoreApplication::processEvents();
}

TEST(PreviewPage, TheLayoutAndTheWindowsComeBackFromWindowConfig) {
    QTemporaryDir folder;
    {
        Rig rig(folder.path());
        rig.page->restoreLayout();
        rig.grid()->setLayoutByCellCount(9, false);
        rig.page->slotPlayDevByBatch(Rig::cams(0, 3));
        rig.grid()->setFocusCell(2, false);
        ASSERT_EQ(rig.windows(0, 3), "cam0 cam1 cam2 -");
    }
    Rig again(folder.path());
    again.page->restoreLayout();
    EXPECT_EQ(again.grid()->currentLayoutCellCount(), 9);
    EXPECT_EQ(again.windows(0, 3), "cam0 cam1 cam2 -");
    EXPECT_EQ(again.grid()->focusIndex(), 2);
}

// A login first sets the one-window layout quietly: a user whose stored
// layout is that one gets a grid laid out for one window, not the grid as
// it stood before, and only that window plays.
TEST(PreviewPage, AStoredOneWindowLayoutComesBackLaidOutAfterALogin) {
    QTemporaryDir folder;
    {
        Rig rig(folder.path());
        rig.page->restoreLayout();
        rig.grid()->setLayoutByCellCount(4, false);
        rig.page->slotPlayDevByBatch(Rig::cams(0, 4));
        rig.grid()->setLayoutByCellCount(1, false);
        ASSERT_EQ(rig.controller()->GetPageLayoutIndex(), rig.grid()->layoutIndexOfCellCount(1));
    }
    Rig again(folder.path());
    ASSERT_EQ(again.grid()->currentLayoutCellCount(), 4);
    again.page->reloadCustomLayouts(folder.path().toStdString());
    again.page->restoreLayout();
    EXPECT_EQ(again.grid()->currentLayoutCellCount(), 1);
    EXPECT_FALSE(again.grid()->cellAt(0)->isHidden());
    for (int w = 1; w < 4; ++w) {
        EXPECT_TRUE(again.grid()->cellAt(w)->isHidden()) << "window " << w;
        EXPECT_FALSE(again.controller()->GetWindowPlayer(static_cast<uint32_t>(w))) << "window " << w;
    }
    EXPECT_TRUE(again.controller()->GetWindowPlayer(0));
}

TEST(PreviewPage, AShownDeviceIsFocusedInOneWindowAndAnUnknownOneToasts) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->previewDevice("nowhere");
    EXPECT_EQ(rig.page->toasts, QStringList{"设备不存在"});
    EXPECT_FALSE(rig.controller()->HasOccupiedWindow());

    rig.page->previewDevice("cam5");
    EXPECT_EQ(rig.grid()->currentLayoutCellCount(), 1);
    EXPECT_EQ(rig.windows(0, 0), "cam5");
    EXPECT_EQ(rig.grid()->focusIndex(), 0);
}

TEST(PreviewPage, PlaybackIsOfferedOnlyWithThePermission) {
    Rig rig;
    int tips = 0;
    QStringList asked;
    QObject::connect(rig.page.get(), qOverload<const QString&>(&PreviewWidget::signalToPlayback),
                     [&](const QString& id) { asked << id; });
    // The environment's tip is counted through a second page.
    PreviewWidget::Environment env;
    env.tree.isCloudLogin = [] { return false; };
    env.findMonitorPoint = [&rig](const std::string& id, PreviewWidget::MonitorInfo& out) {
        auto it = rig.points.find(id);
        if (it == rig.points.end()) return false;
        out = it->second;
        return true;
    };
    env.showPermissionTip = [&tips](QWidget*) { ++tips; };
    env.playerFactory = [&rig](const std::string&, int32_t, bool talk) -> std::shared_ptr<BizMediaPlayer> {
        return std::make_shared<ScriptedPlayer>(rig.log, "Q", talk);
    };
    TestPreview other(env);
    QObject::connect(&other, qOverload<const QString&>(&PreviewWidget::signalToPlayback),
                     [&](const QString& id) { asked << id; });
    other.slotTreeItemToPlayback("cam2");
    other.slotTreeItemToPlayback("cam3");
    other.slotTreeItemToPlayback("nowhere");
    EXPECT_EQ(asked, QStringList{"cam2"});
    EXPECT_EQ(tips, 2);
}

// Without the playback right the operator is told so in a dialog, from the
// tree item of a device and of one of its channels alike.
TEST(PreviewPage, PlaybackWithoutThePermissionSaysSoInADialog) {
    Rig rig;
    const std::function<void()> asks[] = {
        [&] { rig.page->slotTreeItemToPlayback(QStringLiteral("cam3")); },
        [&] { rig.page->slotTreeItemToPlayback(QStringLiteral("cam3"), 1); },
    };
    for (const auto& ask : asks) {
        QString title, message, detail;
        halvo::test::gui::ModalDeadline deadline;
        ASSERT_TRUE(halvo::test::gui::withModal<LumWarningDialog>(ask, [&](LumWarningDialog* dialog) {
            title = dialog->titleLabel()->text();
            message = dialog->body()->mainLabel()->isVisible() ? dialog->body()->mainLabel()->text() : QString();
            detail = dialog->body()->minorLabel()->isVisible() ? dialog->body()->minorLabel()->text() : QString();
            dialog->reject();
        }));
        EXPECT_FALSE(deadline.expired());
        EXPECT_EQ(title.toStdString(), "提示");
        EXPECT_EQ(message.toStdString(), "权限不足。");
        EXPECT_EQ(detail.toStdString(), "");
    }
}

TEST(PreviewPage, BatchesWaitForTheProjectServiceOnACloudLogin) {
    Rig rig;
    rig.cloud = true;
    rig.page->slotGetProjectServiceStatus(0, 0);
    EXPECT_EQ(rig.page->findChild<QStackedWidget*>("videoAreaStackedWidget")->currentIndex(), 1);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 2));
    EXPECT_FALSE(rig.controller()->HasOccupiedWindow());
    // Single clicks still play.
    rig.page->slotClickTreeItem("cam4");
    EXPECT_TRUE(rig.controller()->HasOccupiedWindow());
    rig.page->slotGetProjectServiceStatus(1, 0);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 2));
    EXPECT_EQ(rig.page->findChild<QStackedWidget*>("videoAreaStackedWidget")->currentIndex(), 0);
    EXPECT_NE(rig.windows(0, 3).find("cam1"), std::string::npos);
}

}  // namespace

namespace {

TEST(PreviewPage, ADoubleClickGivesOneWindowAndASecondOneTheLayoutBack) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 4));
    VideoCellWidget* cell = rig.grid()->cellAt(1);
    ASSERT_TRUE(cell);
    Q_EMIT cell->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(rig.grid()->currentLayoutCellCount(), 1);
    EXPECT_EQ(rig.controller()->GetPageLayoutIndex(), rig.grid()->layoutIndex());
    Q_EMIT cell->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(rig.grid()->currentLayoutCellCount(), 4);
    EXPECT_EQ(rig.controller()->GetPageLayoutIndex(), rig.grid()->layoutIndexOfCellCount(4));
    EXPECT_EQ(rig.windows(0, 3), "cam0 cam1 cam2 cam3");
}

// The custom layout of a user who has set none shows its guide and no
// window: none plays unseen behind it.
TEST(PreviewPage, TheCustomLayoutGuidePlaysNoWindow) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(4, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 6));
    ASSERT_TRUE(rig.controller()->GetWindowPlayer(0));
    rig.grid()->setLayoutIndex(VideoPageWidget::kBuiltInLayoutCount);
    ASSERT_FALSE(rig.grid()->isCustomLayoutActive()) << "no custom pages: the guide shows";
    for (int w = 0; w < 6; ++w) {
        EXPECT_TRUE(rig.grid()->cellAt(w)->isHidden()) << "window " << w;
        EXPECT_FALSE(rig.controller()->GetWindowPlayer(static_cast<uint32_t>(w))) << "window " << w;
    }
    EXPECT_EQ(rig.windows(0, 5), "cam0 cam1 cam2 cam3 cam4 cam5");
}

// The way back of a double-click belongs to the session that made it: the
// next user's first double-click gives one window, not that layout.
TEST(PreviewPage, ADoubleClickOfTheNextUserGivesOneWindow) {
    halvo::test::accounts::CurrentUserFolder session;
    const QString next = QString::fromStdString(session.signIn("next.user"));
    {
        Rig other(next);
        other.page->restoreLayout();
        other.grid()->setLayoutByCellCount(9, false);
    }
    Rig rig;
    rig.page->restoreLayout();
    rig.grid()->setLayoutByCellCount(16, false);
    Q_EMIT rig.grid()->cellAt(1)->signalCellEvent(CellEventDoubleClicked);
    ASSERT_EQ(rig.grid()->currentLayoutCellCount(), 1);

    // The next login, as the session opens it: the stores of the folder
    // now current.
    session.signIn("next.user");
    rig.page->openWindowConfig();
    rig.controller()->ReloadWindowConfig();
    rig.page->reloadCustomLayouts();
    rig.page->restoreLayout();
    ASSERT_EQ(rig.grid()->currentLayoutCellCount(), 9);
    Q_EMIT rig.grid()->cellAt(1)->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(rig.grid()->currentLayoutCellCount(), 1);
}

TEST(PreviewPage, AFailureAfterAFailedStateAndAPageChangeLeaveTheRetryAlone) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(16, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 6));
    rig.fail(0, 3);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
    rig.page->retryTimer(0)->stop();

    // An abnormal end of a window that already shows its failure changes
    // nothing; the report after it marks that it was handled.
    rig.fail(0, 59);
    rig.fail(1, 35);
    ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(1) == CellStatePasswordRequired; }));
    EXPECT_EQ(rig.grid()->cellState(0), CellStateFailed);
    EXPECT_FALSE(rig.page->retryTimer(0)->isActive());
    EXPECT_FALSE(rig.page->retryTimer(1)->isActive());

    // A window that leaves the visible page stops waiting to retry.
    rig.fail(5, 3);
    ASSERT_TRUE(waitUntil([&] { return rig.page->retryTimer(5)->isActive(); }));
    rig.grid()->setLayoutByCellCount(4, false);
    EXPECT_FALSE(rig.page->retryTimer(5)->isActive());
}

TEST(PreviewPage, AnExchangeCarriesTheHandChosenMarkAndRequalifiesTheOther) {
    Rig rig;
    rig.grid()->setLayoutByCellCount(8, false);
    rig.page->slotPlayDevByBatch(Rig::cams(0, 2));
    ASSERT_EQ(rig.controller()->GetWindowQuality(0), 1);
    ASSERT_EQ(rig.controller()->GetWindowQuality(1), 0);
    rig.page->setQualityChosen(1, true);
    rig.grid()->setCellTag(1, true);
    rig.page->slotWindowExchange(0, 1);
    EXPECT_EQ(rig.windows(0, 1), "cam1 cam0");
    EXPECT_TRUE(rig.page->qualityChosen(0));
    EXPECT_FALSE(rig.page->qualityChosen(1));
    // Cell 0 carries no hand-chosen tag: cam1 gets the large window's
    // default there. Cell 1's tag keeps cam0's quality as it came.
    EXPECT_EQ(rig.controller()->GetWindowQuality(0), 1);
    EXPECT_EQ(rig.controller()->GetWindowQuality(1), 1);
}

// A window's waiting retry is its camera's: a camera closed or replaced is
// not started again by it, and one dragged elsewhere is retried there.
TEST(PreviewPage, AWaitingRetryGoesWithItsCameraNotWithItsWindowNumber) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> step;
        int cam0Starts;  // by the retries after the step
    };
    const Case cases[] = {
        {"closed by a batch", [](Rig& rig) { rig.page->slotCloseDevByBatch({{"cam0", -1}}); }, 0},
        {"all windows closed", [](Rig& rig) { rig.page->slotCloseAllDev(); }, 0},
        {"another camera clicked in and refused for good",
         [](Rig& rig) {
             rig.grid()->setFocusCell(0, false);
             rig.page->slotClickTreeItem("cam5");
             ASSERT_EQ(rig.windows(0, 0), "cam5");
             rig.fail(0, 19);
             ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
         },
         0},
        {"dragged onto an empty window",
         [](Rig& rig) {
             ASSERT_TRUE(rig.grid()->exchangeCells(1, 0));
             ASSERT_EQ(rig.windows(0, 1), "- cam0");
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.grid()->setLayoutByCellCount(4, false);
        rig.grid()->setFocusCell(0, false);
        rig.page->slotClickTreeItem("cam0");
        rig.fail(0, 3);
        ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateFailed; }));
        ASSERT_TRUE(rig.page->retryTimer(0)->isActive());
        c.step(rig);
        rig.log.take();
        // Every retry still waiting is due now.
        for (int w = 0; w < 4; ++w) {
            if (rig.page->retryTimer(w)->isActive()) rig.page->retryTimer(w)->start(0);
        }
        ASSERT_TRUE(waitUntil([&] {
            for (int w = 0; w < 4; ++w) {
                if (rig.page->retryTimer(w)->isActive()) return false;
            }
            return true;
        }));
        const std::vector<std::string> lines = rig.log.take();
        EXPECT_EQ(Rig::count(lines, ".Start(cam0/"), c.cam0Starts);
        EXPECT_EQ(Rig::count(lines, ".Start(cam5/"), 0);
        // Nothing is started for a window without a camera.
        EXPECT_EQ(Rig::count(lines, ".Start(-/"), 0);
        for (uint32_t w = 0; w < 4; ++w) {
            if (!rig.controller()->IsWindowOccupied(w)) {
                EXPECT_FALSE(rig.controller()->GetWindowPlayer(w)) << w;
            }
        }
    }
}

// The play limit counts for the camera that reached playing: it stops that
// camera wherever it was dragged, and never the next camera of a window
// that was closed meanwhile. The cell it stops tells the limit in minutes.
TEST(PreviewPage, APlayLimitStopsOnlyTheCameraItCounts) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> step;
        const char* stopped;  // the camera the limit stops, "" none
        int limitedCell;      // the cell that shows the limit, -1 none
    };
    const Case cases[] = {
        {"dragged onto a starting camera's window",
         [](Rig& rig) {
             ASSERT_TRUE(rig.grid()->exchangeCells(1, 0));
             ASSERT_EQ(rig.windows(0, 1), "cam1 cam0");
         },
         "cam0", 1},
        {"closed and another camera clicked in while it starts",
         [](Rig& rig) {
             rig.page->slotWindowCellEvent(0, CellEventClose);
             rig.grid()->setFocusCell(0, false);
             rig.page->slotClickTreeItem("cam5");
             ASSERT_EQ(rig.windows(0, 0), "cam5");
             rig.reportState(0, 1);
             ASSERT_TRUE(waitUntil([&] { return rig.grid()->cellState(0) == CellStateLoading; }));
         },
         "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.page->limitMinutes = 5;
        rig.grid()->setLayoutByCellCount(4, false);
        rig.page->slotPlayDevByBatch(Rig::cams(0, 2));
        ASSERT_EQ(rig.windows(0, 1), "cam0 cam1");
        rig.reportState(1, 1);
        rig.reportState(0, 2);
        ASSERT_TRUE(waitUntil([&] {
            return rig.grid()->cellState(0) == CellStatePlaying && rig.grid()->cellState(1) == CellStateLoading;
        }));
        ASSERT_TRUE(rig.page->playLimitTimer(0)->isActive());
        ASSERT_FALSE(rig.page->playLimitTimer(1)->isActive());
        c.step(rig);
        rig.log.take();
        // Every limit still counting runs out now.
        for (int w = 0; w < 4; ++w) {
            if (rig.page->playLimitTimer(w)->isActive()) rig.page->playLimitTimer(w)->start(0);
        }
        ASSERT_TRUE(waitUntil([&] {
            for (int w = 0; w < 4; ++w) {
                if (rig.page->playLimitTimer(w)->isActive()) return false;
            }
            return c.limitedCell < 0 || rig.grid()->cellState(c.limitedCell) == CellStateFailed;
        }));
        QCoreApplication::processEvents();
        const std::vector<std::string> lines = rig.log.take();
        for (const char* camera : {"cam0", "cam1", "cam5"}) {
            EXPECT_EQ(Rig::count(lines, std::string(".Stop(") + camera + "/"), std::string(camera) == c.stopped ? 1 : 0)
                << camera;
        }
        for (int w = 0; w < 2; ++w) {
            EXPECT_EQ(rig.grid()->cellState(w) == CellStateFailed, w == c.limitedCell) << w;
        }
        if (c.limitedCell >= 0) {
            EXPECT_EQ(readable(rig.cellLabel(c.limitedCell, "labelError")),
                      QString::fromUtf8("您本次预览时长已达到5分钟的限制，您可以联系管理员取消限制"));
        }
    }
}


// The group tab is built anew when the page is shown again (after a visit
// to another page) and when a group's members were managed; the windows
// keep playing meanwhile. The members they hold are shown as playing again,
// and the group's close-all closes those windows instead of saying they
// are closed already.
TEST(PreviewPage, AGroupsPlayingMembersStayMarkedWhenTheGroupTabIsRebuilt) {
    namespace util = HalvoDeviceTreeModelUtil;
    struct Case {
        const char* name;
        std::function<void(Rig&)> rebuild;
    };
    // Runs the group menu's entry `entry` on the first group, as a right click would.
    const auto runGroupAction = [](Rig& rig, int entry) {
        HalvoDeviceTreeWidget* panel = rig.page->deviceTree();
        QTreeWidget* tree = panel->groupTree();
        panel->slotRightClickGroup(tree->visualItemRect(tree->topLevelItem(0)).center());
        QMenu* menu = nullptr;
        for (QMenu* m : panel->findChildren<QMenu*>()) {
            if (m->isVisible()) menu = m;
        }
        ASSERT_NE(menu, nullptr);
        menu->actions().at(entry)->trigger();
        menu->hide();
    };
    const Case cases[] = {
        {"the page hidden and shown again",
         [](Rig& rig) {
             rig.page->hide();
             rig.page->show();
         }},
        {"the group managed and saved",
         [&runGroupAction](Rig& rig) {
             const bool shown = halvo::test::gui::withModal<LumTitleStyleDialog>(
                 [&] { runGroupAction(rig, 2); },
                 [&](LumTitleStyleDialog* dialog) {
                     // A member that no window holds joins the group.
                     rig.groups->findGroup("a")->devices.push_back({"cam2", "Camera 2", "a", 0});
                     dialog->contentWidget()->slotSimulateClick(LumTitleStyleDialog::kOk);
                 });
             ASSERT_TRUE(shown);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const char* id : {"cam0", "cam1", "cam2"}) {
            kbusiness::HalvoBusiness::deviceList::RegionDevice point;
            point.monitor.edit().deviceId = id;
            point.monitor.edit().hasPreviewPermission = true;
            rig.treePoints->putRegionDevice(point);
        }
        CustomGroup group;
        group.GroupID = "a";
        group.GroupName = "Group a";
        group.devices = {{"cam0", "Camera 0", "a", 0}, {"cam1", "Camera 1", "a", 0}};
        rig.groups->addGroup(group);
        HalvoDeviceTreeWidget* panel = rig.page->deviceTree();
        QSignalSpy toasts(panel, &HalvoDeviceTreeWidget::signalToastShown);
        panel->reloadGroupTree(false);
        panel->findChild<QRadioButton*>("btnGroupTab")->click();
        rig.grid()->setLayoutByCellCount(4, false);
        rig.grid()->setFocusCell(0, false);
        runGroupAction(rig, 0);
        ASSERT_EQ(rig.windows(0, 3), "cam0 cam1 - -");

        c.rebuild(rig);
        QTreeWidgetItem* item = panel->groupTree()->topLevelItem(0);
        ASSERT_TRUE(item);
        // The previewing role is what the delegate draws the playing icon from.
        QStringList marked;
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->data(0, util::kRolePreviewing).toBool()) {
                marked << item->child(i)->data(0, util::kRoleDeviceId).toString();
            }
        }
        EXPECT_EQ(marked.join(" ").toStdString(), "cam0 cam1");
        EXPECT_EQ(rig.windows(0, 3), "cam0 cam1 - -");

        toasts.clear();
        runGroupAction(rig, 1);
        EXPECT_EQ(rig.windows(0, 3), "- - - -");
        QStringList shown;
        for (const auto& args : toasts) shown << args.at(0).toString();
        EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
        EXPECT_FALSE(rig.controller()->HasOccupiedWindow());
    }
}


// Gives a test the player's file-result path, as the engine's events take it.
struct FileResults : BizMediaPlayer {
    using BizMediaPlayer::DeliverFileResult;
};

// The page's own players hand their file results to the page, which tells
// the user: here a recording that failed.
TEST(PreviewPage, ItsOwnPlayersReportTheirFileResultsToThePage) {
    PreviewWidget::Environment env;
    env.tree.isCloudLogin = [] { return false; };
    TestPreview page(env);
    QSignalSpy results(&page, &PlayAbstractWidget::signalMediaFileStatus);
    for (bool talk : {false, true}) {
        SCOPED_TRACE(talk);
        std::shared_ptr<BizMediaPlayer> player = page.windowController()->CreatePlayer(0, talk);
        ASSERT_TRUE(player);
        page.toasts.clear();
        const int before = results.count();
        (player.get()->*&FileResults::DeliverFileResult)(1, 0, 0, -1, "/nowhere/clip.mp4");
        EXPECT_EQ(results.count(), before + 1);
        EXPECT_EQ(page.toasts.size(), 1) << "the failed recording is told";
    }
}

}  // namespace
