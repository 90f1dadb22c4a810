#include "app/devicetree/halvo_device_tree_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/devicetree/device_tree_panel_rules.h"
#include "app/devicetree/device_tree_panel_texts.h"
#include "app/devicetree/device_tree_play_actions.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "app/devicetree/tree_view_filter.h"
// The widget library's headers use Qt's keywords, which this library
// switches off for the network layers' sake.
#define slots Q_SLOTS
#include "ui/widgets/lum_loading_button.h"
#undef slots
#include "ui/widgets/lum_radio_button.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace rules = DeviceTreePanelRules;
namespace act = DeviceTreePlayActions;

enum ToastKind { kError, kSuccess, kFaintSuccess };

const char* const kMenuStyle =
    "QMenu{background-color: #FFFFFF; border: 1px solid #CCCCCC; border-radius: 2px; width: 136px;}"
    "QMenu::item{height: 24px; font-size: 12px; color: #333333; padding-left: 7px;}"
    "QMenu::item:selected{background-color: #E5F3FF;}"
    "QMenu::item:disabled{color: #999999;}";

const QString kCommon = QStringLiteral(":/HalvoClient/Resources/Common/");

QString imageButtonStyle(const QString& name, const QString& normal, const QString& hover, const QString& disabled) {
    return QStringLiteral("QPushButton#%1{border-image: url(%2%3);}"
                          "QPushButton#%1:hover, QPushButton#%1:pressed{border-image: url(%2%4);}"
                          "QPushButton#%1:disabled{border-image: url(%2%5);}")
        .arg(name, kCommon, normal, hover, disabled);
}

QPushButton* imageButton(const QString& name, const QString& normal, const QString& hover, const QString& disabled,
                         QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(16, 16);
    button->setStyleSheet(imageButtonStyle(name, normal, hover, disabled));
    return button;
}

bool isPlayable(const QStandardItem* item) {
    const int kind = item->data(util::kRoleKind).toInt();
    return kind == util::kChannel || (kind == util::kDevice && !item->data(util::kRoleHasChannelItems).toBool());
}

void forEachItem(QStandardItem* item, const std::function<void(QStandardItem*)>& visit) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        if (!child) continue;
        visit(child);
        forEachItem(child, visit);
    }
}

}  // namespace

HalvoDeviceTreeWidget::HalvoDeviceTreeWidget(Environment environment, QWidget* parent) : env_(std::move(environment)) {
    setParent(parent);
    // The signals' argument types, also for queued connections and spies.
    qRegisterMetaType<QPair<QString, QString> >("QPair<QString,QString>");
    qRegisterMetaType<DeviceList>("QList<QPair<QString,int> >");
    qRegisterMetaType<PlaybackList>("QList<std::tuple<QString,QString,int> >");
    setObjectName("HalvoDeviceTreeWidget");
    resize(200, 733);
    setMinimumWidth(198);
    setMaximumWidth(510);
    setStyleSheet("QWidget#HalvoDeviceTreeWidget{font-family: \"Microsoft YaHei\";}");
    buildMenu();
    buildLayout();
}

HalvoDeviceTreeWidget::~HalvoDeviceTreeWidget() {
    // The receiver refers to the model and the view: it goes first.
    receiver_.reset();
}

void HalvoDeviceTreeWidget::buildMenu() {
    deviceMenu_ = new QMenu(this);
    deviceMenu_->setStyleSheet(kMenuStyle);
    openAction_ = new QAction(deviceTreePanelText("PREVIEW_ALL_DEVICE_ACT_TEXT"), this);
    closeAction_ = new QAction(deviceTreePanelText("STOP_ALL_DEVICE_ACT_TEXT"), this);
    toPlaybackAction_ = new QAction(deviceTreePanelText("PREVIEW_TO_PLAYBACK_ACT_TEXT"), this);
    settingsAction_ = new QAction(deviceTreePanelText("SETTING_DEVICE"), this);
    connect(openAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotQuickOperation);
    connect(closeAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotQuickOperation);
    connect(toPlaybackAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotPreviewToPlayback);
}

