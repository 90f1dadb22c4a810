/*
 * Draws the rows of the device and group trees and turns mouse releases and tool-tip requests on
 * them into signals and tips. Painting drives the rest: as a row is drawn, the rectangles of its
 * arrow, check control, load-more icon and name are stored under its persistent index, and the
 * event handlers test the pointer against those stored rectangles instead of computing the layout
 * again. A control moved in the painting code therefore moves its click area with it. The tree
 * mode decides which rows, controls, counts and status icons appear. The delegate changes nothing
 * in the model itself; clicks leave it only as signals.
 */
#include "app/devicetree/halvo_device_item_delegate.h"

#include <QAbstractItemView>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QToolTip>

#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "ui/widgets/highlighted_text.h"
#include "ui/widgets/lum_style_item_delegate.h"
#include "ui/widgets/translated_text.h"

namespace util = HalvoDeviceTreeModelUtil;

namespace {

const QColor kHoverBackground("#E6E6E6");
const QColor kSelectedBackground("#D1E7FA");
const QColor kSelectedStrip("#1785E6");
const QColor kOnlineText("#333333");
const QColor kOfflineText("#999999");
const QColor kPlaceholderText("#1785E6");
constexpr int kIconSize = 16;
constexpr int kIndentPx = 12;
// Taken from the right end of a row for a status icon: the icon starts this far from the edge and
// the name has to end there.
constexpr int kStatusIconRoom = 24;

// The catalogue's text, or the Chinese original where no catalogue is loaded.
QString textOf(const char* key, const char* original) { return translatedText("HalvoStringConstant", key, original); }

// A path that cannot be loaded gives a null pixmap, so the row is drawn without that picture and
// nothing else fails.
QPixmap picture(const QString& path) { return QPixmap(path); }

// File names are appended directly to these prefixes, so the closing slash has to stay.
const QString kDevice = QStringLiteral(":/HalvoClient/Resources/Device/");
const QString kCommon = QStringLiteral(":/HalvoClient/Resources/Common/");
const QString kArrow = QStringLiteral(":/HalvoClient/Resources/Arrow/");

// Only project, region and custom-group rows have their depth read from the model; the others
// derive it from an ancestor. Under a group of depth 1 a device gets 2 and a channel, whose
// grandparent is that group, gets 3. Load-more and loading rows take the depth of their parent,
// one less than a device beside them.
int depthOf(const QModelIndex& index, int kind) {
    switch (kind) {
        case util::kProject:
        case util::kRegion:
        case util::kCustomGroup:
            return index.data(util::kRoleDepth).toInt();
        case util::kDevice:
            return index.parent().data(util::kRoleDepth).toInt() + 1;
        case util::kChannel:
            return index.parent().parent().data(util::kRoleDepth).toInt() + 2;
        case util::kLoadMore:
        case util::kLoading:
            return index.parent().data(util::kRoleDepth).toInt();
        default:
            return 0;
    }
}

// hover / normal / disabled picture of a control.
QString controlPicture(const QString& hover, const QString& normal, const QString& disabled, bool enabled,
                       bool hovered) {
    // Disabled is tested first, so a disabled control does not react to the pointer.
    if (!enabled) return disabled;
    return hovered ? hover : normal;
}

// Builds the file name from state and condition: checked, enabled and hovered gives
// checkbox_check_hover.png. A state outside the three known ones gives an empty path, which the
// callers must test before drawing.
QString checkBoxPicture(int state, bool enabled, bool hovered) {
    const char* name = state == util::kUnchecked      ? "uncheck"
                       : state == util::kPartlyChecked ? "halfcheck"
                       : state == util::kChecked       ? "check"
                                                       : nullptr;
    if (!name) return {};
    const QString base = kCommon + "checkbox_" + name;
    return controlPicture(base + "_hover.png", base + "_nor.png", base + "_dis.png", enabled, hovered);
}

}  // namespace

HalvoDeviceItemDelegate::HalvoDeviceItemDelegate(int mode, QObject* parent)
    : QStyledItemDelegate(parent), treeMode_(mode) {
    initDeviceTreeResources();
}

// The stored rectangles belong to the layout of the old mode, so they are dropped. Until a row is
// painted again none of its controls can be hit, and a left release there counts as a click on the
// row.
void HalvoDeviceItemDelegate::setTreeMode(int mode) {
    treeMode_ = mode;
    arrowRects_.clear();
    checkRects_.clear();
    nameRects_.clear();
    loadMoreRects_.clear();
}

