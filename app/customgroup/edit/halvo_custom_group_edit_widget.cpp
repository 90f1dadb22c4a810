// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "business/halvo/current_project.h"
#include "business/halvo/enterprise.h"
// clang-format off
#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"

#include <algorithm>
// clang-format on

#include <time.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/customgroup/edit/custom_group_edit_roles.h"
#include "app/customgroup/edit/halvo_custom_group_added_delegate.h"
#include "app/customgroup/edit/halvo_custom_group_added_device_model.h"
#include "app/customgroup/edit/halvo_custom_group_to_add_device_model.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/registry/service_registry.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/translated_text.h"

namespace {

using namespace HalvoDeviceTreeModelUtil;
using namespace CustomGroupEditRoles;
namespace flat = CustomGroupFlatList;

constexpr const char* kContext = "HalvoStringConstant";

QString stringFor(const char* id, const char* chinese) { return translatedText(kContext, id, chinese); }

std::shared_ptr<HalvoCustomGroupManager> manager() { return ServiceRegistry::instance().customGroupManager(); }

// An item that never got the role reads as 0 and so counts as not in the group.
bool marked(const QStandardItem* item) { return item->data(kRoleInGroup).toInt() == 1; }

bool nameMatches(const QStandardItem* item, const QString& text) {
    return item->data(kRoleName).toString().contains(text, Qt::CaseInsensitive);
}

// Lists a parent before its children and leaves out the starting item: A with children A1 and A2,
// then B, gives A, A1, A2, B. slotToAddSearchTextChanged depends on this order.
void collectDepthFirst(QStandardItem* item, QList<QStandardItem*>& out) {
    for (int r = 0; r < item->rowCount(); ++r) {
        out << item->child(r);
        collectDepthFirst(item->child(r), out);
    }
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent, QSize size) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(size);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* label(const QString& name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // Only the form's own texts and counts: never markup from outside.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QTreeView* listView(const QString& name, QWidget* parent) {
    auto* v = new QTreeView(parent);
    v->setObjectName(name);
    v->setFrameShape(QFrame::NoFrame);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setHeaderHidden(true);
    v->setRootIsDecorated(false);
    // Without tracking, moves with no button pressed would not reach the delegate's editorEvent,
    // which switches the cursor over a check box.
    v->setMouseTracking(true);
    // The view takes one row's height for the whole list, so rows of different heights must not be
    // mixed in it.
    v->setUniformRowHeights(true);
    return v;
}

// The GroupID of a new group: seconds since 1970 (UTC), ":", milliseconds
// since the system started.
std::string newGroupId() {
    timespec wall{};
    timespec boot{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &boot);
    // A wall clock of 1700000000 s and an uptime of 5 s and 250000000 ns give "1700000000:5250".
    // The second part tells apart two groups made within the same second.
    const long long ms = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    return std::to_string(static_cast<long long>(wall.tv_sec)) + ":" + std::to_string(ms);
}

}  // namespace

// The order of the steps matters: buildForm creates the views, labels and buttons that the rest
// uses, the added delegate needs its view, and connectSignals needs both delegates and both
// models. The models are created without a parent, so the destructor has to delete them.
HalvoCustomGroupEditWidget::HalvoCustomGroupEditWidget(QStandardItemModel* deviceTree, QWidget* parent)
    : deviceTree_(deviceTree),
      toAddModel_(new HalvoCustomGroupToAddDeviceModel),
      addedModel_(new HalvoCustomGroupAddedDeviceModel) {
    if (parent) setParent(parent);
    buildForm();
    labelError_->hide();
    toAddDelegate_ = new HalvoDeviceItemDelegate(kModeGroupEditor);
    toAddDelegate_->setTreeMode(kModeGroupEditor);
    toAddDelegate_->setCheckStyle(1);
    addedDelegate_ = new HalvoCustomGroupAddedDelegate(addedTreeView_);
    // The view is the delegate's parent; this widget deletes it first.
    toAddTreeView_->setModel(toAddModel_);
    toAddTreeView_->setItemDelegate(toAddDelegate_);
    addedTreeView_->setModel(addedModel_);
    addedTreeView_->setItemDelegate(addedDelegate_);
    connectSignals();
    toAddSearchLineEdit_->installEventFilter(this);
    addedSearchLineEdit_->installEventFilter(this);
    toAddStackedWidget_->setCurrentIndex(0);
    addedStackedWidget_->setCurrentIndex(0);
    updateMoveButtons();
}

// The views are child widgets and outlive this body, as the base class destructor deletes them.
// They are therefore detached from models and delegates first, and keep no pointer to an object
// deleted here. Deleting the added delegate also takes it out of its view's children, so it is not
// deleted a second time.
HalvoCustomGroupEditWidget::~HalvoCustomGroupEditWidget() {
    toAddTreeView_->setModel(nullptr);
    addedTreeView_->setModel(nullptr);
    toAddTreeView_->setItemDelegate(nullptr);
    addedTreeView_->setItemDelegate(nullptr);
    delete toAddDelegate_;
    delete addedDelegate_;
    delete toAddModel_;
    delete addedModel_;
}

