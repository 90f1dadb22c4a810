/*
 * Draws a row of the added list as check box, status icon and name, and turns a mouse release on
 * the check box into a change of role 269. Painting and mouse handling share checkRects_: paint
 * stores where the box was drawn, and editorEvent compares the mouse position with that rectangle,
 * so a row that has not been painted yet does not react. The new state goes into the model first
 * and signalCheckBoxClick follows, so its receivers count the changed state.
 */
#include "app/customgroup/edit/halvo_custom_group_added_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/customgroup/edit/custom_group_edit_roles.h"
#include "ui/widgets/highlighted_text.h"

namespace {
using namespace HalvoDeviceTreeModelUtil;
using namespace CustomGroupEditRoles;
constexpr const char* kOnlineIcon = ":/HalvoClient/Resources/Device/ipc_nor.png";
constexpr const char* kOfflineIcon = ":/HalvoClient/Resources/Device/ipc_offline.png";
}  // namespace

HalvoCustomGroupAddedDelegate::HalvoCustomGroupAddedDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view), styleCheckBox_(new QCheckBox(view)) {
    // The explicit hide keeps the child hidden when the view itself is shown later.
    styleCheckBox_->hide();
}

QRect HalvoCustomGroupAddedDelegate::checkRect(const QRect& row) const {
    // Centres the box vertically: a 32 pixel row gives an offset of 0, a 40 pixel row one of 4.
    return QRect(row.left() + kCheckLeft, row.top() + (row.height() - kCheckSize) / 2, kCheckSize, kCheckSize);
}

void HalvoCustomGroupAddedDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const QRect row = option.rect;
    const int state = index.data(kRoleCheckState).toInt();
    QStyleOptionButton box;
    box.initFrom(view_);
    box.state |= QStyle::State_Enabled;
    box.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
    // A state other than 0 and 2, such as 1, is drawn as partly checked.
    box.state |= state == kAddedChecked ? QStyle::State_On
                 : state == kAddedUnchecked ? QStyle::State_Off
                                            : QStyle::State_NoChange;
    box.rect = checkRect(row);
    checkRects_[QPersistentModelIndex(index)] = box.rect;
    styleCheckBox_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, styleCheckBox_);

    const QRect iconRect(row.left() + kIconLeft, row.top() + (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    painter->drawPixmap(iconRect, QPixmap(index.data(kRoleOnline).toBool() ? kOnlineIcon : kOfflineIcon));

    // Names come from devices and servers: drawn as plain text only.
    const QRect textRect(row.left() + kTextLeft, row.top() + (row.height() - kTextHeight) / 2, kTextWidth,
                         kTextHeight);
    const QString name = index.data(kRoleName).toString();
    painter->save();
    painter->setPen(option.palette.color(QPalette::Text));
    // When drawHighlightedText returns false the name is drawn here, shortened with an ellipsis if
    // it is wider than kTextWidth.
    if (!drawHighlightedText(painter, name, textRect, searchText_)) {
        const QString elided = painter->fontMetrics().elidedText(name, Qt::ElideRight, textRect.width());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    }
    painter->restore();
}

bool HalvoCustomGroupAddedDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseMove) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!option.rect.contains(mouse->pos())) return false;
    const auto it = checkRects_.constFind(QPersistentModelIndex(index));
    const bool onBox = it != checkRects_.constEnd() && it.value().contains(mouse->pos());
    if (event->type() == QEvent::MouseMove) {
        view_->viewport()->setCursor(onBox ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return false;
    }
    if (onBox) {
        const int state = index.data(kRoleCheckState).toInt();
        // State 2 becomes 0 and anything else becomes 2, so a click cannot leave a row partly
        // checked.
        model->setData(index, state == kAddedChecked ? kAddedUnchecked : kAddedChecked, kRoleCheckState);
        Q_EMIT signalCheckBoxClick(index);
    }
    // Reported as unhandled even after a toggle, so the view goes on with its own handling.
    return false;
}