// Gives the text shown behind the name, or an empty string while the counts are not loaded and for
// rows that are neither project, region nor custom group.
QString HalvoDeviceItemDelegate::countText(const QModelIndex& index, int kind) const {
    if (!loaded_) return {};
    int onlineRole = util::kRoleOnlineCount;
    int totalRole = util::kRoleDeviceCount;
    // Cloud playback reads its counts from a different pair of roles, and cloudCounts_ selects
    // which of two pairs.
    if (treeMode_ == util::kModeCloudPlayback) {
        onlineRole = cloudCounts_ ? 281 : 283;
        totalRole = cloudCounts_ ? 282 : 284;
    }
    const int online = index.data(onlineRole).toInt();
    const int total = index.data(totalRole).toInt();
    const QString pair = QStringLiteral("(%1/%2)").arg(online).arg(total);
    if (kind == util::kProject) return pair;
    if (kind == util::kRegion || kind == util::kCustomGroup) {
        const int members = index.data(util::kRoleGroupMemberCount).toInt();
        // A group that has members but a device total of 0 shows the member count alone: 3 members
        // and total 0 give "(3)", while 2 online of 5 give "(2/5)". Cloud playback keeps the pair
        // form even for a total of 0.
        if (members < 1 || total > 0 || treeMode_ == util::kModeCloudPlayback) return pair;
        return QStringLiteral("(%1)").arg(members);
    }
    return {};
}

