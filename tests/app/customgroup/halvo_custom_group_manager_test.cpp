/*
 * Tests the group manager on a list in memory and on the tables it is stored in. A test opens a
 * manager for a project, fills it with three small groups, changes them, and compares the result
 * as a short text or as rows read by SQL. Changes reach the tables through save() or when the
 * manager is destroyed, and load() replaces the list in memory with what is stored for the current
 * project. The store must therefore be opened and the project set before anything is saved or
 * loaded.
 */
#include "app/customgroup/halvo_custom_group_manager.h"

#include "tests/app/customgroup/custom_group_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class ManagerTest : public halvo::test::CustomGroupFixture {
protected:
    // Managers made in one test share its folder, so a second one can load what the first one
    // stored. The folder callback keeps a pointer to the fixture, so no manager may outlive the
    // test.
    std::shared_ptr<HalvoCustomGroupManager> make(const std::string& project = "p1") {
        HalvoCustomGroupManager::Environment e;
        e.userFolder = [this] { return folder(); };
        e.dataRoot = [] { return std::string(); };
        auto manager = HalvoCustomGroupManager::create(e);
        manager->open();
        manager->setProjectId(project);
        return manager;
    }
    // Groups a (d1 d2 d3), b (d4), c () of project p1.
    void fill(HalvoCustomGroupManager& m) {
        m.addGroup(group("a", "Alpha", "p1", {"d1", "d2", "d3"}));
        m.addGroup(group("b", "Beta", "p1", {"d4"}));
        m.addGroup(group("c", "Gamma", "p1", {}));
    }
    // "a:d1,d2 b:d4" for the list.
    static std::string shape(HalvoCustomGroupManager& m) {
        std::string out;
        for (const CustomGroup& g : m.groups()) {
            if (!out.empty()) out += " ";
            out += g.GroupID + ":";
            for (size_t i = 0; i < g.devices.size(); ++i) {
                out += (i ? "," : "") + g.devices[i].DeviceID;
                // Marks a device whose parent id differs from the group that holds it. If d2 moved
                // to b but kept parent a, the text would read "b:d2(!),d4" and the comparison
                // would fail.
                if (g.devices[i].ParentGroupID != g.GroupID) out += "(!)";
            }
        }
        return out;
    }
};

