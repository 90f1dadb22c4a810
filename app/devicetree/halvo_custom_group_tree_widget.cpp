/*
 * Shows custom groups as top-level rows with their devices as children, built from the manager's
 * groups and the monitor points. The state of a row lives in its item data roles. A device may sit
 * in several groups, so playing marks are written to each of its rows. Renames and drops change
 * both the tree and the manager. A drag runs from the press, which sets the gesture item, through
 * dragMoveEvent(), which sets dropPosition_, to dropEvent(), which reads both. For a reload,
 * saveExpandedGroups() has to run while the old rows exist; loadGroups() then appends the new ones
 * and opens the saved groups.
 */
#include "app/devicetree/halvo_custom_group_tree_widget.h"

#include <QDrag>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <mutex>
#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/device_tree_panel_rules.h"
#include "app/devicetree/device_tree_panel_texts.h"
#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/monitor_points.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/widget_utils.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace rules = DeviceTreePanelRules;
namespace dl = kbusiness::HalvoBusiness::deviceList;

constexpr int kRoleGroupId = 285;        // a group item's GroupID
constexpr int kRoleMemberGroupId = 286;  // the group a member item sits in
// This role and the next are each the first of a pair: buildGroupItem() stores the online count
// here and the total at role + 1, so 282 and 284 are taken too.
constexpr int kRoleCloudOnline = 281;
constexpr int kRoleServerOnline = 283;
// Counted in UTF-8 bytes, not characters: ten three-byte characters take 30 bytes and fit, an
// eleventh makes 33 and does not.
constexpr int kMaxGroupNameBytes = 32;
const char* const kRenameEditorName = "groupRenameEditor";
const char* const kMimeType = "application/x-qabstractitemmodeldatalist";
const char* const kLoadingGif = ":/HalvoClient/Resources/loading/Loading.gif";

// Null gives kind 0, the same as a row with no kind set, so callers can pass the result of a
// lookup directly.
int kindOf(const QTreeWidgetItem* item) { return item ? item->data(0, util::kRoleKind).toInt() : 0; }
bool isGroup(const QTreeWidgetItem* item) { return kindOf(item) == util::kCustomGroup; }
QString text(const std::string& s) { return QString::fromStdString(s); }
std::string str(const QString& s) { return s.toStdString(); }

// Whether a member shows in `mode` (a missing point has no permission).
bool visibleInMode(const dl::MonitorInfo* monitor, int mode) {
    // These modes are tested before the null check, so they keep members without a monitor point.
    // For cloud playback applyModeFilter() decides later which of them are hidden.
    if (mode == util::kModeSingleChoice || mode == util::kModeCloudPlayback) return true;
    if (!monitor) return false;
    if (mode == util::kModeDevicePlayback) return monitor->hasPlaybackPermission;
    if (mode == util::kModePreview) return monitor->hasPreviewPermission;
    return monitor->hasPlaybackPermission || monitor->hasPreviewPermission;
}

}  // namespace

HalvoCustomGroupTreeWidget::HalvoCustomGroupTreeWidget(std::shared_ptr<HalvoCustomGroupManager> manager,
                                                       MonitorPointsRef points, std::function<bool()> isCloudLogin,
                                                       QWidget* parent)
    : QTreeWidget(parent),
      LumAbstractBaseImpl(this),
      manager_(std::move(manager)),
      points_(std::move(points)),
      isCloudLogin_(std::move(isCloudLogin)) {
    initDeviceTreeResources();  // the loading animation
    initLoading(QString::fromLatin1(kLoadingGif));
    setObjectName("groupTreeWidget");
    setHeaderHidden(true);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    // As a child of the viewport it shares the coordinates of visualItemRect(). It lets the mouse
    // through, so that the rows below it still get the events.
    dropIndicator_ = new QWidget(viewport());
    dropIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropIndicator_->setStyleSheet("QWidget{background-color: transparent; border: 1px solid #008AFF;}");
    dropIndicator_->hide();
}

HalvoCustomGroupTreeWidget::~HalvoCustomGroupTreeWidget() = default;

// Ids are kept, not item pointers, because a reload replaces the items.
void HalvoCustomGroupTreeWidget::saveExpandedGroups() {
    expandedGroups_.clear();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = topLevelItem(i);
        if (group->isExpanded()) expandedGroups_ << group->data(0, kRoleGroupId).toString();
    }
}

