/*
 * Builds the side panel with the device tree and the custom group tabs, and turns clicks, menus
 * and search text into signals for playing, closing, settings and refresh. A loader's signals fill
 * the device model through the receiver, and the end of a load sorts, counts and filters the rows
 * and then rebuilds the groups. The two trees show the same devices, so a change of playing state
 * or storage in one is mirrored to the other. Rules on limits, menus and sorting come from helper
 * namespaces; the panel applies their answers and shows the toasts. Group items are rebuilt by
 * loads, so pointers to them must be dropped or looked up again after anything that runs an event
 * loop.
 */
#include "app/devicetree/halvo_device_tree_widget.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <mutex>
#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/device_tree_panel_rules.h"
#include "app/devicetree/device_tree_resources.h"
#include "app/registry/halvo_connect_helper.h"
#include "app/registry/service_registry.h"
#include "business/halvo/current_project.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/device_tree_panel_texts.h"
#include "app/devicetree/device_tree_play_actions.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "app/devicetree/image_button.h"
#include "app/devicetree/select_storage_position_dialog.h"
#include "app/devicetree/tree_view_filter.h"
// The widget library's headers use Qt's keywords, which this library
// switches off for the network layers' sake.
#define slots Q_SLOTS
// Both words are undefined again right after the headers that need them, so they stay ordinary
// identifiers for the rest of this source; the code below uses Q_EMIT and never the short
// keywords.
#define signals Q_SIGNALS
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_title_abstract_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots
#include "ui/widgets/lum_radio_button.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace rules = DeviceTreePanelRules;
namespace act = DeviceTreePlayActions;

// How a message is shown, not what it says: toast() picks the presentation by this kind and the
// words by a text id.
enum ToastKind { kError, kSuccess, kFaintSuccess };

// Must stay clear of roles 281 to 284, which updateStorageCounters writes on the items above a
// device.
constexpr int kRoleGroupId = 285;  // a group item's GroupID

const char* const kMenuStyle =
    "QMenu{background-color: #FFFFFF; border: 1px solid #CCCCCC; border-radius: 2px; width: 136px;}"
    "QMenu::item{height: 24px; font-size: 12px; color: #333333; padding-left: 7px;}"
    "QMenu::item:selected{background-color: #E5F3FF;}"
    "QMenu::item:disabled{color: #999999;}";

// A channel can be played by itself, a device only when it has no channel rows below it; for a
// device with channel rows the channels are the playable items. Projects, regions and other kinds
// give false.
bool isPlayable(const QStandardItem* item) {
    const int kind = item->data(util::kRoleKind).toInt();
    return kind == util::kChannel || (kind == util::kDevice && !item->data(util::kRoleHasChannelItems).toBool());
}


}  // namespace

// The environment is stored before anything is built, because buildLayout reaches buildGroupTab,
// which hands the group manager, the monitor points and the login check from env_ to the group
// tree.
HalvoDeviceTreeWidget::HalvoDeviceTreeWidget(Environment environment, QWidget* parent) : env_(std::move(environment)) {
    setParent(parent);
    // The title bar's pictures live in this library's resource, which a
    // static library links in only when its initialiser runs.
    initDeviceTreeResources();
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

// The actions are children of the panel and not of the menu, so the clear() in slotRightClick
// takes them out of the menu without deleting them and the same objects are added again for each
// popup.
void HalvoDeviceTreeWidget::buildMenu() {
    deviceMenu_ = new QMenu(this);
    deviceMenu_->setStyleSheet(kMenuStyle);
    openAction_ = new QAction(deviceTreePanelText("PREVIEW_ALL_DEVICE_ACT_TEXT"), this);
    closeAction_ = new QAction(deviceTreePanelText("STOP_ALL_DEVICE_ACT_TEXT"), this);
    toPlaybackAction_ = new QAction(deviceTreePanelText("PREVIEW_TO_PLAYBACK_ACT_TEXT"), this);
    settingsAction_ = new QAction(deviceTreePanelText("SETTING_DEVICE"), this);
    // Open and close share one slot, which tells them apart by sender(). Calling
    // slotQuickOperation directly would therefore count as a close.
    connect(openAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotQuickOperation);
    connect(closeAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotQuickOperation);
    connect(toPlaybackAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotPreviewToPlayback);
    connect(settingsAction_, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotShowDeviceSettingDlg);
}

// The order inside matters in a few places: the device tree is styled before buildGroupTab copies
// its style sheet, and the signal connections come after the widgets have got their initial state,
// so that building the panel triggers no slot.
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
    // Set before toggled is connected, so slotBtnTabChanged does not run on a half-built panel.
    // The two tabs are radio buttons with the same parent, so checking one unchecks the other, and
    // groupTabOpen needs to look at one of them only.
    deviceTab_->setChecked(true);
    groupTab_ = new LumRadioButton(title_);
    groupTab_->setObjectName("btnGroupTab");
    groupTab_->setText(tr("本地播放列表"));
    groupTab_->setMinimumWidth(80);
    // These are the pictures of the third row in slotBtnOrderClicked's table, the look of the
    // button before a sort has been chosen.
    orderButton_ = imageButton("btnOrder", "gradedown_nor.png", "gradedown_hover.png", "gradedown_disable.png", title_);
    orderButton_->setToolTip(tr("排序"));
    addButton_ = imageButton("btnAddDev", "add_normal.png", "add_hover.png", "add_disable.png", title_);
    addButton_->hide();
    refreshButton_ = new LumLoadingButton(title_);
    refreshButton_->setObjectName("btnRefresh");
    refreshButton_->setFixedSize(16, 16);
    refreshButton_->setToolTip(tr("刷新"));
    refreshButton_->setToolTipDuration(0);
    setPanelButtonPictures(refreshButton_, PanelButton::Refresh);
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
    searchButton_ = panelButton("btnSearch", PanelButton::Search, box);
    searchEdit_ = new QLineEdit(box);
    searchEdit_->setObjectName("searchLineEdit");
    searchEdit_->setMinimumWidth(120);
    searchEdit_->setMaximumWidth(136);
    searchEdit_->setFixedHeight(20);
    searchEdit_->setPlaceholderText(tr("搜索"));
    searchEdit_->setStyleSheet("QLineEdit{border: none; font-size: 13px;}");
    cancelButton_ = panelButton("btnCancel", PanelButton::Clear, box);
    cancelButton_->hide();
    boxLayout->addWidget(searchButton_);
    boxLayout->addWidget(searchEdit_);
    boxLayout->addWidget(cancelButton_);
    searchLayout->addWidget(box);
    outer->addWidget(search);

    // Four pages share the space under the search box: each tab has one page for its tree and one
    // for the case that the tree is empty.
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
    // The view adds no indentation, branch marks or header of its own; the look of a row is left
    // to the item delegate.
    treeView_->setIndentation(0);
    treeView_->setRootIsDecorated(false);
    treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView_->setDropIndicatorShown(false);
    // Expansion is driven by the delegate's signals through slotClickDrop and slotClickTreeItem.
    // With the view's own double-click handling on, a double click would toggle the row a further
    // time.
    treeView_->setExpandsOnDoubleClick(false);
    // Lets the view take one row's height for all of them instead of measuring each, which counts
    // in a large tree. It holds because the style sheet gives each item the same 32 pixels; a
    // delegate with rows of different height would be drawn wrongly.
    treeView_->setUniformRowHeights(true);
    treeView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView_->setStyleSheet("QTreeView{background-color: #F0F0F0; border: none; font-size: 13px;}"
                             "QTreeView::item{height: 32px;}"
                             "QTreeView::branch{image: none;}"
                             "QScrollBar:vertical{width: 8px;}");
    hasDeviceLayout->addWidget(treeView_);
    // The view is the model's parent and deletes it, so whatever else holds the model must let go
    // of it before the view is destroyed.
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
    // Fills the page and also creates groupTree_, groupDelegate_ and the group menu, which
    // setTreeMode, setOperable and the slots use without a null check.
    buildGroupTab(hasGroup);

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

    // The stack numbers its pages in the order they are added, and the kPage constants used with
    // setCurrentIndex are those numbers. Inserting or moving a page here means changing the
    // constants too.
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
    connect(cancelButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotBtnClearSearchClicked);
    connect(searchButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotBtnSearchClicked);
    connect(searchEdit_, &QLineEdit::textChanged, this, &HalvoDeviceTreeWidget::slotSearchTextChanged);
    // A switch toggles both tabs: it is handled once, on the tab turned on.
    connect(deviceTab_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) slotBtnTabChanged();
    });
    connect(groupTab_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) slotBtnTabChanged();
    });
    connect(orderButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotBtnOrderClicked);
    connect(deviceDelegate_, &HalvoDeviceItemDelegate::signalClickStorage, this,
            &HalvoDeviceTreeWidget::slotClickStorage);
    storageDialog_ = new SelectStoragePositionDialog(this);
    // Brings the dialog's events to eventFilter, which closes it when its window loses the focus.
    storageDialog_->installEventFilter(this);
    connect(storageDialog_, qOverload<const QString&, const QString&>(&SelectStoragePositionDialog::signalCurrentStorageChanged),
            this, qOverload<const QString&, const QString&>(&HalvoDeviceTreeWidget::slotCurrentStorageChanged));
    connect(storageDialog_,
            qOverload<const QString&, const QString&, int>(&SelectStoragePositionDialog::signalCurrentStorageChanged),
            this, qOverload<const QString&, const QString&, int>(&HalvoDeviceTreeWidget::slotCurrentStorageChanged));
    connect(addButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotAddDeviceBtnClick);
    connect(addGroupButton_, &QPushButton::clicked, this, &HalvoDeviceTreeWidget::slotAddGroupBtnClick);
}

