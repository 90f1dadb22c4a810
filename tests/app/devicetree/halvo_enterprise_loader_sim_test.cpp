// The enterprise loader against the simulated platform, with the device-tree
// cache in a temporary dev.db: what it files in the enterprise map and
// stores as the current enterprise, as an owner's handler sees it.

#include "app/devicetree/halvo_enterprise_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::enterprise::currentEnterpriseId;
using kbusiness::HalvoBusiness::enterprise::currentEnterpriseName;
using kbusiness::HalvoBusiness::enterprise::Enterprise;
using kbusiness::HalvoBusiness::enterprise::Enterprises;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseId;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseName;
using nlohmann::json;

// Each case puts a known current enterprise and a known enterprise map in place, runs a loader
// against scripted replies and then reads the same shared state back. SetUp keys and opens the
// cache; serve() then starts a platform, builds a loader on its gateway and connects a handler to
// that loader, in this order. The handler copies the shared state at the moment the signal reaches
// it, so a case can tell what was already in place by then. The current enterprise and the map
// outlive a loader, so each row sets them anew and drops handler, loader and platform at its end.
constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
// Only a failing case uses this up: a wait ends as soon as its condition holds.
constexpr int kDeadlineMs = 60000;

// What an owner's handler, connected after the loader's own slot, sees.
class OwnerHandler : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit OwnerHandler(HalvoEnterpriseLoader& loader) : GuiSignalWaiter(kDeadlineMs) {
        connect(&loader, &HalvoEnterpriseLoader::signalGetEnterprises, this,
                [this](int code, const std::vector<Enterprise>& list) {
                    // The state is copied inside the slot, because a read after wait() would also
                    // pass if the loader stored its result only after signalling. wake() comes
                    // last, when all the fields are filled.
                    calls++;
                    this->code = code;
                    size = list.size();
                    idSeen = currentEnterpriseId();
                    nameSeen = currentEnterpriseName();
                    mapSeen = Enterprises::instance().all().size();
                    wake();
                });
    }
    // calls is not reset, so after the first signal the condition stays met: a second wait on the
    // same handler would not prove a second signal.
    bool wait() {
        return waitFor([&] { return calls > 0; });
    }
    int calls = 0;
    // Starts at a value that no row expects (they use 0 or a negative code), so an unset code
    // cannot pass for success.
    int code = 1;
    size_t size = 0;
    size_t mapSeen = 0;
    std::string idSeen;
    std::string nameSeen;
};

// With withList false only the enterprises array is emptied; the projects still name E1 and E2.
// That makes a successful reply without any enterprise, which is a different case from a refused
// one.
json twoEnterprises(bool withList = true) {
    json enterprises = json::array();
    if (withList) {
        // json::array() is spelled out because nlohmann otherwise decides from the braces alone
        // whether a list becomes an array or an object. The inner {"P1"} becomes an array of one
        // string.
        enterprises = json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业一"}, {"projects", {"P1"}}},
                                   {{"enterpriseId", "E2"}, {"enterpriseName", "企业二"}, {"projects", {"P2"}}}});
    }
    return {{"enterprises", enterprises},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", "一"}, {"enterpriseId", "E1"}},
                                      {{"projectId", "P2"}, {"projectName", "二"}, {"enterpriseId", "E2"}}})},
            {"regions", json::array()}};
}

// Used for enterprises that are in the map before a load. E0 is in no served list, so finding it
// afterwards shows that the map was left alone.
Enterprise earlier(const std::string& id, const std::string& name) {
    Enterprise e;
    e.enterpriseId = id;
    e.enterpriseName = name;
    return e;
}

class EnterpriseLoader : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        // The key is registered for the path before the open, as open() is given the path only.
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7801));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
        // The map is shared by the whole process and may still hold what an earlier test filed.
        Enterprises::instance().clear();
    }
    void TearDown() override {
        // The reverse of the order in serve(): the handler listens to the loader, and the loader
        // works on the platform's gateway, so the platform is stopped last.
        handler_.reset();
        loader_.reset();
        if (sim_) sim_->stop();
        Enterprises::instance().clear();
        DeviceTreeCacheDb::instance()->close();
    }
    // A failed ASSERT leaves only this function, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    void serve(const json& lists, json rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists, rules)) << sim_->error();
        // The callback reads session_ each time it is asked, so a case changes the session under a
        // running load by assigning to the member.
        loader_ = HalvoEnterpriseLoader::create(sim_->gateway(), [this] { return session_; });
        handler_ = std::make_unique<OwnerHandler>(*loader_);
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoEnterpriseLoader> loader_;
    std::unique_ptr<OwnerHandler> handler_;
    std::string session_ = "session-1";
};

