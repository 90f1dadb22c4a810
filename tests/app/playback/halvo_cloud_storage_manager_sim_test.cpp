// The cloud-storage manager's storage-service records against the simulated
// business cloud: a project's 250 packages stored by device before the end
// is told, a device list asked device by device, the first failure ending
// the listing, a new listing forgetting the old records, and the replies of
// a listing that a new one replaced kept out of the new one's records.

#include "app/playback/halvo_cloud_storage_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = kbusiness::HalvoBusiness::cloudService;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr const char* kPath = "/korrin/storageService/v1/getMonitorDeviceInfoByPage";

QCoreApplication& app() { return halvo::test::coreApp("cloud-storage-manager-test"); }
using halvo::test::pumpUntil;

class CloudStorageManagerServices : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        app();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, {{"cloud_storage", {{"packages", {{"count", 250}, {"project", "p1"}}}}}}))
            << sim_->error();
        manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
        // Received on this thread, as a window would: queued, after the
        // manager's own slot stored the pages emitted before.
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalOnGetServiceInfos, &receiver_,
                         [this](std::list<svc::CloudServiceInfo> infos) { pages_.push_back(infos.size()); });
        QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish, &receiver_,
                         [this](int code) {
            codes_.push_back(code);
            storedAtFinish_ = stored();
        });
    }
    // Asks, and waits for the end.
    void list(const std::string& project, const std::list<std::string>& devices) {
        const size_t before = codes_.size();
        manager_->getServiceInfos(project, "", devices);
        ASSERT_TRUE(pumpUntil([&] { return codes_.size() > before; }));
        // Nothing more comes after the end.
        app().processEvents(QEventLoop::AllEvents, 50);
    }
    size_t stored() const {
        size_t n = 0;
        for (int i = 0; i < 250; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "dev%03d", i);
            if (manager_->serviceInfo(id)) ++n;
        }
        return n;
    }
    // Whether the server has been asked for `devId`'s records.
    bool asked(const std::string& devId) {
        for (const json& entry : sim_->loggedEntriesOf(kPath)) {
            if (entry.value("body", "").find("\"" + devId + "\"") != std::string::npos) return true;
        }
        return false;
    }
    json bodyOf(size_t n) {
        const auto entries = sim_->entriesOf(kPath, n);
        if (entries.size() < n) return "<missing>";
        return json::parse(entries[n - 1].value("body", "null"));
    }

    QObject receiver_;  // on the test's thread
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoCloudStorageManager> manager_;
    std::vector<size_t> pages_;
    std::vector<int> codes_;
    size_t storedAtFinish_ = 0;
};

TEST_F(CloudStorageManagerServices, AProjectsPackagesAreStoredByDeviceBeforeTheEnd) {
    start();
    list("p1", {});
    EXPECT_EQ(codes_, std::vector<int>{0});
    EXPECT_EQ(pages_, (std::vector<size_t>{99, 99, 52}));
    EXPECT_EQ(storedAtFinish_, 250u);
    const auto first = manager_->serviceInfo("dev000");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->deviceName, "Camera 0");
    EXPECT_EQ(first->productId, 7);
    EXPECT_EQ(first->state, svc::USING);
    ASSERT_EQ(first->expand.size(), 1u);
    EXPECT_EQ(first->expand.front().productName, "extra");
    EXPECT_FALSE(manager_->serviceInfo("dev250").has_value());
    EXPECT_EQ(bodyOf(1), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"projectId", "p1"}}}}));
}

TEST_F(CloudStorageManagerServices, ADeviceListIsAskedDeviceByDeviceAndReplacesWhatWasStored) {
    start();
    list("p1", {});
    ASSERT_EQ(stored(), 250u);
    list("p1", {"dev007", "dev100"});
    EXPECT_EQ(codes_, (std::vector<int>{0, 0}));
    EXPECT_EQ(bodyOf(4), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"devId", "dev007"}, {"projectId", "p1"}}}}));
    EXPECT_EQ(bodyOf(5), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"devId", "dev100"}, {"projectId", "p1"}}}}));
    EXPECT_EQ(stored(), 2u);
    EXPECT_TRUE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_FALSE(manager_->serviceInfo("dev000").has_value());
}

