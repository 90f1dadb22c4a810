// The user's rights against the simulated business platform: rights loaded
// from the user's store, replaced by a menu reply, the rights gate of each
// kind of server, and the device check by login kind.

#include "app/account/check_authority_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_protocol_spec.h"
#include "platform/secret_store/secret_store.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using nlohmann::json;
namespace authority = kbusiness::HalvoBusiness::authority;

// A function-local static, so all tests of the process share one key folder, and a store written
// by one manager opens with the same key for the next manager and for storeKeys.
const std::string& keyFolder() {
    static halvo::test::TempDir folder;
    return folder.path();
}

QCoreApplication& app() { return halvo::test::coreApp("rights-test"); }
using halvo::test::pumpUntil;

// Id, name and url all come from the one string, and the url is the name the tests later ask
// hasDeviceAuthority for. Submenus go into `children`, nested to any depth.
json menu(const std::string& url, json children = json::array()) {
    return {{"menuId", "id-" + url}, {"menuName", url}, {"menuUrl", url}, {"sysType", "1"}, {"children", children}};
}
json menuReply(json menus) { return {{"reply", {{"error_code", 0}, {"result", std::move(menus)}}}}; }

// The counters and `stored_` belong to the fixture, not to a manager, so they run on over all
// managers a test makes. Tests that loop over rows either reset them or compare with the value
// before the row.
class RightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // The key backend and folder are set before a test opens a store: storeKeys later asks
        // SecretStore for the same database key to read authority.db from outside.
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(keyFolder());
    }
    // With a null `sim` the gateway stays unset, for tests that need no platform. The lambdas hold
    // `this`, so a manager must not outlive the fixture; the tests keep theirs in locals.
    std::shared_ptr<CheckAuthorityManager> make(PlatformSim* sim) {
        CheckAuthorityManager::Environment env;
        // Read at the time of the call, not copied here, so setting `cloud_` after make() still
        // changes the login kind the manager sees.
        env.isCloudLogin = [this] { return cloud_.load(); };
        env.spec = &spec_;
        if (sim) env.gateway = sim->gateway();
        env.storeDeviceResult = [this](const std::string& id, bool allowed) { stored_[id] = allowed; };
        auto m = CheckAuthorityManager::create(env);
        // Connected without a receiver object, so the lambda runs on whichever thread emits the
        // signal; hence the atomic counters.
        QObject::connect(m.get(), &CheckAuthorityManager::signalQueryUserMenuList, [this](int) { ++menuSignals_; });
        QObject::connect(m.get(), &CheckAuthorityManager::signalCheckDeviceAuthority,
                         [this](const QString&) { ++deviceSignals_; });
        return m;
    }
    // Sends one menu query and waits for the platform to have answered it.
    void query(CheckAuthorityManager& m, PlatformSim& sim, size_t nth) {
        // `nth` counts the menu queries this simulator has had in all, not those of one manager.
        // The manager may not have handled the reply on return, so callers still pump for its
        // effect.
        m.queryUserMenuList("P1", "");
        ASSERT_EQ(sim.entriesOf(authority::kUserMenuListPathV1, nth).size(), nth);
    }
    // Pumps until the menu signals pass `signalsBefore` or `log` shows
    // `droppedLine`: either way the reply has been handled.
    bool menuReplyHandled(halvo::test::LogCapture& log, int signalsBefore, const std::string& droppedLine) {
        // The log text is gathered over the rounds, so a dropped-line taken in pieces is still
        // found. True says only that one of the two outcomes came; the caller has to check
        // menuSignals_ to learn which.
        std::string lines;
        return pumpUntil([&] {
            lines += log.take();
            return menuSignals_ > signalsBefore || lines.find(droppedLine) != std::string::npos;
        });
    }
    std::string storeKeys(const std::string& folder) {
        // Reads the file with the sqlcipher tool and not through the manager, so it shows what is
        // really on disk. Each right gives one "key|value" line in key order, such as "ptz|1", and
        // a store with no rights gives an empty text.
        return halvo::test::sqlcipher(folder + "/authority.db", "SELECT Key, IntValue FROM KeyValue ORDER BY Key;",
                                      platform::SecretStore::secret(platform::SecretStore::kDatabaseKey))
            .out;
    }

    HalvoProtocolSpec spec_;
    std::atomic<bool> cloud_{false};
    std::atomic<int> menuSignals_{0};
    std::atomic<int> deviceSignals_{0};
    std::map<std::string, bool> stored_;  // GUI thread only
    // GoogleTest builds a new fixture for each test, so both folders start empty there. Within one
    // test they persist: a second manager started on alice_ finds what the first one stored.
    halvo::test::TempDir alice_;
    halvo::test::TempDir bob_;
};