void HalvoCustomGroupEditWidget::buildForm() {
    setObjectName("HalvoCustomGroupEditWidget");
    setFixedSize(960, 600);
    // The selectors match the object names given below; a renamed object loses its border or
    // colour.
    setStyleSheet("#HalvoCustomGroupEditWidget { background: #FFFFFF; font-family: \"Microsoft YaHei\"; }"
                  "#widgetToAdd, #widgetAdded { border: 1px solid #E6E6E6; }"
                  "#btnSave { background: #1785E6; color: #FFFFFF; border: none; border-radius: 2px; }"
                  "#btnSave:disabled { background: #A2CEF5; }"
                  "#labelError { color: #EB5E54; font-size: 12px; }");
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    QLabel* nameLabel = label("labelGroupName", "分组名称", this);
    nameLabel->setFixedSize(102, 20);
    nameLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A starting text; setEditGroup puts the stored or the suggested name in its place.
    groupNameLineEdit_ = new QLineEdit("分组1", this);
    groupNameLineEdit_->setObjectName("groupNameLineEdit");
    groupNameLineEdit_->setFixedSize(240, 32);
    top->addWidget(nameLabel);
    top->addWidget(groupNameLineEdit_);
    top->addStretch();
    root->addLayout(top);

    editWidget_ = new QWidget(this);
    editWidget_->setObjectName("editWidget");
    auto* middle = new QHBoxLayout(editWidget_);

    // The to-add side.
    widgetToAdd_ = new QWidget(editWidget_);
    widgetToAdd_->setObjectName("widgetToAdd");
    widgetToAdd_->setFixedSize(400, 448);
    auto* toAdd = new QVBoxLayout(widgetToAdd_);
    toAddStackedWidget_ = new QStackedWidget(widgetToAdd_);
    toAddStackedWidget_->setObjectName("toAddStackedWidget");
    toAddStackedWidget_->setFixedHeight(48);
    auto* toAddHeader = new QWidget(toAddStackedWidget_);
    toAddHeader->setObjectName("toAddHeaderWidget");
    auto* toAddHeaderRow = new QHBoxLayout(toAddHeader);
    toAddHeaderCheckBox_ = new QCheckBox("可添加监控点", toAddHeader);
    toAddHeaderCheckBox_->setObjectName("toAddHeaderCheckBox");
    labelToAddChooseNum_ = label("labelToAddChooseNum", "已选：0", toAddHeader);
    btnToAddSearch_ = button("btnToAddSearch", QString(), toAddHeader, QSize(16, 16));
    btnToAddSearch_->setFlat(true);
    btnToAddSearch_->setToolTip("搜索");
    toAddHeaderRow->addWidget(toAddHeaderCheckBox_);
    toAddHeaderRow->addWidget(labelToAddChooseNum_);
    toAddHeaderRow->addStretch();
    toAddHeaderRow->addWidget(btnToAddSearch_);
    auto* toAddSearch = new QWidget(toAddStackedWidget_);
    toAddSearch->setObjectName("toAddSearchWidget");
    auto* toAddSearchRow = new QHBoxLayout(toAddSearch);
    toAddSearchLineEdit_ = new QLineEdit(toAddSearch);
    toAddSearchLineEdit_->setObjectName("toAddSearchLineEdit");
    toAddSearchLineEdit_->setFixedSize(344, 24);
    toAddSearchLineEdit_->setPlaceholderText("请输入");
    btnToAddExitSearch_ = button("btnToAddExitSearch", QString(), toAddSearch, QSize(16, 16));
    toAddSearchRow->addWidget(toAddSearchLineEdit_);
    toAddSearchRow->addWidget(btnToAddExitSearch_);
    // Page 0 is the header and page 1 the search line; the search slots switch between them by
    // number.
    toAddStackedWidget_->addWidget(toAddHeader);
    toAddStackedWidget_->addWidget(toAddSearch);
    toAddDeviceStackedWidget_ = new QStackedWidget(widgetToAdd_);
    toAddDeviceStackedWidget_->setObjectName("toAddDeviceStackedWidget");
    // The order of these pages is fixed by the numbers used elsewhere: 0 nothing to add, 1 the
    // tree, 2 no search result.
    toAddDeviceStackedWidget_->addWidget(label("toAddInitPage", "没有可添加监控点", toAddDeviceStackedWidget_));
    toAddTreeView_ = listView("toAddTreeView", toAddDeviceStackedWidget_);
    toAddTreeView_->setIndentation(0);
    // Rows open and close through slotToAddItemDropClick and the search; the view's own
    // double-click handling would be a further toggle on top of that.
    toAddTreeView_->setExpandsOnDoubleClick(false);
    toAddTreeView_->setAutoScroll(true);
    toAddDeviceStackedWidget_->addWidget(toAddTreeView_);
    toAddDeviceStackedWidget_->addWidget(label("toAddSearchPage", "没有找到搜索结果", toAddDeviceStackedWidget_));
    toAdd->addWidget(toAddStackedWidget_);
    toAdd->addWidget(toAddDeviceStackedWidget_);

    // The buttons between the lists.
    widgetEditBtnGroup_ = new QWidget(editWidget_);
    widgetEditBtnGroup_->setObjectName("widgetEditBtnGroup");
    auto* buttons = new QVBoxLayout(widgetEditBtnGroup_);
    btnMoveIn_ = button("btnMoveIn", "移入", widgetEditBtnGroup_, QSize(88, 32));
    btnMoveOut_ = button("btnMoveOut", "移出", widgetEditBtnGroup_, QSize(88, 32));
    btnMoveUp_ = button("btnMoveUp", "上移", widgetEditBtnGroup_, QSize(88, 32));
    btnMoveDown_ = button("btnMoveDown", "下移", widgetEditBtnGroup_, QSize(88, 32));
    buttons->addStretch();
    for (QPushButton* b : {btnMoveIn_, btnMoveOut_, btnMoveUp_, btnMoveDown_}) buttons->addWidget(b);
    buttons->addStretch();

    // The added side.
    auto* widgetAdded = new QWidget(editWidget_);
    widgetAdded->setObjectName("widgetAdded");
    widgetAdded->setFixedSize(400, 448);
    auto* added = new QVBoxLayout(widgetAdded);
    addedStackedWidget_ = new QStackedWidget(widgetAdded);
    addedStackedWidget_->setObjectName("addedStackedWidget");
    addedStackedWidget_->setFixedHeight(48);
    auto* addedHeader = new QWidget(addedStackedWidget_);
    addedHeader->setObjectName("addedHeaderWidget");
    auto* addedHeaderRow = new QHBoxLayout(addedHeader);
    addedHeaderCheckBox_ = new QCheckBox("分组包含的监控点", addedHeader);
    addedHeaderCheckBox_->setObjectName("addedHeaderCheckBox");
    labelAddedChooseNum_ = label("labelAddedChooseNum", "已选：0", addedHeader);
    btnAddedSearch_ = button("btnAddedSearch", QString(), addedHeader, QSize(16, 16));
    btnAddedSearch_->setToolTip("搜索");
    addedHeaderRow->addWidget(addedHeaderCheckBox_);
    addedHeaderRow->addWidget(labelAddedChooseNum_);
    addedHeaderRow->addStretch();
    addedHeaderRow->addWidget(btnAddedSearch_);
    auto* addedSearch = new QWidget(addedStackedWidget_);
    addedSearch->setObjectName("addedSearchWidget");
    auto* addedSearchRow = new QHBoxLayout(addedSearch);
    addedSearchLineEdit_ = new QLineEdit(addedSearch);
    addedSearchLineEdit_->setObjectName("addedSearchLineEdit");
    addedSearchLineEdit_->setFixedSize(344, 24);
    addedSearchLineEdit_->setPlaceholderText("请输入");
    btnAddedExitSearch_ = button("btnAddedExitSearch", QString(), addedSearch, QSize(16, 16));
    addedSearchRow->addWidget(addedSearchLineEdit_);
    addedSearchRow->addWidget(btnAddedExitSearch_);
    // Same page numbers as on the to-add side: 0 header, 1 search line.
    addedStackedWidget_->addWidget(addedHeader);
    addedStackedWidget_->addWidget(addedSearch);
    addedDeviceStackedWidget_ = new QStackedWidget(widgetAdded);
    addedDeviceStackedWidget_->setObjectName("addedDeviceStackedWidget");
    auto* initPage = new QWidget(addedDeviceStackedWidget_);
    initPage->setObjectName("initPage");
    auto* initColumn = new QVBoxLayout(initPage);
    initColumn->addWidget(label("labelNoDevice", "无监控点", initPage));
    initColumn->addWidget(label("labelHint1", "1. 请先在左侧选择监控点；", initPage));
    initColumn->addWidget(label("labelHint2", "2. 点击中间的“移入”按钮将监控点移入分组。", initPage));
    // Again 0 is the empty page, here with the hints, 1 the list and 2 no search result.
    addedDeviceStackedWidget_->addWidget(initPage);
    addedTreeView_ = listView("addedTreeView", addedDeviceStackedWidget_);
    addedTreeView_->setAutoScroll(false);
    addedDeviceStackedWidget_->addWidget(addedTreeView_);
    addedDeviceStackedWidget_->addWidget(label("searchPage", "没有找到搜索结果", addedDeviceStackedWidget_));
    added->addWidget(addedStackedWidget_);
    added->addWidget(addedDeviceStackedWidget_);

    middle->addWidget(widgetToAdd_);
    middle->addWidget(widgetEditBtnGroup_);
    middle->addWidget(widgetAdded);
    root->addWidget(editWidget_);

    auto* bottom = new QHBoxLayout;
    labelError_ = label("labelError", "请输入分组名称", this);
    labelError_->setMinimumWidth(200);
    btnCancel_ = button("btnCancel", "取消", this, QSize(100, 32));
    btnSave_ = button("btnSave", "确定", this, QSize(100, 32));
    bottom->addWidget(labelError_);
    bottom->addStretch();
    bottom->addWidget(btnCancel_);
    bottom->addWidget(btnSave_);
    root->addLayout(bottom);
}