TEST_F(EnterpriseLoader, ReplyFilesTheMapAndKeepsTheStoredEnterpriseBeforeOwnersSeeIt) {
    struct Row {
        const char* name;
        std::string storedId;
        std::string storedName;
        bool withList;
        json rules;
        int code;  // 0 or negative
        std::string idAfter;
        std::string nameAfter;
        // For the rows that change nothing this is the E0 filed before the load; otherwise it is
        // the served list, which replaces E0 rather than joining it.
        std::vector<std::string> mapAfter;
    };
    const json refused = json::array({once(kEnterprises, {{"reply", {{"error_code", -30001}}}})});
    const std::vector<Row> rows = {
        {"first login: the first enterprise becomes current", "", "", true, json::array(), 0, "E1", "企业一",
         {"E1", "E2"}},
        {"a stored enterprise in the list stays", "E2", "企业二", true, json::array(), 0, "E2", "企业二",
         {"E1", "E2"}},
        {"a stored enterprise missing from the list stays", "E9", "旧企业", true, json::array(), 0, "E9",
         "旧企业", {"E1", "E2"}},
        {"a refused reply changes nothing", "", "", true, refused, -30001, "", "", {"E0"}},
        {"an empty list changes nothing", "", "", false, json::array(), 0, "", "", {"E0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId(row.storedId);
        setCurrentEnterpriseName(row.storedName);
        // Filed anew for each row, since a successful row leaves E1 and E2 behind.
        Enterprises::instance().setEnterprises({earlier("E0", "以前")});
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(row.withList), row.rules));
        loader_->load();
        ASSERT_TRUE(handler_->wait());
        EXPECT_EQ(handler_->code, row.code);
        // The && binds tighter than the ?:, so 2 is expected only for a successful reply with a
        // list. The refused row has withList true as well, but its code -30001 makes the expected
        // size 0.
        EXPECT_EQ(handler_->size, row.code == 0 && row.withList ? 2u : 0u);
        // The loader's own slot has run before the owner's handler.
        EXPECT_EQ(handler_->idSeen, row.idAfter);
        EXPECT_EQ(handler_->nameSeen, row.nameAfter);
        EXPECT_EQ(handler_->mapSeen, row.mapAfter.size());
        // mapSeen is only a count taken in the slot; the ids tell which enterprises these are.
        std::vector<std::string> ids;
        for (const auto& [id, e] : Enterprises::instance().all()) ids.push_back(id);
        EXPECT_EQ(ids, row.mapAfter);
        // The accessor returns a QString, so the Chinese names also have to survive the conversion
        // from and to UTF-8.
        EXPECT_EQ(HalvoEnterpriseLoader::currentEnterpriseName().toStdString(), row.nameAfter);
        handler_.reset();
        loader_.reset();
        sim_.reset();
    }
}