void HalvoDeviceTreeWidget::buildLayout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    title_ = new QWidget(this);
    title_->setObjectName("deviceListTitle");
    title_->setFixedHeight(32);
    title_->setMinimumWidth(198);
    title_->setMaximumWidth(508);
    title_->setStyleSheet("QWidget#deviceListTitle{background-color: #E6E6E6;}"
                          "QRadioButton:checked{border-bottom: 2px solid #1785E6;}");
    auto* titleLayout = new QHBoxLayout(title_);
    titleLayout->setContentsMargins(12, 0, 12, 0);
    deviceTab_ = new LumRadioButton(title_);
    deviceTab_->setObjectName("btnDeviceTab");
    deviceTab_->setText(tr("设备"));
    deviceTab_->setMinimumWidth(26);
    deviceTab_->setChecked(true);
    groupTab_ = new LumRadioButton(title_);
    groupTab_->setObjectName("btnGroupTab");
    groupTab_->setText(tr("本地播放列表"));
    groupTab_->setMinimumWidth(80);
    orderButton_ = imageButton("btnOrder", "gradedown_nor.png", "gradedown_hover.png", "gradedown_disable.png", title_);
    orderButton_->setToolTip(tr("排序"));
    addButton_ = imageButton("btnAddDev", "add_normal.png", "add_hover.png", "add_disable.png", title_);
    addButton_->hide();
    refreshButton_ = new LumLoadingButton(title_);
    refreshButton_->setObjectName("btnRefresh");
    refreshButton_->setFixedSize(16, 16);
    refreshButton_->setToolTip(tr("刷新"));
    refreshButton_->setToolTipDuration(0);
    refreshButton_->setStyleSheet(imageButtonStyle("btnRefresh", "refresh_nor.png", "refresh_hover.png",
                                                   "refresh_dis.png"));
    refreshButton_->setAnimationStrip(QPixmap(":/HalvoClient/Resources/loading/refresh_loading_all.png"));
    titleLayout->addWidget(deviceTab_);
    titleLayout->addWidget(groupTab_);
    titleLayout->addStretch();
    titleLayout->addWidget(orderButton_);
    titleLayout->addWidget(addButton_);
    titleLayout->addWidget(refreshButton_);
    outer->addWidget(title_);

    auto* search = new QWidget(this);
    search->setObjectName("searchWidget");
    search->setFixedHeight(32);
    search->setStyleSheet("QWidget#searchWidget{background-color: #F0F0F0;}");
    auto* searchLayout = new QHBoxLayout(search);
    searchLayout->setContentsMargins(12, 4, 12, 4);
    auto* box = new QWidget(search);
    box->setObjectName("widget_3");
    box->setFixedSize(176, 24);
    box->setStyleSheet("QWidget#widget_3{background-color: #FFFFFF; border: 1px solid #CCCCCC;}"
                       "QWidget#widget_3:hover{border: 1px solid #1785E6;}");
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(4, 2, 4, 2);
    boxLayout->setSpacing(2);
    searchButton_ = imageButton("btnSearch", "search_nor.png", "search_hover.png", "search_dis.png", box);
    searchEdit_ = new QLineEdit(box);
    searchEdit_->setObjectName("searchLineEdit");
    searchEdit_->setMinimumWidth(120);
    searchEdit_->setMaximumWidth(136);
    searchEdit_->setFixedHeight(20);
    searchEdit_->setPlaceholderText(tr("搜索"));
    searchEdit_->setStyleSheet("QLineEdit{border: none; font-size: 13px;}");
    cancelButton_ = imageButton("btnCancel", "clear.png", "clear.png", "clear.png", box);
    cancelButton_->hide();
    boxLayout->addWidget(searchButton_);
    boxLayout->addWidget(searchEdit_);
    boxLayout->addWidget(cancelButton_);
    searchLayout->addWidget(box);
    outer->addWidget(search);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName("stackedWidget");
    stack_->setMinimumWidth(198);
    stack_->setMaximumWidth(508);
    auto* hasDevice = new QWidget(stack_);
    hasDevice->setObjectName("stackedWidgetPageHasDevice");
    auto* hasDeviceLayout = new QVBoxLayout(hasDevice);
    hasDeviceLayout->setContentsMargins(0, 0, 0, 0);
    treeView_ = new QTreeView(hasDevice);
    treeView_->setObjectName("deviceTreeView");
    treeView_->setContextMenuPolicy(Qt::CustomContextMenu);
    treeView_->setHeaderHidden(true);
    treeView_->setIndentation(0);
    treeView_->setRootIsDecorated(false);
    treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView_->setDropIndicatorShown(false);
    treeView_->setExpandsOnDoubleClick(false);
    treeView_->setUniformRowHeights(true);
    treeView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView_->setStyleSheet("QTreeView{background-color: #F0F0F0; border: none; font-size: 13px;}"
                             "QTreeView::branch{image: none;}"
                             "QScrollBar:vertical{width: 8px;}");
    hasDeviceLayout->addWidget(treeView_);
    model_ = new QStandardItemModel(treeView_);
    treeView_->setModel(model_);
    deviceDelegate_ = new HalvoDeviceItemDelegate(mode_, this);
    treeView_->setItemDelegate(deviceDelegate_);

    auto* noDevice = new QWidget(stack_);
    noDevice->setObjectName("stackedWidgetPageNoDevice");
    auto* noDeviceLayout = new QVBoxLayout(noDevice);
    auto* label = new QLabel(tr("暂无监控区域"), noDevice);
    label->setObjectName("label");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("QLabel{font-size: 12px; color: #666666;}");
    noDeviceLayout->addWidget(label);

    auto* hasGroup = new QWidget(stack_);
    hasGroup->setObjectName("stackedWidgetPageHasGroup");

    auto* noGroup = new QWidget(stack_);
    noGroup->setObjectName("stackedWidgetPageNoGroup");
    auto* noGroupLayout = new QVBoxLayout(noGroup);
    noGroupLayout->addStretch();
    auto* groupLabel = new QLabel(tr("暂无分组"), noGroup);
    groupLabel->setObjectName("groupLabel");
    groupLabel->setAlignment(Qt::AlignCenter);
    groupLabel->setStyleSheet("QLabel{font-size: 12px; color: #666666;}");
    noGroupLayout->addWidget(groupLabel, 0, Qt::AlignHCenter);
    addGroupButton_ = new QPushButton(tr("添加分组"), noGroup);
    addGroupButton_->setObjectName("btnAddGroup");
    addGroupButton_->setFixedSize(96, 32);
    addGroupButton_->setStyleSheet("QPushButton{color: #FFFFFF; font-size: 13px; background-color: #1785E6; border: none;}"
                                   "QPushButton:hover{background-color: #1476CC;}"
                                   "QPushButton:pressed{background-color: #0F5999;}"
                                   "QPushButton:disabled{background-color: rgba(23, 133, 230, 128);}");
    noGroupLayout->addWidget(addGroupButton_, 0, Qt::AlignHCenter);
    noGroupLayout->addStretch();

    stack_->addWidget(hasDevice);
    stack_->addWidget(noDevice);
    stack_->addWidget(hasGroup);
    stack_->addWidget(noGroup);
    stack_->setCurrentIndex(kPageDevices);
    outer->addWidget(stack_, 1);

    connect(deviceDelegate_, &HalvoDeviceItemDelegate::signalClickDrop, this, &HalvoDeviceTreeWidget::slotClickDrop);
    connect(deviceDelegate_, &HalvoDeviceItemDelegate::signalClickCheck, this, &HalvoDeviceTreeWidget::slotClickCheck);
    connect(deviceDelegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem, this,
            &HalvoDeviceTreeWidget::slotClickTreeItem);
    connect(treeView_, &QTreeView::customContextMenuRequested, this, &HalvoDeviceTreeWidget::slotRightClick);
    connect(refreshButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotDevTreeRefresh);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { searchEdit_->clear(); });
    connect(searchButton_, &QPushButton::clicked, this, [this] { slotSearchTextChanged(searchEdit_->text()); });
    connect(searchEdit_, &QLineEdit::textChanged, this, &HalvoDeviceTreeWidget::slotSearchTextChanged);
    connect(deviceTab_, &QRadioButton::toggled, this, [this](bool) { slotBtnTabChanged(); });
    connect(groupTab_, &QRadioButton::toggled, this, [this](bool) { slotBtnTabChanged(); });
    connect(orderButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotBtnOrderClicked);
}

