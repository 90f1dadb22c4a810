// The region tree offscreen, its model filled by the receiver from a
// recorded sequence of loader signals: the selection kept or replaced over
// reloads, the sort of projects' and regions' children, clicks on every
// kind of row, and the search field.

// Before any Qt header: the network layers' headers use "signals" as a plain name.
#include "tests/app/regiontree/recorded_regions.h"
// clang-format off
#include "app/regiontree/halvo_region_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tests/support/gui/gui_session.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace dl = kbusiness::HalvoBusiness::deviceList;
using halvo::test::regiontree::Recording;
using halvo::test::regiontree::twoProjects;

// Drives the widget through loader signals alone: a test replays a recording, then reads the
// model, the stored selection and the view. The loader and the tree share one set of monitor
// points and its mutex, so what one replay leaves there is still known in the next.
class RegionTree : public testing::Test {
protected:
    void SetUp() override {
        HalvoDeviceTreeLoader::Environment env;
        env.isCloudLogin = [] { return false; };
        env.currentUserFolder = [] { return std::string("/data/user"); };
        env.monitorPoints = points_;
        env.monitorPointsMutex = &mutex_;
        loader_ = HalvoDeviceTreeLoader::create(env);
        tree_ = std::make_unique<HalvoRegionTreeWidget>(nullptr, MonitorPointsRef{points_, &mutex_});
        // In Fatal mode a model change that breaks Qt's item model rules, such as a wrong parent
        // or row count, aborts the run at once instead of showing up later as a wrong row.
        tester_ = std::make_unique<QAbstractItemModelTester>(tree_->model(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        tree_->loadTree(loader_.get());
        tree_->loadTree(loader_.get());  // a second call adds no second connection
        // Attached before the first replay, so its count equals the number of loads that ended; a
        // doubled loader connection would show here as 2 after one replay.
        finished_ = std::make_unique<QSignalSpy>(tree_.get(), &HalvoRegionTreeWidget::signalLoadTreeFinish);
        tree_->show();
    }
    // The spy and the tester watch the tree and its model, so they go first. The points and the
    // mutex, which the tree and the loader reach by pointer, are members that outlive both.
    void TearDown() override {
        finished_.reset();
        tester_.reset();
        tree_.reset();
        loader_.reset();
    }

    void play(const Recording& r) { halvo::test::regiontree::play(*loader_, r); }

    QStandardItemModel* model() const { return tree_->model(); }
    QModelIndex byId(int role, const char* id) const { return util::findIndexByRole(model(), role, QString(id)); }
    QModelIndex regionIndex(const char* id) const { return byId(util::kRoleRegionId, id); }
    // Lists names in row order, which is what the sort tests compare. An invalid parent stands for
    // the root and gives the projects.
    QStringList childNames(const QModelIndex& parent) const {
        QStringList out;
        for (int r = 0; r < model()->rowCount(parent); ++r) {
            out << model()->index(r, 0, parent).data(util::kRoleName).toString();
        }
        return out;
    }
    // The stored selection as id and kind; the tests expect kind 1 with a project's id and 2 with
    // a region's.
    std::pair<std::string, int> current() const {
        std::pair<std::string, int> out;
        tree_->currentRegion(out.first, out.second);
        return out;
    }
    QString selectedName() const { return tree_->treeView()->currentIndex().data(util::kRoleName).toString(); }
    // Answers for this row alone: a row under a hidden parent is not itself reported as hidden, so
    // projects are checked separately from their regions.
    bool hidden(const QModelIndex& index) const { return tree_->treeView()->isRowHidden(index.row(), index.parent()); }
    // A left click near the right end of the row, away from its arrow.
    void clickRow(const QModelIndex& index) {
        QTreeView* view = tree_->treeView();
        // Also opens collapsed parents. Without it a row inside a closed branch has no rectangle,
        // and one scrolled out of view could not be hit.
        view->scrollTo(index);
        const QRect rect = view->visualRect(index);
        // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(rect.right() - 4, rect.center().y()));
    }

    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;  // guards *points_
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoRegionTreeWidget> tree_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::unique_ptr<QSignalSpy> finished_;
};

// Rows are first made in page order, which gives Lobby, Gate, Roof. The expected order follows the
// regions' order values instead: Gate 1, Roof 2, Lobby 3, and below Lobby South 1, North 2.
TEST_F(RegionTree, AFirstLoadSelectsTheFirstProjectAndSortsProjectsAndRegionsChildren) {
    EXPECT_EQ(current(), std::make_pair(std::string(), 1));
    play(twoProjects());
    EXPECT_EQ(finished_->count(), 1);
    EXPECT_EQ(current(), std::make_pair(std::string("P1"), 1));
    EXPECT_EQ(selectedName(), "Alpha");
    EXPECT_EQ(childNames(QModelIndex()), QStringList({"Alpha", "Beta"}));
    EXPECT_EQ(childNames(byId(util::kRoleProjectId, "P1")), QStringList({"Gate", "Roof", "Lobby"}));
    EXPECT_EQ(childNames(regionIndex("R1")), QStringList({"South", "North"}));
}

// Sorting goes with the fallback to the first project; when the stored region is found again, rows
// stay in the order they arrived.
TEST_F(RegionTree, AReloadThatFindsTheStoredRegionSelectsItAndKeepsTheLoadedOrder) {
    play(twoProjects());
    tree_->slotClickTreeItem(regionIndex("R3"));
    ASSERT_EQ(current(), std::make_pair(std::string("R3"), 2));
    play(twoProjects());
    EXPECT_EQ(finished_->count(), 2);
    EXPECT_EQ(current(), std::make_pair(std::string("R3"), 2));
    EXPECT_EQ(selectedName(), "Roof");
    // As loaded: the monitor points know every region's devices by now, so
    // each region's row comes as the region arrives, Lobby's with North's.
    EXPECT_EQ(childNames(byId(util::kRoleProjectId, "P1")), QStringList({"Roof", "Gate", "Lobby"}));
    // North has order 2 and South 1, so North first shows that no sort took place.
    EXPECT_EQ(childNames(regionIndex("R1")), QStringList({"North", "South"}));
}

TEST_F(RegionTree, AReloadWithoutTheStoredRegionFallsBackToTheFirstProjectAndSorts) {
    play(twoProjects());
    tree_->slotClickTreeItem(regionIndex("R3"));
    // Leaves out R3, the stored region, from both the regions and the device pages.
    play(twoProjects(false));
    EXPECT_EQ(finished_->count(), 2);
    EXPECT_EQ(current(), std::make_pair(std::string("P1"), 1));
    EXPECT_EQ(selectedName(), "Alpha");
    EXPECT_EQ(childNames(byId(util::kRoleProjectId, "P1")), QStringList({"Gate", "Lobby"}));
    // The telling check for the sort: Gate and Lobby would arrive in this order anyway, while
    // North arrives before South.
    EXPECT_EQ(childNames(regionIndex("R1")), QStringList({"South", "North"}));
}

TEST_F(RegionTree, AnEmptyReloadKeepsTheStoredSelectionAndStillReportsTheEnd) {
    play(twoProjects());
    tree_->slotClickTreeItem(regionIndex("R5"));
    // An empty recording still emits the start and finish signals, so the old rows go although
    // nothing replaces them.
    play(Recording());
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(finished_->count(), 2);
    EXPECT_EQ(current(), std::make_pair(std::string("R5"), 2));
    // Nothing stored and nothing loaded: still the start selection.
    HalvoRegionTreeWidget fresh(nullptr, MonitorPointsRef{points_, &mutex_});
    QSignalSpy freshFinished(&fresh, &HalvoRegionTreeWidget::signalLoadTreeFinish);
    fresh.slotLoadTreeFinish(0);
    EXPECT_EQ(freshFinished.count(), 1);
    // Starting values that differ from the expected ones prove that both outputs are written.
    std::string id = "x";
    int type = 0;
    fresh.currentRegion(id, type);
    EXPECT_EQ(id, "");
    EXPECT_EQ(type, 1);
}

TEST_F(RegionTree, AClickStoresTheIdOfItsKindOfRow) {
    play(twoProjects());
    // The receiver makes no device rows in this mode; the panel still takes
    // clicks on them from a delegate that shows some.
    QStandardItem* lobby = model()->itemFromIndex(regionIndex("R1"));
    // appendRow hands the item to its parent, and so to the model; the test must not delete it.
    auto* device = new util::HalvoDeviceTreeItem;
    device->setData(util::kDevice, util::kRoleKind);
    device->setData("door", util::kRoleName);
    device->setData("R1", util::kRoleRegionId);
    device->setData("-1", util::kRoleProjectId);
    lobby->appendRow(device);
    auto* channel = new util::HalvoDeviceTreeItem;
    channel->setData(util::kChannel, util::kRoleKind);
    channel->setData("door 1", util::kRoleName);
    // Differs from the device's R1, so the check can tell which of the two rows the stored id came
    // from.
    channel->setData("R1-ch", util::kRoleRegionId);
    channel->setData("-1", util::kRoleProjectId);
    device->appendRow(channel);
    tree_->treeView()->expandAll();
    QSignalSpy clicked(tree_.get(), &HalvoRegionTreeWidget::signalClickTreeItem);

    struct Case {
        const char* name;
        // Plain indexes stay valid only while no rows are added or removed, so the cases are built
        // after the last appendRow.
        QModelIndex index;
        std::string id;
        int type;
    };
    const std::vector<Case> cases = {
        {"project", byId(util::kRoleProjectId, "P2"), "P2", util::kProject},
        {"region", regionIndex("R4"), "R4", util::kRegion},
        {"device", device->index(), "R1", util::kDevice},
        {"channel", channel->index(), "R1-ch", util::kChannel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicked.clear();
        ASSERT_NO_FATAL_FAILURE(clickRow(c.index));
        EXPECT_EQ(current(), std::make_pair(c.id, c.type));
        ASSERT_EQ(clicked.count(), 1);
        EXPECT_EQ(clicked.at(0).at(0).value<QModelIndex>(), c.index);
    }
}

TEST_F(RegionTree, TypingFiltersWithParentsExpandedAndClearingRestoresEveryRow) {
    play(twoProjects());
    auto* edit = tree_->findChild<QLineEdit*>("searchRegionLineEdit");
    auto* clear = tree_->findChild<QPushButton*>("btnCancelRegion");
    ASSERT_TRUE(edit && clear);
    EXPECT_FALSE(clear->isVisibleTo(tree_.get()));
    // Matches North alone, whatever the case of the letters. Lobby and Alpha stay as its parents,
    // which is why R1 is missing from the hidden regions below.
    QTest::keyClicks(edit, "nor");
    EXPECT_TRUE(clear->isVisibleTo(tree_.get()));
    const QModelIndex north = regionIndex("R4");
    EXPECT_FALSE(hidden(north));
    EXPECT_TRUE(tree_->treeView()->isExpanded(regionIndex("R1")));
    EXPECT_TRUE(tree_->treeView()->isExpanded(byId(util::kRoleProjectId, "P1")));
    for (const char* id : {"R2", "R3", "R5"}) EXPECT_TRUE(hidden(regionIndex(id))) << id;
    EXPECT_TRUE(hidden(byId(util::kRoleProjectId, "P2")));

    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(clear->isVisibleTo(tree_.get()));
    for (const char* id : {"R1", "R2", "R3", "R4", "R5", "R6"}) EXPECT_FALSE(hidden(regionIndex(id))) << id;
    EXPECT_FALSE(hidden(byId(util::kRoleProjectId, "P2")));

    // A reload empties the field and shows the whole new tree.
    QTest::keyClicks(edit, "yard");
    // Only Yard under Beta matches, so Alpha must be hidden here for its return after the reload
    // to mean anything.
    ASSERT_TRUE(hidden(byId(util::kRoleProjectId, "P1")));
    play(twoProjects());
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(clear->isVisibleTo(tree_.get()));
    EXPECT_FALSE(hidden(byId(util::kRoleProjectId, "P1")));
}

TEST_F(RegionTree, AFreshModelTakesClicksAndTheNextLoadTreeFillsIt) {
    play(twoProjects());
    tree_->slotClickTreeItem(regionIndex("R2"));
    // The tester is bound to the model about to be replaced, so it is dropped first.
    tester_.reset();
    tree_->initTreeModel();
    EXPECT_EQ(model()->rowCount(), 0);
    tree_->loadTree(loader_.get());
    play(twoProjects());
    // The selection made before the swap is found again in the new model, so it is kept outside
    // the model.
    EXPECT_EQ(current(), std::make_pair(std::string("R2"), 2));
    EXPECT_EQ(selectedName(), "Gate");
    QSignalSpy clicked(tree_.get(), &HalvoRegionTreeWidget::signalClickTreeItem);
    ASSERT_NO_FATAL_FAILURE(clickRow(regionIndex("R1")));
    // One signal for one click: setting up a second model has not doubled the click connection.
    EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