TEST_F(EnterpriseLoader, SetCurrentEnterpriseStoresTheIdAndOnlyAKnownName) {
    struct Row {
        const char* name;
        std::string storedId;
        std::string asked;
        std::string nameAfter;
        // Rows that leave this out start with the name E1 has in the map; the last row overrides
        // it with an outdated one.
        std::string storedName = "企业一";
    };
    const std::vector<Row> rows = {
        {"a known enterprise brings its name", "E1", "E2", "企业二"},
        {"an unknown id keeps the old name", "E1", "E7", "企业一"},
        {"the stored id again changes nothing", "E1", "E1", "企业一"},
        // Renamed on the platform since it was chosen: the button shows the new name.
        {"the stored id again takes the name it has now", "E1", "E1", "企业一", "旧名"},
    };
    // No gateway is needed: these calls work on the map and the store alone, and no platform is
    // started.
    loader_ = HalvoEnterpriseLoader::create(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Enterprises::instance().setEnterprises({earlier("E1", "企业一"), earlier("E2", "企业二")});
        setCurrentEnterpriseId(row.storedId);
        setCurrentEnterpriseName(row.storedName);
        // With E1 stored under an old name and E1 asked for again, the name must still change to
        // that in the map, so an equal id alone is no reason to return early. E7 is not in the
        // map: its id is stored, but the name of E1 stays.
        loader_->setCurrentEnterprise(QString::fromStdString(row.asked));
        EXPECT_EQ(currentEnterpriseId(), row.asked);
        EXPECT_EQ(currentEnterpriseName(), row.nameAfter);
    }
    // What the loader stored is what another reader of dev.db finds.
    DeviceTreeCacheDb::instance()->close();
    // Read by a separate tool after the close, with the key the file was made with. The values are
    // those of the last row, and ORDER BY puts the ID key before the Name key.
    const auto r = halvo::test::sqlcipher(
        path_, "SELECT Key, StringValue FROM KeyValue WHERE Key LIKE 'currentEnterprise%' ORDER BY Key;",
        halvo::test::makeDatabaseKey(7801));
    EXPECT_EQ(r.out, "currentEnterpriseID|E1\ncurrentEnterpriseName|企业一\n") << r.err;
}

// The answer of a load that was asked again before it came, or of the
// session before (the main window's loader outlives a logout), is not the
// list the operator now waits for: it files nothing, stores no current
// enterprise and is not signalled.
TEST_F(EnterpriseLoader, AnAnswerOfAnEarlierLoadOrSessionIsDropped) {
    struct Row {
        const char* name;
        bool loadAgain;  // else the next session has begun
    };
    const std::vector<Row> rows = {
        {"the load was asked again", true},
        {"the next user has signed in", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own file name, because the file of the first row still exists when the
        // second runs and would release its reply at once.
        const std::string go = dir_.file(std::string("go-") + (row.loadAgain ? "again" : "session"));
        session_ = "session-1";
        setCurrentEnterpriseId("");
        setCurrentEnterpriseName("");
        Enterprises::instance().setEnterprises({earlier("E0", "以前")});
        // The hold applies once, so it catches the first load's request and leaves a second load
        // to be answered normally.
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(), json::array({once(kEnterprises, {{"hold_until", go}})})));
        halvo::test::LogCapture log;
        loader_->load();
        // The first request must be at the platform before anything else happens; otherwise the
        // second load's request could take the hold in its place.
        ASSERT_EQ(sim_->entriesOf(kEnterprises, 1).size(), 1u);
        if (row.loadAgain) {
            loader_->load();
            ASSERT_TRUE(handler_->wait());
            ASSERT_EQ(handler_->calls, 1);
            EXPECT_EQ(currentEnterpriseId(), "E1");
            // Cleared again: a late answer applied would store one.
            setCurrentEnterpriseId("");
        } else {
            // Nothing notifies the loader of this; it can only notice that its session callback
            // now gives another value.
            session_ = "session-2";
        }
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // the platform finds it.
        std::ofstream(go).put('1');
        std::string lines;
        // A dropped answer sends no signal, so the log message is the sign that it was handled. A
        // signal ends the wait too, which lets a wrong one fail the checks below at once instead
        // of after the deadline.
        ASSERT_TRUE(halvo::test::gui::waitUntil(
            [&] {
                lines += log.take();
                return handler_->calls > (row.loadAgain ? 1 : 0) ||
                       lines.find("enterprise list of an earlier load or session dropped") != std::string::npos;
            },
            kDeadlineMs));
        EXPECT_EQ(handler_->calls, row.loadAgain ? 1 : 0);
        EXPECT_EQ(currentEnterpriseId(), "");
        // Only for the session row: in the other one the second load has rightly replaced E0 with
        // E1 and E2.
        if (!row.loadAgain) {
            ASSERT_EQ(Enterprises::instance().all().size(), 1u);
            EXPECT_TRUE(Enterprises::instance().contains("E0"));
        }
        handler_.reset();
        loader_.reset();
        sim_.reset();
    }
}

}  // namespace