TEST_F(RightsTest, StoredRightsApplyAtStart) {
    {
        // The first manager is gone at the end of this block and neither has a gateway, so the
        // right can reach the second one only through the store.
        auto m = make(nullptr);
        ASSERT_EQ(m->start(alice_.path()), 0);
        ASSERT_EQ(m->setRight("screenshot", 1), 0);
    }
    auto m = make(nullptr);
    ASSERT_EQ(m->start(alice_.path()), 0);
    EXPECT_TRUE(m->hasDeviceAuthority("screenshot"));
    EXPECT_FALSE(m->hasDeviceAuthority("ptz"));
    EXPECT_FALSE(m->hasDeviceAuthority("unknown"));
    // A right that was never stored reads as 0, the same as a refused one.
    EXPECT_EQ(m->rightValue("ptz"), 0);
    // The store is keyed with the user's key.
    EXPECT_EQ(storeKeys(alice_.path()), "screenshot|1\n");
}

TEST_F(RightsTest, MenuRepliesReplaceTheRightsOrLeaveThem) {
    // Two top-level menus, one with a child: the tree is flattened, so this reply gives three
    // rights and three list entries, with ptz standing beside its parent deviceManager.
    const json first = menuReply({menu("deviceManager", {menu("ptz")}), menu("videoRecord")});
    const json second = menuReply({menu("screenshot")});
    PlatformSim sim;
    // Each rule serves one query, in this order: a good reply, an error, an empty list, a good
    // reply. The query numbers below follow it.
    ASSERT_TRUE(sim.start({once(authority::kUserMenuListPathV1, first),
                           once(authority::kUserMenuListPathV1, {{"reply", {{"error_code", -1}}}}),
                           once(authority::kUserMenuListPathV1, menuReply(json::array())),
                           once(authority::kUserMenuListPathV1, second)}))
        << sim.error();
    auto m = make(&sim);
    ASSERT_EQ(m->start(alice_.path()), 0);
    query(*m, sim, 1);
    ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == 1; }));
    EXPECT_TRUE(m->hasDeviceAuthority("deviceManager"));
    EXPECT_TRUE(m->hasDeviceAuthority("ptz"));
    EXPECT_TRUE(m->hasDeviceAuthority("videoRecord"));
    EXPECT_EQ(m->menuList().size(), 3u);
    EXPECT_EQ(storeKeys(alice_.path()), "deviceManager|1\nptz|1\nvideoRecord|1\n");

    // A failed reply and an empty one change nothing and say nothing; the
    // next good reply shows both have been handled.
    query(*m, sim, 2);
    query(*m, sim, 3);
    query(*m, sim, 4);
    // Four queries but two signals, from the first and the fourth reply. A signal from the failed
    // or the empty one would bring the count to 2 too early or push it past 2.
    ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == 2; }));
    // The new list replaces the old one and is not merged with it: a right missing from the fourth
    // reply is gone from memory and from the store.
    EXPECT_FALSE(m->hasDeviceAuthority("videoRecord"));
    EXPECT_TRUE(m->hasDeviceAuthority("screenshot"));
    EXPECT_EQ(storeKeys(alice_.path()), "screenshot|1\n");
    sim.stop();
}