// Needs the form, the models and the delegates to exist. Buttons of a kind share a slot, which
// tells them apart by sender(), so those slots do nothing useful when called directly.
void HalvoCustomGroupEditWidget::connectSignals() {
    for (QPushButton* b : {btnMoveIn_, btnMoveOut_, btnMoveUp_, btnMoveDown_})
        connect(b, &QPushButton::clicked, this, &HalvoCustomGroupEditWidget::slotBtnMoveClickControl);
    for (QPushButton* b : {btnToAddSearch_, btnAddedSearch_})
        connect(b, &QPushButton::clicked, this, &HalvoCustomGroupEditWidget::slotSearchClick);
    for (QPushButton* b : {btnToAddExitSearch_, btnAddedExitSearch_})
        connect(b, &QPushButton::clicked, this, &HalvoCustomGroupEditWidget::slotExitSearchClick);
    connect(btnSave_, &QPushButton::clicked, this, &HalvoCustomGroupEditWidget::slotBtnSaveClick);
    connect(btnCancel_, &QPushButton::clicked, this, &HalvoCustomGroupEditWidget::slotBtnCancelClick);
    // textChanged also fires when the code sets a different text, so setEditGroup and the cut in
    // checkGroupName run the name check through this connection too.
    connect(groupNameLineEdit_, &QLineEdit::textChanged, this, &HalvoCustomGroupEditWidget::slotGroupNameTextChanged);
    connect(toAddSearchLineEdit_, &QLineEdit::textChanged, this,
            &HalvoCustomGroupEditWidget::slotToAddSearchTextChanged);
    connect(addedSearchLineEdit_, &QLineEdit::textChanged, this,
            &HalvoCustomGroupEditWidget::slotAddedSearchTextChanged);
    connect(addedDelegate_, &HalvoCustomGroupAddedDelegate::signalCheckBoxClick, this,
            &HalvoCustomGroupEditWidget::slotAddedItemCheckBoxClick);
    connect(addedModel_, &HalvoCustomGroupAddedDeviceModel::signalHeaderCheckboxChanged, this,
            &HalvoCustomGroupEditWidget::slotSetAddedHeaderCheckBox);
    // The header boxes are connected through clicked, which is emitted for a user's click but not
    // for setCheckState. The widget can therefore set a box from the rows' states without that
    // change being written back to the rows.
    connect(addedHeaderCheckBox_, &QCheckBox::clicked, this, &HalvoCustomGroupEditWidget::slotAddedHeaderStateChanged);
    connect(toAddDelegate_, &HalvoDeviceItemDelegate::signalClickDrop, this,
            &HalvoCustomGroupEditWidget::slotToAddItemDropClick);
    connect(toAddDelegate_, &HalvoDeviceItemDelegate::signalClickCheck, this,
            &HalvoCustomGroupEditWidget::slotToAddItemCheckClick);
    connect(toAddDelegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem, this,
            &HalvoCustomGroupEditWidget::slotToAddItemClick);
    connect(toAddHeaderCheckBox_, &QCheckBox::clicked, this,
            &HalvoCustomGroupEditWidget::slotToAddViewHeaderStateChanged);
}

