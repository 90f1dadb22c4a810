// The project store: descendants depth first in key order, loops that end,
// the two cache tables it mirrors, and the enterprise prune.

#include "business/halvo/projects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::project::Project;
using kbusiness::HalvoBusiness::project::Projects;

Project make(const std::string& id, const std::string& parent, const std::string& enterprise = "e") {
    Project p;
    p.projectId = id;
    p.parentId = parent;
    p.enterpriseId = enterprise;
    return p;
}

std::vector<std::string> descendants(const Projects& store, const std::string& id) {
    std::vector<Project> found;
    store.collectDescendants(id, found);
    std::vector<std::string> ids;
    for (const Project& p : found) ids.push_back(p.projectId);
    return ids;
}

TEST(ProjectStore, DescendantsDepthFirstInKeyOrder) {
    Projects store(nullptr);
    store.update({make("d", "a"), make("c", "b"), make("b", "a"), make("x", "")});
    EXPECT_EQ(descendants(store, "a"), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(descendants(store, "b"), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(descendants(store, "c").empty());
    EXPECT_TRUE(descendants(store, "missing").empty());

    // The same id again overwrites: b moves under x.
    store.update({make("b", "x")});
    EXPECT_EQ(descendants(store, "a"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(descendants(store, "x"), (std::vector<std::string>{"b", "c"}));
    Project found;
    ASSERT_TRUE(store.find("b", found));
    EXPECT_EQ(found.parentId, "x");
    EXPECT_FALSE(store.find("missing", found));
}

TEST(ProjectStore, ParentLoopsEnd) {
    Projects store(nullptr);
    // a > b > c > a, and s its own parent.
    store.update({make("a", "c"), make("b", "a"), make("c", "b"), make("s", "s")});
    EXPECT_EQ(descendants(store, "a"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(descendants(store, "c"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(descendants(store, "s").empty());

    // A chain far deeper than a recursive walk could take.
    Projects deep(nullptr);
    std::vector<Project> chain;
    for (int i = 1; i <= 200000; ++i) chain.push_back(make(std::to_string(i), std::to_string(i - 1)));
    deep.update(chain);
    EXPECT_EQ(descendants(deep, "0").size(), 200000u);
}

TEST(ProjectStore, RetainEnterprise) {
    Projects store(nullptr);
    store.update({make("a", "", "e1"), make("b", "", "e2"), make("c", "", "e1"), make("d", "", "")});
    store.retainEnterprise("e1");
    ASSERT_EQ(store.all().size(), 2u);
    EXPECT_EQ(store.all().count("a") + store.all().count("c"), 2u);
    store.retainEnterprise("none");
    EXPECT_TRUE(store.all().empty());
}

TEST(ProjectStore, MirrorsTheTableOfItsKind) {
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    halvo::test::TempDir dir;
    const std::string path = dir.file("dev.db");
    const std::string key = halvo::test::makeDatabaseKey(4101);
    kutil::sql::SQLiteEncrypted::setKey(path, key);
    auto cache = std::make_shared<DeviceTreeCacheDb>();
    ASSERT_EQ(cache->open(path), 0);

    Projects tree(cache);
    tree.update({make("t1", ""), make("t2", "t1")});
    tree.saveToCache(true);
    EXPECT_TRUE(tree.all().empty());
    Projects plain(cache);
    plain.update({make("p1", "")});
    plain.saveToCache(false);

    const auto r = halvo::test::sqlcipher(
        path, "SELECT group_concat(ID) FROM DevTreeProjects; SELECT group_concat(ID) FROM Projects;", key);
    EXPECT_EQ(r.out, "t1,t2\np1\n");

    plain.update({make("stale", "")});
    plain.loadFromCache(true);  // replaced, not merged
    ASSERT_EQ(plain.all().size(), 2u);
    EXPECT_EQ(descendants(plain, "t1"), (std::vector<std::string>{"t2"}));
    plain.loadFromCache(false);
    ASSERT_EQ(plain.all().size(), 1u);
    EXPECT_EQ(plain.all().begin()->first, "p1");

    // An empty store empties its table, and only that one.
    Projects empty(cache);
    empty.saveToCache(true);
    const auto after = halvo::test::sqlcipher(
        path, "SELECT count(*) FROM DevTreeProjects; SELECT count(*) FROM Projects;", key);
    EXPECT_EQ(after.out, "0\n1\n");
}

}  // namespace
