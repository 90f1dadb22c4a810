// The panel's decisions without widgets: the sort cycle over a real model,
// the play and check limits of batch commands, the context-menu entries
// and the drop rules of the custom-group tree.

#include "app/devicetree/device_tree_panel_rules.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <string>
#include <vector>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

namespace rules = DeviceTreePanelRules;
namespace util = HalvoDeviceTreeModelUtil;

// ---- Sorting --------------------------------------------------------------

QStandardItem* add(QStandardItem* parent, int kind, const QString& name, int rank, int position) {
    // Builds one row the way the sort expects it: kind, name, rank and the position in which it
    // was listed. Appending hands the item to its parent, so the returned pointer lives as long as
    // the model keeps the row.
    auto* item = new util::HalvoDeviceTreeItem;
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    item->setData(name, Qt::DisplayRole);
    // A negative rank leaves the role unset instead of storing a number, which lets the test see
    // whether sorting writes a rank into unranked rows.
    if (rank >= 0) item->setData(rank, util::kRoleOrder);
    item->setData(position, util::kRoleListPosition);
    parent->appendRow(item);
    return item;
}

// The children's names in order, one blank between two; a load-more row,
// which has no name, shows as "(more)".
std::string childNames(const QStandardItem* item) {
    QStringList out;
    for (int r = 0; r < item->rowCount(); ++r) {
        const QStandardItem* child = item->child(r);
        out << (child->data(util::kRoleKind).toInt() == util::kLoadMore ? QStringLiteral("(more)")
                                                                         : child->data(util::kRoleName).toString());
    }
    return out.join(' ').toStdString();
}

// Regions and devices are named against their rank or listing order, so that a sort using the
// wrong key gives a visibly different row order.
TEST(DeviceTreePanelSort, ThreeClicksOrderRegionsWithinRankAndLeaveProjectsAndChannelsAsListed) {
    QStandardItemModel model;
    QStandardItem* project = add(model.invisibleRootItem(), util::kProject, "P", -1, 0);
    QStandardItem* sub = add(project, util::kProject, "Sub", -1, 1);  // no rank: sorts as 0
    // By name this region would come before "Z-first", but its rank 2 has to put it after rank 1.
    QStandardItem* r2 = add(project, util::kRegion, "A-second", 2, 2);
    QStandardItem* r1 = add(project, util::kRegion, "Z-first", 1, 3);
    // Sub-projects share rank 0: a project keeps their order, names aside.
    QStandardItem* otherSub = add(project, util::kProject, "Alpha-sub", -1, 4);
    (void)r1;
    // Devices rank 0, sub-regions carry their own rank: devices come first.
    add(r2, util::kDevice, "bravo", 0, 0);
    // Listed before inner-a but ranked after it, so the sub-regions must swap even when the
    // devices return to their listed order.
    add(r2, util::kRegion, "inner-b", 2, 1);
    add(r2, util::kDevice, "alpha", 0, 2);
    add(r2, util::kRegion, "inner-a", 1, 3);
    add(r2, util::kDevice, "charlie", 0, 4);
    // A two-sensor device: its channels stay as the device lists them.
    QStandardItem* twoSensors = add(r2, util::kDevice, "delta", 0, 5);
    // The channels are listed with 2 before 1, so sorting them by name would reverse them.
    add(twoSensors, util::kChannel, "镜头2", -1, 0);
    add(twoSensors, util::kChannel, "镜头1", -1, 1);
    // A page of the region failed: its load-more row has no rank and stays
    // last in every order.
    ASSERT_TRUE(util::setPlaceholderRow(r2, true, util::kLoadMore));
    // Fetched before any sort, while the row just added is still the last one; the pointer then
    // follows the item wherever it moves.
    QStandardItem* more = r2->child(r2->rowCount() - 1);

    struct Step {
        const char* name;
        const char* region;
    };
    // Only the four devices, which share rank 0, change places between the steps. Their listed
    // positions are bravo 0, alpha 2, charlie 4 and delta 5, which gives the third order. The
    // ranked sub-regions keep inner-a before inner-b even when names run descending.
    const std::vector<Step> steps = {
        {"name ascending", "alpha bravo charlie delta inner-a inner-b (more)"},
        {"name descending", "delta charlie bravo alpha inner-a inner-b (more)"},
        {"insertion order", "bravo alpha charlie delta inner-a inner-b (more)"},
    };
    int state = rules::kInitialSortState;
    for (const Step& step : steps) {
        // The state advances before the sort, as on a click, so the first pass already leaves the
        // initial state and sorts by ascending name.
        state = rules::nextSortState(state);
        rules::sortTree(&model, rules::sortRoleForState(state), rules::sortOrderForState(state));
        EXPECT_EQ(childNames(r2), step.region) << step.name;
        // Both sub-projects count as rank 0 and keep their listed order; then come the regions
        // with ranks 1 and 2.
        EXPECT_EQ(childNames(project), "Sub Alpha-sub Z-first A-second") << step.name;
        EXPECT_EQ(childNames(twoSensors), "镜头2 镜头1") << step.name;
        // Sorting may treat a missing rank as 0, but it must not store that value in the item.
        for (QStandardItem* unranked : {sub, otherSub, twoSensors->child(0), twoSensors->child(1), more}) {
            EXPECT_FALSE(unranked->data(util::kRoleOrder).isValid()) << step.name;
        }
        // Whatever role the click sorted by, the model is left with the rank as its sort role.
        EXPECT_EQ(model.sortRole(), util::kRoleOrder) << step.name;
    }
    // Three clicks close the cycle.
    EXPECT_EQ(state, rules::kInitialSortState);
}