void HalvoDeviceTreeWidget::loadTree(HalvoDeviceTreeLoader* loader) {
    if (!loader) return;
    if (!receiver_) {
        receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(model_, treeView_, deviceDelegate_, mode_, loader);
    }
    connect(loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this, &HalvoDeviceTreeWidget::slotLoadTreeFinish,
            Qt::UniqueConnection);
}

void HalvoDeviceTreeWidget::setTreeMode(int mode) {
    mode_ = mode;
    deviceDelegate_->setTreeMode(mode);
    if (mode == util::kModeSingleChoice) {
        addButton_->hide();
        setFixedSize(444, 448);
        title_->setFixedWidth(444);
        stack_->setFixedWidth(444);
        treeView_->setFixedWidth(444);
    } else if (mode == util::kModeDevicePlayback) {
        deviceDelegate_->setShowStorage(true);
    }
    treeView_->reset();
    filterTreeView(model_, nullptr, QString(), util::kRoleName);
    forEachItem(model_->invisibleRootItem(), [this](QStandardItem* item) { setItemRowHidden(treeView_, item, false); });
    applyModeFilter();
}

void HalvoDeviceTreeWidget::setOperable(bool operable) {
    operable_ = operable;
    deviceDelegate_->setOperable(operable);
    title_->setEnabled(operable);
    treeView_->viewport()->update();
}

