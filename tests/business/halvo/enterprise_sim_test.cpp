// The enterprise list and the current project against the simulated
// platform, with the project cache of dev.db read back.

#include "business/halvo/enterprise.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/projects.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::enterprise::Enterprise;
using kbusiness::HalvoBusiness::enterprise::Enterprises;
using kbusiness::HalvoBusiness::project::Project;
using kbusiness::HalvoBusiness::project::Projects;
using nlohmann::json;

// Sets the members that these tests depend on: the enterprise decides whether a list prunes the
// project, and level and order decide which one is the root. The rest keep their defaults.
Project projectOf(const std::string& id, const std::string& enterpriseId, int level = 1, int order = 0) {
    Project p;
    p.projectId = id;
    p.enterpriseId = enterpriseId;
    p.level = level;
    p.order = order;
    return p;
}

// These tests go through the process-wide cache store, which getEnterpriseList is not handed but
// still prunes. Each test therefore opens that store on its own file and closes it afterwards.
class EnterpriseList : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("dev.db");
        key_ = halvo::test::makeDatabaseKey(4202);
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        // The key must be registered for the path before this open, which is given the path alone.
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
    }
    // The shared store outlives the test, so it is closed here to keep the next test off this
    // file. It also runs after a skipped SetUp, when nothing was opened.
    void TearDown() override { DeviceTreeCacheDb::instance()->close(); }

    // Replaces the cached list, as the save rewrites the table. The false picks the plain Projects
    // table, which cachedIds() and the cached-project lookups read.
    void cacheProjects(const std::vector<Project>& list) {
        Projects store(DeviceTreeCacheDb::instance());
        store.update(list);
        store.saveToCache(false);
    }
    // Reads the file from outside the store. Over an empty table group_concat gives NULL, which
    // prints as an empty line, so "\n" means that no projects are left.
    std::string cachedIds() {
        return halvo::test::sqlcipher(path_, "SELECT group_concat(ID) FROM Projects;", key_).out;
    }
    // A list call on its way; wait() says whether it ended in time.
    struct Pending {
        // Guards done and got, which the callback writes while the test may be waiting.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::pair<int, std::vector<Enterprise>> got;
        bool wait() {
            std::unique_lock<std::mutex> lock(m);
            // The predicate covers an answer that came before the wait began: done is already set,
            // so it returns at once. After 60 seconds without an answer it gives false.
            return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        }
    };
    // One list call asked of the platform answering by `rule`.
    std::shared_ptr<Pending> ask(const json& rule) {
        // Kept in the fixture because the reply comes after ask() has returned, so the simulated
        // platform has to live on until then.
        sim_ = std::make_unique<PlatformSim>();
        // An EXPECT and not an ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(sim_->start(json::array({once(kbusiness::HalvoBusiness::enterprise::kEnterpriseListPath, rule)})))
            << sim_->error();
        // The callback holds its own share, so an answer that arrives after the test has stopped
        // waiting still writes to a live object.
        auto pending = std::make_shared<Pending>();
        kbusiness::HalvoBusiness::enterprise::getEnterpriseList(
            [pending](int code, const std::vector<Enterprise>& l) {
                std::lock_guard<std::mutex> lock(pending->m);
                // The result is stored before done is set, both under the lock, so a waiter that
                // sees done also sees the whole result.
                pending->got = {code, l};
                pending->done = true;
                pending->cv.notify_all();
            },
            sim_->gateway());
        return pending;
    }
    // One list call answered by `rule`.
    std::pair<int, std::vector<Enterprise>> list(const json& rule) {
        const auto pending = ask(rule);
        EXPECT_TRUE(pending->wait());
        // Taken again because after a time-out the callback may still be writing got while it is
        // copied here.
        std::lock_guard<std::mutex> lock(pending->m);
        return pending->got;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_;
    std::unique_ptr<PlatformSim> sim_;
};

TEST_F(EnterpriseList, ItemsInReplyOrderAndMissingMembersEmpty) {
    // The second entry leaves out its name and gives null for its root project; both must come out
    // as empty strings.
    const auto [code, got] = list({{"reply",
                                    {{"error_code", 0},
                                     {"result",
                                      {{{"enterpriseId", "e1"}, {"enterpriseName", "A"}},
                                       {{"enterpriseId", "e2"}, {"rootProjectId", nullptr}}}}}}});
    EXPECT_EQ(code, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].enterpriseId, "e1");
    EXPECT_EQ(got[0].enterpriseName, "A");
    EXPECT_EQ(got[1].enterpriseId, "e2");
    EXPECT_EQ(got[1].enterpriseName, "");
    EXPECT_EQ(got[1].rootProjectId, "");
}