TEST_F(ManagerTest, MovesOfMembers) {
    // The two rows named "onto" put the member first whatever "after" says. Inside one group the
    // member is taken out before it is placed: d1 after d3 goes from d1 d2 d3 over d2 d3 to d2 d3
    // d1. A refused move returns false and leaves both groups as they were.
    const struct {
        const char* name;
        const char* from;
        const char* to;
        const char* device;
        const char* target;
        bool after;
        bool moved;
        const char* shape;
    } kRows[] = {
        {"onto a group goes first", "a", "b", "d2", "", true, true, "a:d1,d3 b:d2,d4 c:"},
        {"onto an empty group", "a", "c", "d1", "", false, true, "a:d2,d3 b:d4 c:d1"},
        {"after a member", "a", "b", "d1", "d4", true, true, "a:d2,d3 b:d4,d1 c:"},
        {"before a member", "a", "b", "d1", "d4", false, true, "a:d2,d3 b:d1,d4 c:"},
        {"inside one group, after", "a", "a", "d1", "d3", true, true, "a:d2,d3,d1 b:d4 c:"},
        {"inside one group, before", "a", "a", "d3", "d1", false, true, "a:d3,d1,d2 b:d4 c:"},
        {"target not in the destination", "a", "b", "d1", "d2", true, false, "a:d1,d2,d3 b:d4 c:"},
        {"target is the member itself", "a", "a", "d1", "d1", true, false, "a:d1,d2,d3 b:d4 c:"},
        {"no such member", "a", "b", "d9", "", true, false, "a:d1,d2,d3 b:d4 c:"},
        {"no such source", "x", "b", "d1", "", true, false, "a:d1,d2,d3 b:d4 c:"},
        {"no such destination", "a", "x", "d1", "", true, false, "a:d1,d2,d3 b:d4 c:"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // A new manager for each row. Nothing is loaded, so what the previous one wrote when it
        // was destroyed does not show.
        auto m = make();
        fill(*m);
        EXPECT_EQ(m->moveDevice(row.from, row.to, row.device, row.target, row.after), row.moved);
        EXPECT_EQ(shape(*m), row.shape);
    }
}

TEST_F(ManagerTest, MovedMemberStaysFirstAfterSaveAndLoad) {
    auto m = make();
    fill(*m);
    ASSERT_TRUE(m->moveDevice("a", "b", "d3", "", false));
    ASSERT_EQ(m->save(), 0);
    ASSERT_EQ(m->load(), 0);
    EXPECT_EQ(shape(*m), "a:d1,d2 b:d3,d4 c:");
    // The row names its new group, and first place is stored as 1, not 0.
    EXPECT_EQ(query("SELECT ParentGroupID, OrderNumber FROM CustomGroupDeviceTable WHERE DeviceID = 'd3';"), "b|1\n");
}

TEST_F(ManagerTest, MovesOfGroups) {
    // For a after c, a is taken out, leaving b c, and then put behind c: b c a. An unknown group,
    // or a group as its own target, is refused and the order stays.
    const struct {
        const char* group;
        const char* target;
        bool after;
        bool moved;
        const char* order;
    } kRows[] = {
        {"a", "c", true, true, "b c a"},  {"c", "a", false, true, "c a b"}, {"a", "b", true, true, "b a c"},
        {"c", "b", false, true, "a c b"}, {"a", "x", true, false, "a b c"}, {"x", "a", true, false, "a b c"},
        {"a", "a", true, false, "a b c"}, {"", "a", true, false, "a b c"},  {"a", "", true, false, "a b c"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(row.group) + " -> " + row.target);
        auto m = make();
        fill(*m);
        EXPECT_EQ(m->moveGroup(row.group, row.target, row.after), row.moved);
        std::string order;
        for (const CustomGroup& g : m->groups()) order += (order.empty() ? "" : " ") + g.GroupID;
        EXPECT_EQ(order, row.order);
    }
}

TEST_F(ManagerTest, NamesRenamesAndRemovals) {
    auto m = make();
    fill(*m);
    EXPECT_TRUE(m->isGroupNameUsed("Alpha"));
    // Names are compared exactly: case counts, and so does a trailing space. That is why b can be
    // called alpha below while Alpha exists.
    EXPECT_FALSE(m->isGroupNameUsed("alpha"));
    EXPECT_FALSE(m->isGroupNameUsed("Alpha "));
    EXPECT_FALSE(m->renameGroup("x", "New"));
    EXPECT_TRUE(m->renameGroup("b", "alpha"));
    EXPECT_TRUE(m->isGroupNameUsed("alpha"));
    ASSERT_NE(m->findGroup("b"), nullptr);
    EXPECT_EQ(m->findGroup("b")->GroupName, "alpha");
    EXPECT_EQ(m->findGroup("x"), nullptr);

    // The manager takes a second group with an id it already holds. Removing a device that is not
    // there, or from an unknown group, changes nothing.
    m->addGroup(group("a", "Again", "p1", {"d9"}));
    m->removeDevice("d2", "a");
    m->removeDevice("d4", "x");
    EXPECT_EQ(shape(*m), "a:d1,d3 b:d4 c: a:d9");
    // Removes both groups with this id, not just the first.
    m->removeGroup("a");
    EXPECT_EQ(shape(*m), "b:d4 c:");
    EXPECT_EQ(m->groupCount(), 2);
}

TEST_F(ManagerTest, ProjectsLoadApartAndAnEmptyListRemovesRows) {
    {
        auto m = make("p1");
        fill(*m);
        ASSERT_EQ(m->save(), 0);
        // Switching projects does not touch the p1 rows just saved. Device d1 is in both projects,
        // so its rows must be kept apart by more than the device id.
        m->setProjectId("p2");
        m->groups() = {group("z", "Zeta", "p2", {"d1"})};
        // Destruction saves p2.
    }
    auto m = make("p1");
    ASSERT_EQ(m->load(), 0);
    EXPECT_EQ(shape(*m), "a:d1,d2,d3 b:d4 c:");
    m->setProjectId("p2");
    ASSERT_EQ(m->load(), 0);
    EXPECT_EQ(shape(*m), "z:d1");
    m->setProjectId("");
    ASSERT_EQ(m->load(), 0);
    // The three groups of p1 and the one of p2 together: this load is not limited to one project.
    EXPECT_EQ(m->groupCount(), 4);

    m->setProjectId("p1");
    m->groups().clear();
    // Saving an empty list deletes the stored groups and devices of p1, and only those; z and its
    // device remain.
    ASSERT_EQ(m->save(), 0);
    EXPECT_EQ(query("SELECT GroupID FROM CustomGroupTable;"), "z\n");
    EXPECT_EQ(query("SELECT ParentGroupID, DeviceID FROM CustomGroupDeviceTable;"), "z|d1\n");
}

TEST_F(ManagerTest, WithoutAStoreNothingLoadsAndNothingIsWritten) {
    HalvoCustomGroupManager::Environment e;
    e.userFolder = [] { return std::string(); };
    auto m = HalvoCustomGroupManager::create(e);
    m->open();
    // With no user folder there is no store, and load() and save() report that with a result other
    // than 0. The list in memory can still be filled in between.
    EXPECT_NE(m->load(), 0);
    fill(*m);
    EXPECT_NE(m->save(), 0);
}

}  // namespace