TEST_F(RightsTest, NextUserGetsOnlyHisOwnStore) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start({once(authority::kUserMenuListPathV1, menuReply({menu("ptz")})),
                           once(authority::kUserMenuListPathV1, menuReply({menu("audioVoice")}))}))
        << sim.error();
    auto m = make(&sim);
    ASSERT_EQ(m->start(alice_.path()), 0);
    query(*m, sim, 1);
    ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == 1; }));
    // A second start on the same manager, with no stop between, switches the user. Bob's store is
    // empty, so ptz must be gone before any reply of his own has come.
    ASSERT_EQ(m->start(bob_.path()), 0);
    EXPECT_FALSE(m->hasDeviceAuthority("ptz"));
    query(*m, sim, 2);
    ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == 2; }));
    sim.stop();
    // The second reply was written to bob's store alone; alice's still holds just what her own
    // reply gave.
    EXPECT_EQ(storeKeys(alice_.path()), "ptz|1\n");
    EXPECT_EQ(storeKeys(bob_.path()), "audioVoice|1\n");
}

// Neither a start whose store cannot be opened nor a logout leaves a right
// or a menu of the user before: the next login reads rights before it has
// loaded its own.
TEST_F(RightsTest, NoRightOfTheUserBeforeOutlivesHisSession) {
    struct Row {
        const char* name;
        std::function<void(CheckAuthorityManager&)> end;
    };
    // Each row ends alice's session its own way. The start with an empty folder has to fail and
    // still clear what the session before had loaded.
    const Row rows[] = {
        {"a start whose store cannot be opened", [](CheckAuthorityManager& m) { EXPECT_NE(m.start(""), 0); }},
        {"a logout", [](CheckAuthorityManager& m) { m.stop(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlatformSim sim;
        ASSERT_TRUE(sim.start(json::array({once(authority::kUserMenuListPathV1, menuReply({menu("audioVoice")}))})))
            << sim.error();
        auto m = make(&sim);
        // menuSignals_ is not reset between rows, so the wait is relative: 0 to 1 in the first
        // row, 1 to 2 in the second. In the second row alice's store already holds audioVoice, and
        // only the signal shows that the reply has come too.
        const int signalsBefore = menuSignals_;
        ASSERT_EQ(m->start(alice_.path()), 0);
        query(*m, sim, 1);
        ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == signalsBefore + 1; }));
        ASSERT_TRUE(m->hasDeviceAuthority("audioVoice"));
        row.end(*m);
        EXPECT_FALSE(m->hasDeviceAuthority("audioVoice"));
        EXPECT_TRUE(m->menuList().empty());
        sim.stop();
    }
}

// Alice's menu reply that comes after bob's start is not bob's: it reaches
// neither his rights nor his store.
TEST_F(RightsTest, AMenuReplyOfTheUserBeforeIsDropped) {
    json late = once(authority::kUserMenuListPathV1, menuReply({menu("ptz")}));
    // The delay leaves room for bob's start between the arrival of alice's request and its answer.
    late["delay_ms"] = 1500;
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array({late}))) << sim.error();
    auto m = make(&sim);
    halvo::test::LogCapture log;
    ASSERT_EQ(m->start(alice_.path()), 0);
    query(*m, sim, 1);
    ASSERT_EQ(m->start(bob_.path()), 0);
    ASSERT_TRUE(menuReplyHandled(log, 0, "menu reply of an earlier session dropped"));
    // The wait above also ends on a signal, so this check is what proves that the reply was
    // dropped and not applied.
    EXPECT_EQ(menuSignals_, 0);
    EXPECT_FALSE(m->hasDeviceAuthority("ptz"));
    EXPECT_TRUE(m->menuList().empty());
    sim.stop();
    EXPECT_EQ(storeKeys(bob_.path()), "");
}

