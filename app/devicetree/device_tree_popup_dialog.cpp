/*
 * Builds a popup with a search line above a device tree and keeps the picked items in checked_.
 * The receiver fills model_ from the loader, and when the loader reports the end, the tree is
 * walked once to sort projects and, in export mode, to ask for device rights. Check clicks from
 * the delegate change the check states in the model and checked_ together. The model's removal and
 * reset signals take items out of checked_ before they are deleted, so checked_ holds no dangling
 * pointer. The tree stays empty until loadTree() has been called.
 */
#include "app/devicetree/device_tree_popup_dialog.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/account/check_authority_manager.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "app/devicetree/tree_view_filter.h"
#include "app/registry/service_registry.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"

namespace util = HalvoDeviceTreeModelUtil;

namespace {

// Set on the dialog, these rules cascade to menus opened by its children, such as the standard
// context menu of the search line.
constexpr const char* kStyleSheet =
    "QMenu{background:#FFFFFF;border:1px solid #CCCCCC;}"
    "QMenu::item:selected{background:#E5F3FF;}"
    "QMenu::item:disabled{color:#999999;}";

constexpr const char* kTreeStyle =
    "QTreeView{font-size:12px;background:#FFFFFF;border:1px solid rgba(204,204,204,1);}"
    "QTreeView::item{height:24px;}"
    "QTreeView::branch{image:none;border-image:none;}"
    "QScrollBar:vertical{width:8px;background:#FFFFFF;}"
    "QScrollBar::handle:vertical{background:#CCCCCC;}";

}  // namespace

// Both functions look up their service at the time of the call, not when the Environment is built,
// so a popup made early still uses a manager registered later. With no manager the rights request
// is dropped silently.
DeviceTreePopupDialog::Environment DeviceTreePopupDialog::Environment::process() {
    Environment env;
    env.points = MonitorPointsRef::process();
    env.checkDeviceAuthority = [](const std::string& deviceId, int authType) {
        if (const auto manager = ServiceRegistry::instance().authorityManager()) {
            manager->checkDeviceAuthority(deviceId, authType);
        }
    };
    env.isVersion2 = [] { return kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().isVersion2(); };
    return env;
}

DeviceTreePopupDialog::DeviceTreePopupDialog(QWidget* parent, int mode, Environment environment)
    : LumBaseDialog(parent), mode_(mode), environment_(std::move(environment)) {
    // Must come first: it creates treeView_, which becomes the parent of the delegate and the
    // model below.
    buildForm();
    setFramelessDialogFlags();

    delegate_ = new HalvoDeviceItemDelegate(kTreeMode, treeView_);
    delegate_->setCheckStyle(1);
    delegate_->setTreeMode(kTreeMode);
    delegate_->setTextTop(3);
    delegate_->setIconTop(4);
    if (mode_ == kExportMode) delegate_->setShowStorage(true);
    delegate_->setLoaded(true);
    treeView_->setItemDelegate(delegate_);

    model_ = new QStandardItemModel(treeView_);
    treeView_->setModel(model_);
    util::updateCounts(model_);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { checked_.clear(); });
    // Connected to the "about to be" signal because the items, their rows and their parents can
    // still be read then. After the removal checked_ would hold pointers to deleted items.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DeviceTreePopupDialog::forgetRemovedRows);

    connect(btnSearch_, &QPushButton::clicked, this, &DeviceTreePopupDialog::slotBtnSearchClicked);
    connect(searchLineEdit_, &QLineEdit::textChanged, this, &DeviceTreePopupDialog::slotSearchTextChanged);
    connect(delegate_, &HalvoDeviceItemDelegate::signalClickDrop, this, &DeviceTreePopupDialog::slotTreeItemDropClick);
    connect(delegate_, &HalvoDeviceItemDelegate::signalClickCheck, this,
            &DeviceTreePopupDialog::slotTreeItemCheckClick);
    connect(delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem, this,
            &DeviceTreePopupDialog::slotTreeItemClick);
}

DeviceTreePopupDialog::~DeviceTreePopupDialog() {
    // The receiver writes to the model and the delegate: it goes first.
    receiver_.reset();
}