// Returns a new item that is not yet in the tree; the caller has to insert it. With
// dropMissingMembers set, a device absent from the points is erased from the manager's group
// itself, so pass true only when the points are fully loaded. With false it stays in the group,
// and visibleInMode() decides whether it gets a row.
QTreeWidgetItem* HalvoCustomGroupTreeWidget::buildGroupItem(CustomGroup& group, bool dropMissingMembers) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, util::kRoleKind, util::kCustomGroup);
    // Names from the store are shown as plain text by the delegate.
    item->setData(0, util::kRoleName, text(group.GroupName));
    item->setData(0, kRoleGroupId, text(group.GroupID));
    item->setData(0, util::kRoleCheckState, util::kUnchecked);
    item->setData(0, util::kRoleDepth, 1);
    // The login kind picks which storage role makes a member eligible and which pair of count
    // roles receives the result.
    const bool cloud = isCloudLogin_ && isCloudLogin_();
    const int eligibleRole = cloud ? util::kRoleCloudStorageState : util::kRoleHasCloudStorage;
    const int onlineCountRole = cloud ? kRoleCloudOnline : kRoleServerOnline;
    int eligible = 0;
    int eligibleOnline = 0;

    // Held until the item is complete, because point and monitor below refer to entries inside the
    // shared map. Without a mutex the lock stays empty and owns nothing. It is released on return,
    // before the callers emit their signals.
    std::shared_lock<std::shared_mutex> lock;
    if (points_.mutex) lock = std::shared_lock<std::shared_mutex>(*points_.mutex);
    for (auto it = group.devices.begin(); it != group.devices.end();) {
        const dl::RegionDevice* point = nullptr;
        if (points_.points) {
            auto found = points_.points->devices().find(it->DeviceID);
            if (found != points_.points->devices().end()) point = &found->second;
        }
        if (!point && dropMissingMembers) {
            it = group.devices.erase(it);  // the next save drops it from the store
            continue;
        }
        const dl::MonitorInfo* monitor = point ? &point->monitor.get() : nullptr;
        // A member not shown in this mode gets no row but stays in group.devices, so tree rows and
        // stored positions can differ.
        if (!visibleInMode(monitor, mode_)) {
            ++it;
            continue;
        }
        auto* member = new QTreeWidgetItem;
        member->setData(0, util::kRoleKind, util::kDevice);
        member->setData(0, util::kRoleName, text(it->DeviceName));
        member->setData(0, util::kRoleDeviceId, text(it->DeviceID));
        member->setData(0, util::kRoleChannel, monitor ? monitor->channelIndex : -1);
        member->setData(0, kRoleMemberGroupId, text(group.GroupID));
        const bool kind4 = point && std::any_of(point->storageList.begin(), point->storageList.end(),
                                                [](const dl::StorageInfo& s) { return s.storageType == 4; });
        member->setData(0, util::kRoleHasCloudStorage, kind4);
        member->setData(0, util::kRoleCloudStorageState, 1);
        const bool online = monitor && monitor->isOnline;
        member->setData(0, util::kRoleOnline, online);
        member->setData(0, util::kRoleCheckState, util::kUnchecked);
        // The first storage is the current one until setCurrentStorage() changes it. With no
        // storage the three roles stay unset, and the current storage id reads as an empty string.
        if (point && !point->storageList.empty()) {
            QStringList ids;
            QStringList names;
            for (const dl::StorageInfo& s : point->storageList) {
                ids << text(s.storageDevId);
                names << text(s.storageDevName);
            }
            member->setData(0, util::kRoleCurrentStorageId, ids.first());
            member->setData(0, util::kRoleStorageIds, ids);
            member->setData(0, util::kRoleStorageNames, names);
        }
        // Works for both roles: one holds a number, the other a bool, whose true converts to 1.
        if (member->data(0, eligibleRole).toInt() == 1) {
            ++eligible;
            if (online) ++eligibleOnline;
        }
        item->addChild(member);
        ++it;
    }
    // Counts child rows, so it runs after the loop. Of five stored devices with one left out by
    // the mode, the group shows four.
    updateCounts(item);
    item->setData(0, onlineCountRole, eligibleOnline);
    item->setData(0, onlineCountRole + 1, eligible);
    return item;
}