// Loads the editor for a new group (empty id) or a stored one. Both models are refilled before the
// name check and the page updates at the end, since these read the row counts. The id goes to the
// to-add model before the rebuild, which asks that model whether it contains a device.
void HalvoCustomGroupEditWidget::setEditGroup(int mode, const std::string& groupId) {
    mode_ = mode;
    groupId_ = groupId;
    addedModel_->clear();
    // The buttons and the to-add side stay disabled until rebuildToAddTree has refilled the tree
    // and enables them again.
    widgetEditBtnGroup_->setEnabled(false);
    widgetToAdd_->setEnabled(false);
    toAddModel_->setGroupId(groupId);
    rebuildToAddTree();
    if (!groupId.empty()) {
        if (const CustomGroup* group = manager()->findGroup(groupId)) {
            nameAtOpening_ = QString::fromStdString(group->GroupName);
            groupNameLineEdit_->setText(nameAtOpening_);
            // The rows follow the order of the stored members, which is the order the user can
            // change with the move buttons.
            for (const CustomGroupDevice& device : group->devices)
                appendAddedRow(QString::fromStdString(device.DeviceID), QString::fromStdString(device.DeviceName),
                               QVariant(), QString::fromStdString(groupId));
        }
    } else {
        // With 3 groups the suggestion is "分组4". It may already be taken, for example after a
        // deletion; slotBtnSaveClick checks for that.
        groupNameLineEdit_->setText(
            stringFor("HALVOAPP_DEVICE_GROUP_RECOMMEND_NAME", "分组%1").arg(manager()->groupCount() + 1));
        btnSave_->setEnabled(false);
    }
    // Setting the name above ran this check before the member rows were there, and setting an
    // equal text does not run it at all. This call sees the final row count, on which the save
    // button depends.
    checkGroupName();
    updateAddedPage();
    updateToAddPage();
}

// Refills the to-add tree from the panel's model. A device that is already in the group keeps its
// row but is marked and hidden, so moveOut can show it again at the same place. Without a device
// tree the list stays empty.
void HalvoCustomGroupEditWidget::rebuildToAddTree() {
    toAddModel_->removeRows(0, toAddModel_->rowCount());
    toAddDelegate_->setLoaded(false);
    if (deviceTree_) copyChildren(toAddModel_->invisibleRootItem(), deviceTree_->invisibleRootItem());
    for (QStandardItem* item : allToAddItems()) {
        const int kind = item->data(kRoleKind).toInt();
        // Marking depends on mode 1; for a new group no device starts out in the added list.
        if (mode_ == 1 && kind == kDevice && toAddModel_->containsDevice(item->data(kRoleDeviceId).toString())) {
            item->setData(1, kRoleInGroup);
            setRowHidden(item, true);
        }
        // Hidden rows and expansion are state of the view, not of the items, so both are set after
        // the items are in the model.
        if (kind == kProject || kind == kRegion) toAddTreeView_->expand(item->index());
    }
    widgetEditBtnGroup_->setEnabled(true);
    widgetToAdd_->setEnabled(true);
    updateCounts(toAddModel_);
    toAddDelegate_->setLoaded(true);
    toAddDeviceStackedWidget_->setCurrentIndex(1);
}

QList<QStandardItem*> HalvoCustomGroupEditWidget::allToAddItems() const {
    QList<QStandardItem*> out;
    collectDepthFirst(toAddModel_->invisibleRootItem(), out);
    return out;
}

