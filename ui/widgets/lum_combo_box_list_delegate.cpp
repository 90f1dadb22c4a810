/*
 * Draws a popup row from the mark in its data: 0 gives plain text, kCurrentMark the check icon and
 * accent text, and another value leaves the text out.
 */
#include "ui/widgets/lum_combo_box_list_delegate.h"

#include <QPainter>

LumComboBoxListDelegate::LumComboBoxListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void LumComboBoxListDelegate::setCheckIcon(const QString& path) {
    checkIconPath_ = path;
    checkIcon_ = path.isEmpty() ? QPixmap() : QPixmap(path);
}

void LumComboBoxListDelegate::setSelectedTextColor(const QColor& colour) { selectedTextColour_ = colour; }

void LumComboBoxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) painter->fillRect(r, QColor(QStringLiteral("#E5F3FF")));

    QRect textRect(r.x() + 8, r.y() + 3, r.width() - 8, r.height() - 6);
    const QVariant markValue = index.data(kMarkRole);
    // An item with no mark yet counts as 0, so its text still shows.
    const int mark = markValue.isValid() ? markValue.toInt() : 0;
    bool drawText = true;
    if (mark == 0) {
        painter->setPen(QColor(QStringLiteral("#333333")));
    } else if (mark == kCurrentMark) {
        if (!checkIcon_.isNull())
            painter->drawPixmap(QRect(r.x() + r.width() - 24, r.y() + 3, 16, 16), checkIcon_);
        painter->setPen(selectedTextColour_);
        // Ends the text before the icon: in a row at x 0 that is 200 wide, the right edge moves
        // from 199 to 175 and the icon starts at 176.
        textRect.setRight(textRect.right() - 24);
    } else {
        drawText = false;
    }
    if (drawText) {
        const QString text = index.data(Qt::DisplayRole).toString();
        const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    }
    painter->restore();
}

QSize LumComboBoxListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // LumComboBox multiplies the same constant to fix its popup height, so rows of another height
    // would be cut off or leave a gap.
    size.setHeight(kRowHeight);
    return size;
}

bool LumComboBoxListDelegate::editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&,
                                          const QModelIndex&) {
    // True reports the event as handled, and the base class's check box toggling never runs.
    return true;
}