void DeviceTreePopupDialog::buildForm() {
    setObjectName(QStringLiteral("DeviceTreePopupDialog"));
    setWindowTitle(tr("HalvoDeviceTreeWidget"));
    setFixedWidth(200);
    resize(200, 240);
    setMinimumHeight(240);
    QFont font(QStringLiteral("Microsoft YaHei"));
    setFont(font);
    setStyleSheet(QString::fromLatin1(kStyleSheet));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* searchWidget = new QWidget(this);
    searchWidget->setObjectName(QStringLiteral("searchWidget"));
    searchWidget->setFixedSize(200, 32);
    searchWidget->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background off the child widgets. It matches by object name, so
    // the name and the selector have to change together, here and for widget_3 below.
    searchWidget->setStyleSheet(QStringLiteral("#searchWidget{background:#F0F0F0;}"));
    auto* searchLayout = new QHBoxLayout(searchWidget);
    searchLayout->setSpacing(4);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget(searchWidget);
    box->setObjectName(QStringLiteral("widget_3"));
    box->setFixedSize(200, 32);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#widget_3{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;}"
                                      "#widget_3:hover{border:1px solid #1785E6;}"));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setSpacing(8);
    // Margins, icon, spacing and the widest search line take 8 + 16 + 8 + 136 + 8 = 176 of the
    // box's 200 pixels; the stretch keeps the rest on the right.
    boxLayout->setContentsMargins(8, 0, 8, 0);
    btnSearch_ = new QPushButton(box);
    btnSearch_->setObjectName(QStringLiteral("btnSearch"));
    btnSearch_->setFixedSize(16, 16);
    btnSearch_->setStyleSheet(
        QStringLiteral("QPushButton{border:none;image:url(:/HalvoClient/Resources/Common/search_nor.png);}"
                       "QPushButton:hover,QPushButton:pressed{image:url(:/HalvoClient/Resources/Common/"
                       "search_hover.png);}"
                       "QPushButton:disabled{image:url(:/HalvoClient/Resources/Common/search_dis.png);}"));
    searchLineEdit_ = new QLineEdit(box);
    searchLineEdit_->setObjectName(QStringLiteral("searchLineEdit"));
    searchLineEdit_->setMinimumWidth(120);
    searchLineEdit_->setMaximumWidth(136);
    searchLineEdit_->setFixedHeight(20);
    searchLineEdit_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    searchLineEdit_->setStyleSheet(QStringLiteral("font-size:13px;color:#333333;border:none;"));
    searchLineEdit_->setPlaceholderText(tr("搜索"));
    boxLayout->addWidget(btnSearch_);
    boxLayout->addWidget(searchLineEdit_);
    boxLayout->addStretch();
    searchLayout->addWidget(box);
    layout->addWidget(searchWidget);

    treeView_ = new QTreeView(this);
    treeView_->setObjectName(QStringLiteral("treeView"));
    treeView_->setFixedWidth(200);
    treeView_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    treeView_->setStyleSheet(QString::fromLatin1(kTreeStyle));
    treeView_->setFrameShape(QFrame::NoFrame);
    treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView_->setProperty("showDropIndicator", false);
    // With no indentation, no root decoration and no double-click expansion, Qt itself offers no
    // mouse control to open a row. That is left to slotTreeItemDropClick() and
    // slotTreeItemClick(), so a double click does not toggle a row once more.
    treeView_->setIndentation(0);
    treeView_->setRootIsDecorated(false);
    treeView_->setExpandsOnDoubleClick(false);
    treeView_->setHeaderHidden(true);
    treeView_->setMouseTracking(true);
    layout->addWidget(treeView_);
}

void DeviceTreePopupDialog::loadTree(HalvoDeviceTreeLoader* loader) {
    // Built on the first call and kept until the destructor, so it stays with the loader given
    // then.
    if (!receiver_) {
        receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(model_, treeView_, delegate_, kTreeMode, loader,
                                                              environment_.points);
    }
    connect(loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this, &DeviceTreePopupDialog::slotLoadTreeFinish);
}

// The pointers are valid here because removed rows have already left checked_. No
// signalShowSelectDeviceText is emitted, unlike after a check click.
void DeviceTreePopupDialog::clearChecked() {
    for (QStandardItem* item : checked_) {
        util::setItemCheckStateRecursive(model_, kTreeMode, util::kUnchecked, item->index());
    }
    checked_.clear();
}

void DeviceTreePopupDialog::showAndActivate() {
    show();
    raise();
    activateWindow();
}

void DeviceTreePopupDialog::showEvent(QShowEvent* event) {
    // QDialog::showEvent() moves a dialog to its default place unless this attribute marks the
    // position as chosen, so it has to be set first. The call goes straight to QDialog and passes
    // over LumBaseDialog.
    setAttribute(Qt::WA_Moved);
    QDialog::showEvent(event);
}

void DeviceTreePopupDialog::filter(const QString& text) {
    filterTreeView(model_, treeView_, text, util::kRoleName);
    delegate_->setSearchText(text);
    // The delegate's search text is not model data, so the view would not know that it has to
    // repaint.
    treeView_->viewport()->update();
}