// Recounts from the child rows alone, so it has to be called again whenever members enter or leave
// the group.
void HalvoCustomGroupTreeWidget::updateCounts(QTreeWidgetItem* group) {
    int online = 0;
    for (int i = 0; i < group->childCount(); ++i) online += group->child(i)->data(0, util::kRoleOnline).toBool();
    group->setData(0, util::kRoleHasChildren, group->childCount() > 0);
    group->setData(0, util::kRoleGroupMemberCount, group->childCount());
    group->setData(0, util::kRoleDeviceCount, group->childCount());
    group->setData(0, util::kRoleOnlineCount, online);
}

// Appends to the rows already there and does not clear the tree.
void HalvoCustomGroupTreeWidget::loadGroups(bool dropMissingMembers) {
    if (!manager_) return;
    for (CustomGroup& group : manager_->groups()) {
        QTreeWidgetItem* item = buildGroupItem(group, dropMissingMembers);
        // Inserted before it is expanded: setExpanded() has no effect on an item that belongs to
        // no tree.
        addTopLevelItem(item);
        const QString id = text(group.GroupID);
        if (expandedGroups_.contains(id)) {
            // Each saved id is used up once. An id with no group in this load stays in the list
            // for a later one.
            expandedGroups_.removeAll(id);
            item->setExpanded(true);
        }
    }
    // Has to follow the insertion, since hiding, too, works only on items in the tree. The signal
    // below asks for the playing marks, which freshly built rows lack.
    applyModeFilter();
    Q_EMIT signalNeedUpdatePlaybackStatus();
}

void HalvoCustomGroupTreeWidget::addGroupItem(const QString& groupId) {
    CustomGroup* group = manager_ ? manager_->findGroup(str(groupId)) : nullptr;
    if (!group) return;
    // Passing false leaves the stored member list as it is, even if some devices have no monitor
    // point.
    QTreeWidgetItem* item = buildGroupItem(*group, false);
    addTopLevelItem(item);
    applyModeFilter();
    scrollToItem(item);
    item->setExpanded(true);
    Q_EMIT signalNeedUpdatePlaybackStatus();
}

void HalvoCustomGroupTreeWidget::removeGroupItem(QTreeWidgetItem* item) {
    if (!item || !isGroup(item)) return;
    // The id is read first because the next line deletes the item, and the caller's pointer with
    // it.
    const std::string id = str(item->data(0, kRoleGroupId).toString());
    delete takeTopLevelItem(indexOfTopLevelItem(item));
    if (manager_) manager_->removeGroup(id);
}

// Rebuilds the group from the manager's data and puts it back in the same row, always expanded.
// The passed item is deleted, so callers must not use it afterwards. The new members start
// unchecked and without playing marks.
void HalvoCustomGroupTreeWidget::refreshGroupItem(QTreeWidgetItem* item) {
    if (!item || !isGroup(item) || !manager_) return;
    CustomGroup* group = manager_->findGroup(str(item->data(0, kRoleGroupId).toString()));
    if (!group) return;
    const int row = indexOfTopLevelItem(item);
    if (row < 0) return;
    if (gestureItem() == item) setGestureItem(nullptr);
    delete takeTopLevelItem(row);
    QTreeWidgetItem* fresh = buildGroupItem(*group, false);
    insertTopLevelItem(row, fresh);
    applyModeFilter();
    scrollToItem(fresh);
    fresh->setExpanded(true);
    Q_EMIT signalNeedUpdatePlaybackStatus();
}

// Looks the row up by group id, because refreshGroupItem() may delete the item while the editor is
// open. The rebuilt row has the same id but not the editor, so the itemWidget() test makes such a
// rename count as ended.
QTreeWidgetItem* HalvoCustomGroupTreeWidget::renameTarget() const {
    if (!renameEditor_) return nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (item->data(0, kRoleGroupId).toString() == renameGroupId_ && itemWidget(item, 0) == renameEditor_)
            return item;
    }
    return nullptr;
}

QLineEdit* HalvoCustomGroupTreeWidget::renameEditor() const { return renameTarget() ? renameEditor_.data() : nullptr; }

