// The shell's hold on the preview page across logins, offscreen: the
// windows a user keeps in his window configuration come back with his
// login, whoever worked in the run before him.

// The media layer's headers use Qt's keywords as plain names.
#define QT_NO_KEYWORDS

#include "app/program/preview_page_hookup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <QStackedWidget>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/preview/preview_widget.h"
#include "app/registry/service_registry.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/media/window_config_context.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
// Last: the window's headers spell Qt's sections with the keywords.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "app/main_window/halvo_main_window.h"
#include "app/main_window/halvo_tab_button_widget.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#undef signals
#undef slots

namespace {

namespace hb = kbusiness::HalvoBusiness;
using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowConfigEntry;
using kbusiness::media::WindowConfigRecord;

constexpr int kPreviewType = 0;

// Widgets need an application, made once for the suite and gone before the
// process's own statics.
class PreviewPageHookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() { app_.reset(); }
    void SetUp() override {
        const std::string cache = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(cache, halvo::test::makeDatabaseKey(8602));
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(cache), 0);
    }
    void TearDown() override { hb::DeviceTreeCacheDb::instance()->close(); }

    // The device ids of the first `count` preview windows stored in `folder`.
    static std::string storedWindows(const std::string& folder, int count) {
        WindowConfigContext stored(folder + "/windowConfig.db", "");
        stored.ReloadPreviewConfig(kPreviewType);
        WindowConfigRecord* record = stored.GetPreviewConfig(kPreviewType);
        if (!record) return "no record";
        std::string out;
        for (int w = 0; w < count; ++w) {
            const std::string& id = record->windows[static_cast<size_t>(w)].DeviceID;
            out += (out.empty() ? "" : " ") + (id.empty() ? std::string("-") : id);
        }
        return out;
    }
    static void storeWindows(const std::string& folder, const std::vector<std::string>& devices) {
        WindowConfigContext stored(folder + "/windowConfig.db", "");
        WindowConfigRecord request;
        for (const std::string& id : devices) {
            WindowConfigEntry entry;
            entry.DeviceID = id;
            entry.ChannelID = -1;
            request.requestedWindows.add(entry);
        }
        ASSERT_TRUE(stored.AddPreviewWindows(0, true, true, kPreviewType, request));
    }

    halvo::test::AppConfigFolder config_;
    halvo::test::TempDir dir_;

private:
    static inline int argc_ = 1;
    static inline char name_[] = "preview_page_hookup_test";
    static inline char* argv_[] = {name_, nullptr};
    static inline std::unique_ptr<QApplication> app_;
};

// Bob kept two windows of his project. Another user worked in the run
// before him and logs out; Bob logs in and his project becomes current:
// that is no change of project within a session, and his windows stay in
// his windowConfig.db, as on the run's first login. A change of project
// within his session still closes them.
TEST_F(PreviewPageHookupTest, TheNextUsersStoredWindowsStayWhenHisProjectLoads) {
    const struct {
        const char* name;
        bool loginBetween;  // Bob's login between the two projects
        const char* stored;
    } rows[] = {
        {"the user before's project, then Bob's after his login", true, "bob-cam1 bob-cam2 -"},
        {"a change of project in Bob's session", false, "- - -"},
    };
    HalvoMainWindow window;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir alice;
        halvo::test::TempDir bob;
        ASSERT_NO_FATAL_FAILURE(storeWindows(bob.path(), {"bob-cam1", "bob-cam2"}));
        ASSERT_EQ(storedWindows(bob.path(), 3), "bob-cam1 bob-cam2 -");
        {
            PreviewPageHookup preview(window);
            preview.resetTreeForCurrentUser();
            preview.openWindowConfig(row.loginBetween ? alice.path() : bob.path());
            ASSERT_EQ(hb::project::setCurrentProjectId("P-first"), 0);
            preview.reloadDeviceTree();

            if (row.loginBetween) {
                preview.resetTreeForCurrentUser();
                preview.openWindowConfig(bob.path());
            }
            ASSERT_EQ(hb::project::setCurrentProjectId("P-bob"), 0);
            preview.reloadDeviceTree();
        }
        EXPECT_EQ(storedWindows(bob.path(), 3), row.stored);
    }
}

// A user with no project yet (none stored, none to choose from, as after a
// cloud login whose enterprise list is empty): the device tree is reset all
// the same. Its load ends at once without a
// project, and the panel leaves its loading state: the refresh and sort
// buttons can be clicked again.
TEST_F(PreviewPageHookupTest, WithoutAProjectTheTreesLoadingStateEnds) {
    HalvoMainWindow window;
    PreviewPageHookup preview(window);
    preview.resetTreeForCurrentUser();
    ASSERT_TRUE(hb::project::getCurrentProjectId().empty());
    preview.reloadDeviceTree();
    auto* refresh = preview.page()->findChild<QPushButton*>("btnRefresh");
    auto* order = preview.page()->findChild<QPushButton*>("btnOrder");
    ASSERT_NE(refresh, nullptr);
    ASSERT_NE(order, nullptr);
    QElapsedTimer clock;
    clock.start();
    while (!refresh->isEnabled() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(order->isEnabled());
}

// "回放" in the preview tree's device menu, for a device the user may play
// back: the window goes over to its playback tab, as for the device as a
// whole as for one of its channels.
TEST_F(PreviewPageHookupTest, PlaybackFromThePreviewTreeOpensThePlaybackTab) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    {
        auto points = registry.monitorPoints();
        std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
        hb::deviceList::MonitorInfo point;
        point.deviceId = "cam-replay";
        point.hasPlaybackPermission = true;
        points->putDevice(point);
    }
    const struct {
        const char* name;
        int channel;  // -1: the device as a whole
    } rows[] = {{"the device", -1}, {"one of its channels", 2}};
    HalvoMainWindow window;
    PreviewPageHookup preview(window);
    Ui_HalvoMainWindowClass* form = window.form();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window.slotTabButtonClick(0);
        ASSERT_EQ(form->stackedWidget->currentWidget(), preview.page());
        if (row.channel < 0) {
            preview.page()->slotTreeItemToPlayback("cam-replay");
        } else {
            preview.page()->slotTreeItemToPlayback("cam-replay", row.channel);
        }
        EXPECT_TRUE(form->tabButtonWidget->isCurrentPage(1));
        EXPECT_EQ(form->stackedWidget->currentWidget(), form->playbackWidget);
    }
    auto points = registry.monitorPoints();
    std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    points->clear();
}

}  // namespace
