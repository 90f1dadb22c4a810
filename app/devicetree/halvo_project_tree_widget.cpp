/*
 * Keeps two item models, one for the loaded projects and one for search results, and shows them on
 * two stacked pages. Batches of projects enter the project model with the help of projectItems_,
 * which finds items by id; a search copies its hits and their ancestors from there into the search
 * model. A selection, by click, by key or from refresh, goes through selectProject, which moves
 * the marks in both models. A reload has a fixed order: saveExpandedAndClear, then the
 * slotLoadProjects calls, then refresh, which rebuilds the results and marks the selection again.
 */
#include "app/devicetree/halvo_project_tree_widget.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/devicetree/halvo_project_loader.h"
#include "app/devicetree/halvo_project_tree_delegate.h"
#include "app/devicetree/halvo_project_tree_view.h"
#include "app/devicetree/key_move_view.h"
#include "business/halvo/current_project.h"

namespace {

using Role = HalvoProjectTreeDelegate::Role;

// The marks a new selection takes back from the last one (the last path
// never holds more on a four-level tree).
constexpr int kMarksCleared = 4;
// Added to the name's width and the level's indentation when fitting.
constexpr int kFitMarginPx = 45;

constexpr const char* kStyleSheet =
    "QTreeView{font-size:13px;}"
    "QTreeView::item{color:#333333;height:32px;}"
    "QTreeView::branch:open:has-children,QTreeView::branch:closed:has-children{border-image:none;image:none;}"
    "QScrollBar:vertical{background:#FFFFFF;width:9px;margin:0px;}"
    "QScrollBar::handle:vertical{background:#CCCCCC;width:9px;margin:0 2px 0 1px;border:none;}"
    "QScrollBar:horizontal{background:#FFFFFF;height:9px;margin:0px;}"
    "QScrollBar::handle:horizontal{background:#CCCCCC;height:9px;margin:1px 0 2px 0;border:none;}"
    "QScrollBar::add-line:vertical{background:#CCCCCC;height:0px;subcontrol-position:bottom;}"
    "QScrollBar::sub-line:vertical{background:#CCCCCC;height:0px;subcontrol-position:top;}"
    "QScrollBar::add-line:horizontal{background:#CCCCCC;width:0px;subcontrol-position:right;}"
    "QScrollBar::sub-line:horizontal{background:#CCCCCC;width:0px;subcontrol-position:left;}"
    "QScrollBar::up-arrow,QScrollBar::down-arrow,QScrollBar::left-arrow,QScrollBar::right-arrow"
    "{width:3px;height:3px;border:1px solid grey;background:white;}"
    "QScrollBar::add-page,QScrollBar::sub-page{background:none;}";

// Every item of `model` in tree order (depth first, rows top to bottom).
template <typename Visit>
bool walk(QStandardItem* parent, const Visit& visit) {
    // An item is visited before its children. A visitor that returns false ends the whole walk, at
    // whatever depth, because the false is handed up through the recursion. Visitors may change
    // item data but must not add or remove rows of the walked model.
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem* child = parent->child(r);
        if (!child) continue;
        if (!visit(child)) return false;
        if (!walk(child, visit)) return false;
    }
    return true;
}

QStandardItem* findById(QStandardItemModel* model, const QString& id) {
    QStandardItem* found = nullptr;
    walk(model->invisibleRootItem(), [&](QStandardItem* item) {
        if (item->data(Role::IdRole).toString() != id) return true;
        found = item;
        return false;
    });
    return found;
}

// Counts only marks it really takes back. With three marked items, left goes from 4 to 1 and the
// walk runs to the end; with four it reaches 0 and the walk stops at the fourth.
void clearFirstMarks(QStandardItemModel* model, int role) {
    int left = kMarksCleared;
    walk(model->invisibleRootItem(), [&](QStandardItem* item) {
        if (!item->data(role).toBool()) return true;
        item->setData(false, role);
        return --left > 0;
    });
}

}  // namespace

