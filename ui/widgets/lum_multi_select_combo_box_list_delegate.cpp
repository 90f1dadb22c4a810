/*
 * Draws the whole row itself without calling the base paint, so the view's selection highlight
 * does not appear. The check box and text come from the model's CheckStateRole and DisplayRole.
 */
#include "ui/widgets/lum_multi_select_combo_box_list_delegate.h"

#include <QApplication>
#include <QPainter>

LumMultiSelectComboBoxListDelegate::LumMultiSelectComboBoxListDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

void LumMultiSelectComboBoxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) painter->fillRect(r, QColor(QStringLiteral("#E5F3FF")));

    QStyleOptionButton box;
    // In a row at x = 0 the box covers 8 to 24 and the text starts at 28, a gap of 4.
    box.rect = QRect(r.x() + 8, r.y() + 4, 16, 16);
    // A partially checked row is drawn as checked too.
    const bool on = index.data(Qt::CheckStateRole).toInt() != Qt::Unchecked;
    box.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
    // The parent's style is preferred; the application's serves when the parent is no widget.
    auto* owner = qobject_cast<QWidget*>(parent());
    QStyle* style = owner ? owner->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, &checkBox_);

    const QRect textRect(r.x() + 28, r.y() + 3, r.width() - 8, r.height() - 6);
    painter->setPen(QColor(QStringLiteral("#333333")));
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}