void HalvoCustomGroupTreeWidget::startRename(QTreeWidgetItem* item) {
    if (!item || !isGroup(item)) return;
    // Finishing the earlier rename clears renameEditor_ and renameGroupId_, so it has to happen
    // before they are set for this one.
    if (renameEditor()) slotRenameFinishEdit();  // one editor at a time
    auto* editor = new QLineEdit;
    editor->setObjectName(kRenameEditorName);
    editor->setStyleSheet("QLineEdit{background: #FFFFFF; border: 1px solid #1785E6; padding-left: 8px; "
                          "font-size: 12px; color: #333333;}");
    // Set before textChanged is connected, so a stored name is not shortened or reported just by
    // opening the editor.
    editor->setText(item->data(0, util::kRoleName).toString());
    renameGroupId_ = item->data(0, kRoleGroupId).toString();
    renameEditor_ = editor;
    setItemWidget(item, 0, editor);
    connect(editor, &QLineEdit::editingFinished, this, &HalvoCustomGroupTreeWidget::slotRenameFinishEdit);
    connect(editor, &QLineEdit::textChanged, this, [this, editor] { enforceNameLength(editor); });
    editor->selectAll();
    editor->setFocus(Qt::OtherFocusReason);
}

// Only the too-long case is handled while typing: a name being typed may
// still be empty or hold a character it will lose before the end.
void HalvoCustomGroupTreeWidget::enforceNameLength(QLineEdit* editor) {
    const QString typed = editor->text();
    QString message;
    if (SettingInputCheck::checkDeviceNameInput(typed, 1, kMaxGroupNameBytes, &message, true) >= 0) return;
    // The check may also have failed for another reason, which is left to slotRenameFinishEdit().
    if (typed.toUtf8().size() <= kMaxGroupNameBytes) return;
    const int cursor = editor->cursorPosition();
    // At the start of the line there is no character before the cursor to take away.
    if (cursor <= 0) return;
    // The whole character goes: half of a surrogate pair left behind would
    // be saved as "?".
    const int units = unitsOfCharacterBefore(typed, cursor);
    QString shortened = typed;
    shortened.remove(cursor - units, units);
    {
        // Without the blocker setText() would enter this function again through textChanged. The
        // repeat is made explicitly at the end, once the cursor is back in place; setText() moves
        // it to the end of the line.
        const QSignalBlocker blocker(editor);
        editor->setText(shortened);
    }
    editor->setCursorPosition(cursor - units);
    toastText(message);
    // A paste may still be too long: cut again until it fits.
    if (shortened.toUtf8().size() > kMaxGroupNameBytes) enforceNameLength(editor);
}

// Runs on Return, on loss of focus and from startRename(). The target is resolved first and the
// two fields are cleared right after, so a second call, such as the one from the focus change
// below, finds no rename and returns.
void HalvoCustomGroupTreeWidget::slotRenameFinishEdit() {
    QTreeWidgetItem* item = renameTarget();
    QLineEdit* editor = item ? renameEditor_.data() : nullptr;
    renameEditor_ = nullptr;
    renameGroupId_.clear();
    if (!editor) return;
    const QString name = editor->text();
    disconnect(editor, nullptr, this, nullptr);
    removeItemWidget(item, 0);  // deleted later, out of its own signal
    setFocus(Qt::OtherFocusReason);
    // An unchanged name ends here, before isGroupNameUsed(), which gets only the name and no group
    // to leave out.
    if (name == item->data(0, util::kRoleName).toString()) return;
    QString message;
    if (SettingInputCheck::checkDeviceNameInput(name, 1, kMaxGroupNameBytes, &message, true) < 0) {
        toastText(message);
        return;
    }
    if (manager_ && manager_->isGroupNameUsed(str(name))) {
        toast("HALVOAPP_DEVICE_GROUP_NAME_EXIST");
        return;
    }
    // The manager is renamed first. If it refuses, or there is no manager, the row keeps the old
    // name.
    if (!manager_ || !manager_->renameGroup(str(item->data(0, kRoleGroupId).toString()), str(name))) return;
    item->setData(0, util::kRoleName, name);
    item->setToolTip(0, name.toHtmlEscaped());
}