HalvoProjectTreeWidget::HalvoProjectTreeWidget(QWidget* parent) {
    setParent(parent);
    // Comes before the models and delegates, which are owned by the views made here.
    buildForm();
    projectModel_ = new QStandardItemModel(projectView_);
    auto* projectDelegate = new HalvoProjectTreeDelegate(projectView_);
    projectView_->setModel(projectModel_);
    projectView_->setItemDelegate(projectDelegate);
    // Each tree's arrow clicks need their own slot, because expanding needs the view and model the
    // index belongs to. Selecting reads only the id, so both trees share those slots.
    connect(projectDelegate, &HalvoProjectTreeDelegate::signalClickDrop, this, &HalvoProjectTreeWidget::slotClickDrop);
    connect(projectDelegate, &HalvoProjectTreeDelegate::signalClickProjectItem, this,
            &HalvoProjectTreeWidget::slotClickProjectItem);
    connect(projectDelegate, &HalvoProjectTreeDelegate::signalMouseButtonDblClick, this,
            &HalvoProjectTreeWidget::slotMouseButtonDblClick);

    searchModel_ = new QStandardItemModel(searchView_);
    searchDelegate_ = new HalvoProjectTreeDelegate(searchView_);
    searchView_->setModel(searchModel_);
    searchView_->setItemDelegate(searchDelegate_);
    connect(searchDelegate_, &HalvoProjectTreeDelegate::signalClickDrop, this,
            &HalvoProjectTreeWidget::slotClickSearchDrop);
    connect(searchDelegate_, &HalvoProjectTreeDelegate::signalClickProjectItem, this,
            &HalvoProjectTreeWidget::slotClickProjectItem);
    connect(searchDelegate_, &HalvoProjectTreeDelegate::signalMouseButtonDblClick, this,
            &HalvoProjectTreeWidget::slotMouseButtonDblClick);
}

HalvoProjectTreeWidget::~HalvoProjectTreeWidget() = default;

HalvoProjectTreeView* HalvoProjectTreeWidget::makeView(QWidget* page, const char* name, const char* layoutName) {
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // A row reached with the keys is selected as a click on its name selects
    // it, without the click's signal: the switcher hides on that, while a
    // keyboard user is still on the way to the project.
    auto* view = new KeyMoveView<HalvoProjectTreeView>(page, [this](const QModelIndex& index) {
        selectProject(index.data(Role::IdRole).toString());
    });
    view->setObjectName(QString::fromLatin1(name));
    view->setMinimumSize(0, 0);
    view->setMaximumSize(16777215, 16777215);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWidth(1);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setProperty("showDropIndicator", false);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setAutoExpandDelay(-1);
    view->setIndentation(0);
    view->setRootIsDecorated(false);
    view->setHeaderHidden(true);
    // The delegate reports a double click as the choice of a project, so the view must not open or
    // close the row as well.
    view->setExpandsOnDoubleClick(false);
    view->header()->setDefaultSectionSize(100);
    view->setMouseTracking(true);
    // Every row is one 32-pixel line (the style sheet): with uniform heights
    // the view lays out and measures its contents without asking the
    // delegate for the size of each of thousands of rows.
    view->setUniformRowHeights(true);
    layout->addWidget(view);
    return view;
}

void HalvoProjectTreeWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("HalvoProjectTreeWidget"));
    resize(222, 463);
    setWindowTitle(tr("HalvoProjectTreeWidget"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    stackedWidget_ = new QStackedWidget(this);
    stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget_->setStyleSheet(QString::fromLatin1(kStyleSheet));
    auto* originPage = new QWidget();
    originPage->setObjectName(QStringLiteral("originPage"));
    projectView_ = makeView(originPage, "projectTreeView", "verticalLayout_3");
    // The order of the pages matters: showProjectTree and showSearchResults switch to them as 0
    // and 1.
    stackedWidget_->addWidget(originPage);
    auto* searchPage = new QWidget();
    searchPage->setObjectName(QStringLiteral("searchResultPage"));
    searchView_ = makeView(searchPage, "searchResultTreeView", "verticalLayout_2");
    stackedWidget_->addWidget(searchPage);
    grid->addWidget(stackedWidget_, 0, 0);
    stackedWidget_->setCurrentIndex(0);
}

int HalvoProjectTreeWidget::currentPage() const { return stackedWidget_->currentIndex(); }

// Takes one batch and adds it to the tree. A parent has to come before its children, in an earlier
// batch or earlier in this one, because it is looked up only when the child is handled; a project
// whose parent is unknown then becomes a top-level row.
void HalvoProjectTreeWidget::slotLoadProjects(const std::vector<Project>& projects) {
    const QStringList path = HalvoProjectLoader::currentProjectPath();
    const QString current = path.isEmpty() ? QString() : path.last();
    // New top-level rows get their subtrees before they join the model, so
    // that the views see one insertion per top-level row, not one per
    // project. (Rows go in one by one: a batch insert under the root of a
    // model without columns leaves it without columns.)
    QList<QStandardItem*> newTopRows;
    for (const Project& p : projects) {
        const QString id = QString::fromStdString(p.projectId);
        // A repeated project adds no second row, and the row it already has is not updated.
        if (projectItems_.contains(id)) continue;
        auto* item = new QStandardItem();
        item->setEditable(false);
        item->setData(!current.isEmpty() && current == id, Role::CurrentRole);
        item->setData(path.contains(id, Qt::CaseSensitive), Role::OnPathRole);
        item->setData(p.order, Role::OrderRole);
        item->setData(p.level, Role::LevelRole);
        item->setData(p.hasChildren, Role::HasChildrenRole);
        item->setData(id, Role::IdRole);
        item->setData(QString::fromStdString(p.name), Role::NameRole);
        // Shown by the delegate only; the display role stays empty so that no
        // text of the platform is ever drawn by the style as rich text.
        const auto parent = projectItems_.constFind(QString::fromStdString(p.parentId));
        if (parent != projectItems_.constEnd()) {
            (*parent)->appendRow(item);
        } else {
            newTopRows.append(item);
        }
        projectItems_.insert(id, item);
    }
    for (QStandardItem* row : newTopRows) projectModel_->appendRow(row);
    // Runs after the rows have joined the model, since item->index() is valid only then. removeAll
    // takes the id off the list, so a project is reopened by the batch that brings it, and ids of
    // later batches go on waiting.
    for (const Project& p : projects) {
        const QString id = QString::fromStdString(p.projectId);
        if (expandedProjects_.removeAll(id) == 0) continue;
        if (QStandardItem* item = projectItems_.value(id)) projectView_->expand(item->index());
    }
}

void HalvoProjectTreeWidget::toggle(HalvoProjectTreeView* view, QStandardItemModel* model, const QModelIndex& index) {
    // The role is what the project says of itself; the check below asks whether child rows are
    // really in the tree. Without them there is nothing to open.
    if (!index.data(Role::HasChildrenRole).toBool()) return;
    QStandardItem* item = model->itemFromIndex(index);
    if (!item || !item->hasChildren()) return;
    view->setExpanded(index, !view->isExpanded(index));
    fitColumnWidth(view);
}

void HalvoProjectTreeWidget::slotClickDrop(const QModelIndex& index) { toggle(projectView_, projectModel_, index); }

void HalvoProjectTreeWidget::slotClickSearchDrop(const QModelIndex& index) {
    toggle(searchView_, searchModel_, index);
}

void HalvoProjectTreeWidget::slotClickProjectItem(const QModelIndex& index) {
    selectProject(index.data(Role::IdRole).toString());
    Q_EMIT signalProjectClicked(selectedProjectId_);
}

// The signal carries no id. A receiver reads it from selectedProjectId(), so the selection has to
// be made first.
void HalvoProjectTreeWidget::slotMouseButtonDblClick(const QModelIndex& index) {
    selectProject(index.data(Role::IdRole).toString());
    Q_EMIT signalMouseButtonDblClick();
}

void HalvoProjectTreeWidget::takeCurrentProject() {
    // Only the id changes here; refresh turns it into marks once the projects are loaded.
    selectedProjectId_ = QString::fromStdString(kbusiness::HalvoBusiness::project::getCurrentProjectId());
}

void HalvoProjectTreeWidget::selectProject(const QString& projectId) {
    selectedProjectId_ = projectId;
    markCurrentProject(projectModel_, projectId);
    markCurrentProject(searchModel_, projectId);
    projectView_->viewport()->update();
    searchView_->viewport()->update();
}

void HalvoProjectTreeWidget::markCurrentProject(QStandardItemModel* model, const QString& projectId) {
    QStandardItem* found = findById(model, projectId);
    const int level = found ? found->data(Role::LevelRole).toInt() : 0;
    // Returns before any mark is cleared: a project this model lacks, or one without a positive
    // level, changes nothing here.
    if (level <= 0) return;
    // The old marks go first, because the new path may share items with the old one and clearing
    // later would wipe them.
    clearFirstMarks(model, Role::OnPathRole);
    clearFirstMarks(model, Role::CurrentRole);
    found->setData(true, Role::CurrentRole);
    QStandardItem* item = found;
    // The level limits the climb: a project of level 3 marks itself, its parent and its
    // grandparent. A top-level item also ends it, as its parent() is null.
    for (int i = 0; i < level && item; ++i, item = item->parent()) item->setData(true, Role::OnPathRole);
}

void HalvoProjectTreeWidget::saveExpandedAndClear() {
    expandedProjects_.clear();
    // Has to come before the clear, because the view loses the expanded state together with the
    // rows. The list is replaced on each call, so ids that no load has brought back yet are
    // forgotten by a second call.
    walk(projectModel_->invisibleRootItem(), [&](QStandardItem* item) {
        if (projectView_->isExpanded(item->index())) expandedProjects_.append(item->data(Role::IdRole).toString());
        return true;
    });
    // The model deletes its items in clear(), so the pointers to them must go with it.
    projectItems_.clear();
    projectModel_->clear();
}

void HalvoProjectTreeWidget::buildSearchModel(const QString& text) {
    searchModel_->clear();
    if (text.isEmpty()) return;
    QHash<QString, QStandardItem*> added;
    // Built apart from the model and inserted by top-level row, as the loads are.
    QList<QStandardItem*> topRows;
    walk(projectModel_->invisibleRootItem(), [&](QStandardItem* match) {
        if (!match->data(Role::NameRole).toString().contains(text, Qt::CaseInsensitive)) return true;
        // The match and its ancestors, at most as many as its level.
        std::vector<QStandardItem*> chain;
        const int level = match->data(Role::LevelRole).toInt();
        // For a match of level 3 the chain holds the match, its parent and its grandparent. A
        // level of 0 or less gives an empty chain, and the match is left out.
        for (QStandardItem* item = match; item && static_cast<int>(chain.size()) < level; item = item->parent()) {
            chain.push_back(item);
        }
        if (chain.empty()) return true;
        const int baseLevel = chain.back()->data(Role::LevelRole).toInt();
        // Runs from the topmost ancestor down, so that a parent's copy exists before its child
        // needs it.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            QStandardItem* source = *it;
            const QString id = source->data(Role::IdRole).toString();
            // Two matches under one ancestor share its copy: the first makes it, the second finds
            // it here.
            if (added.contains(id)) continue;
            auto* copy = new QStandardItem();
            copy->setEditable(false);
            for (int role = Role::OrderRole; role <= Role::OnPathRole + 1; ++role) copy->setData(source->data(role), role);
            // The source may have children that do not match. The role is set again below only
            // when a copy really gets a child row.
            copy->setData(false, Role::HasChildrenRole);
            if (source->data(Role::LevelRole).toInt() == baseLevel) {
                topRows.append(copy);
            } else {
                QStandardItem* parent =
                    source->parent() ? added.value(source->parent()->data(Role::IdRole).toString()) : nullptr;
                // Without a copied parent the copy has no place, and as nothing owns it yet it is
                // deleted here.
                if (!parent) {
                    delete copy;
                    continue;
                }
                parent->appendRow(copy);
                parent->setData(true, Role::HasChildrenRole);
            }
            added.insert(id, copy);
        }
        return true;
    });
    for (QStandardItem* row : topRows) searchModel_->appendRow(row);
}