// ---- Limits ---------------------------------------------------------------

TEST(DeviceTreePanelLimits, OpenAllPlans) {
    // The open flags describe the cameras under the clicked item, while playing counts the whole
    // model and already includes the open ones. The expected toOpen holds indexes into the open
    // flags.
    struct Case {
        const char* name;
        std::vector<bool> open;
        int playing;
        int limit;
        std::vector<int> toOpen;
        bool limitReached;
        bool alreadyOpen;
    };
    // Indexes 0, 2 and 5 are open, so seven cameras are left to open.
    const std::vector<bool> tenThreeOpen = {true, false, true, false, false, true, false, false, false, false};
    // With 60 of 64 in use, four places are free: 1, 3, 4 and 6 are taken, and the limit is
    // reported because 7, 8 and 9 are left over. Filling the last place is not enough to report
    // it: 62 plus 2 gives 64 with nothing left over. If everything is open already, that answer
    // wins even at 64, and an empty set sets neither flag. A limit of -1 means no limit.
    const std::vector<Case> cases = {
        {"ten cameras, 3 open, 60 previewing", tenThreeOpen, 60, 64, {1, 3, 4, 6}, true, false},
        {"room for all", tenThreeOpen, 0, 64, {1, 3, 4, 6, 7, 8, 9}, false, false},
        {"exactly fits", {false, false}, 62, 64, {0, 1}, false, false},
        {"full before the first", {false}, 64, 64, {}, true, false},
        {"all already open", {true, true}, 64, 64, {}, false, true},
        {"empty working set", {}, 3, 64, {}, false, false},
        {"playback stops at 16", {false, false, false, false, false}, 14, 16, {0, 1}, true, false},
        {"group preview has no limit", {false, true, false}, 500, -1, {0, 2}, false, false},
    };
    for (const Case& c : cases) {
        const rules::OpenPlan plan = rules::planOpenAll(c.open, c.playing, c.limit);
        EXPECT_EQ(plan.toOpen, c.toOpen) << c.name;
        EXPECT_EQ(plan.limitReached, c.limitReached) << c.name;
        EXPECT_EQ(plan.alreadyOpen, c.alreadyOpen) << c.name;
    }
}

TEST(DeviceTreePanelLimits, CheckPlans) {
    struct Case {
        const char* name;
        std::vector<bool> checked;
        int checkedCount;
        size_t toCheck;
        bool limitReached;
    };
    // The limit of 16 is built into planCheck. Twenty unchecked cameras give 16 to check and a
    // report, exactly 16 give no report, and 14 already checked plus the two unchecked ones fill
    // the limit without exceeding it.
    const std::vector<Case> cases = {
        {"20 cameras, none checked", std::vector<bool>(20, false), 0, 16, true},
        {"16 cameras, none checked", std::vector<bool>(16, false), 0, 16, false},
        {"already full", std::vector<bool>(2, false), 16, 0, true},
        {"checked ones are skipped", {true, false, true, false}, 14, 2, false},
    };
    for (const Case& c : cases) {
        const rules::CheckPlan plan = rules::planCheck(c.checked, c.checkedCount);
        EXPECT_EQ(plan.toCheck.size(), c.toCheck) << c.name;
        EXPECT_EQ(plan.limitReached, c.limitReached) << c.name;
        // The plan holds indexes into the input, and an item that is already checked must not use
        // up a free place.
        for (int i : plan.toCheck) EXPECT_FALSE(c.checked[static_cast<size_t>(i)]) << c.name;
    }
}

// ---- Menus ----------------------------------------------------------------