// Every member of an entry reaches the enterprise handed on; "owner" as a
// number or a boolean, and 0 when the entry leaves it out or gives null.
TEST_F(EnterpriseList, EveryMemberIsCopiedAndOwnerOnlyWhenTheReplySaysIt) {
    const json full = {{"enterpriseId", "e1"},   {"enterpriseCode", "c1"},          {"enterpriseName", "A"},
                       {"rootProjectId", "p1"},  {"rootProjectName", "Root"},       {"pictureUrl", "/logo/a.png"}};
    // Null and a missing member are separate cases with the same outcome, so present says whether
    // the member is put in at all. The json value alone could not tell them apart.
    const struct {
        const char* name;
        json owner;  // null: the member is left out
        bool present;
        int32_t wanted;
    } rows[] = {
        {"owner 1", 1, true, 1},
        {"owner true", true, true, 1},
        {"owner 0", 0, true, 0},
        {"owner false", false, true, 0},
        {"owner null", nullptr, true, 0},
        {"no owner", nullptr, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case starts from a fresh copy, so the owner set for one does not stay for the next.
        json entry = full;
        if (row.present) entry["owner"] = row.owner;
        // The single entry is wrapped with json::array so that the result is clearly a list of one
        // object.
        const auto [code, got] = list({{"reply", {{"error_code", 0}, {"result", json::array({entry})}}}});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(got.size(), 1u);
        const Enterprise& e = got[0];
        EXPECT_EQ(e.enterpriseId, "e1");
        EXPECT_EQ(e.enterpriseCode, "c1");
        EXPECT_EQ(e.enterpriseName, "A");
        EXPECT_EQ(e.rootProjectId, "p1");
        EXPECT_EQ(e.rootProjectName, "Root");
        EXPECT_EQ(e.pictureUrl, "/logo/a.png");
        EXPECT_EQ(e.owner, row.wanted);
    }
}

// What each reply leaves of the cached projects of e1 and e2.
TEST_F(EnterpriseList, CachedProjectsPrunedOnlyByAGoodList) {
    constexpr int kTransportFailure = 1;  // any gateway code: negative
    // A list with only e1 removes p2, which belongs to e2. A successful reply without a result
    // counts as an empty list and so removes both projects. A result of the wrong kind, a refusal
    // and a dropped reply each keep the cache as it was.
    const struct {
        const char* name;
        json rule;
        int code;
        size_t count;
        const char* cached;
    } rows[] = {
        {"only e1 listed", {{"reply", {{"error_code", 0}, {"result", {{{"enterpriseId", "e1"}}}}}}}, 0, 1, "p1\n"},
        {"no result", {{"reply", {{"error_code", 0}}}}, 0, 0, "\n"},
        {"result not an array", {{"reply", {{"error_code", 0}, {"result", "e1"}}}}, kCloudReplyUnreadable, 0,
         "p1,p2\n"},
        {"platform refusal", {{"reply", {{"error_code", -30001}}}}, -30001, 0, "p1,p2\n"},
        {"dropped reply", {{"fault", "drop"}}, kTransportFailure, 0, "p1,p2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written again for each case, since the one before may have pruned the table.
        cacheProjects({projectOf("p1", "e1"), projectOf("p2", "e2")});
        const auto [code, got] = list(row.rule);
        // The positive marker cannot be mistaken for one of the codes the other cases expect,
        // which are zero or below. For a dropped reply only the sign is checked.
        if (row.code == kTransportFailure) {
            EXPECT_LT(code, 0);
        } else {
            EXPECT_EQ(code, row.code);
        }
        EXPECT_EQ(got.size(), row.count);
        EXPECT_EQ(cachedIds(), row.cached);
    }
}

// The first user logs out while the list is on its way and the next user's
// dev.db is opened: the list, answered then, is the first user's and leaves
// the next user's cached projects as they are.
TEST_F(EnterpriseList, AListAnsweredAfterTheNextUsersCacheIsOpenPrunesNothingThere) {
    cacheProjects({projectOf("p1", "e1"), projectOf("p2", "e2")});
    // The platform holds its reply until this file exists, which lets the test decide when the
    // answer comes.
    const std::string go = dir_.file("go");
    const auto pending =
        ask({{"hold_until", go}, {"reply", {{"error_code", 0}, {"result", {{{"enterpriseId", "e1"}}}}}}});
    // Makes sure that the request has reached the platform before the store is switched. Otherwise
    // the call might start only after the second file is open, and the test would check something
    // else.
    ASSERT_EQ(sim_->entriesOf(kbusiness::HalvoBusiness::enterprise::kEnterpriseListPath, 1).size(), 1u);

    const std::string next = dir_.file("next-dev.db");
    const std::string nextKey = halvo::test::makeDatabaseKey(4203);
    kutil::sql::SQLiteEncrypted::setKey(next, nextKey);
    ASSERT_EQ(DeviceTreeCacheDb::instance()->open(next), 0);
    // q3 is the row that matters: the held list names only e1, so pruning this file by it would
    // remove q3. q1 belongs to e1 and would stay either way.
    cacheProjects({projectOf("q1", "e1"), projectOf("q3", "e3")});
    // Creating the file releases the held reply, now that the second cache is open and filled.
    std::ofstream(go).put('1');
    ASSERT_TRUE(pending->wait());
    // The caller still gets the late list in full; only the pruning is held back. After wait()
    // returned true the callback has stored its result, so it is read here without the lock.
    EXPECT_EQ(pending->got.first, 0);
    EXPECT_EQ(pending->got.second.size(), 1u);
    EXPECT_EQ(halvo::test::sqlcipher(next, "SELECT group_concat(ID) FROM Projects;", nextKey).out, "q1,q3\n");
}

TEST(EnterpriseMap, LaterDuplicateWinsAndLookupsAddNothing) {
    Enterprises map;
    Enterprise a{"e1", "", "first", "r1", "", "", 0};
    Enterprise b{"e1", "", "second", "r2", "", "", 0};
    // Both entries carry the id e1, so one remains, with the name and the root project of the
    // second.
    map.setEnterprises({a, b});
    ASSERT_EQ(map.all().size(), 1u);
    EXPECT_EQ(map.nameOf("e1"), "second");
    EXPECT_EQ(map.rootProjectIdOf("e1"), "r2");
    EXPECT_EQ(map.nameOf("nowhere"), "");
    EXPECT_EQ(map.rootProjectIdOf("nowhere"), "");
    EXPECT_FALSE(map.contains("nowhere"));
    // Counted again after the lookups of an unknown id: they answer with empty text or false and
    // leave no blank entry behind.
    EXPECT_EQ(map.all().size(), 1u);
}

TEST_F(EnterpriseList, RootCachedProjectByLevelThenOrder) {
    Project root;
    // With nothing cached the search reports false, so callers must check the result before using
    // the project.
    EXPECT_FALSE(kbusiness::HalvoBusiness::project::findRootCachedProject(root)) << "empty table";
    // The lowest level wins first, then the lowest order. Both a and b have level 1, and b's order
    // 2 beats a's 5. c has order 0, the lowest of all, but loses on level 2.
    cacheProjects({projectOf("a", "e1", 1, 5), projectOf("b", "e1", 1, 2), projectOf("c", "e1", 2, 0)});
    ASSERT_TRUE(kbusiness::HalvoBusiness::project::findRootCachedProject(root));
    EXPECT_EQ(root.projectId, "b");
    // Now z wins by level 0 although its order 9 is the highest, so order counts only between
    // equal levels. This save also replaces the former list, which is why c is missing from the
    // ids below.
    cacheProjects({projectOf("a", "e1", 1, 5), projectOf("b", "e1", 1, 2), projectOf("z", "e1", 0, 9)});
    ASSERT_TRUE(kbusiness::HalvoBusiness::project::findRootCachedProject(root));
    EXPECT_EQ(root.projectId, "z");
    EXPECT_EQ(kbusiness::HalvoBusiness::project::listCachedProjectIds(), (std::vector<std::string>{"a", "b", "z"}));
    kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseId("e1");
    kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseName("A");
    EXPECT_EQ(kbusiness::HalvoBusiness::enterprise::currentEnterpriseId(), "e1");
    EXPECT_EQ(kbusiness::HalvoBusiness::enterprise::currentEnterpriseName(), "A");
}

}  // namespace
