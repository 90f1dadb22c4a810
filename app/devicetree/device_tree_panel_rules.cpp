#include "app/devicetree/device_tree_panel_rules.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace DeviceTreePanelRules {

namespace util = HalvoDeviceTreeModelUtil;

int nextSortState(int sortState) { return (sortState + 1) % 3; }

int sortRoleForState(int sortState) { return sortState == 2 ? util::kRoleListPosition : util::kRoleName; }

Qt::SortOrder sortOrderForState(int sortState) {
    return sortState == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
}

namespace {

// Holds a child's row from before the sort while its parent's children
// must come back as they were; set only for the sort's duration.
constexpr int kRoleRowBeforeSort = Qt::UserRole + 0x200;

bool ranksChildren(const QStandardItem* item, const QStandardItem* root) {
    if (item == root) return true;
    const int kind = item->data(util::kRoleKind).toInt();
    return kind == util::kProject || kind == util::kRegion;
}

bool isPlaceholder(const QStandardItem* item) {
    const int kind = item->data(util::kRoleKind).toInt();
    return kind == util::kLoadMore || kind == util::kLoading;
}

// Items without a rank (projects carry theirs in another role) rank as 0
// among the children of a project or region; Qt would otherwise sort a
// missing value after every number. Load-more and loading rows are left
// without one for just that: a descending key sort puts them first, and
// the rank sort then moves them back below every row of their region.
// The children of any other item (a multi-sensor device's channels) keep
// the order they were listed in: their rows are noted for putting back.
void prepare(QStandardItem* item, const QStandardItem* root, QList<QStandardItem*>& given,
             QList<QStandardItem*>& keepOrder) {
    const bool ranked = ranksChildren(item, root);
    if (!ranked && item->rowCount() > 0) keepOrder << item;
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        if (!child) continue;
        if (ranked && !child->data(util::kRoleOrder).isValid() && !isPlaceholder(child)) {
            child->setData(0, util::kRoleOrder);
            given << child;
        } else if (!ranked) {
            child->setData(r, kRoleRowBeforeSort);
        }
        prepare(child, root, given, keepOrder);
    }
}

// Sorts the children of every region by the key; Qt's sort also reaches
// the levels below a region, whose own region items are thereby sorted.
void sortRegionsByKey(QStandardItem* item, Qt::SortOrder order) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        if (!child) continue;
        const int kind = child->data(util::kRoleKind).toInt();
        if (kind == util::kRegion) {
            child->sortChildren(0, order);
        } else if (kind == util::kProject) {
            sortRegionsByKey(child, order);
        }
    }
}

}  // namespace

void sortTree(QStandardItemModel* model, int sortRole, Qt::SortOrder order) {
    if (!model) return;
    QStandardItem* root = model->invisibleRootItem();
    QList<QStandardItem*> given;
    QList<QStandardItem*> keepOrder;
    prepare(root, root, given, keepOrder);
    // Qt sorts every level below the item it starts from with a stable
    // sort. Regions first by the key, then projects and regions by rank,
    // which keeps the key's order within one rank and a project's own
    // order among its equal ranks.
    model->setSortRole(sortRole);
    sortRegionsByKey(root, order);
    model->setSortRole(util::kRoleOrder);
    root->sortChildren(0, Qt::AscendingOrder);
    // The key sort also went through the levels that keep their order.
    model->setSortRole(kRoleRowBeforeSort);
    for (QStandardItem* item : keepOrder) item->sortChildren(0, Qt::AscendingOrder);
    model->setSortRole(util::kRoleOrder);
    for (QStandardItem* item : keepOrder) {
        for (int r = 0; r < item->rowCount(); ++r) {
            if (QStandardItem* child = item->child(r)) child->setData(QVariant(), kRoleRowBeforeSort);
        }
    }
    for (QStandardItem* item : given) item->setData(QVariant(), util::kRoleOrder);
}

OpenPlan planOpenAll(const std::vector<bool>& isOpen, int playing, int limit) {
    OpenPlan plan;
    for (size_t i = 0; i < isOpen.size(); ++i) {
        if (isOpen[i]) continue;
        if (limit >= 0 && playing >= limit) {
            plan.limitReached = true;
            return plan;
        }
        plan.toOpen.push_back(static_cast<int>(i));
        ++playing;
    }
    plan.alreadyOpen = !isOpen.empty() && plan.toOpen.empty();
    return plan;
}