// Lays the row out from left to right with x as the running offset from the indented left edge,
// while right shrinks from the other end as the status icon and count claim room. The name gets
// what remains between them.
void HalvoDeviceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const int kind = index.data(util::kRoleKind).toInt();
    // Either the view or operable_ can grey the controls. This affects the pictures only; the
    // click handler tests operable_ for itself.
    const bool enabled = option.state.testFlag(QStyle::State_Enabled) && operable_;
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool expanded = option.state.testFlag(QStyle::State_Open);
    // Leaves before any rectangle is stored, so these rows stay blank and have no control to hit.
    if (treeMode_ == util::kModeRegions && (kind == util::kDevice || kind == util::kChannel)) return;
    // A persistent index follows its row when rows are inserted or removed above it, so a stored
    // rectangle stays with the row it was painted for.
    const QPersistentModelIndex key(index);
    // A load-more row turns into a loading row once clicked: a release on
    // where its icon was is no longer a request for the page.
    if (kind != util::kLoadMore) loadMoreRects_.remove(key);

    QString name = index.data(util::kRoleName).toString();
    if (kind == util::kLoading) name = textOf("GROUP_ITEM_IS_LOADING", "正在加载");
    if (kind == util::kLoadMore) name = textOf("GROUP_ITEM_LOAD_MORE", "加载更多");
    const QString count = countText(index, kind);

    QColor colour;
    QString icon;
    const bool online = index.data(util::kRoleOnline).toBool();
    switch (kind) {
        case util::kProject:
            colour = kOnlineText;
            icon = kDevice + "project.png";
            break;
        case util::kRegion:
        case util::kCustomGroup:
            colour = kOnlineText;
            icon = kDevice + "group.png";
            break;
        case util::kDevice:
        case util::kChannel:
            colour = online ? kOnlineText : kOfflineText;
            icon = kDevice + (online ? "ipc_nor.png" : "ipc_offline.png");
            break;
        case util::kLoadMore:
            colour = kPlaceholderText;
            icon = kCommon + "refresh_hover.png";
            break;
        case util::kLoading:
            colour = kPlaceholderText;
            break;
        default:
            colour = kOnlineText;
            break;
    }

    painter->save();
    QRect r = option.rect;
    // Depth 1 starts at 0 and each further level moves 12 pixels right, so depth 3 starts at 24.
    // The background is reset to 0 below so that selection and hover colours span the whole width,
    // not just the indented part.
    r.setLeft(depthOf(index, kind) * kIndentPx - kIndentPx);
    QRect background = r;
    background.setLeft(0);
    if (option.state.testFlag(QStyle::State_Selected)) {
        painter->fillRect(background, kSelectedBackground);
        painter->fillRect(QRect(background.left(), background.top(), 2, background.height()), kSelectedStrip);
    } else if (hovered) {
        painter->fillRect(background, kHoverBackground);
    }

    const bool multiSensor = index.data(util::kRoleHasChannelItems).toBool();
    // A member count above 0 is enough for an arrow, even when the model does not report children.
    // In the group editor a device with channel items gets none, and the click handler likewise
    // does not expand it there.
    if ((index.data(util::kRoleHasChildren).toBool() || index.data(util::kRoleGroupMemberCount).toInt() > 0) &&
        !(treeMode_ == util::kModeGroupEditor && multiSensor)) {
        const QRect arrow(r.left() + 8, r.top() + iconTop_, kIconSize, kIconSize);
        arrowRects_[key] = arrow;
        const QString base = kArrow + (expanded ? "triangle bottom_" : "triangle right_");
        QString path;
        if (expanded) {
            path = enabled ? (hovered ? base + "active.png" : base + "normal.png") : base + "disable.png";
        } else {
            path = !enabled ? base + "disable.png" : (hovered ? base + "active.png" : base + "normal.png");
        }
        painter->drawPixmap(arrow, picture(path));
    }

    int x = 24;
    const int state = index.data(util::kRoleCheckState).toInt();
    if (checkStyle_ == 1 && kind != util::kChannel) {
        const QRect box(r.left() + 24, r.top() + iconTop_, kIconSize, kIconSize);
        // Stored even when no picture is drawn for the state, so the area reacts to clicks either
        // way.
        checkRects_[key] = box;
        const QString path = checkBoxPicture(state, enabled, hovered);
        if (!path.isEmpty()) painter->drawPixmap(box, picture(path));
        // The box starts at 24 and is 16 wide; 4 more pixels separate it from the icon.
        x = 44;
    }
    if (checkStyle_ == 2 && kind == util::kDevice) {
        const QRect radio(r.left() + x, r.top() + iconTop_, kIconSize, kIconSize);
        checkRects_[key] = radio;
        QString path;
        if (state == util::kUnchecked) {
            path = controlPicture(kCommon + "radio_uncheck_hover.png", kCommon + "radio_uncheck_nor.png",
                                  kCommon + "radio_uncheck_disa.png", enabled, hovered);
        } else if (state == util::kChecked) {
            path = controlPicture(kCommon + "radio_check_hover.png", kCommon + "radio_check_nor.png",
                                  kCommon + "radio_check_dis.png", enabled, hovered);
        }
        if (!path.isEmpty()) painter->drawPixmap(radio, picture(path));
        x += 20;
    }

    int right = r.right();
    bool textOnly = true;
    if (!(kind == util::kChannel && treeMode_ == util::kModeGroupEditor)) {
        const QRect iconRect(r.left() + x, r.top() + iconTop_, kIconSize, kIconSize);
        x += kIconSize;
        if (kind == util::kLoading) {
            animation_.paint(painter, iconRect);
            textOnly = false;
        } else {
            if (!icon.isEmpty()) painter->drawPixmap(iconRect, picture(icon));
            if (kind == util::kLoadMore) {
                // Only the icon's rectangle is stored, so a release on the text beside it is an
                // ordinary row click and does not request a page.
                loadMoreRects_[key] = iconRect;
                textOnly = false;
            }
        }
    } else {
        right = 0;
    }
    if (textOnly && (kind == util::kDevice || kind == util::kChannel)) {
        const QRect status(r.right() - kStatusIconRoom, r.top() + 8, kIconSize, kIconSize);
        if (treeMode_ == util::kModePreview && index.data(util::kRolePreviewing).toBool()) {
            painter->drawPixmap(status, picture(kDevice + "previewing.png"));
            // Keeps the name and count clear of the status icon. With a row ending at 299 the icon
            // starts at 275, and the text area ends there too.
            right -= kStatusIconRoom;
        } else if ((treeMode_ == util::kModeDevicePlayback || treeMode_ == util::kModeCloudPlayback) &&
                   index.data(util::kRolePlayingBack).toBool()) {
            painter->drawPixmap(status, picture(kDevice + "playback_grey.png"));
            right -= kStatusIconRoom;
        }
    }

    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    // The underline marks a device with more than one storage, the same condition under which a
    // right click on the name is accepted.
    font.setUnderline(showStorage_ && index.data(util::kRoleStorageIds).toStringList().size() > 1);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int countWidth = count.isEmpty() ? 0 : metrics.horizontalAdvance(count);
    QRect textRect(r.left() + x + 4, r.top() + textTop_, 0, 20);
    // The count's width is reserved before the name is drawn, so a long name is shortened and the
    // count stays whole.
    textRect.setRight(right - countWidth);
    nameRects_[key] = textRect;
    painter->setPen(colour);
    // Plain text, elided at the right, is the fallback when the highlighting helper reports false.
    if (!drawHighlightedText(painter, name, textRect, searchText_)) {
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(name, Qt::ElideRight, textRect.width()));
    }
    if (!count.isEmpty()) {
        // The count follows the name directly, or starts at the right end of the text area if the
        // name is too long. With the area from 76 to 259, a 50-pixel name puts the count at 126
        // and a 300-pixel name puts it at 259.
        const int left = std::min(textRect.left() + metrics.horizontalAdvance(name), textRect.right());
        painter->drawText(QRect(left, textRect.top(), countWidth, textRect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          count);
    }

    if (treeMode_ == util::kModeSingleChoice) {
        const QRect box(r.right() - 30, r.top() + 8, kIconSize, kIconSize);
        // Replaces any rectangle stored for this row by the check styles above, so in this mode
        // the box at the right end is the one that reacts.
        checkRects_[key] = box;
        QString path;
        if (state == util::kUnchecked) {
            // An unchecked box in an enabled row is drawn only under the pointer, though its area
            // is stored regardless.
            path = enabled ? (hovered ? kCommon + "checkbox_uncheck_hover.png" : QString())
                           : kCommon + "checkbox_uncheck_dis.png";
        } else if (state == util::kChecked) {
            path = checkBoxPicture(state, enabled, hovered);
        }
        if (!path.isEmpty()) painter->drawPixmap(box, picture(path));
    }
    painter->restore();
}

