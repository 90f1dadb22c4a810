// The project tree offscreen, over a dev.db holding the projects: what the
// trees hold after loads, selections and searches, the fitted column width,
// where tool tips appear, and what a person sees in a grab (tick, accent
// colour of the current path, the hovered row).

#include "app/devicetree/halvo_project_tree_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QImage>
#include <QSignalSpy>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include <map>
#include <string>
#include <vector>

#include "app/devicetree/halvo_project_tree_delegate.h"
#include "app/devicetree/halvo_project_tree_view.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::project::Project;
using Role = HalvoProjectTreeDelegate::Role;

// Builds a project record of enterprise "E1". `hasChildren` is not worked out from other records,
// so a caller that adds children must also pass true for their parent.
Project project(const std::string& id, const std::string& parent, int level, const std::string& name,
                bool hasChildren = false) {
    Project p;
    p.projectId = id;
    p.parentId = parent;
    p.level = level;
    p.name = name;
    p.hasChildren = hasChildren;
    p.enterpriseId = "E1";
    return p;
}

// 北京 > (上海 > 深圳 alpha, 杭州 sib), 广州 sib. Names are plain text.
std::vector<Project> tree() {
    // Each parent stands before its children, so one pass over the list can hang every project
    // under an item already loaded. P5 comes after P3 although its parent is P1, which separates
    // placing by `parentId` from placing by neighbourhood in the list.
    return {project("P1", "", 1, "北京", true), project("P2", "P1", 2, "上海 sib", true),
            project("P3", "P2", 3, "深圳 Alpha <b>x</b>"), project("P5", "P1", 2, "杭州 sib"),
            project("P4", "", 1, "广州")};
}

// Lists direct children only, in row order, and gives an empty list for a leaf. The parent must
// not be null, so an id that may be absent needs a check of `find`'s result first.
QStringList ids(QStandardItem* parent) {
    QStringList out;
    for (int r = 0; r < parent->rowCount(); ++r) out << parent->child(r)->data(Role::IdRole).toString();
    return out;
}

// Searches every level and stops at the first hit. It returns null when the id is absent or the
// model is empty. The item belongs to the model, so a pointer or index kept across a clear or a
// new search is stale and has to be looked up again.
QStandardItem* find(QStandardItemModel* model, const QString& id) {
    const auto hits = model->match(model->index(0, 0), Role::IdRole, id, 1,
                                   Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
    return hits.isEmpty() ? nullptr : model->itemFromIndex(hits.first());
}

// Ids whose role is true, in tree order.
QStringList marked(QStandardItemModel* model, int role) {
    QStringList out;
    // A hit limit of -1 asks for every match, where `find` asks for one.
    const auto all = model->match(model->index(0, 0), role, true, -1, Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex& i : all) out << i.data(Role::IdRole).toString();
    // The sort makes the result independent of where the items stand in the tree, so expected
    // lists are written in id order: P1, P2, P3 for the path to P3.
    out.sort();
    return out;
}

// Compares channel by channel with the limit included, and ignores alpha. With the default of 24,
// a red of 0x17 (23) matches one of 0x2F (47) but not one of 0x30 (48).
bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Both edges of a QRect are inclusive, so the loops visit width times height pixels: a 4 x 2 area
// can count at most 8. The area must lie inside the image.
int countNear(const QImage& image, const QRect& area, QRgb colour, int tolerance = 24) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixel(x, y), colour, tolerance)) ++n;
        }
    }
    return n;
}