TEST(DeviceTreePanelMenus, DeviceMenuByModeAndKind) {
    const int preview = util::kModePreview;
    const int playback = util::kModeDevicePlayback;
    // The settings flag says whether the settings entry may be offered; the table shows that it
    // has an effect on devices only, not on regions or channels.
    struct Case {
        const char* name;
        int mode;
        int kind;
        bool hasChannels;
        bool settings;
        QStringList entries;
    };
    // A device with channels gets the batch entries of a region, plus settings when allowed. In
    // playback a single camera or channel has no entries, so its settings flag changes nothing
    // there. Projects and the two other modes give an empty list.
    const std::vector<Case> cases = {
        {"preview region", preview, util::kRegion, false, true,
         {"PREVIEW_ALL_DEVICE_ACT_TEXT", "STOP_ALL_DEVICE_ACT_TEXT"}},
        {"preview camera", preview, util::kDevice, false, false,
         {"PREVIEW_DEVICE_ACT_TEXT", "STOP_DEVICE_ACT_TEXT", "PREVIEW_TO_PLAYBACK_ACT_TEXT"}},
        {"preview managed camera", preview, util::kDevice, false, true,
         {"PREVIEW_DEVICE_ACT_TEXT", "STOP_DEVICE_ACT_TEXT", "PREVIEW_TO_PLAYBACK_ACT_TEXT", "SETTING_DEVICE"}},
        {"preview channel never has settings", preview, util::kChannel, false, true,
         {"PREVIEW_DEVICE_ACT_TEXT", "STOP_DEVICE_ACT_TEXT", "PREVIEW_TO_PLAYBACK_ACT_TEXT"}},
        {"preview managed multi-sensor", preview, util::kDevice, true, true,
         {"PREVIEW_ALL_DEVICE_ACT_TEXT", "STOP_ALL_DEVICE_ACT_TEXT", "SETTING_DEVICE"}},
        {"playback region", playback, util::kRegion, false, false,
         {"PLAYABCK_ALL_DEVICE_ACT_TEXT", "STOP_ALL_PLAYBACK_DEVICE_ACT_TEXT"}},
        {"playback multi-sensor", playback, util::kDevice, true, true,
         {"PLAYABCK_ALL_DEVICE_ACT_TEXT", "STOP_ALL_PLAYBACK_DEVICE_ACT_TEXT", "SETTING_DEVICE"}},
        {"playback camera", playback, util::kDevice, false, true, {}},
        {"playback channel", playback, util::kChannel, false, true, {}},
        {"project", preview, util::kProject, false, true, {}},
        {"single choice", util::kModeSingleChoice, util::kRegion, false, true, {}},
        {"cloud playback", util::kModeCloudPlayback, util::kRegion, false, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules::deviceMenuEntries(c.mode, c.kind, c.hasChannels, c.settings), c.entries) << c.name;
    }
}

TEST(DeviceTreePanelMenus, GroupMenuOffersBatchEntriesOnlyInPreviewAndPlayback) {
    // These three entries come last in every mode, after the batch entries where there are some.
    const QStringList always = {"HALVOAPP_DEVICE_GROUP_MANAGE_GROUP", "HALVOAPP_DEVICE_GROUP_RENAME_GROUP",
                                "HALVOAPP_DEVICE_GROUP_DELETE_GROUP"};
    EXPECT_EQ(rules::groupMenuEntries(util::kModePreview),
              QStringList({"HALVOAPP_DEVICE_GROUP_PREVIEW_PLAY_ALL", "HALVOAPP_DEVICE_GROUP_PREVIEW_STOP_ALL"}) + always);
    EXPECT_EQ(rules::groupMenuEntries(util::kModeDevicePlayback),
              QStringList({"HALVOAPP_DEVICE_GROUP_PLAYBACK_PLAY_ALL", "HALVOAPP_DEVICE_GROUP_PLAYBACK_STOP_ALL"}) +
                  always);
    EXPECT_EQ(rules::groupMenuEntries(util::kModeSingleChoice), always);
    EXPECT_EQ(rules::groupMenuEntries(util::kModeCloudPlayback), always);
}

// ---- Drag and drop --------------------------------------------------------

TEST(DeviceTreePanelDrop, PositionOnA32PixelRow) {
    struct Case {
        int offset;
        int position;
    };
    // A top other than 0 shows that the position is measured from the row's own edge and not from
    // the view's.
    const int top = 64;
    // On 32 pixels a quarter is 8: offsets up to and including 8 fall above, 9 to 23 onto the row,
    // and from 24 on below. Both marks belong to the outer zones.
    for (const Case& c : std::vector<Case>{{0, 0}, {8, 0}, {9, 1}, {23, 1}, {24, 2}, {31, 2}}) {
        EXPECT_EQ(rules::dropPosition(top + c.offset, top, 32), c.position) << "top + " << c.offset;
    }
    // Odd heights: the quarters truncate (33 / 4 = 8, 99 / 4 = 24).
    EXPECT_EQ(rules::dropPosition(8, 0, 33), rules::kDropAbove);
    // Without truncation the lower mark would be 24.75, and offset 24 would still count as onto
    // the row.
    EXPECT_EQ(rules::dropPosition(24, 0, 33), rules::kDropBelow);
}