// Works on releases only; presses and other events return false, which leaves them to the view. A
// row without a stored rectangle for a control cannot be hit on that control.
bool HalvoDeviceItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
    (void)model;
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!option.rect.contains(mouse->pos())) return false;
    const QPersistentModelIndex key(index);
    auto hit = [&](const Rects& rects) {
        const auto it = rects.constFind(key);
        return it != rects.constEnd() && it->contains(mouse->pos());
    };
    const bool loadMoreHit = hit(loadMoreRects_);
    const bool checkHit = hit(checkRects_);
    const bool arrowHit = hit(arrowRects_);
    const bool nameHit = hit(nameRects_) && index.data(util::kRoleStorageIds).toStringList().size() > 1;
    if (mouse->button() == Qt::LeftButton) {
        // The order decides between overlapping meanings: load-more, then check, then expand, then
        // the row itself. While operable_ is false a release on the check box falls through to the
        // later cases. A row with channel items expands wherever else it is clicked, except in the
        // group editor.
        if (loadMoreHit) {
            Q_EMIT signalGroupItemLoadMore(index);
        } else if (checkHit && operable_) {
            Q_EMIT signalClickCheck(index);
        } else if (arrowHit ||
                   (index.data(util::kRoleHasChannelItems).toBool() && treeMode_ != util::kModeGroupEditor)) {
            Q_EMIT signalClickDrop(index);
        } else {
            Q_EMIT signalClickDeviceItem(index);
        }
        return true;
    }
    if (mouse->button() == Qt::RightButton) {
        // The storage signal needs all of this: an operable tree, device playback mode, and a
        // release on the name of a device with at least two storages. Any other right release is
        // reported as unhandled.
        if (operable_ && nameHit && treeMode_ == util::kModeDevicePlayback) {
            Q_EMIT signalClickStorage(index);
            return true;
        }
        return false;
    }
    return false;
}

// Shows a tip only over the stored name area, which also includes the blank space behind a short
// name. Elsewhere on the row an open tip is hidden, and the event still counts as handled.
bool HalvoDeviceItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                        const QStyleOptionViewItem& option, const QModelIndex& index) {
    (void)option;
    if (!event || !view) return false;
    if (event->type() != QEvent::ToolTip) return true;
    const auto it = nameRects_.constFind(QPersistentModelIndex(index));
    if (it == nameRects_.constEnd() || !it->contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    QStringList lines{index.data(util::kRoleName).toString()};
    if (showStorage_) {
        const QStringList ids = index.data(util::kRoleStorageIds).toStringList();
        const QStringList names = index.data(util::kRoleStorageNames).toStringList();
        const bool playing = index.data(util::kRolePlayingBack).toBool();
        const QString current = index.data(util::kRoleCurrentStorageId).toString();
        for (int i = 0; i < ids.size(); ++i) {
            // Storages are numbered from 1, so index 0 reads as position 1. value() gives an empty
            // name when the name list is shorter than the id list, so the lengths need not match.
            QString line = textOf("STORAGE_NVR_TEXT", "存储位置%1 : ").arg(i + 1, 0, 10) + names.value(i);
            // The current mark needs playback to be running; a stored current id alone does not
            // set it.
            if (playing && ids[i] == current) line = textOf("CURRENT_STORAGE_POSITION_TEXT", "(当前)") + " " + line;
            lines << line;
        }
    }
    QToolTip::showText(event->globalPos(), LumStyleItemDelegate::toolTipHtml(lines.join("\n")), view);
    return true;
}