void DeviceTreePopupDialog::slotSearchTextChanged(const QString& text) { filter(text); }

void DeviceTreePopupDialog::slotBtnSearchClicked() { filter(searchLineEdit_->text()); }

void DeviceTreePopupDialog::slotTreeItemDropClick(const QModelIndex& index) {
    treeView_->setExpanded(index, !treeView_->isExpanded(index));
}

// Only a region opens and closes on a click anywhere in its row; other kinds do so only through
// the delegate's drop signal.
void DeviceTreePopupDialog::slotTreeItemClick(const QModelIndex& index) {
    if (index.data(util::kRoleKind).toInt() == util::kRegion) {
        treeView_->setExpanded(index, !treeView_->isExpanded(index));
    }
}

// A checked or partly checked item is cleared, and only an unchecked one gets checked. If the
// collected items are A, checked, and B, not, under a partly checked parent, the first click
// clears A and skips B, and the next one checks both.
void DeviceTreePopupDialog::slotTreeItemCheckClick(const QModelIndex& index) {
    const int state = index.data(util::kRoleCheckState).toInt();
    // State and items are read before the loops, because each recursive call below changes check
    // states in the model.
    const QList<QStandardItem*> items = util::collectCheckedItems(model_, index, true);
    if (state == util::kPartlyChecked || state == util::kChecked) {
        for (QStandardItem* item : items) {
            if (item->data(util::kRoleCheckState).toInt() == util::kUnchecked) continue;
            util::setItemCheckStateRecursive(model_, kTreeMode, util::kUnchecked, item->index());
            // A partly checked item is cleared as well, though it may not be in the list;
            // removeOne() then does nothing.
            checked_.removeOne(item);
        }
    } else {
        for (QStandardItem* item : items) {
            // Skipping checked items keeps each pointer in checked_ once, which the single
            // removeOne() above relies on.
            if (item->data(util::kRoleCheckState).toInt() == util::kChecked) continue;
            util::setItemCheckStateRecursive(model_, kTreeMode, util::kChecked, item->index());
            checked_.append(item);
        }
    }
    // An empty model emits nothing, and a partly checked first item reports false.
    if (QStandardItem* first = model_->item(0)) {
        Q_EMIT signalShowSelectDeviceText(first->data(util::kRoleCheckState).toInt() == util::kChecked);
    }
    treeView_->viewport()->update();
}

void DeviceTreePopupDialog::slotLoadTreeFinish() {
    // Picks from before the load do not carry over, even where their items are still in the model.
    checked_.clear();
    for (int r = 0; r < model_->rowCount(); ++r) visitLoaded(model_->item(r));
}

void DeviceTreePopupDialog::forgetRemovedRows(const QModelIndex& parent, int first, int last) {
    const auto goes = [&](QStandardItem* item) {
        // The signal names only the topmost removed rows, so the ancestors are tested too. When
        // rows 2 to 4 of a parent go, a pick in row 3 is dropped, and so is a pick anywhere below
        // row 3. For top-level rows both parents are invalid indexes, which compare equal.
        for (QStandardItem* i = item; i; i = i->parent()) {
            const QModelIndex index = i->index();
            if (index.parent() == parent && index.row() >= first && index.row() <= last) return true;
        }
        return false;
    };
    checked_.erase(std::remove_if(checked_.begin(), checked_.end(), goes), checked_.end());
}

void DeviceTreePopupDialog::visitLoaded(QStandardItem* item) {
    // QStandardItemModel returns null for a cell that was never given an item.
    if (!item) return;
    const int kind = item->data(util::kRoleKind).toInt();
    if (kind == util::kProject) {
        // Items compare by their model's sort role, so it is set before the sort. Sorting comes
        // before the descent, so the row loop at the end does not run over rows that still move.
        model_->setSortRole(util::kRoleOrder);
        item->sortChildren(0, Qt::AscendingOrder);
    }
    if (kind == util::kDevice && mode_ == kExportMode && !environment_.isVersion2()) {
        const std::string deviceId = item->data(util::kRoleDeviceId).toString().toStdString();
        kbusiness::HalvoBusiness::deviceList::MonitorInfo monitor;
        if (environment_.points.points && environment_.points.mutex) {
            // The lock ends with this block, so checkDeviceAuthority() below runs without it and
            // does not hold up writers of the points.
            std::shared_lock<std::shared_mutex> lock(*environment_.points.mutex);
            environment_.points.points->findMonitorPoint(deviceId, monitor);
        }
        if (monitor.managePermission != 1) environment_.checkDeviceAuthority(deviceId, kExportAuthorityType);
    }
    for (int r = 0; r < item->rowCount(); ++r) visitLoaded(item->child(r));
}