void HalvoProjectTreeWidget::expandAllSearchItems() {
    searchView_->expandAll();
    fitColumnWidth(searchView_);
}

void HalvoProjectTreeWidget::fitColumnWidth(HalvoProjectTreeView* view) {
    const int viewWidth = view->viewport()->width();
    int width = viewWidth;
    const QFontMetrics metrics(HalvoProjectTreeDelegate::nameFont());
    // Measures from the topmost row in view down to the last open row, including rows below the
    // viewport. A name 100 pixels wide at level 3 needs 100 + 3 * 12 + 45 = 181 pixels. The column
    // never gets narrower than the viewport, so short names still have full-width rows.
    for (QModelIndex index = view->indexAt(QPoint(0, 0)); index.isValid(); index = view->indexBelow(index)) {
        const int needed = metrics.horizontalAdvance(index.data(Role::NameRole).toString()) +
                           index.data(Role::LevelRole).toInt() * HalvoProjectTreeDelegate::kIndentPx + kFitMarginPx;
        width = std::max(width, needed);
    }
    view->setColumnWidth(0, width);
}

void HalvoProjectTreeWidget::refresh() {
    // The results are rebuilt before the selection is made, so that selectProject marks the new
    // copies and not ones about to be deleted.
    buildSearchModel(searchText_);
    searchDelegate_->setSearchText(searchText_);
    expandAllSearchItems();
    // The selection survives a reload when its project is still in the tree; otherwise the first
    // top-level project is taken. With an empty tree the selected id stays as it was.
    if (!selectedProjectId_.isEmpty() && projectItems_.contains(selectedProjectId_)) {
        selectProject(selectedProjectId_);
    } else if (projectModel_->rowCount() > 0) {
        selectProject(projectModel_->item(0)->data(Role::IdRole).toString());
    }
}

void HalvoProjectTreeWidget::showProjectTree() { stackedWidget_->setCurrentIndex(0); }

void HalvoProjectTreeWidget::showSearchResults(const QString& text) {
    buildSearchModel(text);
    searchDelegate_->setSearchText(text);
    // Kept so that refresh can repeat the search over newly loaded projects.
    searchText_ = text;
    expandAllSearchItems();
    stackedWidget_->setCurrentIndex(1);
}
