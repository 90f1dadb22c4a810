// The hub's Qt headers come before the enterprise list's on purpose: no
// header of the business layers may use a name Qt's keywords take.
#include "app/registry/halvo_connect_helper.h"
#include "business/halvo/enterprise.h"
#include "app/registry/service_registry.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <thread>

#include "tests/support/gui/gui_session.h"

namespace {

using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;

// A search page as the playback pages receive the hub's search results: a
// receiver on the GUI thread whose slot takes the page id unsigned.
class SearchPage : public QObject {
public:
    void slotSearchRecordResult(unsigned int objectId, int errorCode, HalvoPlaybackID searchID) {
        ++results;
        lastObjectId = objectId;
        lastError = errorCode;
        lastId = searchID;
        onGuiThread = QThread::currentThread() == thread();
    }
    int results = 0;
    unsigned int lastObjectId = 0;
    int lastError = 0;
    HalvoPlaybackID lastId;
    bool onGuiThread = false;
};

TEST(HalvoConnectHelper, ASearchResultEmittedOnAWorkerReachesThePageOnItsThreadWithItsSource) {
    HalvoConnectHelper hub;
    SearchPage page;
    QObject::connect(&hub, &HalvoConnectHelper::signalPlaybackSearchCallback, &page,
                     &SearchPage::slotSearchRecordResult, Qt::UniqueConnection);

    HalvoPlaybackID id;
    id.videoDevId = "cam-7";
    id.storageDevId = "nvr-2";
    id.channelId = 3;
    std::thread worker([&hub, id] { Q_EMIT hub.signalPlaybackSearchCallback(41, -5, id); });
    worker.join();
    // Queued: nothing reaches the page until the GUI thread runs its events.
    EXPECT_EQ(page.results, 0);
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.results == 1; }));
    EXPECT_TRUE(page.onGuiThread);
    EXPECT_EQ(page.lastObjectId, 41u);
    EXPECT_EQ(page.lastError, -5);
    EXPECT_EQ(page.lastId, id);
}

TEST(ServiceRegistryEnterprises, TheRegistrysListIsTheOneTheLoaderFills) {
    namespace ent = kbusiness::HalvoBusiness::enterprise;
    ServiceRegistry registry;
    const std::shared_ptr<ent::Enterprises> list = registry.enterprises();
    ASSERT_TRUE(list);
    EXPECT_EQ(registry.enterprises().get(), list.get());

    ent::Enterprise first;
    first.enterpriseId = "e1";
    first.enterpriseName = "North";
    first.rootProjectId = "p1";
    ent::Enterprises::instance().setEnterprises({first});
    EXPECT_EQ(list->nameOf("e1"), "North");
    EXPECT_EQ(list->rootProjectIdOf("e1"), "p1");

    list->clear();
    EXPECT_FALSE(ent::Enterprises::instance().contains("e1"));
}

}  // namespace