// The receiver is created on the first call and takes the panel's mode as a constant. A later
// setTreeMode changes the delegates and the group tree but not the receiver, so the mode has to be
// set before the first load. A null loader is ignored.
void HalvoDeviceTreeWidget::loadTree(HalvoDeviceTreeLoader* loader) {
    if (!loader) return;
    if (!receiver_) {
        // The two branches differ only in the last argument: without monitor points in the
        // environment it is left out, and the receiver's default, the points of the process,
        // applies.
        receiver_ = env_.points.points
                        ? std::make_unique<HalvoDeviceTreeReceiver>(model_, treeView_, deviceDelegate_, mode_, loader,
                                                                    env_.points)
                        : std::make_unique<HalvoDeviceTreeReceiver>(model_, treeView_, deviceDelegate_, mode_, loader);
    }
    connect(loader, &HalvoDeviceTreeLoader::signalLoadTreeStart, this, [this] { failedPages_ = 0; },
            Qt::UniqueConnection);
    // The receiver empties the tree; the words the user before searched
    // for go with it.
    connect(loader, &HalvoDeviceTreeLoader::signalUserChanged, searchEdit_, &QLineEdit::clear,
            Qt::UniqueConnection);
    connect(loader, &HalvoDeviceTreeLoader::signalUserChanged, this, &HalvoDeviceTreeWidget::dropGroupsOfUserBefore,
            Qt::UniqueConnection);
    connect(loader, &HalvoDeviceTreeLoader::signalLoadMonitors, this,
            [this](const kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams& params) {
                // Any non-zero code counts, the refusal for lack of rights included. The number is
                // kept apart from the load's own error code, since a load can end normally
                // although one region's page failed; slotLoadTreeFinish weighs both before group
                // members may be dropped.
                if (params.errorCode != 0) ++failedPages_;
            });
    connect(loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this, &HalvoDeviceTreeWidget::slotLoadTreeFinish,
            Qt::UniqueConnection);
}

// Adapts both delegates, the group menu and the row visibility to the mode. Rows are first all
// shown and then hidden by the new mode's filter, so a switch between modes leaves no row hidden
// by the mode before.
void HalvoDeviceTreeWidget::setTreeMode(int mode) {
    mode_ = mode;
    deviceDelegate_->setTreeMode(mode);
    groupDelegate_->setTreeMode(mode);
    groupTree_->setTreeMode(mode);
    groupMenu_->clear();
    const QStringList groupEntries = rules::groupMenuEntries(mode);
    // Five entries mean that the mode has the open-all and close-all entries in front. Otherwise
    // the loop starts at 2 and adds only the last three actions: manage, rename and delete.
    const bool batch = groupEntries.size() == 5;
    for (int i = batch ? 0 : 2; i < 5; ++i) groupMenu_->addAction(groupActions_[i]);
    // The single-choice tree is shown at a fixed size, so the title, the page stack and the view
    // all get the same width of 444.
    if (mode == util::kModeSingleChoice) {
        addButton_->hide();
        setFixedSize(444, 448);
        title_->setFixedWidth(444);
        stack_->setFixedWidth(444);
        treeView_->setFixedWidth(444);
    } else if (mode == util::kModeDevicePlayback) {
        deviceDelegate_->setShowStorage(true);
        groupDelegate_->setShowStorage(true);
    }
    treeView_->reset();
    filterTreeView(model_, nullptr, QString(), util::kRoleName);
    // applyModeFilter can hide rows but never shows one, and outside the cloud playback mode it
    // returns at once. Without this pass, rows hidden in cloud playback would stay hidden in the
    // next mode.
    util::forEachItem(model_->invisibleRootItem(), [this](QStandardItem* item) { setItemRowHidden(treeView_, item, false); });
    applyModeFilter();
}

// The flag is kept as well as passed on, because slotClickTreeItem hands it to the click rules and
// slotRightClick refuses the menu by it. Disabling the title bar disables the tabs, sort and
// refresh buttons in it.
void HalvoDeviceTreeWidget::setOperable(bool operable) {
    operable_ = operable;
    // The group tab's members open the storage chooser as the devices do.
    deviceDelegate_->setOperable(operable);
    groupDelegate_->setOperable(operable);
    storageDialog_->setEnabled(operable);
    title_->setEnabled(operable);
    treeView_->viewport()->update();
    groupTree_->viewport()->update();
}

void HalvoDeviceTreeWidget::selectDevice(const QString& deviceId, int channel) {
    // No device (its window closed, or an empty window chosen): no row stays highlighted.
    if (deviceId.isEmpty()) {
        // Clears the current index along with the selection, so slotQuickOperation finds no
        // current row afterwards either.
        treeView_->selectionModel()->clear();
        return;
    }
    // A row is found by device id and channel, with -1 standing for the device itself. The
    // highlight moves without passing through slotClickTreeItem, so selecting a row here starts no
    // play.
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    if (!index.isValid()) return;
    treeView_->setCurrentIndex(index);
    treeView_->expand(index);
}