void HalvoDeviceTreeWidget::selectDevice(const QString& deviceId, int channel) {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    if (!index.isValid()) return;
    treeView_->setCurrentIndex(index);
    treeView_->expand(index);
}

void HalvoDeviceTreeWidget::setDeviceName(const QString& deviceId, const QString& name, int channel) {
    QStandardItem* item = model_->itemFromIndex(util::findModelIndexById(model_, deviceId, channel));
    if (item) item->setData(name, util::kRoleName);  // setData emits dataChanged
}

QString HalvoDeviceTreeWidget::deviceStorageId(const QString& deviceId, int channel) const {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    return index.isValid() ? index.data(util::kRoleCurrentStorageId).toString() : QString();
}

void HalvoDeviceTreeWidget::clickDevice(const QString& deviceId, int channel) {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    if (index.isValid()) slotClickTreeItem(index);
}

void HalvoDeviceTreeWidget::clickRefresh() {
    if (refreshButton_->isEnabled()) refreshButton_->click();
}

void HalvoDeviceTreeWidget::showDeviceTab() { deviceTab_->setChecked(true); }

void HalvoDeviceTreeWidget::setPlaybackState(const DeviceList& devices, bool on) {
    act::setPlayingFlag(model_, devices, util::kRolePlayingBack, on);
}

void HalvoDeviceTreeWidget::setPreviewState(const DeviceList& devices, bool on) {
    act::setPlayingFlag(model_, devices, util::kRolePreviewing, on);
}

void HalvoDeviceTreeWidget::setItemsChecked(const DeviceList& devices, bool checked) {
    if (act::setItemsChecked(model_, devices, checked, mode_)) toast("PLAYBACK_MAXIMUM_TOAST", kError);
}

QList<QPair<QString, QString> > HalvoDeviceTreeWidget::checkedDevices() const { return act::checkedDevices(model_); }

QStringList HalvoDeviceTreeWidget::playingDeviceIds() const { return act::playingDeviceIds(model_, mode_); }

QString HalvoDeviceTreeWidget::checkedRegionId() const {
    QString id;
    forEachItem(model_->invisibleRootItem(), [&id](QStandardItem* item) {
        if (id.isEmpty() && item->data(util::kRoleKind).toInt() == util::kRegion &&
            item->data(util::kRoleCheckState).toInt() == util::kChecked) {
            id = item->data(util::kRoleRegionId).toString();
        }
    });
    return id;
}

void HalvoDeviceTreeWidget::setRefreshing(bool refreshing) {
    if (refreshing) {
        refreshButton_->startLoading();
        refreshButton_->setEnabled(false);
    } else {
        refreshButton_->stopLoading();
        refreshButton_->setEnabled(true);
    }
    orderButton_->setEnabled(!refreshing);
}

void HalvoDeviceTreeWidget::resetGroupView() {
    if (groupTabOpen()) {
        addGroupButton_->setEnabled(false);
        addButton_->hide();
    } else {
        stack_->setCurrentIndex(kPageDevices);
    }
    searchEdit_->clear();
    setRefreshing(true);
}

int HalvoDeviceTreeWidget::currentPage() const { return stack_->currentIndex(); }

bool HalvoDeviceTreeWidget::groupTabOpen() const { return groupTab_->isChecked(); }

void HalvoDeviceTreeWidget::showDevicePage() {
    stack_->setCurrentIndex(util::hasTopLevelRows(model_) ? kPageDevices : kPageNoDevices);
}

void HalvoDeviceTreeWidget::slotLoadTreeFinish(int) {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    deviceDelegate_->setCloudCounts(cloud);
    // Cloud-storage service information is not offered yet: every device
    // keeps the state the loader gave it.
    setRefreshing(false);
    rules::sortTree(model_, sortRole_, rules::sortOrderForState(sortState_));
    if (!groupTabOpen()) showDevicePage();
    updateStorageCounters();
    deviceDelegate_->setLoaded(true);
    applyModeFilter();
    addGroupButton_->setEnabled(true);
}

