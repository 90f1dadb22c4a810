/*
 * Shows projects and regions in a searchable tree and keeps one of them current across reloads.
 * The constructor builds the form, then the model and delegate; loadTree() adds a receiver that
 * works on both, and slotLoadTreeFinish() then restores the selection. Clicks arrive from the
 * delegate, not the view, and set currentId_ and currentType_, the pair that currentRegion() hands
 * out. The receiver holds the model and delegate, so it must go before them.
 */
#include "app/regiontree/halvo_region_tree_widget.h"

#include <functional>

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "app/devicetree/image_button.h"
#include "app/devicetree/tree_view_filter.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;

// A project keeps its id under the project role, every other item under
// the region role.
int idRole(int type) { return type == util::kProject ? util::kRoleProjectId : util::kRoleRegionId; }

}  // namespace

HalvoRegionTreeWidget::HalvoRegionTreeWidget(QWidget* parent, MonitorPointsRef points) : points_(std::move(points)) {
    initDeviceTreeResources();
    setParent(parent);
    setObjectName(QStringLiteral("HalvoRegionTreeWidget"));
    buildForm();
    initTreeModel();
    connect(searchEdit_, &QLineEdit::textChanged, this, &HalvoRegionTreeWidget::slotSearchTextChanged);
    connect(searchButton_, &QPushButton::clicked, this, &HalvoRegionTreeWidget::slotBtnSearchClicked);
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        // clear() emits textChanged only if there was text; the call after it runs the filter in
        // the other case too.
        searchEdit_->clear();
        slotBtnClearSearchClicked();
    });
}

HalvoRegionTreeWidget::~HalvoRegionTreeWidget() = default;