// The view identifies a row by its number and parent, so the item must already be in the to-add
// model. The hidden state belongs to the view and is lost once the row is removed.
void HalvoCustomGroupEditWidget::setRowHidden(QStandardItem* item, bool hidden) {
    const QModelIndex index = item->index();
    toAddTreeView_->setRowHidden(index.row(), index.parent(), hidden);
}

// Returns the devices the move-in button would move, in tree order. Rows hidden by a search are
// included if they are checked; marked devices are not.
QList<QStandardItem*> HalvoCustomGroupEditWidget::checkedToAddDevices() const {
    QList<QStandardItem*> out;
    for (QStandardItem* item : allToAddItems()) {
        if (item->data(kRoleKind).toInt() == kDevice && item->data(kRoleCheckState).toInt() == kChecked &&
            !marked(item))
            out << item;
    }
    return out;
}

void HalvoCustomGroupEditWidget::setToAddCheck(QStandardItem* item, int state) {
    setItemCheckStateRecursive(toAddModel_, kModeWithPermission, state, item->index());
}

// Builds the row completely before adding it; the model then owns it. No check state is set, so
// the row starts unchecked. appendRow does not pass through the model's setData, so the header box
// needs updateAddedPage afterwards.
void HalvoCustomGroupEditWidget::appendAddedRow(const QString& id, const QString& name, const QVariant& online,
                                                const QString& group) {
    auto* row = new QStandardItem;
    row->setData(name, kRoleName);
    row->setData(id, kRoleDeviceId);
    // An invalid value leaves the role unset, which the delegate reads as offline.
    if (online.isValid()) row->setData(online.toBool(), kRoleOnline);
    // Rows moved in during this edit come with an empty group and carry no group id.
    if (!group.isEmpty()) row->setData(group, kRoleGroupId);
    // 32 pixels is also the height of the delegate's check box and text, which then fill the row
    // exactly.
    row->setSizeHint(QSize(400, 32));
    addedModel_->appendRow(row);
}

// Keeps the name within kMaxNameBytes, shows or hides the error text and sets the save button. The
// limit counts UTF-8 bytes, not characters: a Chinese character such as "分" takes 3.
void HalvoCustomGroupEditWidget::checkGroupName() {
    QString name = groupNameLineEdit_->text();
    int bytes = name.toUtf8().size();
    if (bytes > kMaxNameBytes) {
        // The characters before the cursor go, the last ones first, until
        // the name fits; then the end, if that was not enough. Cut in one
        // step: a paste of thousands of characters cut one setText at a time
        // would nest this call once per character.
        const auto lastCodePoint = [&](int end, int* units) {
            // A character outside the basic plane takes two UTF-16 units and is cut as a whole;
            // half a pair would be invalid text. U+1F600 counts as 4 bytes and 2 units. Both loops
            // make sure that end is at least 1.
            const QChar low = name.at(end - 1);
            if (low.isLowSurrogate() && end >= 2 && name.at(end - 2).isHighSurrogate()) {
                *units = 2;
                return QChar::surrogateToUcs4(name.at(end - 2), low);
            }
            *units = 1;
            return static_cast<uint>(low.unicode());
        };
        const auto utf8Bytes = [](uint code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; };
        const int cursor = groupNameLineEdit_->cursorPosition();
        int from = cursor;
        // Two bytes over the limit with "分" before the cursor: one pass takes off 3 bytes, leaves
        // the name one byte under the limit and moves from back by one.
        while (bytes > kMaxNameBytes && from > 0) {
            int units = 1;
            bytes -= utf8Bytes(lastCodePoint(from, &units));
            from -= units;
        }
        // The text behind the cursor is kept; with the cursor at 0 nothing is removed here.
        name.remove(from, cursor - from);
        // Reached with work left when the text before the cursor was too short to make up the
        // excess.
        while (bytes > kMaxNameBytes && !name.isEmpty()) {
            int units = 1;
            bytes -= utf8Bytes(lastCodePoint(name.size(), &units));
            name.chop(units);
        }
        // Setting the text runs this again, on a name that now fits.
        groupNameLineEdit_->setText(name);
        // setText puts the cursor at the end, so it is moved back to where the cut was made, or to
        // the end of a name that has become shorter than that.
        groupNameLineEdit_->setCursorPosition(std::min(from, name.size()));
        // The nested call made by setText has already set the error text and the save button.
        return;
    }
    QString message;
    const int code = SettingInputCheck::checkDeviceNameInput(name, 1, kMaxNameBytes, &message, true);
    if (code < 0) {
        labelError_->setText(message);
        labelError_->show();
        btnSave_->setEnabled(false);
        return;
    }
    labelError_->hide();
    // A valid name is not enough: a group needs at least one device to be saved. This is why the
    // check also runs after rows have moved in or out.
    btnSave_->setEnabled(addedModel_->rowCount() > 0);
}

void HalvoCustomGroupEditWidget::updateToAddCheckedCount() {
    // Counts devices, not their containers: a region whose four devices are checked adds 4.
    labelToAddChooseNum_->setText(
        stringFor("HALVOAPP_DEVICE_GROUP_CHECKED_DEVICE_NUM", "已选：%1").arg(checkedToAddDevices().size()));
}

void HalvoCustomGroupEditWidget::updateAddedCheckedCount() {
    labelAddedChooseNum_->setText(
        stringFor("HALVOAPP_DEVICE_GROUP_CHECKED_DEVICE_NUM", "已选：%1").arg(flat::countCheckedRows(addedModel_)));
}

