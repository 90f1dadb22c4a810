#pragma once

#include <QCheckBox>
#include <QStyledItemDelegate>

// Paints a row of a LumMultiSelectComboBox: hover fill, a check box drawn
// by the list view's style and the elided text.
class LumMultiSelectComboBoxListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LumMultiSelectComboBoxListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QCheckBox checkBox_;  // the widget argument when the style draws check boxes; never shown
};