// The other modes made their choice in visibleInMode() when the rows were built. Cloud playback
// gives every member a row and hides the unsuitable ones here, so this has to run again after each
// rebuild.
void HalvoCustomGroupTreeWidget::applyModeFilter() {
    if (mode_ != util::kModeCloudPlayback) return;
    const bool cloud = isCloudLogin_ && isCloudLogin_();
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* member = group->child(i);
            const bool hide = cloud ? member->data(0, util::kRoleCloudStorageState).toInt() != 1
                                    : !member->data(0, util::kRoleHasCloudStorage).toBool();
            member->setHidden(hide);
        }
    }
}

// Channel -1 matches any channel. A device that sits in two groups yields two items.
QList<QTreeWidgetItem*> HalvoCustomGroupTreeWidget::findDeviceItems(const QString& deviceId, int channel) const {
    QList<QTreeWidgetItem*> out;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* m = group->child(i);
            if (m->data(0, util::kRoleDeviceId).toString() != deviceId) continue;
            if (channel != -1 && m->data(0, util::kRoleChannel).toInt() != channel) continue;
            out << m;
        }
    }
    return out;
}

void HalvoCustomGroupTreeWidget::onItemClicked(const QModelIndex& index) {
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item) return;
    if (isGroup(item)) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    if (kindOf(item) != util::kDevice) return;
    const QString id = item->data(0, util::kRoleDeviceId).toString();
    if (mode_ == util::kModeDevicePlayback || mode_ == util::kModeCloudPlayback) {
        // The clicked row is marked before the signal, so receivers already see it as playing.
        item->setData(0, util::kRolePlayingBack, true);
        Q_EMIT signalClickPlaybackDevice(qMakePair(id, item->data(0, util::kRoleCurrentStorageId).toString()));
        // The rows are looked up afresh by the copied id, so this does not depend on item
        // surviving whatever the receivers did. Playback marks all channels of the device;
        // preview, below, marks only the clicked one.
        for (QTreeWidgetItem* m : findDeviceItems(id, -1)) m->setData(0, util::kRolePlayingBack, true);
    } else if (mode_ == util::kModePreview) {
        item->setData(0, util::kRolePreviewing, true);
        const int channel = item->data(0, util::kRoleChannel).toInt();
        Q_EMIT signalClickDevice(id, channel);
        for (QTreeWidgetItem* m : findDeviceItems(id, channel)) m->setData(0, util::kRolePreviewing, true);
    }
}

void HalvoCustomGroupTreeWidget::setCheckState(QTreeWidgetItem* item, int state) {
    // Cloud playback allows a single checked member, so checking one first clears the others in
    // all groups. Group rows get no derived state in that mode.
    const bool single = mode_ == util::kModeCloudPlayback;
    if (single && state == util::kChecked) {
        for (int g = 0; g < topLevelItemCount(); ++g) {
            for (int i = 0; i < topLevelItem(g)->childCount(); ++i) {
                QTreeWidgetItem* m = topLevelItem(g)->child(i);
                if (m->data(0, util::kRoleCheckState).toInt() == util::kChecked) {
                    m->setData(0, util::kRoleCheckState, util::kUnchecked);
                }
            }
        }
    }
    item->setData(0, util::kRoleCheckState, state);
    if (single) return;
    // The state goes down to the members of a group and up to the group of a member. With three
    // members, three checked make the group checked, one or two make it partly checked, and none
    // makes it unchecked.
    for (int i = 0; i < item->childCount(); ++i) item->child(i)->setData(0, util::kRoleCheckState, state);
    if (QTreeWidgetItem* parent = item->parent()) {
        int checked = 0;
        for (int i = 0; i < parent->childCount(); ++i) {
            checked += parent->child(i)->data(0, util::kRoleCheckState).toInt() == util::kChecked;
        }
        const int s = checked == parent->childCount() ? util::kChecked
                                                      : (checked == 0 ? util::kUnchecked : util::kPartlyChecked);
        parent->setData(0, util::kRoleCheckState, s);
    }
}