void HalvoDeviceTreeWidget::setDeviceName(const QString& deviceId, const QString& name, int channel) {
    // An unknown device gives an invalid index, for which itemFromIndex returns null, so the name
    // of a device that is not in the tree is dropped silently.
    QStandardItem* item = model_->itemFromIndex(util::findModelIndexById(model_, deviceId, channel));
    if (item) item->setData(name, util::kRoleName);  // setData emits dataChanged
}

// Returns an empty string when the device has no row in the tree, which a caller cannot tell from
// a row without a chosen storage.
QString HalvoDeviceTreeWidget::deviceStorageId(const QString& deviceId, int channel) const {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    return index.isValid() ? index.data(util::kRoleCurrentStorageId).toString() : QString();
}

// Takes the same path as a click by the user, so the operable flag, the limit toast and the
// mirroring into the group tree apply here too.
void HalvoDeviceTreeWidget::clickDevice(const QString& deviceId, int channel) {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    if (index.isValid()) slotClickTreeItem(index);
}

void HalvoDeviceTreeWidget::clickRefresh() {
    // The button is disabled during a load and also while setOperable(false) disables the title
    // bar above it, so in both cases the request is dropped, not kept for later.
    if (refreshButton_->isEnabled()) refreshButton_->click();
}

// When the device tab is already open nothing is toggled and slotBtnTabChanged does not run;
// otherwise the toggle does the whole switch of page, buttons and search.
void HalvoDeviceTreeWidget::showDeviceTab() { deviceTab_->setChecked(true); }

// Updates the mark in both trees, as a device can have a row in each. No signal to play or stop is
// sent from here: it records a state that has been decided elsewhere.
void HalvoDeviceTreeWidget::setPlaybackState(const DeviceList& devices, bool on) {
    act::setPlayingFlag(model_, devices, util::kRolePlayingBack, on);
    groupTree_->setPlaybackSelected(devices, on);
}

void HalvoDeviceTreeWidget::setPreviewState(const DeviceList& devices, bool on) {
    act::setPlayingFlag(model_, devices, util::kRolePreviewing, on);
    groupTree_->setPreviewPlaying(devices, on);
}

// Check marks, unlike the playing marks, are not mirrored: the call goes to the tab that is open,
// and checkedDevices reads from the same one. The caller must read them back before the tab
// changes.
void HalvoDeviceTreeWidget::setItemsChecked(const DeviceList& devices, bool checked) {
    if (groupTabOpen()) {
        groupTree_->setDevicesChecked(devices, checked);
        return;
    }
    // A true result means the limit was met while checking.
    if (act::setItemsChecked(model_, devices, checked, mode_)) toast("PLAYBACK_MAXIMUM_TOAST", kError);
}

QList<QPair<QString, QString> > HalvoDeviceTreeWidget::checkedDevices() const {
    return groupTabOpen() ? groupTree_->checkedDevices() : act::checkedDevices(model_);
}

QStringList HalvoDeviceTreeWidget::playingDeviceIds() const { return act::playingDeviceIds(model_, mode_); }

QString HalvoDeviceTreeWidget::checkedRegionId() const {
    QString id;
    // The walk has no early end, so the test for an empty id is what makes the first checked
    // region win over later ones. With none checked the result is an empty string.
    util::forEachItem(model_->invisibleRootItem(), [&id](QStandardItem* item) {
        if (id.isEmpty() && item->data(util::kRoleKind).toInt() == util::kRegion &&
            item->data(util::kRoleCheckState).toInt() == util::kChecked) {
            id = item->data(util::kRoleRegionId).toString();
        }
    });
    return id;
}

// Refresh is disabled while its animation runs, so the button cannot ask for a second load.
// Sorting is off too, because the order is applied once to the complete tree in
// slotLoadTreeFinish.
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

// Prepares the panel for a load, and relies on slotLoadTreeFinish to undo it: that slot stops the
// animation and enables the group tree and the button for adding groups, and reloadGroupTree shows
// the add button again.
void HalvoDeviceTreeWidget::resetGroupView() {
    if (groupTabOpen()) {
        // The tab may still show the groups of the project left: until the
        // load ends and rebuilds them, nothing done to them reaches the manager.
        addGroupButton_->setEnabled(false);
        addButton_->hide();
        groupTree_->setEnabled(false);
    } else {
        stack_->setCurrentIndex(kPageDevices);
    }
    // If the field held text, this runs slotSearchTextChanged with the empty text, so the filter
    // of the old search goes as well. If it was already empty no signal comes and nothing is
    // filtered anew.
    searchEdit_->clear();
    setRefreshing(true);
}

int HalvoDeviceTreeWidget::currentPage() const { return stack_->currentIndex(); }

bool HalvoDeviceTreeWidget::groupTabOpen() const { return groupTab_->isChecked(); }

void HalvoDeviceTreeWidget::showDevicePage() {
    // An empty device tree shows the page with the no-region text instead of a blank view. Callers
    // check first that the device tab is open, since this would otherwise replace the group page.
    stack_->setCurrentIndex(util::hasTopLevelRows(model_) ? kPageDevices : kPageNoDevices);
}

// The field's textChanged runs the search with the empty text.
void HalvoDeviceTreeWidget::slotBtnClearSearchClicked() { searchEdit_->clear(); }

void HalvoDeviceTreeWidget::slotBtnSearchClicked() { slotSearchTextChanged(searchEdit_->text()); }

// Finishes a load in steps that build on each other: the rows are sorted, the page is chosen by
// whether there are rows, the storage counters are summed, and then the filters hide rows. The
// groups come last, after the device tree is complete and the group tree is enabled again.
void HalvoDeviceTreeWidget::slotLoadTreeFinish(int errorCode) {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    deviceDelegate_->setCloudCounts(cloud);
    // The group tree counts its groups' storage-capable members in the
    // counters of the login kind too.
    groupDelegate_->setCloudCounts(cloud);
    // Cloud-storage service information is not offered yet: every device
    // keeps the state the loader gave it.
    setRefreshing(false);
    rules::sortTree(model_, sortRole_, rules::sortOrderForState(sortState_));
    if (!groupTabOpen()) showDevicePage();
    // Needs the complete tree, as it walks each device's ancestors, and has to run once per load
    // because it adds to the stored counters.
    updateStorageCounters();
    deviceDelegate_->setLoaded(true);
    if (groupTabOpen()) {
        // The search field now belongs to the group tab, so its text must not filter the device
        // rows; only the filter of the mode is applied to them. reloadGroupTree runs the search
        // for the groups.
        applyModeFilter();
    } else {
        // Text typed while the tree loaded filters the rows the load brought too.
        slotSearchTextChanged(searchEdit_->text());
    }
    addGroupButton_->setEnabled(true);
    groupTree_->setEnabled(true);
    // A load that failed somewhere may only have missed members, and a load
    // of one project misses those of the others its groups span: they stay.
    reloadGroupTree(rules::mayDropMissingMembers(errorCode, failedPages_) && loadCoversGroups());
}