void HalvoCustomGroupEditWidget::updateToAddPage() {
    // Looks at the number of top-level rows, so the tree page stays even when the devices in it
    // are hidden.
    toAddDeviceStackedWidget_->setCurrentIndex(toAddModel_->rowCount() > 0 ? 1 : 0);
    updateToAddHeaderCheckBox();
}

void HalvoCustomGroupEditWidget::updateAddedPage() {
    addedDeviceStackedWidget_->setCurrentIndex(addedModel_->rowCount() > 0 ? 1 : 0);
    addedModel_->updateHeaderCheckState();
}

// Derives the box from the top-level rows alone. A partly checked row raises neither counter, so
// one such row is enough for a partly checked box; states checked and unchecked side by side give
// the same.
void HalvoCustomGroupEditWidget::updateToAddHeaderCheckBox() {
    const int rows = toAddModel_->rowCount();
    int unchecked = 0;
    int checked = 0;
    for (int r = 0; r < rows; ++r) {
        const int state = toAddModel_->item(r)->data(kRoleCheckState).toInt();
        if (state == kUnchecked) ++unchecked;
        if (state == kChecked) ++checked;
    }
    Qt::CheckState box = Qt::PartiallyChecked;
    if (rows == 0 || unchecked == rows) box = Qt::Unchecked;
    else if (checked == rows) box = Qt::Checked;
    // The third state is enabled just while it is shown. Left on, it would make the user's clicks
    // pass through "partly checked" as well.
    toAddHeaderCheckBox_->setTristate(box == Qt::PartiallyChecked);
    toAddHeaderCheckBox_->setCheckState(box);
}

// The checked rows come in ascending order, so first and last are the topmost and the lowest. With
// rows 0 and 2 of 4 checked, moving up is off because row 0 has no place above it, and moving down
// is on because row 3 is free. The checked rows thus move together or not at all.
void HalvoCustomGroupEditWidget::updateMoveButtons() {
    QList<int> rows;
    for (QStandardItem* item : flat::collectCheckedRows(addedModel_)) rows << item->row();
    btnMoveOut_->setEnabled(!rows.isEmpty());
    btnMoveUp_->setEnabled(!rows.isEmpty() && rows.first() != 0);
    btnMoveDown_->setEnabled(!rows.isEmpty() && rows.last() != addedModel_->rowCount() - 1);
    btnMoveIn_->setEnabled(!checkedToAddDevices().isEmpty());
}

void HalvoCustomGroupEditWidget::slotGroupNameTextChanged(const QString&) { checkGroupName(); }

void HalvoCustomGroupEditWidget::slotToAddItemCheckClick(const QModelIndex& index) {
    QStandardItem* item = toAddModel_->itemFromIndex(index);
    if (!item) return;
    const int state = item->data(kRoleCheckState).toInt();
    // A partly checked row is cleared first; checking everything below it takes a second click.
    if (state == kPartlyChecked || state == kChecked) {
        setToAddCheck(item, kUnchecked);
    } else {
        // Checks the items that collectCheckedItems returns for the row, and skips those that are
        // checked already.
        for (QStandardItem* playable : collectCheckedItems(toAddModel_, index, true)) {
            if (playable->data(kRoleCheckState).toInt() != kChecked) setToAddCheck(playable, kChecked);
        }
    }
    toAddTreeView_->viewport()->update();
    updateToAddHeaderCheckBox();
    updateToAddCheckedCount();
    updateMoveButtons();
}

void HalvoCustomGroupEditWidget::slotToAddViewHeaderStateChanged(bool checked) {
    // clicked passes true for a partly checked box too, so the box is set explicitly to one of the
    // two plain states.
    toAddHeaderCheckBox_->setTristate(false);
    toAddHeaderCheckBox_->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // Marked devices get the state as well, but checkedToAddDevices leaves them out of the count
    // and of the next move.
    for (QStandardItem* item : allToAddItems()) setToAddCheck(item, checked ? kChecked : kUnchecked);
    toAddTreeView_->viewport()->update();
    updateToAddCheckedCount();
    updateMoveButtons();
}

void HalvoCustomGroupEditWidget::slotToAddItemDropClick(const QModelIndex& index) {
    toAddTreeView_->setExpanded(index, !toAddTreeView_->isExpanded(index));
}

void HalvoCustomGroupEditWidget::slotToAddItemClick(const QModelIndex& index) {
    // A click anywhere on a region's row opens or closes it, like its arrow; other kinds do not
    // react here.
    if (index.data(kRoleKind).toInt() == kRegion) slotToAddItemDropClick(index);
}

void HalvoCustomGroupEditWidget::slotAddedItemCheckBoxClick(const QModelIndex& index) {
    // The delegate has written the new state and the model has updated the header box by now; the
    // count and the buttons remain to be refreshed.
    addedTreeView_->update(index);
    updateAddedCheckedCount();
    updateMoveButtons();
}