// A partly checked group is cleared, not completed, and clearing needs no limit check. Checking
// stops at the playback limit: with two places left and a group of five unchecked members, the
// first two are checked, the toast appears and the group ends up partly checked.
void HalvoCustomGroupTreeWidget::onCheckClicked(const QModelIndex& index) {
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item) return;
    const int state = item->data(0, util::kRoleCheckState).toInt();
    if (state == util::kPartlyChecked || state == util::kChecked) {
        setCheckState(item, util::kUnchecked);
        return;
    }
    int n = checkedDevices().size();
    QList<QTreeWidgetItem*> targets;
    // The members are checked one by one, not the group as a whole, so that the limit can stop the
    // loop midway. An empty group has no targets and stays unchecked.
    if (isGroup(item)) {
        for (int i = 0; i < item->childCount(); ++i) targets << item->child(i);
    } else {
        targets << item;
    }
    for (QTreeWidgetItem* t : targets) {
        if (t->data(0, util::kRoleCheckState).toInt() == util::kChecked) continue;
        if (n >= rules::kMaxPlayback) {
            toast("PLAYBACK_MAXIMUM_TOAST");
            return;
        }
        setCheckState(t, util::kChecked);
        ++n;
    }
}

// Lists each device and storage pair once, in tree order, even if the device is checked in several
// groups.
QList<QPair<QString, QString> > HalvoCustomGroupTreeWidget::checkedDevices() {
    QList<QPair<QString, QString> > out;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        for (int i = 0; i < topLevelItem(g)->childCount(); ++i) {
            QTreeWidgetItem* m = topLevelItem(g)->child(i);
            if (m->data(0, util::kRoleCheckState).toInt() != util::kChecked) continue;
            const auto pair = qMakePair(m->data(0, util::kRoleDeviceId).toString(),
                                        m->data(0, util::kRoleCurrentStorageId).toString());
            if (!out.contains(pair)) out << pair;
        }
    }
    return out;
}

QSet<QString> HalvoCustomGroupTreeWidget::markedDeviceIds() const {
    QSet<QString> ids;
    // Any mode other than preview reads the playback mark.
    const int role = mode_ == util::kModePreview ? util::kRolePreviewing : util::kRolePlayingBack;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        for (int i = 0; i < topLevelItem(g)->childCount(); ++i) {
            QTreeWidgetItem* m = topLevelItem(g)->child(i);
            if (m->data(0, role).toBool()) ids.insert(m->data(0, util::kRoleDeviceId).toString());
        }
    }
    return ids;
}

// Applies no playback limit, unlike onCheckClicked(); the caller has to keep to it.
void HalvoCustomGroupTreeWidget::setDevicesChecked(const DeviceList& devices, bool checked) {
    const int state = checked ? util::kChecked : util::kUnchecked;
    for (const auto& d : devices) {
        for (QTreeWidgetItem* m : findDeviceItems(d.first, d.second)) setCheckState(m, state);
    }
}

// Like setPreviewPlaying(), this only writes the mark and emits none of the click signals, so
// state brought in from elsewhere does not start playback again.
void HalvoCustomGroupTreeWidget::setPlaybackSelected(const DeviceList& devices, bool on) {
    for (const auto& d : devices) {
        for (QTreeWidgetItem* m : findDeviceItems(d.first, d.second)) m->setData(0, util::kRolePlayingBack, on);
    }
}

void HalvoCustomGroupTreeWidget::setPreviewPlaying(const DeviceList& devices, bool on) {
    for (const auto& d : devices) {
        for (QTreeWidgetItem* m : findDeviceItems(d.first, d.second)) m->setData(0, util::kRolePreviewing, on);
    }
}

// The id stored here is the one that a later playback click and checkedDevices() hand out.
void HalvoCustomGroupTreeWidget::setCurrentStorage(const QString& deviceId, const QString& storageId, int channel) {
    for (QTreeWidgetItem* m : findDeviceItems(deviceId, channel)) m->setData(0, util::kRoleCurrentStorageId, storageId);
}

// In preview mode, searching "cam" in a group "Yard" with Cam1, Cam2 and Door returns 2: the group
// is hidden for its own name, then shown and expanded because of Cam1, while Door stays hidden. An
// empty text matches everything and returns 0, and groups opened by a search stay open.
int HalvoCustomGroupTreeWidget::search(const QString& searchText) {
    int count = 0;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        const auto matches = [&](QTreeWidgetItem* item) {
            return searchText.isEmpty() ||
                   item->data(0, util::kRoleName).toString().contains(searchText, Qt::CaseInsensitive);
        };
        const bool groupMatch = matches(group);
        group->setHidden(!groupMatch);
        if (groupMatch && !searchText.isEmpty()) ++count;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* m = group->child(i);
            const bool match = matches(m);
            m->setHidden(!match);
            if (match && !searchText.isEmpty()) {
                ++count;
                group->setHidden(false);
                group->setExpanded(true);
            }
        }
    }
    applyModeFilter();
    return count;
}