TEST_F(CloudStorageManagerServices, TheFirstFailureEndsTheListingOnce) {
    json rule = {{"match", {{"path", kPath}}}, {"times", 1}, {"error_code", -3}};
    start(json::array({rule}));
    list("p1", {"dev007", "dev100"});
    EXPECT_EQ(codes_, std::vector<int>{-3});
    EXPECT_TRUE(pages_.empty());
    // Had it gone on, the second device's request would have left before
    // the end was told; a request is logged before it is answered.
    EXPECT_EQ(sim_->loggedEntriesOf(kPath).size(), 1u) << "the second device is not asked for";
    EXPECT_EQ(stored(), 0u);
}

// The operator picks other devices while the first device's records are
// still being fetched: the new listing ends with its own records only, and
// the old listing's late page and end are neither stored nor told.
TEST_F(CloudStorageManagerServices, AListingReplacedWhileItsReplyIsOutLeavesTheNewOneAlone) {
    halvo::test::TempDir dir;
    const std::string go = dir.file("go");
    start(json::array({{{"match", {{"path", kPath}, {"body_contains", "dev007"}}},
                        {"times", 1},
                        {"hold_until", go}}}));
    manager_->getServiceInfos("p1", "", {"dev007", "dev008"});
    ASSERT_TRUE(pumpUntil([&] { return asked("dev007"); }));
    list("p1", {"dev100"});
    ASSERT_EQ(codes_, std::vector<int>{0});
    ASSERT_EQ(stored(), 1u);

    std::ofstream(go).put('1');
    // The old listing asks for its next device once the held page was
    // handed on, so by then that page has been emitted if it ever will be.
    ASSERT_TRUE(pumpUntil([&] { return asked("dev008"); }));
    app().processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_EQ(stored(), 1u);
    EXPECT_EQ(codes_, std::vector<int>{0}) << "the old listing's end is not told";
    EXPECT_EQ(pages_.size(), 1u);
}

// A listing has ended on the gateway's thread, its page still queued to the
// window, when the next listing begins: that page is not stored under the
// new one.
TEST_F(CloudStorageManagerServices, APageQueuedBeforeANewListingIsNotStoredUnderIt) {
    start();
    std::atomic<bool> firstEnded{false};
    QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish,
                     [&firstEnded](int) { firstEnded = true; });
    manager_->getServiceInfos("p1", "", {"dev007"});
    // No events are handled meanwhile, so the page and the end stay queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!firstEnded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(firstEnded);
    manager_->getServiceInfos("p1", "", {"dev100"});
    ASSERT_TRUE(pumpUntil([&] { return codes_.size() >= 2; }));
    app().processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(manager_->serviceInfo("dev007").has_value());
    EXPECT_TRUE(manager_->serviceInfo("dev100").has_value());
    EXPECT_EQ(stored(), 1u);
}

// The window lets its manager go while the gateway's thread hands it pages:
// at once, or once some pages were stored and while it reads them. The
// listing runs on to its end without it. (The thread
// checker cannot follow Qt's queued calls, whose own locks it does not
// see, so this runs in the plain build only.)
TEST_F(CloudStorageManagerServices, AManagerLetGoWhilePagesArriveIsNotTouchedAgain) {
    start();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            manager_ = std::make_shared<HalvoCloudStorageManager>(sim_->gateway());
            QObject::connect(manager_.get(), &HalvoCloudStorageManager::signalGetServiceInfosFinish, &receiver_,
                             [this](int code) { codes_.push_back(code); });
        }
        const size_t requestsBefore = sim_->loggedEntriesOf(kPath).size();
        const size_t endsBefore = codes_.size();
        manager_->getServiceInfos("p1", "", {});
        if (round % 2 == 1) {
            ASSERT_TRUE(pumpUntil([&] { return manager_->serviceInfo("dev100").has_value(); }));
            EXPECT_TRUE(manager_->serviceInfo("dev000").has_value());
        }
        std::weak_ptr<HalvoCloudStorageManager> weak = manager_;
        manager_.reset();
        EXPECT_TRUE(weak.expired()) << "a reply handler holds no manager";
        ASSERT_EQ(sim_->entriesOf(kPath, requestsBefore + 3).size(), requestsBefore + 3);
        app().processEvents(QEventLoop::AllEvents, 50);
        // An end emitted before the manager went may still be delivered,
        // once; a reply handled after it went would touch a destroyed
        // object, which the address checker's pass would report.
        EXPECT_LE(codes_.size(), endsBefore + 1);
    }
}

}  // namespace