// The operator leaves project P1 for P2 before P1's menus are answered:
// P1's late reply is not the rights in P2, and P2's stay.
TEST_F(RightsTest, AMenuReplyOfTheProjectLeftIsDropped) {
    // A reply with `hold_until` is kept back until this file exists, so the test and not a timer
    // decides when P1 is answered.
    const std::string go = alice_.path() + "/go";
    json p1 = once(authority::kUserMenuListPathV1, menuReply({menu("ptz")}));
    // The rules are told apart by the project in the request body, quotes included, and not by the
    // order of arrival.
    p1["match"]["body_contains"] = "\"P1\"";
    p1["hold_until"] = go;
    json p2 = once(authority::kUserMenuListPathV1, menuReply({menu("audioVoice")}));
    p2["match"]["body_contains"] = "\"P2\"";
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array({p1, p2}))) << sim.error();
    auto m = make(&sim);
    halvo::test::LogCapture log;
    ASSERT_EQ(m->start(alice_.path()), 0);
    m->queryUserMenuList("P1", "");
    // P1's request must be at the platform before P2's is sent; otherwise it would not be certain
    // which query is the earlier one.
    ASSERT_EQ(sim.entriesOf(authority::kUserMenuListPathV1, 1).size(), 1u);
    m->queryUserMenuList("P2", "");
    // P1 is still held, so this first signal can only be P2's.
    ASSERT_TRUE(pumpUntil([&] { return menuSignals_ == 1; }));
    ASSERT_TRUE(m->hasDeviceAuthority("audioVoice"));

    std::ofstream(go).put('1');
    ASSERT_TRUE(menuReplyHandled(log, 1, "menu reply of an earlier query dropped"));
    EXPECT_EQ(menuSignals_, 1);
    EXPECT_FALSE(m->hasDeviceAuthority("ptz"));
    EXPECT_TRUE(m->hasDeviceAuthority("audioVoice"));
    sim.stop();
    EXPECT_EQ(storeKeys(alice_.path()), "audioVoice|1\n");
}

TEST_F(RightsTest, RightsGateByServerKind) {
    // On a version 1 server the client permissions decide: [0,2] closes the gate and [1] opens it.
    // A cloud login opens it even with [0,2], and so does a version 2 spec without any
    // permissions.
    const struct {
        const char* name;
        json moduleSpec;
        bool cloud;
        bool gate;
    } kRows[] = {
        {"v1, permissions [0,2]", {{"version", 1}, {"account", {{"clientPermissions", {0, 2}}}}}, false, false},
        {"v1, permissions [1]", {{"version", 1}, {"account", {{"clientPermissions", {1}}}}}, false, true},
        {"v1, permissions [0,2], cloud", {{"version", 1}, {"account", {{"clientPermissions", {0, 2}}}}}, true, true},
        {"v2", {{"version", 2}, {"account", json::object()}}, false, true},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        PlatformSim sim;
        ASSERT_TRUE(sim.start(json::array(), {{"module_spec_layout", row.moduleSpec["version"]},
                                              {"module_spec", row.moduleSpec}}))
            << sim.error();
        std::atomic<bool> done{false};
        // Loads this row's spec into the shared `spec_`, replacing the last row's. The manager
        // made below has no gateway and answers from `spec_` and the login kind alone.
        spec_.getModuleSpec([&](int) { done = true; }, sim.gateway());
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        sim.stop();
        cloud_ = row.cloud;
        auto m = make(nullptr);
        EXPECT_EQ(m->hasPlaybackOrServiceAuthority(), row.gate);
    }
}

TEST_F(RightsTest, DeviceCheckResultByLoginKind) {
    // The same code -82414 is stored as allowed on a server login and as refused on a cloud login,
    // while -80001 is refused on a server login.
    const struct {
        const char* name;
        json rule;
        bool cloud;
        bool stored;
    } kRows[] = {
        {"-82414, server", {{"reply", {{"error_code", -82414}}}}, false, true},
        {"-82414, cloud", {{"reply", {{"error_code", -82414}}}}, true, false},
        {"-80001, server", {{"reply", {{"error_code", -80001}}}}, false, false},
        {"allowed", {{"reply", {{"error_code", 0}, {"result", {{"checkResult", true}}}}}}, false, true},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        PlatformSim sim;
        ASSERT_TRUE(sim.start(json::array({once(authority::kDeviceAuthorityCheckPath, row.rule)}))) << sim.error();
        cloud_ = row.cloud;
        stored_.clear();
        deviceSignals_ = 0;
        auto m = make(&sim);
        m->checkDeviceAuthority("SIMCAM0001", 5);
        ASSERT_TRUE(pumpUntil([&] { return deviceSignals_ == 1; }));
        sim.stop();
        // A refusal is stored as false, not left out. The count must be checked first, since
        // operator[] on a missing id would insert false and let the refused rows pass.
        ASSERT_EQ(stored_.count("SIMCAM0001"), 1u);
        EXPECT_EQ(stored_["SIMCAM0001"], row.stored);
    }
}