CheckPlan planCheck(const std::vector<bool>& isChecked, int checkedCount) {
    CheckPlan plan;
    for (size_t i = 0; i < isChecked.size(); ++i) {
        if (isChecked[i]) continue;
        if (checkedCount >= kMaxPlayback) {
            plan.limitReached = true;
            return plan;
        }
        plan.toCheck.push_back(static_cast<int>(i));
        ++checkedCount;
    }
    return plan;
}

QStringList deviceMenuEntries(int mode, int kind, bool hasChannels, bool settingsAllowed) {
    const bool preview = mode == util::kModePreview;
    if (!preview && mode != util::kModeDevicePlayback) return {};
    QStringList entries;
    const bool regionLike = kind == util::kRegion || (kind == util::kDevice && hasChannels);
    if (regionLike) {
        if (preview) {
            entries << "PREVIEW_ALL_DEVICE_ACT_TEXT" << "STOP_ALL_DEVICE_ACT_TEXT";
        } else {
            entries << "PLAYABCK_ALL_DEVICE_ACT_TEXT" << "STOP_ALL_PLAYBACK_DEVICE_ACT_TEXT";
        }
    } else if ((kind == util::kDevice || kind == util::kChannel) && preview) {
        entries << "PREVIEW_DEVICE_ACT_TEXT" << "STOP_DEVICE_ACT_TEXT" << "PREVIEW_TO_PLAYBACK_ACT_TEXT";
    } else {
        // Projects, paging rows, and cameras and channels in playback.
        return {};
    }
    if (kind == util::kDevice && settingsAllowed) entries << "SETTING_DEVICE";
    return entries;
}

QStringList groupMenuEntries(int mode) {
    QStringList entries;
    if (mode == util::kModePreview) {
        entries << "HALVOAPP_DEVICE_GROUP_PREVIEW_PLAY_ALL" << "HALVOAPP_DEVICE_GROUP_PREVIEW_STOP_ALL";
    } else if (mode == util::kModeDevicePlayback) {
        entries << "HALVOAPP_DEVICE_GROUP_PLAYBACK_PLAY_ALL" << "HALVOAPP_DEVICE_GROUP_PLAYBACK_STOP_ALL";
    }
    entries << "HALVOAPP_DEVICE_GROUP_MANAGE_GROUP" << "HALVOAPP_DEVICE_GROUP_RENAME_GROUP"
            << "HALVOAPP_DEVICE_GROUP_DELETE_GROUP";
    return entries;
}

int dropPosition(int y, int top, int height) {
    if (y <= top + height / 4) return kDropAbove;
    if (y < top + 3 * height / 4) return kDropOnto;
    return kDropBelow;
}

DropOutcome dropOutcome(bool draggedIsGroup, bool targetIsGroup, bool targetIsOwnGroup, int position) {
    const bool onto = position == kDropOnto;
    if (draggedIsGroup) {
        if (targetIsGroup) return onto ? DropOutcome::kRefuseGroupIntoGroup : DropOutcome::kAccept;
        return onto ? DropOutcome::kRefuseSilently : DropOutcome::kRefuseGroupIntoGroup;
    }
    if (targetIsGroup) {
        if (!onto) return DropOutcome::kRefuseOutsideGroup;
        return targetIsOwnGroup ? DropOutcome::kRefuseSilently : DropOutcome::kAccept;
    }
    return onto ? DropOutcome::kRefuseSilently : DropOutcome::kAccept;
}

int dropInsertRow(int targetRow, int position, bool sameParent, int draggedRow) {
    int row = targetRow;
    if (position == kDropOnto) row = 0;
    if (position == kDropBelow) row = targetRow + 1;
    if (sameParent && draggedRow < row) --row;
    return row;
}

bool mayDropMissingMembers(int loadResult, int failedPages) { return loadResult == 0 && failedPages == 0; }

bool loadCoversGroups(const std::string& groupsProjectId, const std::string& loadedProjectId,
                      const std::string& rootProjectId, bool serverWide) {
    if (!groupsProjectId.empty()) return groupsProjectId == loadedProjectId;
    return serverWide && !rootProjectId.empty() && loadedProjectId == rootProjectId;
}

}  // namespace DeviceTreePanelRules