void HalvoCustomGroupEditWidget::slotSetAddedHeaderCheckBox(int state) {
    addedHeaderCheckBox_->setTristate(state == 1);
    addedHeaderCheckBox_->setCheckState(state == 2 ? Qt::Checked : state == 1 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void HalvoCustomGroupEditWidget::slotAddedHeaderStateChanged(bool checked) {
    flat::setListCheckState(addedModel_, checked);
    addedTreeView_->viewport()->update();
    updateAddedCheckedCount();
    updateMoveButtons();
}

// Does the move and then refreshes what depends on the rows: the buttons from the new positions,
// the save button from the new row count, and the pages and header boxes from both models.
void HalvoCustomGroupEditWidget::slotBtnMoveClickControl() {
    QObject* from = sender();
    if (from == btnMoveIn_) moveIn();
    else if (from == btnMoveOut_) moveOut();
    else if (from == btnMoveUp_) moveRows(true);
    else if (from == btnMoveDown_) moveRows(false);
    updateMoveButtons();
    checkGroupName();
    updateToAddPage();
    updateAddedPage();
}

// Copies the checked devices to the end of the added list in tree order. The originals stay in the
// tree, marked and hidden, which keeps their place for moveOut.
void HalvoCustomGroupEditWidget::moveIn() {
    for (QStandardItem* item : checkedToAddDevices()) {
        item->setData(1, kRoleInGroup);
        setRowHidden(item, true);
        // Cleared now, so that a device moved out again comes back unchecked and does not count as
        // selected.
        setToAddCheck(item, kUnchecked);
        appendAddedRow(item->data(kRoleDeviceId).toString(), item->data(kRoleName).toString(),
                       item->data(kRoleOnline), QString());
    }
    updateToAddCheckedCount();
    // Runs both searches again on their current texts: the new rows have to pass the added side's
    // filter, and containers on the to-add side may have to change.
    slotToAddSearchTextChanged(toAddSearchLineEdit_->text());
    slotAddedSearchTextChanged(addedSearchLineEdit_->text());
}

void HalvoCustomGroupEditWidget::moveOut() {
    const QList<QStandardItem*> rows = flat::collectCheckedRows(addedModel_);
    for (int i = rows.size() - 1; i >= 0; --i) {
        // A stored device can be absent from the device tree. The lookup then gives no item, and
        // the row simply leaves the added list.
        const QModelIndex found = findModelIndexById(toAddModel_, rows[i]->data(kRoleDeviceId).toString(), -1);
        if (QStandardItem* item = toAddModel_->itemFromIndex(found)) {
            setRowHidden(item, false);
            // The mark must be gone before the search below runs, because the search passes over
            // marked rows and would leave this one shown even if it does not match.
            item->setData(0, kRoleInGroup);
        }
        // removeRow deletes the item, so its device id has to be read before this.
        addedModel_->removeRow(rows[i]->row());
    }
    updateAddedCheckedCount();
    slotToAddSearchTextChanged(toAddSearchLineEdit_->text());
    slotAddedSearchTextChanged(addedSearchLineEdit_->text());
}

// Shifts the checked rows by one place and keeps their order among themselves. A step past either
// end is refused by moveListRow and changes nothing.
void HalvoCustomGroupEditWidget::moveRows(bool up) {
    QList<int> rows;
    for (QStandardItem* item : flat::collectCheckedRows(addedModel_)) rows << item->row();
    if (up) {
        // Upwards the topmost row goes first: with a, b, c, d and rows 1 and 2 checked, b, a, c, d
        // is followed by b, c, a, d.
        for (int row : rows) flat::moveListRow(addedModel_, row, row - 1);
    } else {
        // Downwards the lowest goes first: the same rows give a, b, d, c and then a, d, b, c.
        // Starting with row 1 would put b at row 2, and the next step would move b again instead
        // of c.
        for (int i = rows.size() - 1; i >= 0; --i) flat::moveListRow(addedModel_, rows[i], rows[i] + 2);
    }
    // A moved row is taken out and put back, which clears what the search
    // had hidden: the search decides again.
    slotAddedSearchTextChanged(addedSearchLineEdit_->text());
}

// Filters the added list by name, ignoring case. Hidden rows stay in the model, so they are still
// counted, moved and saved.
void HalvoCustomGroupEditWidget::slotAddedSearchTextChanged(const QString& text) {
    bool any = false;
    for (int r = 0; r < addedModel_->rowCount(); ++r) {
        const bool show = text.isEmpty() || nameMatches(addedModel_->item(r), text);
        addedTreeView_->setRowHidden(r, QModelIndex(), !show);
        any = any || show;
    }
    if (any || text.isEmpty()) updateAddedPage();
    else addedDeviceStackedWidget_->setCurrentIndex(2);
    addedDelegate_->setSearchText(text);
    addedTreeView_->viewport()->update();
}

// Filters the to-add tree in two passes: the first shows matching rows with their ancestors, the
// second brings back what lies below a matching container. Marked devices keep their hidden state
// throughout.
void HalvoCustomGroupEditWidget::slotToAddSearchTextChanged(const QString& text) {
    const QList<QStandardItem*> items = allToAddItems();
    int count = 0;
    if (text.isEmpty()) {
        // Ends the search by showing the unmarked rows again; regions stay open or closed as the
        // search left them.
        for (QStandardItem* item : items)
            if (!marked(item)) setRowHidden(item, false);
    } else {
        for (QStandardItem* item : items) {
            if (marked(item)) continue;
            if (!nameMatches(item, text)) {
                // Parents come before their children in the list, so a container hidden here is
                // shown again when a descendant matches. In the reverse order it would end up
                // hidden together with its match.
                setRowHidden(item, true);
                continue;
            }
            ++count;
            setRowHidden(item, false);
            for (QStandardItem* up = item->parent(); up; up = up->parent()) {
                toAddTreeView_->expand(up->index());
                setRowHidden(up, false);
            }
        }
        // A matching container without a matching device below it stays
        // collapsed and keeps all its devices.
        for (QStandardItem* item : items) {
            QStandardItem* parent = item->parent();
            // Left to handle are rows below a container that the first pass hid; top-level rows
            // have no container that could match in their place.
            if (marked(item) || !parent || !toAddTreeView_->isRowHidden(item->row(), parent->index())) continue;
            bool deviceMatches = false;
            for (QStandardItem* playable : collectCheckedItems(toAddModel_, parent->index(), true))
                deviceMatches = deviceMatches || nameMatches(playable, text);
            bool ancestorMatches = false;
            // Starts at the parent and goes up to the top, so a match on an outer region also
            // brings back the rows of the regions nested in it.
            for (QStandardItem* up = parent; up; up = up->parent())
                ancestorMatches = ancestorMatches || nameMatches(up, text);
            // Region "Hall" holds Cam1 and Cam2. Searching "hall" matches neither device but does
            // match the region, so both rows come back and Hall is closed. Searching "cam1" leaves
            // Cam2 hidden and Hall open.
            if (!deviceMatches && ancestorMatches) {
                setRowHidden(item, false);
                toAddTreeView_->collapse(parent->index());
            }
        }
    }
    // count includes matching containers, so a region found by its name keeps the tree page.
    if (count > 0 || text.isEmpty()) updateToAddPage();
    else toAddDeviceStackedWidget_->setCurrentIndex(2);
    toAddDelegate_->setSearchText(text);
    toAddTreeView_->viewport()->update();
}

void HalvoCustomGroupEditWidget::slotSearchClick() {
    if (sender() == btnToAddSearch_) {
        toAddStackedWidget_->setCurrentIndex(1);
        // The focus is also what lets text from an input method in; see eventFilter.
        toAddSearchLineEdit_->setFocus();
    } else {
        addedStackedWidget_->setCurrentIndex(1);
        addedSearchLineEdit_->setFocus();
    }
    updateMoveButtons();
}

void HalvoCustomGroupEditWidget::slotExitSearchClick() {
    if (sender() == btnToAddExitSearch_) {
        toAddStackedWidget_->setCurrentIndex(0);
        // Clearing a non-empty text emits textChanged, which runs the search with an empty text
        // and shows the rows again.
        toAddSearchLineEdit_->clear();
        updateToAddCheckedCount();
    } else {
        addedStackedWidget_->setCurrentIndex(0);
        addedSearchLineEdit_->clear();
        updateAddedCheckedCount();
    }
    btnMoveUp_->setEnabled(true);
    btnMoveDown_->setEnabled(true);
    updateMoveButtons();
}

// Turns the rows into members of the given group in row order, which the store later numbers 1, 2,
// ... when it writes them. Rows hidden by a search are included.
std::vector<CustomGroupDevice> HalvoCustomGroupEditWidget::addedDevices(const std::string& groupId) const {
    std::vector<CustomGroupDevice> out;
    for (int r = 0; r < addedModel_->rowCount(); ++r) {
        const QStandardItem* row = addedModel_->item(r);
        out.push_back({row->data(kRoleDeviceId).toString().toStdString(),
                       row->data(kRoleName).toString().toStdString(), groupId, 0});
    }
    return out;
}

void HalvoCustomGroupEditWidget::slotBtnSaveClick() {
    const QString name = groupNameLineEdit_->text();
    const auto groups = manager();
    // An edited group may keep its name: the check for a used name is skipped while the text
    // equals the one at opening.
    if (name != nameAtOpening_ && groups->isGroupNameUsed(name.toStdString())) {
        labelError_->setText(stringFor("HALVOAPP_DEVICE_GROUP_NAME_EXIST", "分组名已存在"));
        labelError_->show();
        return;
    }
    if (mode_ == 1) {
        // The stored group is looked up again by its id and changed in place; its member list is
        // replaced as a whole, which carries over additions, removals and the new order.
        if (CustomGroup* group = groups->findGroup(groupId_)) {
            group->GroupName = name.toStdString();
            group->devices = addedDevices(group->GroupID);
        }
    } else {
        // The limit applies to new groups alone. The editor stays open with its contents, as
        // onSimulateClick is not reached.
        if (groups->groupCount() >= kMaxGroups) {
            showToast(stringFor("HALVOAPP_DEVICE_GROUP_MAX_NUM", "分组数量已达上限"));
            return;
        }
        CustomGroup group;
        group.EnterpriseID = kbusiness::HalvoBusiness::enterprise::currentEnterpriseId();
        group.ProjectID = kbusiness::HalvoBusiness::project::getCurrentProjectId();
        // The id is made before the members, because addedDevices writes it into each of them.
        group.GroupID = newGroupId();
        group.GroupName = name.toStdString();
        group.devices = addedDevices(group.GroupID);
        // Stored before onSimulateClick runs, so code that reacts to that call can already ask for
        // the new group's id.
        groupId_ = group.GroupID;
        groups->addGroup(group);
    }
    onSimulateClick(1);
}

// Nothing has to be undone: until saving, the edits exist just in the widget's own models and name
// field.
void HalvoCustomGroupEditWidget::slotBtnCancelClick() { onSimulateClick(0); }

// Drops text that an input method commits to a search line without the focus, which would
// otherwise start a search there. The comparison with the two line edits comes before the cast to
// QWidget, since watched is a plain QObject.
bool HalvoCustomGroupEditWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::InputMethod &&
        (watched == toAddSearchLineEdit_ || watched == addedSearchLineEdit_) &&
        !static_cast<QWidget*>(watched)->hasFocus()) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        // Only the committed text is emptied; the event itself still goes on to the base class.
        input->setCommitString(QString());
    }
    return LumTitleAbstractWidget::eventFilter(watched, event);
}