// A result given in the three-member form (no session named) belongs to
// the session now, whether handed to the slot or raised on the internal
// signal, and is read by the login kind as a reply of the cloud is.
TEST_F(RightsTest, ADeviceResultWithoutItsSessionIsTheSessionNows) {
    // An error code outweighs the flag both ways: -80001 with true is refused, and -82414 with
    // false is allowed on a server login. The flag decides only for code 0.
    const struct {
        const char* name;
        int code;
        bool checkResult;
        bool cloud;
        bool stored;
    } kRows[] = {
        {"-82414, server", -82414, false, false, true},
        {"-82414, cloud", -82414, false, true, false},
        {"-80001 with a true result, server", -80001, true, false, false},
        {"allowed, server", 0, true, false, true},
        {"refused, cloud", 0, false, true, false},
    };
    for (const auto& row : kRows) {
        for (const bool bySignal : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (bySignal ? ", by the internal signal" : ", by the slot"));
            cloud_ = row.cloud;
            stored_.clear();
            deviceSignals_ = 0;
            auto m = make(nullptr);
            ASSERT_EQ(m->start(alice_.path()), 0);
            if (bySignal) {
                Q_EMIT m->signalCheckDeviceAuthorityInternal(row.code, row.checkResult, QStringLiteral("D1"));
                // The internal signal's result arrives through the event loop, so it needs
                // pumping; the direct slot call below has done its work, signal included, when it
                // returns.
                ASSERT_TRUE(pumpUntil([&] { return deviceSignals_ == 1; }));
            } else {
                m->slotCheckDeviceAuthorityResult(row.code, row.checkResult, QStringLiteral("D1"));
                EXPECT_EQ(deviceSignals_, 1);
            }
            ASSERT_EQ(stored_.count("D1"), 1u);
            EXPECT_EQ(stored_["D1"], row.stored);
        }
    }
}

// The user signs out, or the next one signs in, while a device check is on
// its way: its late answer is not kept for whoever is signed in by then,
// nor read with that login's kind.
TEST_F(RightsTest, ADeviceCheckReplyOfAnEarlierSessionIsDropped) {
    const struct {
        const char* name;
        bool nextUser;  // false: the session only ends
    } kRows[] = {
        {"the next user signs in", true},
        {"the user signs out", false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir gate;
        const std::string go = gate.path() + "/go";
        json held = once(authority::kDeviceAuthorityCheckPath,
                         {{"reply", {{"error_code", 0}, {"result", {{"checkResult", true}}}}}});
        held["hold_until"] = go;
        PlatformSim sim;
        ASSERT_TRUE(sim.start(json::array({held}))) << sim.error();
        cloud_ = false;
        stored_.clear();
        deviceSignals_ = 0;
        auto m = make(&sim);
        halvo::test::LogCapture log;
        ASSERT_EQ(m->start(alice_.path()), 0);
        m->checkDeviceAuthority("SIMCAM0001", 5);
        // The check has to reach the platform while alice is still signed in; only then is its
        // answer one of an earlier session.
        ASSERT_EQ(sim.entriesOf(authority::kDeviceAuthorityCheckPath, 1).size(), 1u);
        if (row.nextUser) {
            ASSERT_EQ(m->start(bob_.path()), 0);
        } else {
            m->stop();
        }

        std::ofstream(go).put('1');
        std::string lines;
        ASSERT_TRUE(pumpUntil([&] {
            lines += log.take();
            // Ends on either outcome, so a wrongly delivered result fails the checks below at once
            // and not by a timeout.
            return deviceSignals_ > 0 || lines.find("device check reply of an earlier session dropped") != std::string::npos;
        }));
        sim.stop();
        EXPECT_EQ(deviceSignals_, 0);
        // No entry at all may exist, not even a refusal: a stored false would also be a result
        // kept for the wrong session.
        EXPECT_EQ(stored_.count("SIMCAM0001"), 0u);
    }
}

}  // namespace