void HalvoRegionTreeWidget::buildForm() {
    resize(176, 712);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);

    auto* label = new QLabel(tr("设备分组"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setFixedHeight(32);
    label->setMinimumWidth(160);
    label->setStyleSheet(
        QStringLiteral("QLabel#label{font-size: 12px; color: #666666; font-weight: 400; padding-left: 12px;}"));
    layout->addWidget(label);

    auto* searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("searchRegionWidget"));
    auto* rowLayout = new QHBoxLayout(searchRow);
    rowLayout->setSpacing(0);
    rowLayout->setContentsMargins(0, 0, 0, 8);
    rowLayout->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* box = new QWidget(searchRow);
    // The style sheet below selects by this name, so the two must change together.
    box->setObjectName(QStringLiteral("widget_3"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedHeight(24);
    box->setMinimumWidth(136);
    box->setStyleSheet(QStringLiteral("QWidget#widget_3{background-color: #FFFFFF; border: 1px solid #CCCCCC; "
                                      "border-radius: 2px;}"
                                      "QWidget#widget_3:hover{border: 1px solid #1785E6;}"));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setSpacing(6);
    boxLayout->setContentsMargins(6, 0, 6, 0);
    searchButton_ = panelButton(QStringLiteral("btnSearchRegion"), PanelButton::Search, box);
    searchEdit_ = new QLineEdit(box);
    searchEdit_->setObjectName(QStringLiteral("searchRegionLineEdit"));
    searchEdit_->setFixedHeight(20);
    searchEdit_->setMinimumWidth(106);
    searchEdit_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    searchEdit_->setClearButtonEnabled(false);
    searchEdit_->setPlaceholderText(tr("搜索"));
    searchEdit_->setStyleSheet(
        QStringLiteral("QLineEdit{font-size: 12px; color: #333333; background-color: #FFFFFF; border: none;}"));
    clearButton_ = panelButton(QStringLiteral("btnCancelRegion"), PanelButton::Clear, box);
    // Hidden while the field is empty; slotSearchTextChanged() shows it once there is text.
    clearButton_->hide();
    boxLayout->addWidget(searchButton_);
    boxLayout->addWidget(searchEdit_);
    boxLayout->addWidget(clearButton_);
    rowLayout->addWidget(box);
    rowLayout->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->addWidget(searchRow);

    treeView_ = new QTreeView(this);
    treeView_->setObjectName(QStringLiteral("regionTreeView"));
    treeView_->setFrameShape(QFrame::NoFrame);
    treeView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView_->setDropIndicatorShown(false);
    // With no indentation and no root decoration the view draws no expand arrow; a click opens or
    // closes a row through the delegate's signalClickDrop and slotClickDrop().
    treeView_->setIndentation(0);
    treeView_->setRootIsDecorated(false);
    treeView_->setExpandsOnDoubleClick(false);
    treeView_->setHeaderHidden(true);
    treeView_->setStyleSheet(QStringLiteral(
        "QTreeView#regionTreeView{font-size: 12px; color: #333333; outline: none;}"
        "QTreeView#regionTreeView::item{height: 32px;}"
        "QTreeView#regionTreeView::branch{image: none; border-image: none;}"
        "QScrollBar:vertical{width: 8px; background: transparent; margin: 0px;}"
        "QScrollBar::handle:vertical{background: #CCCCCC; border-radius: 4px; min-height: 20px;}"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: transparent;}"));
    layout->addWidget(treeView_);
}

// Replaces the model and delegate with new, empty ones. currentId_ and currentType_ are kept, so
// the next load can select the same item again.
void HalvoRegionTreeWidget::initTreeModel() {
    // The receiver holds the old model and delegate: it goes first.
    receiver_.reset();
    QStandardItemModel* oldModel = model_;
    HalvoDeviceItemDelegate* oldDelegate = delegate_;
    delegate_ = new HalvoDeviceItemDelegate(util::kModeRegions, this);
    delegate_->setCheckStyle(0);
    model_ = new QStandardItemModel(this);
    // The view gets the new model and delegate before the old ones are deleted, so it never points
    // to a deleted object.
    treeView_->setModel(model_);
    treeView_->setItemDelegate(delegate_);
    delete oldModel;
    delete oldDelegate;
    connectModel();
}

// Must run for each new delegate, because the old one's connections end when it is deleted.
void HalvoRegionTreeWidget::connectModel() {
    connect(delegate_, &HalvoDeviceItemDelegate::signalClickDrop, this, &HalvoRegionTreeWidget::slotClickDrop);
    connect(delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem, this,
            &HalvoRegionTreeWidget::slotClickTreeItem);
}

void HalvoRegionTreeWidget::loadTree(HalvoDeviceTreeLoader* loader) {
    if (!loader) return;
    // Empty on the first call and after initTreeModel(), so a new receiver gets the model and
    // delegate in use now. Later calls keep it.
    if (!receiver_) {
        receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(model_, treeView_, delegate_, util::kModeRegions, loader,
                                                              points_);
        // This panel's end of load comes after the new receiver's.
        disconnect(loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this,
                   &HalvoRegionTreeWidget::slotLoadTreeFinish);
        // Project requests go down to the receiver, and its finish signal comes back out as this
        // panel's own. Both connections end with the receiver.
        connect(this, &HalvoRegionTreeWidget::signalLoadNVRForProject, receiver_.get(),
                &HalvoDeviceTreeReceiver::slotLoadNVRForProject);
        connect(receiver_.get(), &HalvoDeviceTreeReceiver::signalLoadNVRFinish, this,
                &HalvoRegionTreeWidget::signalLoadNVRFinish);
    }
    // After the receiver's own connection, so the model is complete when
    // this panel looks at it.
    connect(loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this, &HalvoRegionTreeWidget::slotLoadTreeFinish,
            Qt::UniqueConnection);
}

void HalvoRegionTreeWidget::currentRegion(std::string& id, int& type) const {
    // The type tells which id this is: a project id for kProject, a region id otherwise.
    id = currentId_;
    type = currentType_;
}

void HalvoRegionTreeWidget::sortTree() {
    util::forEachItem(model_->invisibleRootItem(), [this](QStandardItem* item) {
        const int kind = item->data(util::kRoleKind).toInt();
        if (kind != util::kProject && kind != util::kRegion) return;
        // sortChildren() compares by the model's sort role, which is the display role until set,
        // so this must come first.
        model_->setSortRole(util::kRoleOrder);
        item->sortChildren(0, Qt::AscendingOrder);
    });
}

void HalvoRegionTreeWidget::select(const QModelIndex& index) {
    // The selection model is asked for each time, since setModel() gives the view a new one.
    // Selecting this way does not emit signalClickTreeItem.
    treeView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void HalvoRegionTreeWidget::slotSearchTextChanged(const QString& text) {
    clearButton_->setVisible(!text.isEmpty());
    filterTreeView(model_, treeView_, text, util::kRoleName);
    delegate_->setSearchText(text);
    // The search text is not model data, so the view must be told to paint its rows again.
    treeView_->viewport()->update();
}

// Typing already filters at each change; this runs the same filter again on the rows present now.
void HalvoRegionTreeWidget::slotBtnSearchClicked() { slotSearchTextChanged(searchEdit_->text()); }

void HalvoRegionTreeWidget::slotBtnClearSearchClicked() { slotSearchTextChanged(searchEdit_->text()); }

void HalvoRegionTreeWidget::slotClickDrop(const QModelIndex& index) {
    if (!index.isValid()) return;
    // Opening or closing a row leaves currentId_ and currentType_ as they are.
    treeView_->setExpanded(index, !treeView_->isExpanded(index));
}

void HalvoRegionTreeWidget::slotClickTreeItem(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The type comes first, as idRole() needs it, and both are stored before the signal, so a
    // listener that calls currentRegion() gets the new pair. An item without that id gives an
    // empty string, which the next load treats as nothing stored.
    currentType_ = index.data(util::kRoleKind).toInt();
    currentId_ = index.data(idRole(currentType_)).toString().toStdString();
    Q_EMIT signalClickTreeItem(index);
}

void HalvoRegionTreeWidget::slotLoadTreeFinish(int errorCode) {
    (void)errorCode;
    // Emits textChanged if there was text, so the filter runs with an empty text before the stored
    // item is looked up.
    searchEdit_->clear();
    if (!currentId_.empty()) {
        const QModelIndex stored =
            util::findIndexByRole(model_, idRole(currentType_), QString::fromStdString(currentId_));
        if (stored.isValid()) {
            select(stored);
            Q_EMIT signalLoadTreeFinish();
            return;
        }
    }
    // Reached when nothing was stored or the stored item is gone: the first top-level row becomes
    // current, taken as a project. With an empty model the stored pair stays, so a later load can
    // still find it.
    if (model_->rowCount() > 0) {
        const QModelIndex first = model_->index(0, 0);
        currentId_ = first.data(util::kRoleProjectId).toString().toStdString();
        currentType_ = util::kProject;
        select(first);
    }
    sortTree();
    // Sent whatever errorCode says, also for an empty tree. No click is reported for the new
    // selection, so a listener reads it with currentRegion().
    Q_EMIT signalLoadTreeFinish();
}