void HalvoDeviceTreeWidget::updateStorageCounters() {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    deviceDelegate_->setCloudCounts(cloud);
    const int flagRole = cloud ? util::kRoleCloudStorageState : util::kRoleHasCloudStorage;
    const int onlineRole = cloud ? 281 : 283;
    forEachItem(model_->invisibleRootItem(), [&](QStandardItem* item) {
        const QVariant flag = item->data(flagRole);
        if (flag.toInt() != 1) return;
        const bool online = item->data(util::kRoleOnline).toBool();
        for (QStandardItem* a = item->parent(); a; a = a->parent()) {
            if (online) a->setData(a->data(onlineRole).toInt() + 1, onlineRole);
            a->setData(a->data(onlineRole + 1).toInt() + 1, onlineRole + 1);
        }
    });
}

void HalvoDeviceTreeWidget::applyModeFilter() {
    if (mode_ != util::kModeCloudPlayback) return;
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    forEachItem(model_->invisibleRootItem(), [&](QStandardItem* item) {
        if (item->data(util::kRoleKind).toInt() != util::kDevice) return;
        const bool hide = cloud ? item->data(util::kRoleCloudStorageState).toInt() != 1
                                : !item->data(util::kRoleHasCloudStorage).toBool();
        if (hide) setItemRowHidden(treeView_, item, true);
    });
}