// Every test gets its own folder and database file, but the cache behind `instance()` is shared by
// the whole process. That is why each test opens it in `SetUp` and closes it in `TearDown`.
class ProjectTree : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        // The key is registered for this path before the open, because `open` is given the path
        // alone.
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7802));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        DeviceTreeCacheDb::Projects map;
        for (const Project& p : tree()) map[p.projectId] = p;
        ASSERT_EQ(DeviceTreeCacheDb::instance()->saveProjects(map, false), 0);
        widget_ = std::make_unique<HalvoProjectTreeWidget>();
        widget_->show();
        // The tests read row rectangles, click and grab, all of which need a window that has been
        // shown and laid out. A fatal failure here skips the test body, while `TearDown` still
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    }
    void TearDown() override {
        // The widget goes while the database is still open, so nothing it does on destruction
        // meets a closed cache.
        widget_.reset();
        DeviceTreeCacheDb::instance()->close();
    }
    // Renders the viewport, so the image shares its coordinates with `rowRect` as long as one
    // logical pixel is one image pixel. The painting is also a needed side effect: the delegate
    // learns from it where arrows and names lie, which the click and tool tip tests depend on.
    QImage grabView(HalvoProjectTreeView* view) {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Gives the row in viewport coordinates, or an empty rectangle for an unknown id. A row inside
    // a closed branch has no place on screen either, so tests expand the tree before they ask for
    // a deep one.
    QRect rowRect(HalvoProjectTreeView* view, QStandardItemModel* model, const QString& id) {
        QStandardItem* item = find(model, id);
        return item ? view->visualRect(item->index()) : QRect();
    }

    // Declared first and therefore destroyed last, so the folder outlives the widget even if
    // `TearDown` did not release it.
    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<HalvoProjectTreeWidget> widget_;
};

TEST_F(ProjectTree, LoadsKeepEachProjectOnceUnderAParentLoadedBeforeIt) {
    // A child listed before its parent has no parent yet: top level.
    widget_->slotLoadProjects({project("P2", "P1", 2, "上海"), project("P1", "", 1, "北京")});
    EXPECT_EQ(ids(widget_->projectModel()->invisibleRootItem()), (QStringList{"P2", "P1"}));
    // Empties the model, so the top-level P2 left by the first load cannot affect the lists
    // expected next.
    widget_->saveExpandedAndClear();

    widget_->slotLoadProjects(tree());
    // The same five projects again. The expected lists name each id once, so the second load has
    // to recognise the items already there instead of appending them.
    widget_->slotLoadProjects(tree());
    QStandardItem* root = widget_->projectModel()->invisibleRootItem();
    EXPECT_EQ(ids(root), (QStringList{"P1", "P4"}));
    EXPECT_EQ(ids(find(widget_->projectModel(), "P1")), (QStringList{"P2", "P5"}));
    EXPECT_EQ(ids(find(widget_->projectModel(), "P2")), (QStringList{"P3"}));
}

TEST_F(ProjectTree, TheStoredCurrentProjectIsMarkedByTheLoadAndExpansionSurvivesAReload) {
    // Stored before the load, since the load itself is what has to pick up the mark; no
    // `selectProject` call follows.
    ASSERT_EQ(kbusiness::HalvoBusiness::project::setCurrentProjectId("P3"), 0);
    widget_->slotLoadProjects(tree());
    EXPECT_EQ(marked(widget_->projectModel(), Role::CurrentRole), (QStringList{"P3"}));
    EXPECT_EQ(marked(widget_->projectModel(), Role::OnPathRole), (QStringList{"P1", "P2", "P3"}));

    widget_->projectView()->expand(find(widget_->projectModel(), "P1")->index());
    widget_->saveExpandedAndClear();
    EXPECT_EQ(widget_->projectModel()->rowCount(), 0);
    widget_->slotLoadProjects(tree());
    // The items were rebuilt, so P1 is looked up afresh; the open state can only have been carried
    // over by its id.
    EXPECT_TRUE(widget_->projectView()->isExpanded(find(widget_->projectModel(), "P1")->index()));
    // P2 was not opened before the clear. This tells restoring the saved state from opening
    // everything, and shows that marking P3 as current does not open its parent.
    EXPECT_FALSE(widget_->projectView()->isExpanded(find(widget_->projectModel(), "P2")->index()));
}