// Groups cover the whole server only when the session is neither a cloud login nor a version-2
// server. An unset cloud callback counts as no cloud login, while an unset version callback falls
// back to the process-wide protocol specification.
bool HalvoDeviceTreeWidget::groupsSpanServer() const {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    const bool version2 = env_.isServerSpecVersion2 ? env_.isServerSpecVersion2()
                                                    : kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().isVersion2();
    return !cloud && !version2;
}

bool HalvoDeviceTreeWidget::loadCoversGroups() const {
    namespace project = kbusiness::HalvoBusiness::project;
    // Without a manager there are no groups to compare with, and false is the careful answer: the
    // group reload then keeps members it cannot find.
    if (!env_.groupManager) return false;
    const std::string loaded = env_.currentProjectId ? env_.currentProjectId() : project::getCurrentProjectId();
    std::string root;
    project::Project top;
    // The root comes from the environment when it supplies one, otherwise from the cached
    // projects. If neither yields a root the string stays empty and the rule decides with that.
    if (env_.rootProjectId) {
        root = env_.rootProjectId();
    } else if (project::findRootCachedProject(top)) {
        root = top.projectId;
    }
    return rules::loadCoversGroups(env_.groupManager->projectId(), loaded, root, groupsSpanServer());
}

// Adds each flagged item to the counters of all its ancestors, one counter for those online and
// one for all. For example, a region with two flagged devices, one of them online, gets 1 and 2,
// and the project above it gets the same two added. It adds to what is stored, so the ancestors
// must be freshly made by the load.
void HalvoDeviceTreeWidget::updateStorageCounters() {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    deviceDelegate_->setCloudCounts(cloud);
    const int flagRole = cloud ? util::kRoleCloudStorageState : util::kRoleHasCloudStorage;
    // First role of a pair: the online counter is here and the total is in the next role. A cloud
    // login thus writes 281 and 282, other logins 283 and 284, and the delegate is told by
    // setCloudCounts which kind applies.
    const int onlineRole = cloud ? 281 : 283;
    util::forEachItem(model_->invisibleRootItem(), [&](QStandardItem* item) {
        const QVariant flag = item->data(flagRole);
        // A missing flag converts to 0 and a true one to 1, so the same test serves the state
        // number and the yes-or-no flag.
        if (flag.toInt() != 1) return;
        const bool online = item->data(util::kRoleOnline).toBool();
        // Starts at the parent, so the flagged item itself carries no counter. The total grows for
        // offline items too, outside the online test.
        for (QStandardItem* a = item->parent(); a; a = a->parent()) {
            if (online) a->setData(a->data(onlineRole).toInt() + 1, onlineRole);
            a->setData(a->data(onlineRole + 1).toInt() + 1, onlineRole + 1);
        }
    });
}

// In cloud playback, hides the devices without cloud storage. It only ever hides, so it must run
// after whatever makes rows visible again, such as the search filter or the pass in setTreeMode.
void HalvoDeviceTreeWidget::applyModeFilter() {
    if (mode_ != util::kModeCloudPlayback) return;
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    util::forEachItem(model_->invisibleRootItem(), [&](QStandardItem* item) {
        if (item->data(util::kRoleKind).toInt() != util::kDevice) return;
        const bool hide = cloud ? item->data(util::kRoleCloudStorageState).toInt() != 1
                                : !item->data(util::kRoleHasCloudStorage).toBool();
        if (hide) setItemRowHidden(treeView_, item, true);
    });
}

