// The lower layers name a member "signals": they come before any Qt header.
#include "app/registry/service_registry.h"
#include "business/halvo/monitor_points.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"

#include "app/main_window/halvo_main_window.h"

#include <gtest/gtest.h>

#include <QStackedWidget>

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "app/main_window/device_tree_load_event.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "tests/app/main_window/app_config_fixture.h"

// The window's usage events, recorded into the process's statistics cache.

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
using knet::statistics::DataEventRecord;
using knet::statistics::DataStatisticsInterface;

class MainWindowStatistics : public ::testing::Test {
protected:
    void SetUp() override { statistics().initialize({}, "guid", cache_.path(), "", true, false, "", ""); }
    static DataStatisticsInterface& statistics() { return DataStatisticsInterface::instance(); }
    static DataEventRecord lastRecord() {
        knet::statistics::DataStatisticsCache::Records records;
        statistics().cache()->fetchAllRecords(records);
        return records.empty() ? DataEventRecord{} : records.back();
    }
    static void setMonitorPoints(std::initializer_list<const char*> deviceIds) {
        ServiceRegistry& registry = ServiceRegistry::instance();
        auto points = registry.monitorPoints();
        std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
        points->clear();
        for (const char* id : deviceIds) {
            dl::MonitorInfo monitor;
            monitor.deviceId = id;
            points->putDevice(monitor);
        }
    }

    halvo::test::AppConfigFolder folder_;
    halvo::test::statistics::CacheFolder cache_;
};

TEST_F(MainWindowStatistics, DeviceTreeLoadNamesTheShownPageAndCountsTheMonitorPoints) {
    HalvoMainWindow window;
    struct Row {
        int stackIndex;
        std::initializer_list<const char*> devices;
        const char* path;
        const char* count;
    };
    const Row rows[] = {
        {0, {"D1", "D2"}, "HalvoClient/PreviewWidget", "2"},
        {1, {"D1"}, "HalvoClient/PlaybackWidget", "1"},
        {3, {}, "HalvoClient/Unknown", "0"},
        {6, {"D1", "D2", "D3"}, "HalvoClient/Unknown", "3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        setMonitorPoints(row.devices);
        window.form()->stackedWidget->setCurrentIndex(row.stackIndex);
        ASSERT_EQ(window.form()->stackedWidget->currentIndex(), row.stackIndex);
        window.slotDevTreeLoadFinish(-1);  // a failed load is reported too
        const DataEventRecord record = lastRecord();
        EXPECT_EQ(record.name, "HalvoClient.DevTree.LoadFinish");
        EXPECT_EQ(record.category, "common");
        EXPECT_EQ(record.path, row.path);
        EXPECT_EQ(nlohmann::json::parse(record.params), (nlohmann::json{{"MonitorPointsNum", row.count}}));
    }
    EXPECT_EQ(deviceTreeLoadFinishPath(-1), "HalvoClient/Unknown");
}

// Quitting records the close and writes it to lumds.db before the window goes.
TEST_F(MainWindowStatistics, QuittingRecordsTheCloseInTheDatabase) {
    HalvoMainWindow window;
    window.show();
    window.slotCloseAndQuit();
    EXPECT_TRUE(window.isHidden());
    // A second request to quit (the window closed by a forced update after
    // its install quit, the session given up after the tray's quit) records
    // nothing more.
    window.slotCloseAndQuit();
    window.close();
    EXPECT_EQ(cache_.query("SELECT EID, PATH, EP FROM LUMEVENTCACHE;"), "HalvoClient.Close|HalvoClient|");
}

}  // namespace