TEST_F(ProjectTree, SelectingMarksThePathAndTakesBackTheLastMarks) {
    widget_->slotLoadProjects(tree());
    struct Row {
        const char* name;
        QString id;
        QStringList ticked;
        QStringList coloured;
    };
    // The rows share one widget and run in order, each starting from the marks the row before
    // left. The last row expects P5's marks for that reason, so reordering the rows changes the
    // expected values.
    const std::vector<Row> rows = {
        {"a level-3 project colours three items", "P3", {"P3"}, {"P1", "P2", "P3"}},
        {"another project clears the earlier marks", "P4", {"P4"}, {"P4"}},
        {"a level-2 project", "P5", {"P5"}, {"P1", "P5"}},
        {"an unknown id leaves the marks", "P9", {"P5"}, {"P1", "P5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        widget_->selectProject(row.id);
        // The selected id follows the request even for the unknown P9, while the marks stay on P5:
        // id and marks can differ.
        EXPECT_EQ(widget_->selectedProjectId(), row.id);
        EXPECT_EQ(marked(widget_->projectModel(), Role::CurrentRole), row.ticked);
        EXPECT_EQ(marked(widget_->projectModel(), Role::OnPathRole), row.coloured);
    }
}

TEST_F(ProjectTree, SearchResultsKeepEachMatchUnderItsAncestorsOnce) {
    widget_->slotLoadProjects(tree());
    struct Row {
        const char* name;
        QString text;
        QStringList top;
        std::map<QString, QStringList> children;
        // Projects whose item says it has children within the results. In the "SIB" row P2 matches
        // but its child P3 does not, so P2 carries no arrow there although its own record has
        // `hasChildren` set.
        QStringList withArrow;
    };
    const std::vector<Row> rows = {
        {"a level-3 match shows its two ancestors", "alpha", {"P1"}, {{"P1", {"P2"}}, {"P2", {"P3"}}},
         {"P1", "P2"}},
        {"two matching siblings share their parent", "SIB", {"P1", "P4"}, {{"P1", {"P2", "P5"}}, {"P2", {}}},
         {"P1"}},
        {"no match", "nowhere", {}, {}, {}},
    };
    // "广州" does not hold "sib": make it a match of the second row.
    find(widget_->projectModel(), "P4")->setData(QStringLiteral("广州 Sib"), Role::NameRole);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        widget_->showSearchResults(row.text);
        // The results page is shown even when nothing matches; its model is then empty, which also
        // shows that each search replaces the results before it.
        EXPECT_EQ(widget_->currentPage(), 1);
        QStandardItemModel* model = widget_->searchModel();
        EXPECT_EQ(ids(model->invisibleRootItem()), row.top);
        for (const auto& [parent, kids] : row.children) {
            QStandardItem* item = find(model, parent);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(ids(item), kids) << parent.toStdString();
        }
        EXPECT_EQ(marked(model, Role::HasChildrenRole), row.withArrow);
    }
    widget_->showProjectTree();
    EXPECT_EQ(widget_->currentPage(), 0);
}

TEST_F(ProjectTree, ClicksOnASearchResultToggleItsArrowAndSelectByName) {
    widget_->slotLoadProjects(tree());
    widget_->showSearchResults("alpha");
    HalvoProjectTreeView* view = widget_->searchView();
    grabView(view);  // paints, so the delegate knows the arrows and texts
    const QRect p1 = rowRect(view, widget_->searchModel(), "P1");
    ASSERT_TRUE(p1.isValid());
    const QModelIndex index = find(widget_->searchModel(), "P1")->index();
    // Results arrive already expanded, so the first click on the arrow has to close the branch.
    ASSERT_TRUE(view->isExpanded(index));
    const QPoint arrow(p1.left() + 16, p1.top() + 14);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, arrow);
    EXPECT_FALSE(view->isExpanded(index));
    // Closing the branch changed what is drawn, so the view is painted again before the next click
    // relies on the delegate's positions. P1 is the first row and keeps its rectangle.
    grabView(view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, arrow);
    EXPECT_TRUE(view->isExpanded(index));

    QSignalSpy clicked(widget_.get(), &HalvoProjectTreeWidget::signalProjectClicked);
    grabView(view);
    const QRect p3 = rowRect(view, widget_->searchModel(), "P3");
    // Far enough right to hit the name and not the arrow, and so a selection instead of a toggle.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(p3.left() + 60, p3.center().y()));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), "P3");
    // Selected in both trees.
    EXPECT_EQ(marked(widget_->projectModel(), Role::CurrentRole), (QStringList{"P3"}));
    EXPECT_EQ(marked(widget_->searchModel(), Role::CurrentRole), (QStringList{"P3"}));

    QSignalSpy doubled(widget_.get(), &HalvoProjectTreeWidget::signalMouseButtonDblClick);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(p1.left() + 60, p1.center().y()));
    EXPECT_EQ(doubled.count(), 1);
    EXPECT_EQ(widget_->selectedProjectId(), "P1");
}