void HalvoCustomGroupTreeWidget::toast(const QString& id) {
    QString message = deviceTreePanelText(id);
    // The number comes from the same constant that onCheckClicked() tests, so the message and the
    // limit agree.
    if (id == "PLAYBACK_MAXIMUM_TOAST") message = message.arg(rules::kMaxPlayback);
    toastText(message);
}

void HalvoCustomGroupTreeWidget::toastText(const QString& message) {
    showToastFor(message, 1500);
    Q_EMIT signalToastShown(message);
}

void HalvoCustomGroupTreeWidget::mousePressEvent(QMouseEvent* event) {
    // Remembers the pressed row as the one a drag would move. A press on empty space stores null
    // and so ends any earlier gesture.
    setGestureItem(itemAt(event->pos()));
    QTreeWidget::mousePressEvent(event);
}

void HalvoCustomGroupTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    setGestureItem(nullptr);
    QTreeWidget::mouseReleaseEvent(event);
}

bool HalvoCustomGroupTreeWidget::viewportEvent(QEvent* event) {
    // Where the menu opens on the press, it takes that press's release: the
    // gesture ends here, or a later drag from another view would move the
    // right-clicked row.
    if (event->type() == QEvent::ContextMenu) setGestureItem(nullptr);
    return QTreeWidget::viewportEvent(event);
}

// Replaces the startDrag() of QAbstractItemView, which removes the dragged rows itself after a
// move; here performDrop() has already moved the row.
void HalvoCustomGroupTreeWidget::startDrag(Qt::DropActions) {
    QTreeWidgetItem* item = currentItem();
    if (!item) return;
    auto* mime = new QMimeData;
    // dropEvent() does not read this number; it takes the row from the gesture item. The data is
    // there so that the format is present for dragEnterEvent().
    mime->setData(kMimeType, QByteArray::number(reinterpret_cast<quintptr>(item)));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Returns only when the drag has ended. By then performDrop() may have deleted item, so it is
    // not used after this call.
    drag->exec(Qt::MoveAction);
    // The drag took the release of the press that started it: the gesture
    // ends here, or a later drag from another view would move this item.
    setGestureItem(nullptr);
}

void HalvoCustomGroupTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    // The format alone is not enough, because Qt's own item views use it for their drags as well.
    // The gesture item shows that the drag began in this tree.
    if (event->mimeData()->hasFormat(kMimeType) && gestureItem()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void HalvoCustomGroupTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    QTreeWidgetItem* target = itemAt(event->pos());
    if (!target) {
        event->ignore();
        return;
    }
    const QRect rect = visualItemRect(target);
    dropPosition_ = rules::dropPosition(event->pos().y(), rect.top(), rect.height());
    if (dropPosition_ == rules::kDropOnto) {
        // The frame around a whole row appears only for a device held over a group.
        if (gestureItem() && !isGroup(gestureItem()) && isGroup(target)) {
            dropIndicator_->setGeometry(rect);
            dropIndicator_->show();
        } else {
            dropIndicator_->hide();
        }
    } else {
        // The two-pixel line straddles the edge between rows. For a row at top 48 with height 24
        // it starts at 47 above and at 71 below, which is also where the line above the next row
        // starts.
        const int y = dropPosition_ == rules::kDropAbove ? rect.top() - 1 : rect.top() + rect.height() - 1;
        dropIndicator_->setGeometry(rect.left(), y, rect.width(), 2);
        dropIndicator_->show();
    }
    event->setDropAction(Qt::MoveAction);
    // Accepted even where the drop will be refused: Qt delivers no drop after an ignored move, and
    // dropEvent() is the place that tells the user why.
    event->accept();
}

void HalvoCustomGroupTreeWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    dropIndicator_->hide();
    QTreeWidget::dragLeaveEvent(event);
}

