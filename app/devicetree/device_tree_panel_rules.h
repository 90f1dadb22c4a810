#pragma once

#include <QString>
#include <QStringList>
#include <Qt>
#include <string>
#include <vector>

class QStandardItem;
class QStandardItemModel;

// The decisions of the device tree panel that need no widget: the sort
// cycle, the play and check limits of batch commands, the entries of the
// context menus and the drop rules of the custom-group tree. GUI thread
// only (the sort works on a model).
namespace DeviceTreePanelRules {

// Devices previewing at once (the preview page's windows).
constexpr int kMaxPreviewing = 64;
// Devices in playback, and devices checked for playback, at once.
constexpr int kMaxPlayback = 16;

// ---- Sorting --------------------------------------------------------------
// The sort button steps 2 -> 0 -> 1 -> 2: name ascending, name descending,
// insertion order.
constexpr int kInitialSortState = 2;
int nextSortState(int sortState);
int sortRoleForState(int sortState);  // 265 (name) or 287 (insertion order)
Qt::SortOrder sortOrderForState(int sortState);
// Sorts the tree level by level: the top level's and a project's children
// by rank (259) alone, stably; a region's by the key, then stably by rank,
// so nothing moves ahead of a lower rank; load-more and loading rows have
// no rank and end below the rest in either order. The children of any
// other item (a multi-sensor device's channels) stay in the order they
// were listed.
void sortTree(QStandardItemModel* model, int sortRole, Qt::SortOrder order);

// ---- Limits of batch commands ---------------------------------------------
struct OpenPlan {
    std::vector<int> toOpen;  // positions in the working set, in order
    bool limitReached = false;
    bool alreadyOpen = false;  // a non-empty set with nothing left to open
};
// Opens, in order, the members of the working set not open yet while fewer
// than `limit` are playing (`playing` counts those already playing); a
// limit below 0 opens them all (a group's preview has no limit).
OpenPlan planOpenAll(const std::vector<bool>& isOpen, int playing, int limit);

struct CheckPlan {
    std::vector<int> toCheck;
    bool limitReached = false;
};
// Checks, in order, the members not checked yet while fewer than
// kMaxPlayback are checked.
CheckPlan planCheck(const std::vector<bool>& isChecked, int checkedCount);

// ---- Context menus --------------------------------------------------------
// The string ids of the device tree's menu for an item; empty: no menu.
// kind and hasChannels as the item roles 257 and 290.
QStringList deviceMenuEntries(int mode, int kind, bool hasChannels, bool settingsAllowed);
// The entries of the custom-group tree's menu in `mode`.
QStringList groupMenuEntries(int mode);

// ---- Drag and drop in the custom-group tree -------------------------------
enum DropPosition { kDropAbove = 0, kDropOnto = 1, kDropBelow = 2 };
// Where a cursor at `y` lands on an item whose row spans top .. top + height.
int dropPosition(int y, int top, int height);

enum class DropOutcome { kAccept, kRefuseSilently, kRefuseGroupIntoGroup, kRefuseOutsideGroup };
// draggedIsGroup / targetIsGroup: the kinds of the two items;
// targetIsOwnGroup: the target is the group the dragged member is in.
DropOutcome dropOutcome(bool draggedIsGroup, bool targetIsGroup, bool targetIsOwnGroup, int position);
// The row the dragged item is inserted at.
int dropInsertRow(int targetRow, int position, bool sameParent, int draggedRow);

// ---- Group tree rebuild ---------------------------------------------------
// Members missing from the tree are dropped from the manager only after a
// load that ended cleanly; after a failed one they may only be unreachable.
bool mayDropMissingMembers(int loadResult, int failedPages);
// Whether a load of `loadedProjectId` brought every device the groups of
// `groupsProjectId` can name, so that a member it lacks is gone: a load
// brings one project's subtree. Groups of a project need that project's
// load; the groups of a whole server (`serverWide`, no project id) the
// root project's; groups without a project elsewhere are never covered.
bool loadCoversGroups(const std::string& groupsProjectId, const std::string& loadedProjectId,
                      const std::string& rootProjectId, bool serverWide);

}  // namespace DeviceTreePanelRules