// The keys move the tree's current row; the project they land on is selected
// as a click on its name selects it (tick, accent path, in both trees), but
// without the click's signal. A key that leaves the row where it was, and a
// row made current by the program, select nothing.
TEST_F(ProjectTree, AKeyThatMovesTheCurrentRowSelectsItsProject) {
    struct Row {
        const char* name;
        QString search;  // empty: the project tree
        QString from;    // the current row before the keys
        std::vector<Qt::Key> keys;
        QString selected;  // empty: none
        QStringList coloured;
    };
    // With everything expanded the rows run P1, P2, P3, P5, P4, which is why End from P1 lands on
    // P4 and two Downs land on P3. In the "sib" results they run P1, P2, P5.
    const std::vector<Row> rows = {
        {"Down onto the next row", "", "P1", {Qt::Key_Down}, "P2", {"P1", "P2"}},
        {"End onto the last row", "", "P1", {Qt::Key_End}, "P4", {"P4"}},
        {"Down twice onto a level-3 project", "", "P1", {Qt::Key_Down, Qt::Key_Down}, "P3",
         {"P1", "P2", "P3"}},
        {"Up from a level-3 project onto its parent", "", "P3", {Qt::Key_Up}, "P2", {"P1", "P2"}},
        {"Up on the first row moves nothing", "", "P1", {Qt::Key_Up}, "", {}},
        {"Left closes an open branch and stays on it", "", "P1", {Qt::Key_Left}, "", {}},
        {"Down in the search results", "sib", "P1", {Qt::Key_Down}, "P2", {"P1", "P2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a rebuilt tree, so the selection and marks of the row before cannot
        // pass for the work of this row's keys.
        widget_->saveExpandedAndClear();
        widget_->slotLoadProjects(tree());
        widget_->takeCurrentProject();  // none stored: nothing selected
        widget_->projectView()->expandAll();
        HalvoProjectTreeView* view = widget_->projectView();
        QStandardItemModel* model = widget_->projectModel();
        if (row.search.isEmpty()) {
            widget_->showProjectTree();
        } else {
            widget_->showSearchResults(row.search);
            view = widget_->searchView();
            model = widget_->searchModel();
        }
        view->setCurrentIndex(find(model, row.from)->index());
        // Making a row current from code must not have selected it; otherwise the checks below
        // could pass without any key having done its work.
        ASSERT_TRUE(widget_->selectedProjectId().isEmpty());
        QSignalSpy clicked(widget_.get(), &HalvoProjectTreeWidget::signalProjectClicked);
        for (Qt::Key key : row.keys) QTest::keyClick(view, key);
        EXPECT_EQ(widget_->selectedProjectId(), row.selected);
        EXPECT_EQ(clicked.count(), 0);
        // An empty selection has to become an empty list, because a list holding one empty string
        // would not equal the result of `marked`.
        const QStringList ticked = row.selected.isEmpty() ? QStringList() : QStringList{row.selected};
        EXPECT_EQ(marked(widget_->projectModel(), Role::CurrentRole), ticked);
        EXPECT_EQ(marked(widget_->projectModel(), Role::OnPathRole), row.coloured);
        if (!row.search.isEmpty()) {
            EXPECT_EQ(marked(model, Role::CurrentRole), ticked);
        }
        // Nothing was reached, so there is no row whose tick could be looked for.
        if (row.selected.isEmpty()) continue;
        // The tick, as a click leaves it: on the reached row, not on the one left.
        const QImage image = grabView(view);
        const int width = view->viewport()->width();
        const QRect reached = rowRect(view, model, row.selected);
        const QRect left = rowRect(view, model, row.from);
        // The tick's box holds 16 x 16 = 256 pixels. More than 100 in the tick's colour means it
        // is drawn, with room for its other colours and smoothed edges.
        EXPECT_GT(countNear(image, QRect(width - 25, reached.top() + 6, 16, 16), 0xFF1785E6), 100);
        EXPECT_EQ(countNear(image, QRect(width - 25, left.top() + 6, 16, 16), 0xFF1785E6), 0);
    }
}

TEST_F(ProjectTree, TheColumnIsWidenedToTheWidestVisibleName) {
    const std::string longName(60, 'W');
    widget_->slotLoadProjects({project("P1", "", 1, "北京", true), project("P2", "P1", 2, longName)});
    HalvoProjectTreeView* view = widget_->projectView();
    // Measured before anything is widened, as it is the width the column must return to once the
    // long name is hidden.
    const int viewWidth = view->viewport()->width();
    const QModelIndex p1 = find(widget_->projectModel(), "P1")->index();
    widget_->slotClickDrop(p1);  // opens, then fits
    ASSERT_TRUE(view->isExpanded(p1));
    const QFontMetrics metrics(HalvoProjectTreeDelegate::nameFont());
    // Measured in the delegate's own font, since the widget's default font could give another
    // width. If the 60 letters took 600 pixels, the column would have to be 600 + 24 + 45 = 669
    // wide.
    const int wanted = metrics.horizontalAdvance(QString::fromStdString(longName)) + 2 * 12 + 45;
    // The column also fills the viewport when names are short, so a name that fitted would leave
    // the next check unable to show any widening.
    ASSERT_GT(wanted, viewWidth);
    EXPECT_EQ(view->columnWidth(0), wanted);
    widget_->slotClickDrop(p1);  // closes: only short names are visible
    EXPECT_EQ(view->columnWidth(0), viewWidth);
}

TEST_F(ProjectTree, ToolTipsAppearOnlyOverTheName) {
    widget_->slotLoadProjects(tree());
    widget_->projectView()->expandAll();
    HalvoProjectTreeView* view = widget_->projectView();
    grabView(view);
    const QRect p1 = rowRect(view, widget_->projectModel(), "P1");
    const QRect p3 = rowRect(view, widget_->projectModel(), "P3");
    struct Row {
        const char* name;
        QPoint at;
        QString tip;  // empty: none shown
    };
    // A hidden tool tip goes away only after a delay, so the rows that must
    // show none come first.
    const std::vector<Row> rows = {
        {"over the arrow", QPoint(p1.left() + 14, p1.top() + 12), ""},
        {"past the end of the name", QPoint(p1.right() - 40, p1.top() + 12), ""},
        {"over the name, escaped", QPoint(p3.left() + 24 + 24 + 4, p3.top() + 12),
         "<p style='white-space:pre'>深圳 Alpha &lt;b&gt;x&lt;/b&gt;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QToolTip::hideText();
        // Carries the point in both viewport and global coordinates and is sent directly, so the
        // answer comes at once without a real pointer or the usual wait.
        QHelpEvent event(QEvent::ToolTip, row.at, view->viewport()->mapToGlobal(row.at));
        QApplication::sendEvent(view->viewport(), &event);
        if (row.tip.isEmpty()) {
            EXPECT_FALSE(QToolTip::isVisible());
        } else {
            EXPECT_TRUE(QToolTip::isVisible());
            // The tip is rich text, so the name's own angle brackets must arrive escaped; the
            // reader then sees "<b>" as typed instead of bold text.
            EXPECT_EQ(QToolTip::text(), row.tip);
        }
    }
    QToolTip::hideText();
}

TEST_F(ProjectTree, AGrabShowsTheTickTheAccentPathAndTheHoveredRow) {
    widget_->slotLoadProjects(tree());
    HalvoProjectTreeView* view = widget_->projectView();
    view->expandAll();
    widget_->selectProject("P3");
    const int width = view->viewport()->width();
    // Read after `expandAll`, which moves P4 from the second row to the fifth; earlier rectangles
    // would point at other rows.
    const QRect p1 = rowRect(view, widget_->projectModel(), "P1");
    const QRect p3 = rowRect(view, widget_->projectModel(), "P3");
    const QRect p4 = rowRect(view, widget_->projectModel(), "P4");
    QImage image = grabView(view);
    // The tick, 16 x 16 at (width - 25, top + 6), on P3's row only.
    const QRect tick(width - 25, p3.top() + 6, 16, 16);
    EXPECT_GT(countNear(image, tick, 0xFF1785E6), 100);
    EXPECT_EQ(countNear(image, QRect(width - 25, p4.top() + 6, 16, 16), 0xFF1785E6), 0);
    // The names on the path in the accent colour, the others in #333333.
    const QRect p1Text(p1.left() + 24, p1.top() + 3, 60, 20);
    const QRect p4Text(p4.left() + 24, p4.top() + 3, 60, 20);
    // Smoothed glyph edges blend with the background, so few pixels have the pure colour; hence
    // the wider tolerance and the low count. The two text colours still cannot be confused: their
    // blues, 0xE6 and 0x33, are 179 apart.
    EXPECT_GT(countNear(image, p1Text, 0xFF1785E6, 40), 5);
    EXPECT_EQ(countNear(image, p4Text, 0xFF1785E6, 40), 0);
    EXPECT_GT(countNear(image, p4Text, 0xFF333333, 40), 5);
    // Nothing is highlighted until the mouse is over a row.
    const QPoint blank(width / 2 + 20, p4.center().y());
    EXPECT_EQ(countNear(image, QRect(blank, QSize(4, 4)), 0xFFE5F3FF, 2), 0);
    // The hover events are handed straight to the viewport, so the test does not depend on where
    // the real pointer is. The old position (-1, -1) lies outside the view, as on entering it.
    QHoverEvent enter(QEvent::HoverEnter, blank, QPoint(-1, -1));
    QApplication::sendEvent(view->viewport(), &enter);
    QHoverEvent move(QEvent::HoverMove, blank, blank);
    QApplication::sendEvent(view->viewport(), &move);
    image = grabView(view);
    // The whole row, from x = 0, outside its text.
    const int rowTop = p4.top() + 1;
    // Each expected count is the full area, 4 x 2 = 8 here and 4 x 4 = 16 below, so a single
    // unfilled pixel fails. Together the three areas cover the row's left edge, its middle and its
    // right end.
    EXPECT_EQ(countNear(image, QRect(0, rowTop, 4, 2), 0xFFE5F3FF, 2), 8);
    EXPECT_EQ(countNear(image, QRect(blank, QSize(4, 4)), 0xFFE5F3FF, 2), 16);
    EXPECT_EQ(countNear(image, QRect(width - 8, rowTop, 4, 2), 0xFFE5F3FF, 2), 8);
    // A strip across the full width of another row stays free of the fill, so the highlight
    // belongs to the hovered row alone and not to the path's rows.
    EXPECT_EQ(countNear(image, QRect(QPoint(0, p1.top()), QSize(width, 4)), 0xFFE5F3FF, 2), 0);
}

}  // namespace