void HalvoCustomGroupTreeWidget::dropEvent(QDropEvent* event) {
    dropIndicator_->hide();
    QTreeWidgetItem* dragged = gestureItem();
    QTreeWidgetItem* target = itemAt(event->pos());
    if (!dragged || !target || target == dragged) {
        event->ignore();
        return;
    }
    // True only for a device dropped on the group it already belongs to.
    const bool ownGroup = isGroup(target) && dragged->parent() == target;
    switch (rules::dropOutcome(isGroup(dragged), isGroup(target), ownGroup, dropPosition_)) {
        case rules::DropOutcome::kRefuseGroupIntoGroup:
            toast("HALVOAPP_DEVICE_GROUP_MOVE_TO_SON");
            event->ignore();
            return;
        case rules::DropOutcome::kRefuseOutsideGroup:
            toast("HALVOAPP_DEVICE_GROUP_DEVIC_NOT_IN_GROUP");
            event->ignore();
            return;
        case rules::DropOutcome::kRefuseSilently:
            event->ignore();
            return;
        case rules::DropOutcome::kAccept:
            break;
    }
    // Both rows are taken before anything moves. performDrop() removes the dragged row before
    // inserting it, so the insert row counts without it: moving row 1 below row 3 of the same
    // parent means inserting at 3, not 4.
    const int targetRow = target->parent() ? target->parent()->indexOfChild(target) : indexOfTopLevelItem(target);
    const int draggedRow = dragged->parent() ? dragged->parent()->indexOfChild(dragged) : indexOfTopLevelItem(dragged);
    // Two groups count as having the same parent, since both parents are null.
    const bool sameParent = target->parent() == dragged->parent();
    performDrop(dragged, target, dropPosition_, rules::dropInsertRow(targetRow, dropPosition_, sameParent, draggedRow));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void HalvoCustomGroupTreeWidget::performDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int position,
                                             int insertRow) {
    // Cleared first, because the dragged item may be deleted below.
    setGestureItem(nullptr);
    if (isGroup(dragged)) {
        takeTopLevelItem(indexOfTopLevelItem(dragged));
        insertTopLevelItem(insertRow, dragged);
        // The side is read from the finished order, so the manager is told exactly what the tree
        // now shows.
        const bool after = indexOfTopLevelItem(target) < indexOfTopLevelItem(dragged);
        if (manager_) {
            manager_->moveGroup(str(dragged->data(0, kRoleGroupId).toString()),
                                str(target->data(0, kRoleGroupId).toString()), after);
        }
        return;
    }
    QTreeWidgetItem* oldGroup = dragged->parent();
    QTreeWidgetItem* destination = position == rules::kDropOnto ? target : target->parent();
    // The destination is null when a device is dropped above or below a group row, which has no
    // parent. Nothing has been changed at this point.
    if (!oldGroup || !destination) return;
    const QString deviceId = dragged->data(0, util::kRoleDeviceId).toString();
    const std::string oldId = str(oldGroup->data(0, kRoleGroupId).toString());
    const std::string newId = str(destination->data(0, kRoleGroupId).toString());
    bool duplicate = false;
    for (int i = 0; i < destination->childCount(); ++i) {
        QTreeWidgetItem* c = destination->child(i);
        // Leaving out the dragged row itself lets a device be reordered within its own group
        // without counting as its own duplicate.
        if (c != dragged && c->data(0, util::kRoleDeviceId).toString() == deviceId) duplicate = true;
    }
    // removeChild() hands the item over to this function, so each branch below has to either
    // delete it or insert it again.
    oldGroup->removeChild(dragged);
    // A device already in the destination is not added twice: the dragged row goes away, the old
    // group loses the device and the existing entry keeps its place.
    if (duplicate) {
        delete dragged;
        if (manager_) manager_->removeDevice(str(deviceId), oldId);
    } else {
        destination->insertChild(insertRow, dragged);
        dragged->setData(0, kRoleMemberGroupId, destination->data(0, kRoleGroupId));
        const bool onto = position == rules::kDropOnto;
        // The manager gets a neighbouring device and a side, not a row, because members without a
        // row in this mode make tree rows differ from stored positions. A drop onto the group has
        // no neighbour, so it passes an empty id with after set.
        const std::string targetDevice = onto ? std::string() : str(target->data(0, util::kRoleDeviceId).toString());
        const bool after = onto || destination->indexOfChild(target) < destination->indexOfChild(dragged);
        if (manager_) manager_->moveDevice(oldId, newId, str(deviceId), targetDevice, after);
    }
    destination->setExpanded(true);
    // For a move within one group both calls recount the same row, which does no harm.
    updateCounts(oldGroup);
    updateCounts(destination);
}