void HalvoDeviceTreeWidget::slotSearchTextChanged(const QString& text) {
    cancelButton_->setVisible(!text.isEmpty());
    if (groupTabOpen()) return;
    filterTreeView(model_, treeView_, text, util::kRoleName);
    applyModeFilter();
    deviceDelegate_->setSearchText(text);
    treeView_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotBtnOrderClicked() {
    treeView_->setSortingEnabled(true);
    sortState_ = rules::nextSortState(sortState_);
    sortRole_ = rules::sortRoleForState(sortState_);
    const char* names[3][3] = {{"gradeup_hover.png", "gradeup_hover.png", "gradeup_disable.png"},
                               {"gradedown_hover.png", "gradedown_hover.png", "gradedown_disable.png"},
                               {"gradedown_nor.png", "gradedown_hover.png", "gradedown_disable.png"}};
    orderButton_->setStyleSheet(imageButtonStyle("btnOrder", names[sortState_][0], names[sortState_][1],
                                                 names[sortState_][2]));
    rules::sortTree(model_, sortRole_, rules::sortOrderForState(sortState_));
}

void HalvoDeviceTreeWidget::slotBtnTabChanged() {
    if (deviceTab_->isChecked()) {
        orderButton_->show();
        addButton_->hide();
        showDevicePage();
    } else {
        orderButton_->hide();
        addButton_->show();
        stack_->setCurrentIndex(kPageNoGroups);
    }
    slotSearchTextChanged(searchEdit_->text());
}

void HalvoDeviceTreeWidget::slotClickTreeItem(const QModelIndex& index) {
    const act::Click click = act::clickItem(model_, index, mode_, operable_);
    switch (click.action) {
        case act::Click::kToggleExpansion:
            treeView_->setExpanded(index, !treeView_->isExpanded(index));
            break;
        case act::Click::kLimit:
            toast("PREVIEW_MAXIMUM_TOAST", kError);
            break;
        case act::Click::kPreview:
            if (click.channel < 0) {
                Q_EMIT signalClickDevice(click.deviceId);
            } else {
                Q_EMIT signalClickDevice(click.deviceId, click.channel);
            }
            break;
        case act::Click::kPlayback: {
            const QPair<QString, QString> pair(click.deviceId, click.storageId);
            if (click.channel < 0) {
                Q_EMIT signalClickPlaybackDevice(pair);
            } else {
                Q_EMIT signalClickPlaybackDevice(pair, click.channel);
            }
            break;
        }
        case act::Click::kNothing:
            break;
    }
}

void HalvoDeviceTreeWidget::slotClickDrop(const QModelIndex& index) {
    treeView_->setExpanded(index, !treeView_->isExpanded(index));
}

void HalvoDeviceTreeWidget::slotClickCheck(const QModelIndex& index) {
    if (act::clickCheck(model_, index, mode_)) toast("PLAYBACK_MAXIMUM_TOAST", kError);
    treeView_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotRightClick(const QPoint& pt) {
    if (!deviceDelegate_ || !operable_ ||
        (mode_ != util::kModePreview && mode_ != util::kModeDevicePlayback)) {
        return;
    }
    const QModelIndex index = treeView_->indexAt(pt);
    contextItem_ = index;
    QStandardItem* item = model_->itemFromIndex(index);
    if (!item) return;
    const int kind = item->data(util::kRoleKind).toInt();
    const bool settings = kind == util::kDevice && env_.mayManage &&
                          env_.mayManage(item->data(util::kRoleDeviceId).toString());
    const QStringList entries =
        rules::deviceMenuEntries(mode_, kind, item->data(util::kRoleHasChannelItems).toBool(), settings);
    if (entries.isEmpty()) return;

    bool anyPlayable = false;
    if (QStandardItem* current = model_->itemFromIndex(treeView_->currentIndex())) {
        anyPlayable = !util::collectCheckedItems(model_, current->index(), false).isEmpty() || isPlayable(current);
    }
    deviceMenu_->clear();
    QAction* const actions[] = {openAction_, closeAction_};
    for (int i = 0; i < entries.size(); ++i) {
        const QString& id = entries[i];
        if (i < 2) {
            actions[i]->setText(deviceTreePanelText(id));
            actions[i]->setEnabled(anyPlayable);
            deviceMenu_->addAction(actions[i]);
        } else if (id == "PREVIEW_TO_PLAYBACK_ACT_TEXT") {
            deviceMenu_->addAction(toPlaybackAction_);
        } else if (id == "SETTING_DEVICE") {
            deviceMenu_->addAction(settingsAction_);
        }
    }
    deviceMenu_->popup(treeView_->viewport()->mapToGlobal(pt));
}

void HalvoDeviceTreeWidget::slotQuickOperation() {
    const bool open = sender() == openAction_;
    const QModelIndex index = treeView_->currentIndex();
    const act::Batch batch = open ? act::openAll(model_, index, mode_) : act::closeAll(model_, index, mode_);
    if (batch.toast == act::Toast::kPreviewLimit) toast("PREVIEW_MAXIMUM_TOAST", kError);
    if (batch.toast == act::Toast::kPlaybackLimit) toast("PLAYBACK_MAXIMUM_TOAST", kError);
    const int doneKind = mode_ == util::kModePreview ? kFaintSuccess : kSuccess;
    if (batch.toast == act::Toast::kAlreadyOpen) toast("PREVIEW_ALREADY_OPEN", doneKind);
    if (batch.toast == act::Toast::kAlreadyClosed) toast("PREVIEW_ALREADY_CLOSE", doneKind);
    if (!batch.emitSignal) return;
    if (mode_ == util::kModePreview) {
        if (open) {
            Q_EMIT signalPlayDeviceByBatch(batch.preview);
        } else {
            Q_EMIT signalCloseDeviceByBatch(batch.preview);
        }
    } else if (open) {
        Q_EMIT signalPlaybackDeviceByBatch(batch.playback);
    } else {
        Q_EMIT signalClosePlaybackDeviceByBatch(batch.playback);
    }
    treeView_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotPreviewToPlayback() {
    QStandardItem* item = model_->itemFromIndex(contextItem_);
    if (!item) return;
    const QString id = item->data(util::kRoleDeviceId).toString();
    if (item->data(util::kRoleKind).toInt() == util::kChannel) {
        Q_EMIT signalPreviewToPlayback(id, item->data(util::kRoleChannel).toInt());
    } else {
        Q_EMIT signalPreviewToPlayback(id);
    }
}

void HalvoDeviceTreeWidget::slotDevTreeRefresh() { Q_EMIT signalDevTreeRefresh(); }

void HalvoDeviceTreeWidget::toast(const QString& id, int kind) {
    QString text = deviceTreePanelText(id);
    if (id == "PREVIEW_MAXIMUM_TOAST") text = text.arg(rules::kMaxPreviewing);
    if (id == "PLAYBACK_MAXIMUM_TOAST") text = text.arg(rules::kMaxPlayback);
    switch (kind) {
        case kError:
            showErrorToast(text);
            break;
        case kFaintSuccess:
            showTranslucentSuccessToast(text);
            break;
        default:
            showSuccessToast(text);
            break;
    }
    Q_EMIT signalToastShown(text);
}
