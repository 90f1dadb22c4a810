// The cloud-storage manager's threads against the simulated business cloud:
// the window's lookups read the caches while the gateway's thread fills them
// page by page, a cancel races the search's own end, the ends reach the
// window's thread queued, and decrypt keys reach the caller on the gateway's
// thread. Run under the thread checker, an access outside the manager's lock
// is reported.

#include "app/playback/halvo_cloud_storage_manager.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/qt_gui_sanitizer_suppressions.h"

namespace {

using halvo::test::platform::PlatformSim;
using halvo::test::pumpUntil;
using json = nlohmann::json;
using kmedia::transport::CSEvent;
using Key = HalvoCloudStorageManager::DeviceKey;

constexpr int64_t kStart = 1767225600000;
constexpr int64_t kDayEnd = kStart + 86400000 - 1;
constexpr size_t kEvents = 120;  // three pages of at most 50

QCoreApplication& app() { return halvo::test::coreApp("cloud-storage-manager-threads"); }

json scenario() {
    return {{"cloud_storage",
             {{"events",
               {{"cam1",
                 {{"count", kEvents}, {"start", kStart}, {"step", 1000}, {"duration", 500}, {"channel", 0}}}}},
              {"calendar", {{"cam1", {"20260101", "20260103"}}}},
              {"keys", {{"k1", {{"type", 1}, {"decryptKey", "00ff"}, {"iv", "0a0b"}}}}}}}};
}

class CloudStorageManagerThreads : public testing::Test {
protected:
    void SetUp() override {
        app();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(json::array(), scenario())) << sim_->error();
        manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
        auto note = [this](int code) {
            ends_.push_back(code);
            if (QThread::currentThread() != app().thread()) ++endsOffThread_;
        };
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalSearchEventsFinish, &receiver_, note);
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetDatesCalendarFinish, &receiver_, note);
    }

    // The window's lookups, read on this thread while the cache may be
    // filling; with `oneSearch` (only one search fills the key) the cache
    // holds whole pages, in order.
    void lookUp(const Key& key, bool oneSearch) {
        std::vector<CSEvent> copy;
        manager_->copyEvents(key, copy);
        if (oneSearch) checkPages(copy);
        std::vector<CSEvent> collected;
        manager_->collectEvents(key, collected, kStart, kDayEnd, true);
        CSEvent found;
        (void)manager_->findEventAt(key, kStart + 60250, found);
        (void)manager_->findNextEvent(key, 3, found);
        (void)manager_->findEventByStart(key, kStart + 110000, found);
        (void)manager_->hasRecordOnDate(key, "20260103");
    }
    static void checkPages(const std::vector<CSEvent>& copy) {
        EXPECT_TRUE(copy.size() % 50 == 0 || copy.size() == kEvents) << copy.size() << " events: part of a page";
        for (size_t i = 0; i < copy.size(); ++i) {
            if (copy[i].timestamp != kStart + static_cast<int64_t>(i) * 1000) {
                ADD_FAILURE() << "event " << i << " out of order or torn";
                break;
            }
        }
    }

    QObject receiver_;
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoCloudStorageManager> manager_;
    std::vector<int> ends_;
    int endsOffThread_ = 0;
};

TEST_F(CloudStorageManagerThreads, LookupsReadWhileThePagesAndDaysArrive) {
    const Key cam1{"cam1", 0};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const size_t before = ends_.size();
        manager_->searchEvents(cam1, kStart, kDayEnd);
        manager_->getEventCalendar(cam1, "20260101", "20260131");
        ASSERT_TRUE(pumpUntil([&] {
            lookUp(cam1, true);
            return ends_.size() == before + 2;
        }));
        lookUp(cam1, true);
        std::vector<CSEvent> all;
        manager_->copyEvents(cam1, all);
        EXPECT_EQ(all.size(), kEvents);
        EXPECT_TRUE(manager_->hasRecordOnDate(cam1, "20260103"));
    }
    EXPECT_EQ(ends_, std::vector<int>(16, 0));
    EXPECT_EQ(endsOffThread_, 0) << "an end reached the window off its thread";
}

// A cancel taken while the search's pages or its end are on their way: the
// end is told at most once, the request is forgotten either way, and a
// one-day search of the key, started next, is served whole.
TEST_F(CloudStorageManagerThreads, ACancelRacesTheSearchsEnd) {
    const Key cam1{"cam1", 0};
    std::vector<int> dayEnds;
    QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalReqGetEventListOneDayFinish, &receiver_,
                     [&dayEnds](int code, std::string, int) { dayEnds.push_back(code); });
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const int id = manager_->searchEvents(cam1, kStart, kDayEnd);
        // Let the gateway get further into the search each round.
        for (int i = 0; i < round; ++i) app().processEvents(QEventLoop::AllEvents);
        manager_->cancelRequest(id);
        manager_->cancelRequest(id);
        lookUp(cam1, false);

        const size_t before = dayEnds.size();
        manager_->reqGetEventListOneDay(cam1, kStart, kDayEnd);
        ASSERT_TRUE(pumpUntil([&] {
            lookUp(cam1, false);
            return dayEnds.size() > before;
        }));
        EXPECT_EQ(dayEnds.back(), 0);
        // A page of the cancelled search that was already on its way may
        // still be added; the one-day search's own pages all came.
        std::vector<CSEvent> all;
        manager_->copyEvents(cam1, all);
        EXPECT_GE(all.size(), kEvents);
    }
    EXPECT_LE(ends_.size(), static_cast<size_t>(kRounds)) << "a cancelled search told its end twice";
    EXPECT_EQ(endsOffThread_, 0);
}

TEST_F(CloudStorageManagerThreads, ADecryptKeyReachesTheCallerOnTheGatewaysThread) {
    std::thread::id caller;
    halvo::test::platform::Outcome<int, kmedia::transport::CSCryptKey&> key;
    auto inner = key.callback();
    manager_->getDecryptKey("k1", [&caller, inner](int code, kmedia::transport::CSCryptKey& got) {
        caller = std::this_thread::get_id();
        inner(code, got);
    });
    ASSERT_TRUE(key.wait());
    EXPECT_EQ(std::get<0>(key.got), 0);
    EXPECT_NE(caller, std::this_thread::get_id()) << "the key was handed over on the window's thread";
}

}  // namespace
