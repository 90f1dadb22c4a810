// The user's rights while the platform's replies are handled on the
// gateway's thread and the GUI thread reads them: the rights table and the
// menu list change under their lock, and a device check's result reaches
// the monitor points on the GUI thread only. Run under ThreadSanitizer by
// the sanitizer pass.

#include "app/account/check_authority_manager.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_protocol_spec.h"
#include "platform/secret_store/secret_store.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/qt_gui_sanitizer_suppressions.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::pumpUntil;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using nlohmann::json;
namespace authority = kbusiness::HalvoBusiness::authority;

json menu(const std::string& url) {
    return {{"menuId", "id-" + url}, {"menuName", url}, {"menuUrl", url}, {"sysType", "1"}, {"children", json::array()}};
}
json menuReply(json menus) { return {{"reply", {{"error_code", 0}, {"result", std::move(menus)}}}}; }

// Each round asks for the menus (two, then one, in turn) and checks a
// device; the GUI thread reads the rights for as long as the round's
// replies are on their way.
TEST(CheckAuthorityThreads, RepliesOnTheGatewayThreadWhileTheGuiThreadReads) {
    QCoreApplication& app = halvo::test::coreApp("rights-threads-test");
    halvo::test::TempDir keys;
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keys.path());

    constexpr int kRounds = 12;
    json rules = json::array();
    for (int i = 0; i < kRounds; ++i) {
        rules.push_back(once(authority::kUserMenuListPathV1,
                             i % 2 == 0 ? menuReply({menu("ptz"), menu("screenshot")}) : menuReply({menu("videoRecord")})));
    }
    rules.push_back(json{{"match", {{"path", authority::kDeviceAuthorityCheckPath}}},
                         {"reply", {{"error_code", 0}, {"result", {{"checkResult", true}}}}}});
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();

    HalvoProtocolSpec spec;
    std::map<std::string, bool> stored;  // the monitor points: GUI thread only
    std::atomic<int> storedOffGuiThread{0};
    CheckAuthorityManager::Environment env;
    env.isCloudLogin = [] { return false; };
    env.spec = &spec;
    env.gateway = sim.gateway();
    env.storeDeviceResult = [&](const std::string& id, bool allowed) {
        if (QThread::currentThread() != app.thread()) {
            ++storedOffGuiThread;
            return;
        }
        stored[id] = allowed;
    };
    auto m = CheckAuthorityManager::create(env);
    std::atomic<int> menuSignals{0};
    std::atomic<int> deviceSignals{0};
    QObject::connect(m.get(), &CheckAuthorityManager::signalQueryUserMenuList, [&](int) { ++menuSignals; });
    QObject::connect(m.get(), &CheckAuthorityManager::signalCheckDeviceAuthority,
                     [&](const QString&) { ++deviceSignals; });
    halvo::test::TempDir user;
    ASSERT_EQ(m->start(user.path()), 0);

    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        m->queryUserMenuList("P1", "");
        m->checkDeviceAuthority("SIMCAM000" + std::to_string(i % 10), 5);
        size_t menusSeen = 0;
        ASSERT_TRUE(pumpUntil([&] {
            // A list is one reply's or the one before it, never a mix.
            const size_t size = m->menuList().size();
            if (size != 0 && size != 1 && size != 2) menusSeen = size;
            (void)m->hasDeviceAuthority("ptz");
            (void)m->hasDeviceAuthority("videoRecord");
            return menuSignals == i + 1 && deviceSignals == i + 1;
        }));
        EXPECT_EQ(menusSeen, 0u);
        const bool even = i % 2 == 0;
        EXPECT_EQ(m->hasDeviceAuthority("ptz"), even);
        EXPECT_EQ(m->hasDeviceAuthority("screenshot"), even);
        EXPECT_EQ(m->hasDeviceAuthority("videoRecord"), !even);
        EXPECT_EQ(m->menuList().size(), even ? 2u : 1u);
    }
    sim.stop();
    EXPECT_EQ(storedOffGuiThread, 0);
    EXPECT_EQ(stored.size(), 10u);
    for (const auto& entry : stored) EXPECT_TRUE(entry.second) << entry.first;
}

// A manager dropped while its menu query and device check are on their
// way: their answers, handled on the gateway's thread after it is gone,
// reach nothing of it, while the next manager's answers, held with them,
// arrive as usual.
TEST(CheckAuthorityThreads, AnswersForADroppedManagerReachNothing) {
    QCoreApplication& app = halvo::test::coreApp("rights-threads-test");
    halvo::test::TempDir keys;
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keys.path());
    halvo::test::TempDir gate;
    const std::string go = gate.path() + "/go";
    json menus{{"match", {{"path", authority::kUserMenuListPathV1}}}, {"hold_until", go}};
    menus.update(menuReply({menu("ptz")}));
    json check{{"match", {{"path", authority::kDeviceAuthorityCheckPath}}}, {"hold_until", go}};
    check["reply"] = {{"error_code", 0}, {"result", {{"checkResult", true}}}};
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array({menus, check}))) << sim.error();

    HalvoProtocolSpec spec;
    struct Heard {
        std::atomic<int> stored{0};
        std::atomic<int> menuSignals{0};
        std::atomic<int> deviceSignals{0};
    };
    Heard dropped;
    Heard kept;
    auto make = [&](Heard& heard) {
        CheckAuthorityManager::Environment env;
        env.isCloudLogin = [] { return false; };
        env.spec = &spec;
        env.gateway = sim.gateway();
        env.storeDeviceResult = [&heard](const std::string&, bool) { ++heard.stored; };
        auto m = CheckAuthorityManager::create(env);
        QObject::connect(m.get(), &CheckAuthorityManager::signalQueryUserMenuList, [&heard](int) { ++heard.menuSignals; });
        QObject::connect(m.get(), &CheckAuthorityManager::signalCheckDeviceAuthority,
                         [&heard](const QString&) { ++heard.deviceSignals; });
        return m;
    };
    halvo::test::TempDir first;
    halvo::test::TempDir second;
    {
        auto m = make(dropped);
        ASSERT_EQ(m->start(first.path()), 0);
        m->queryUserMenuList("P1", "");
        m->checkDeviceAuthority("SIMCAM0001", 5);
        ASSERT_EQ(sim.entriesOf(authority::kUserMenuListPathV1, 1).size(), 1u);
        ASSERT_EQ(sim.entriesOf(authority::kDeviceAuthorityCheckPath, 1).size(), 1u);
    }
    auto m = make(kept);
    ASSERT_EQ(m->start(second.path()), 0);
    m->queryUserMenuList("P1", "");
    m->checkDeviceAuthority("SIMCAM0001", 5);
    ASSERT_EQ(sim.entriesOf(authority::kUserMenuListPathV1, 2).size(), 2u);
    ASSERT_EQ(sim.entriesOf(authority::kDeviceAuthorityCheckPath, 2).size(), 2u);

    std::ofstream(go).put('1');
    ASSERT_TRUE(pumpUntil([&] { return kept.menuSignals == 1 && kept.stored == 1; }));
    sim.stop();
    app.processEvents();
    EXPECT_TRUE(m->hasDeviceAuthority("ptz"));
    EXPECT_EQ(kept.deviceSignals, 1);
    EXPECT_EQ(dropped.menuSignals, 0);
    EXPECT_EQ(dropped.deviceSignals, 0);
    EXPECT_EQ(dropped.stored, 0);
}

}  // namespace