// The text goes to the open tab only; the other tree keeps the filter it had. slotBtnTabChanged
// calls this again after a switch, which brings the newly shown tree in line with the field.
void HalvoDeviceTreeWidget::slotSearchTextChanged(const QString& text) {
    cancelButton_->setVisible(!text.isEmpty());
    if (groupTabOpen()) {
        groupTree_->search(text);
        groupDelegate_->setSearchText(text);
        groupTree_->viewport()->update();
        return;
    }
    filterTreeView(model_, treeView_, text, util::kRoleName);
    // The search looks at names alone and knows nothing of the mode, so the mode's filter follows
    // it to hide matching devices that have no cloud storage.
    applyModeFilter();
    deviceDelegate_->setSearchText(text);
    treeView_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotBtnOrderClicked() {
    treeView_->setSortingEnabled(true);
    // The state moves first and the role, the button's pictures and the order are all derived from
    // it. It indexes the table below, so it has to stay within 0 to 2.
    sortState_ = rules::nextSortState(sortState_);
    sortRole_ = rules::sortRoleForState(sortState_);
    const char* names[3][3] = {{"gradeup_hover.png", "gradeup_hover.png", "gradeup_disable.png"},
                               {"gradedown_hover.png", "gradedown_hover.png", "gradedown_disable.png"},
                               {"gradedown_nor.png", "gradedown_hover.png", "gradedown_disable.png"}};
    orderButton_->setStyleSheet(imageButtonStyle("btnOrder", names[sortState_][0], names[sortState_][1],
                                                 names[sortState_][2]));
    // Uses the same role and order that slotLoadTreeFinish applies after a reload, so the chosen
    // sorting lasts beyond the rows that are shown now.
    rules::sortTree(model_, sortRole_, rules::sortOrderForState(sortState_));
}

// Runs once per switch, for the tab turned on. Sorting belongs to the devices and adding to the
// groups, so the two buttons take turns.
void HalvoDeviceTreeWidget::slotBtnTabChanged() {
    if (deviceTab_->isChecked()) {
        orderButton_->show();
        addButton_->hide();
        showDevicePage();
    } else {
        // When groups can hold devices from the whole server, the group tab asks for a switch to
        // the root project. Other sessions stay in the project they have open.
        if (groupsSpanServer()) Q_EMIT signalSwitch2RootProject();
        orderButton_->hide();
        addButton_->show();
        stack_->setCurrentIndex(groupTree_->topLevelItemCount() > 0 ? kPageGroups : kPageNoGroups);
    }
    slotSearchTextChanged(searchEdit_->text());
}

// The click rules decide and the panel carries out: it expands a row, shows the limit toast or
// sends the play signal. The group tree is marked only for a device that the click newly opened,
// while the signal goes out for an already playing one too.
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
            if (click.newlyOpened) groupTree_->setPreviewPlaying({qMakePair(click.deviceId, click.channel)}, true);
            // A negative channel means the device as a whole and selects the signal without a
            // channel: channel -1 sends just the id, channel 2 sends the id and 2.
            if (click.channel < 0) {
                Q_EMIT signalClickDevice(click.deviceId);
            } else {
                Q_EMIT signalClickDevice(click.deviceId, click.channel);
            }
            break;
        case act::Click::kPlayback: {
            // Playback needs to know where the recording lies, so the storage id travels with the
            // device id as a pair.
            const QPair<QString, QString> pair(click.deviceId, click.storageId);
            if (click.newlyOpened) groupTree_->setPlaybackSelected({qMakePair(click.deviceId, click.channel)}, true);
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
    // A true result means the playback limit was met. The view is repainted in either case.
    if (act::clickCheck(model_, index, mode_)) toast("PLAYBACK_MAXIMUM_TOAST", kError);
    treeView_->viewport()->update();
}

// Shows the menu only in preview and device playback, and only while the panel is operable.
// popup() returns at once, so the row is kept in contextItem_ for the slots that run when an entry
// is chosen.
void HalvoDeviceTreeWidget::slotRightClick(const QPoint& pt) {
    if (!deviceDelegate_ || !operable_ ||
        (mode_ != util::kModePreview && mode_ != util::kModeDevicePlayback)) {
        return;
    }
    const QModelIndex index = treeView_->indexAt(pt);
    // Stored before the row is checked: a click on empty space stores an invalid index, so no
    // earlier row is left for the settings or playback entries to act on.
    contextItem_ = index;
    QStandardItem* item = model_->itemFromIndex(index);
    if (!item) return;
    const int kind = item->data(util::kRoleKind).toInt();
    // The settings entry needs a device row and a positive answer from mayManage; with that
    // callback unset it is never offered.
    const bool settings = kind == util::kDevice && env_.mayManage &&
                          env_.mayManage(item->data(util::kRoleDeviceId).toString());
    const QStringList entries =
        rules::deviceMenuEntries(mode_, kind, item->data(util::kRoleHasChannelItems).toBool(), settings);
    if (entries.isEmpty()) return;

    bool anyPlayable = false;
    // Open and close act on the view's current row, as slotQuickOperation does, so whether they
    // are enabled is decided from that row and what is checked, not from the stored context row.
    if (QStandardItem* current = model_->itemFromIndex(treeView_->currentIndex())) {
        anyPlayable = !util::collectCheckedItems(model_, current->index(), false).isEmpty() || isPlayable(current);
    }
    deviceMenu_->clear();
    // The first two entries are open and close in this order, whatever their text ids in the
    // current mode. The later ones are recognised by id, as they may be absent.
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

// Opens or closes what the batch rules collect for the current row. A toast and a signal are
// independent: a batch that meets the limit can still have devices to send, and emitSignal alone
// decides whether the signals go out.
void HalvoDeviceTreeWidget::slotQuickOperation() {
    const bool open = sender() == openAction_;
    const QModelIndex index = treeView_->currentIndex();
    const act::Batch batch = open ? act::openAll(model_, index, mode_) : act::closeAll(model_, index, mode_);
    if (batch.toast == act::Toast::kPreviewLimit) toast("PREVIEW_MAXIMUM_TOAST", kError);
    if (batch.toast == act::Toast::kPlaybackLimit) toast("PLAYBACK_MAXIMUM_TOAST", kError);
    // The message that everything is open or closed already uses the translucent toast in preview
    // and the ordinary one in playback; groupOpenAll and groupCloseAll make the same choice.
    const int doneKind = mode_ == util::kModePreview ? kFaintSuccess : kSuccess;
    if (batch.toast == act::Toast::kAlreadyOpen) toast("PREVIEW_ALREADY_OPEN", doneKind);
    if (batch.toast == act::Toast::kAlreadyClosed) toast("PREVIEW_ALREADY_CLOSE", doneKind);
    if (!batch.emitSignal) return;
    // The group tree gets the mirror list, which the rules supply separately from the lists in the
    // signals, and gets it before the signal so that both trees agree when its receivers run.
    if (mode_ == util::kModePreview) {
        groupTree_->setPreviewPlaying(batch.mirror, open);
    } else {
        groupTree_->setPlaybackSelected(batch.mirror, open);
    }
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
    // The row is looked up again when the entry is chosen, since the menu stays open while the
    // event loop runs; without a row nothing is sent.
    QStandardItem* item = model_->itemFromIndex(contextItem_);
    if (!item) return;
    const QString id = item->data(util::kRoleDeviceId).toString();
    if (item->data(util::kRoleKind).toInt() == util::kChannel) {
        Q_EMIT signalPreviewToPlayback(id, item->data(util::kRoleChannel).toInt());
    } else {
        Q_EMIT signalPreviewToPlayback(id);
    }
}

// Asks for a new tree first and then refreshes the details of the devices shown now, because the
// ids are taken from the model as it stands in this call.
void HalvoDeviceTreeWidget::slotDevTreeRefresh() {
    Q_EMIT signalDevTreeRefresh();
    // Every device of the tree, and the recorder of each camera on one.
    const MonitorPointsRef points = env_.points.points ? env_.points : MonitorPointsRef::process();
    // A set, because several cameras may hang on one recorder. Two cameras with parent b give
    // their own two ids and b once; a parent id that is empty or "0" adds nothing.
    std::set<std::string> ids;
    // An empty model has no first index to start the match from. The -1 asks for all hits, not
    // just the first, and the recursive flag takes the search below the top-level rows.
    const QModelIndexList devices = model_->rowCount() == 0
                                        ? QModelIndexList()
                                        : model_->match(model_->index(0, 0), util::kRoleKind, util::kDevice, -1,
                                                        Qt::MatchExactly | Qt::MatchRecursive);
    {
        // Created without a mutex, as the points may come with none; the next line then takes no
        // lock. One shared lock covers all the lookups, and the block ends before the reload, so
        // that call does not run with the points locked.
        std::shared_lock<std::shared_mutex> lock;
        if (points.mutex) lock = std::shared_lock<std::shared_mutex>(*points.mutex);
        for (const QModelIndex& index : devices) {
            const std::string id = index.data(util::kRoleDeviceId).toString().toStdString();
            if (id.empty()) continue;
            ids.insert(id);
            kbusiness::HalvoBusiness::deviceList::MonitorInfo monitor;
            if (points.points && points.points->findMonitorPoint(id, monitor) && !monitor.parentId.empty() &&
                monitor.parentId != "0") {
                ids.insert(monitor.parentId);
            }
        }
    }
    // The environment's callback takes precedence over the process-wide loader. If neither exists
    // the details keep their old state, though the signal to refresh the tree has gone out.
    if (env_.reloadDeviceInfos) {
        env_.reloadDeviceInfos(ids);
    } else if (auto loader = ServiceRegistry::instance().deviceInfoLoader()) {
        loader->refreshDeviceDetails(ids);
    }
}

// Opens the settings for the row of the context menu, even when its details are not loaded yet. In
// that case the dialog is told so by the ready flag and the result of the load follows in a signal
// of its own.
void HalvoDeviceTreeWidget::slotShowDeviceSettingDlg() {
    if (!contextItem_.isValid()) return;
    const QString deviceId = contextItem_.data(util::kRoleDeviceId).toString();
    const std::string id = deviceId.toStdString();
    const std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> record =
        env_.findDeviceInfo ? env_.findDeviceInfo(id)
                            : kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findDevice(id);
    const bool ready = record && record->isLoadedFor(0);
    // A device that belongs to a parent is configured through it. For a camera on channel 3 of a
    // recorder, the id becomes the recorder's, the channel 3 and isChannel true. Without a record
    // the device's own id is used with channel -1.
    QString configId = deviceId;
    int channel = -1;
    bool isChannel = false;
    if (record && record->isChildOfParent()) {
        configId = QString::fromStdString(record->getParentId());
        channel = record->getChannelId();
        isChannel = true;
    }
    const QString name = contextItem_.data(util::kRoleName).toString();
    const bool multiSensor = contextItem_.data(util::kRoleHasChannelItems).toBool();
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    // Refused only for a loaded device that is not a channel itself, has channel rows and is not
    // on a cloud login. While the record is still loading the dialog opens and waits instead.
    if (ready && !isChannel && multiSensor && !cloud) {
        toast("SETTING_NOT_SUPPORT_MULTI", kError);
        return;
    }
    HalvoConnectHelper* helper = env_.connectHelper ? env_.connectHelper : &ServiceRegistry::instance().connectHelper();
    if (!ready) {
        // The result may come on a pool thread (with the loader's lock
        // held): it is only posted to the helper, which outlives the panel.
        auto done = [helper](int32_t result) {
            QMetaObject::invokeMethod(
                helper, [helper, result] { Q_EMIT helper->signalUpdateSettingDlgLoadStatus(result); },
                Qt::QueuedConnection);
        };
        // The load is started before the signals below, but its result is queued and not delivered
        // inside this call, so a load that answers at once does not call into the middle of this
        // method.
        if (env_.loadDeviceInfo) {
            env_.loadDeviceInfo(id, done);
        } else if (auto loader = ServiceRegistry::instance().deviceInfoLoader()) {
            loader->loadDeviceInfo(id, 0, [done](kbusiness::HalvoBusiness::LoadState state, int32_t result) {
                // Intermediate states are passed over, so the dialog hears the result at the end
                // of the load and not at each step.
                if (state == kbusiness::HalvoBusiness::LoadState::Finished) done(result);
            });
        }
    }
    // The request is sent twice with the same content: as the panel's own signal for those who
    // hold the panel, and through the helper for those who know only the registry. The -1 before
    // the ready flag is the same in both.
    Q_EMIT signalShowSettingDlg(configId, channel, isChannel, name, -1, ready);
    SettingDeviceConfig config;
    config.deviceId = configId.toStdString();
    config.channel = channel;
    config.isChannel = isChannel;
    Q_EMIT helper->signalShowSettingDlg(config, name, -1, ready);
}

// Looks up the words by id, shows them in the manner of the kind and then announces the finished
// text, so a listener gets the same words as the user.
void HalvoDeviceTreeWidget::toast(const QString& id, int kind) {
    QString text = deviceTreePanelText(id);
    // Only the two limit texts have a place for a number. Taking it from the rules keeps the
    // message in step with the limit that is enforced.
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

void HalvoDeviceTreeWidget::buildGroupTab(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The group tree reads through the environment given to the panel, and may get a null manager:
    // loadCoversGroups allows for one as well.
    groupTree_ = new HalvoCustomGroupTreeWidget(env_.groupManager, env_.points, env_.isCloudLogin, page);
    groupTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    groupTree_->setIndentation(0);
    groupTree_->setRootIsDecorated(false);
    groupTree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groupTree_->setStyleSheet(treeView_->styleSheet());
    layout->addWidget(groupTree_);
    groupDelegate_ = new HalvoDeviceItemDelegate(mode_, this);
    // The device tree's delegate is told this when a load ends; the group tree's delegate counts
    // as loaded from the start.
    groupDelegate_->setLoaded(true);
    groupTree_->setItemDelegate(groupDelegate_);

    groupMenu_ = new QMenu(this);
    groupMenu_->setStyleSheet(kMenuStyle);
    // The preview entries are used because they are the full set of five. Their order gives
    // groupActions_ its fixed positions, open, close, manage, rename and delete, on which
    // setTreeMode and slotGroupActTriggered rely.
    for (const QString& id : rules::groupMenuEntries(util::kModePreview)) {
        auto* action = new QAction(deviceTreePanelText(id), this);
        connect(action, &QAction::triggered, this, &HalvoDeviceTreeWidget::slotGroupActTriggered);
        groupActions_ << action;
    }
    for (QAction* a : groupActions_) groupMenu_->addAction(a);

    connect(groupDelegate_, &HalvoDeviceItemDelegate::signalClickDrop, this, &HalvoDeviceTreeWidget::slotGroupClickDrop);
    connect(groupDelegate_, &HalvoDeviceItemDelegate::signalClickCheck, this,
            &HalvoDeviceTreeWidget::slotGroupClickCheck);
    connect(groupDelegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem, this,
            &HalvoDeviceTreeWidget::slotGroupClickTreeItem);
    // Both trees open the same storage dialog, so slotClickStorage may receive an index of either
    // model.
    connect(groupDelegate_, &HalvoDeviceItemDelegate::signalClickStorage, this,
            &HalvoDeviceTreeWidget::slotClickStorage);
    connect(groupTree_, &QTreeWidget::customContextMenuRequested, this, &HalvoDeviceTreeWidget::slotRightClickGroup);
    using Group = HalvoCustomGroupTreeWidget;
    using Pair = QPair<QString, QString>;
    connect(groupTree_, qOverload<QString>(&Group::signalClickDevice), this,
            qOverload<QString>(&HalvoDeviceTreeWidget::slotClickGroupDevice));
    connect(groupTree_, qOverload<QString, int>(&Group::signalClickDevice), this,
            qOverload<QString, int>(&HalvoDeviceTreeWidget::slotClickGroupDevice));
    connect(groupTree_, qOverload<Pair>(&Group::signalClickPlaybackDevice), this,
            qOverload<Pair>(&HalvoDeviceTreeWidget::slotClickGroupPlaybackDevice));
    connect(groupTree_, qOverload<Pair, int>(&Group::signalClickPlaybackDevice), this,
            qOverload<Pair, int>(&HalvoDeviceTreeWidget::slotClickGroupPlaybackDevice));
    // Passed straight on as the panel's own signal, so a listener needs to know the panel only and
    // not which tab the toast came from.
    connect(groupTree_, &HalvoCustomGroupTreeWidget::signalToastShown, this, &HalvoDeviceTreeWidget::signalToastShown);
    connect(groupTree_, &HalvoCustomGroupTreeWidget::signalNeedUpdatePlaybackStatus, this,
            &HalvoDeviceTreeWidget::signalNeedUpdatePlaybackStatus);
}

// Rebuilds all group items from the manager. The open groups are saved before clear() removes the
// items that hold that state. With dropMissingMembers false, members that the load did not bring
// are kept.
void HalvoDeviceTreeWidget::reloadGroupTree(bool dropMissingMembers) {
    groupTree_->saveExpandedGroups();
    groupTree_->clear();
    // clear() deletes the items, so a remembered one would be a dangling pointer when a menu entry
    // is chosen next.
    contextGroupItem_ = nullptr;
    groupTree_->loadGroups(dropMissingMembers);
    // The page is changed only when the group tab is open, or a load that ends behind the device
    // tab would bring the groups to the front.
    if (groupTabOpen()) {
        addButton_->show();
        stack_->setCurrentIndex(groupTree_->topLevelItemCount() > 0 ? kPageGroups : kPageNoGroups);
        slotSearchTextChanged(searchEdit_->text());
    }
}

void HalvoDeviceTreeWidget::dropGroupsOfUserBefore() {
    // Not reloaded from the manager: the login resets the loader before it
    // reads this user's groups, so the manager still holds the user before's.
    // Left on the tab, their members would play in this user's session.
    groupTree_->clear();
    // The item it pointed to has just been deleted; with null, slotGroupActTriggered returns
    // without acting.
    contextGroupItem_ = nullptr;
    if (groupTabOpen()) stack_->setCurrentIndex(kPageNoGroups);
}

void HalvoDeviceTreeWidget::slotGroupClickDrop(const QModelIndex& index) {
    // The delegate reports a model index, while expansion is set on the tree item, so the item is
    // found through the middle of the row's rectangle. Rows other than groups have nothing to
    // expand.
    QTreeWidgetItem* item = groupTree_->itemAt(groupTree_->visualRect(index).center());
    if (item && item->data(0, util::kRoleKind).toInt() == util::kCustomGroup) item->setExpanded(!item->isExpanded());
}

void HalvoDeviceTreeWidget::slotGroupClickCheck(const QModelIndex& index) {
    groupTree_->onCheckClicked(index);
    groupTree_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotGroupClickTreeItem(const QModelIndex& index) {
    groupTree_->onItemClicked(index);
    groupTree_->viewport()->update();
}

void HalvoDeviceTreeWidget::slotClickGroupDevice(QString deviceId) { slotClickGroupDevice(deviceId, -1); }

// The counterpart of the mirroring in slotClickTreeItem: the group tree reports the click, the
// device tree gets the mark, and the panel sends the same signal as for its own rows. The overload
// without a channel comes here with -1, which selects the device row and the shorter signal.
void HalvoDeviceTreeWidget::slotClickGroupDevice(QString deviceId, int channel) {
    act::setPlayingFlag(model_, {qMakePair(deviceId, channel)}, util::kRolePreviewing, true);
    if (channel < 0) {
        Q_EMIT signalClickDevice(deviceId);
    } else {
        Q_EMIT signalClickDevice(deviceId, channel);
    }
}

void HalvoDeviceTreeWidget::slotClickGroupPlaybackDevice(QPair<QString, QString> playbackDevice) {
    // The -1 marks the device row itself, while the overload below marks the row of the given
    // channel.
    act::setPlayingFlag(model_, {qMakePair(playbackDevice.first, -1)}, util::kRolePlayingBack, true);
    Q_EMIT signalClickPlaybackDevice(playbackDevice);
}

void HalvoDeviceTreeWidget::slotClickGroupPlaybackDevice(QPair<QString, QString> playbackDevice, int channel) {
    act::setPlayingFlag(model_, {qMakePair(playbackDevice.first, channel)}, util::kRolePlayingBack, true);
    Q_EMIT signalClickPlaybackDevice(playbackDevice, channel);
}

// The menu belongs to groups: a click on a member or on empty space forgets the earlier group and
// shows nothing. With five entries the first two are named anew, because their words depend on the
// mode.
void HalvoDeviceTreeWidget::slotRightClickGroup(const QPoint& pt) {
    QTreeWidgetItem* item = groupTree_->itemAt(pt);
    if (!item || item->data(0, util::kRoleKind).toInt() != util::kCustomGroup) {
        contextGroupItem_ = nullptr;
        return;
    }
    contextGroupItem_ = item;
    const QStringList entries = rules::groupMenuEntries(mode_);
    if (entries.size() == 5) {
        groupActions_[0]->setText(deviceTreePanelText(entries[0]));
        groupActions_[1]->setText(deviceTreePanelText(entries[1]));
    }
    // An empty group has nothing to open or close. In a mode without these entries the two actions
    // are set too, but they are not in the menu.
    groupActions_[0]->setEnabled(item->childCount() > 0);
    groupActions_[1]->setEnabled(item->childCount() > 0);
    groupMenu_->popup(groupTree_->viewport()->mapToGlobal(pt));
}

void HalvoDeviceTreeWidget::slotGroupActTriggered() {
    QTreeWidgetItem* group = contextGroupItem_;
    if (!group) return;
    // The position in groupActions_ identifies the entry, not its text, which changes with the
    // mode. A sender that is not in the list gives -1 and ends in the default branch.
    const int which = groupActions_.indexOf(qobject_cast<QAction*>(sender()));
    switch (which) {
        case 0:
            groupOpenAll(group);
            break;
        case 1:
            groupCloseAll(group);
            break;
        case 2:
            manageGroup(group);
            break;
        case 3:
            groupTree_->startRename(group);
            break;
        case 4:
            deleteGroup(group);
            break;
        default:
            break;
    }
}

// Collects the members that are not playing yet and sends them as one batch. Only playback is
// limited here; preview takes all members. The signal goes out even with an empty list, so its
// receivers must accept one.
void HalvoDeviceTreeWidget::groupOpenAll(QTreeWidgetItem* group) {
    const bool preview = mode_ == util::kModePreview;
    if (!preview && mode_ != util::kModeDevicePlayback) return;
    DeviceList state;
    DeviceList previewList;
    PlaybackList playbackList;
    // Counts the devices already marked in the group tree, not just this group's, because the
    // limit applies across groups. With two places left and three members not playing, the first
    // two are taken, the count reaches the limit and the third ends the loop.
    int n = groupTree_->markedDeviceIds().size();
    bool limit = false;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* m = group->child(i);
        // Only device members are taken; a row of another kind is neither played nor counted.
        if (m->data(0, util::kRoleKind).toInt() != util::kDevice) continue;
        const QString id = m->data(0, util::kRoleDeviceId).toString();
        if (preview) {
            if (m->data(0, util::kRolePreviewing).toBool()) continue;
            const int channel = m->data(0, util::kRoleChannel).toInt();
            previewList << qMakePair(id, channel);
            state << qMakePair(id, channel);
        } else {
            if (m->data(0, util::kRolePlayingBack).toBool()) continue;
            if (n >= rules::kMaxPlayback) {
                limit = true;
                break;
            }
            playbackList << std::make_tuple(id, m->data(0, util::kRoleCurrentStorageId).toString(), -1);
            state << qMakePair(id, -1);
            ++n;
        }
    }
    // Devices collected before the limit was met are still sent below, together with this toast.
    // The limit is tested first, so a full list is not reported as already open.
    if (limit) {
        toast("PLAYBACK_MAXIMUM_TOAST", kError);
    } else if (group->childCount() > 0 && state.isEmpty()) {
        toast("PREVIEW_ALREADY_OPEN", preview ? kFaintSuccess : kSuccess);
    }
    if (preview) {
        setPreviewState(state, true);
        Q_EMIT signalPlayDeviceByBatch(previewList);
    } else {
        setPlaybackState(state, true);
        Q_EMIT signalPlaybackDeviceByBatch(playbackList);
    }
}

// Takes the members whose mark for the current mode is set and clears it. With members present but
// none marked, it reports that they are closed already.
void HalvoDeviceTreeWidget::groupCloseAll(QTreeWidgetItem* group) {
    const bool preview = mode_ == util::kModePreview;
    if (!preview && mode_ != util::kModeDevicePlayback) return;
    const int role = preview ? util::kRolePreviewing : util::kRolePlayingBack;
    DeviceList state;
    PlaybackList playbackList;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* m = group->child(i);
        if (!m->data(0, role).toBool()) continue;
        m->setData(0, role, false);
        const QString id = m->data(0, util::kRoleDeviceId).toString();
        // Preview closes the exact channel, while playback addresses the device with -1, in the
        // same way as groupOpenAll opened them.
        state << qMakePair(id, preview ? m->data(0, util::kRoleChannel).toInt() : -1);
        playbackList << std::make_tuple(id, m->data(0, util::kRoleCurrentStorageId).toString(), -1);
    }
    if (group->childCount() > 0 && state.isEmpty()) {
        toast("PREVIEW_ALREADY_CLOSE", preview ? kFaintSuccess : kSuccess);
    }
    if (preview) {
        // The second clearing is not redundant: it reaches the device tree and the rows of the
        // same devices in other groups.
        setPreviewState(state, false);
        Q_EMIT signalCloseDeviceByBatch(state);
    } else {
        setPlaybackState(state, false);
        Q_EMIT signalClosePlaybackDeviceByBatch(playbackList);
    }
}

void HalvoDeviceTreeWidget::deleteGroup(QTreeWidgetItem* group) {
    // An empty group is deleted without a question. For one with members the id is read before the
    // dialog opens, because the item pointer may no longer be valid when it closes.
    if (group->childCount() > 0) {
        const QString groupId = group->data(0, kRoleGroupId).toString();
        LumWarningDialog question(this, 3, true);
        question.setButtonTexts(deviceTreePanelText("HALVOAPP_DEVICE_GROUP_DELETE_GROUP_OK"),
                                deviceTreePanelText("HALVOAPP_DEVICE_GROUP_DELETE_GROUP_CANCEL"));
        if (question.exec(deviceTreePanelText("HALVOAPP_TITLE_TIPS"),
                          deviceTreePanelText("HALVOAPP_DEVICE_GROUP_DELETE_GROUP_CONTENT"), QString()) != 1) {
            // The tree may have become empty while the question was open, for instance through a
            // change of user, so a refusal also checks which page fits.
            if (groupTree_->topLevelItemCount() == 0) stack_->setCurrentIndex(kPageNoGroups);
            return;
        }
        // The question ran its own event loop: a tree load that finished
        // meanwhile rebuilt every group item, this one with them.
        group = nullptr;
        for (int i = 0; i < groupTree_->topLevelItemCount() && !group; ++i) {
            QTreeWidgetItem* item = groupTree_->topLevelItem(i);
            if (item->data(0, kRoleGroupId).toString() == groupId) group = item;
        }
        if (!group) return;
    }
    // Forgotten before the item is removed, so that no menu action can reach a deleted group.
    contextGroupItem_ = nullptr;
    groupTree_->removeGroupItem(group);
    if (groupTree_->topLevelItemCount() == 0) stack_->setCurrentIndex(kPageNoGroups);
}

// Runs the editor that the environment supplies inside a modal dialog. A missing factory or an
// editor without a body counts as cancelled, so callers need to test for kOk only. On any other
// result savedGroupId stays untouched.
int HalvoDeviceTreeWidget::runGroupEditor(QWidget* parent, const QString& titleId, int mode,
                                          const std::string& groupId, std::string* savedGroupId) {
    if (!env_.makeGroupEditor) return LumTitleStyleDialog::kCancel;
    GroupEditor editor = env_.makeGroupEditor(model_, mode, groupId);
    if (!editor.body) return LumTitleStyleDialog::kCancel;
    LumTitleStyleDialog dialog(parent);
    dialog.setObjectName("groupEditorDialog");
    dialog.setTitleText(deviceTreePanelText(titleId));
    dialog.setContentWidget(editor.body);  // the dialog owns the body from here
    dialog.setButtonsVisible(false, false, true);
    const int result = dialog.exec();
    // Read while the dialog still exists, since it owns the editor's body and deletes it on
    // return.
    if (result == LumTitleStyleDialog::kOk && savedGroupId && editor.groupId) *savedGroupId = editor.groupId();
    return result;
}

void HalvoDeviceTreeWidget::slotAddGroupBtnClick() {
    // The add dialog centres on the page around the panel, not on the panel.
    QWidget* parent = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget() : this;
    std::string groupId;
    if (runGroupEditor(parent, "HALVOAPP_DEVICE_GROUP_ADD_GROUP", 0, std::string(), &groupId) !=
        LumTitleStyleDialog::kOk) {
        return;
    }
    // The first group is added while the page for no groups is still showing, so the page is
    // switched before the new item goes in.
    stack_->setCurrentIndex(kPageGroups);
    groupTree_->addGroupItem(QString::fromStdString(groupId));
}

void HalvoDeviceTreeWidget::slotAddDeviceBtnClick() {
    // The button is shown for the group tab only; the test covers a click that comes while the
    // device tab is open.
    if (groupTabOpen()) slotAddGroupBtnClick();
}

void HalvoDeviceTreeWidget::manageGroup(QTreeWidgetItem* group) {
    // Copied before the editor opens: afterwards the group is found by this id and the old pointer
    // is not used again. If the group has gone, the loop ends without a match.
    const std::string groupId = group->data(0, kRoleGroupId).toString().toStdString();
    if (runGroupEditor(this, "HALVOAPP_DEVICE_GROUP_MANAGE_GROUP", 1, groupId, nullptr) != LumTitleStyleDialog::kOk) {
        return;
    }
    stack_->setCurrentIndex(kPageGroups);
    // The dialog ran its own event loop: the item may have gone meanwhile.
    for (int i = 0; i < groupTree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = groupTree_->topLevelItem(i);
        if (item->data(0, kRoleGroupId).toString().toStdString() == groupId) {
            // Forgotten before the refresh, so nothing keeps pointing at the item while its
            // content is rebuilt.
            if (contextGroupItem_ == item) contextGroupItem_ = nullptr;
            groupTree_->refreshGroupItem(item);
            break;
        }
    }
}

void HalvoDeviceTreeWidget::slotClickStorage(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The device is set before the dialog is shown, so it does not appear with the row it was last
    // opened for.
    storageDialog_->setDeviceIndex(index);
    storageDialog_->show();
    storageDialog_->move(QCursor::pos());
}

void HalvoDeviceTreeWidget::slotCurrentStorageChanged(const QString& deviceId, const QString& storageId) {
    slotCurrentStorageChanged(deviceId, storageId, -1);
}

// Records the choice in both trees and then announces it. A device missing from the device tree,
// as a group member from another project may be, is still updated in the group tree and still
// announced.
void HalvoDeviceTreeWidget::slotCurrentStorageChanged(const QString& deviceId, const QString& storageId,
                                                      int channel) {
    const QModelIndex index = util::findModelIndexById(model_, deviceId, channel);
    if (index.isValid()) model_->setData(index, storageId, util::kRoleCurrentStorageId);
    groupTree_->setCurrentStorage(deviceId, storageId, channel);
    Q_EMIT singalDeviceCurrentStorageChanged(qMakePair(deviceId, storageId), channel);
}

bool HalvoDeviceTreeWidget::eventFilter(QObject* watched, QEvent* event) {
    // The chooser goes away as soon as the operator turns to another window.
    if (watched == storageDialog_ && event->type() == QEvent::WindowDeactivate) storageDialog_->hide();
    // The event is passed on and not consumed, so the dialog handles its own deactivation as
    // usual.
    return LumBaseWidget::eventFilter(watched, event);
}