TEST(DeviceTreePanelDrop, OutcomeTable) {
    using O = rules::DropOutcome;
    // The ownGroup flag means that the target is the group the dragged member already belongs to.
    struct Case {
        const char* name;
        bool draggedGroup;
        bool targetGroup;
        bool ownGroup;
        int position;
        O outcome;
    };
    // The same target can accept or refuse depending on the position: groups may only go between
    // groups, members only onto another group or between members. Refusals that are not silent
    // have their own outcome, so the caller can tell a group dropped into a group from a member
    // dropped outside one.
    const std::vector<Case> cases = {
        {"group above group", true, true, false, rules::kDropAbove, O::kAccept},
        {"group below group", true, true, false, rules::kDropBelow, O::kAccept},
        {"group onto group", true, true, false, rules::kDropOnto, O::kRefuseGroupIntoGroup},
        {"group above member", true, false, false, rules::kDropAbove, O::kRefuseGroupIntoGroup},
        {"group onto member", true, false, false, rules::kDropOnto, O::kRefuseSilently},
        {"member onto another group", false, true, false, rules::kDropOnto, O::kAccept},
        {"member onto its own group", false, true, true, rules::kDropOnto, O::kRefuseSilently},
        {"member between groups", false, true, false, rules::kDropBelow, O::kRefuseOutsideGroup},
        {"member above member", false, false, false, rules::kDropAbove, O::kAccept},
        {"member onto member", false, false, false, rules::kDropOnto, O::kRefuseSilently},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules::dropOutcome(c.draggedGroup, c.targetGroup, c.ownGroup, c.position), c.outcome) << c.name;
    }
}

TEST(DeviceTreePanelDrop, InsertRow) {
    struct Case {
        const char* name;
        int targetRow;
        int position;
        bool sameParent;
        int draggedRow;
        int row;
    };
    // The result is the row after the dragged item has been taken out. Below row 2 means 3, less 1
    // because row 0 of the same parent is removed first, so 2. Dragging from a later row or from
    // another parent shifts nothing. Above row 3 from row 2 gives 2 again, which leaves the item
    // where it was. Dropping onto a group puts the member first, whatever the group's own row.
    const std::vector<Case> cases = {
        {"first of three below the third", 2, rules::kDropBelow, true, 0, 2},
        {"third above the first", 0, rules::kDropAbove, true, 2, 0},
        {"onto a group", 5, rules::kDropOnto, false, 3, 0},
        {"below a member of another group", 1, rules::kDropBelow, false, 0, 2},
        {"above the next sibling", 3, rules::kDropAbove, true, 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules::dropInsertRow(c.targetRow, c.position, c.sameParent, c.draggedRow), c.row) << c.name;
    }
}

TEST(DeviceTreePanelGroups, MissingMembersAreDroppedOnlyAfterACleanLoad) {
    // Both numbers must be 0; one that is not, in either place, keeps the members.
    EXPECT_TRUE(rules::mayDropMissingMembers(0, 0));
    EXPECT_FALSE(rules::mayDropMissingMembers(0, 1));
    EXPECT_FALSE(rules::mayDropMissingMembers(-600004, 0));
}

// A load brings one project's subtree: it tells which members are gone
// only when that subtree is all the groups can hold.
TEST(DeviceTreePanelGroups, MissingMembersAreDroppedOnlyWhenTheLoadSpansTheGroups) {
    // An empty groupsProject stands for groups that belong to no single project. They are covered
    // only on a server-wide login and only when the loaded project is the root. Two empty ids are
    // equal but still do not count, since no project is known then.
    const struct {
        const char* name;
        std::string groupsProject, loaded, root;
        bool serverWide;
        bool covered;
    } cases[] = {
        {"a project's groups, that project loaded", "p1", "p1", "root", false, true},
        {"a project's groups, another project loaded", "p1", "p2", "root", false, false},
        {"server-wide groups, the root loaded", "", "root", "root", true, true},
        {"server-wide groups, a sub-project loaded", "", "sub", "root", true, false},
        {"server-wide groups, no project known", "", "", "", true, false},
        {"groups without a project on a scoped login", "", "root", "root", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::loadCoversGroups(c.groupsProject, c.loaded, c.root, c.serverWide), c.covered) << c.name;
    }
}

}  // namespace
