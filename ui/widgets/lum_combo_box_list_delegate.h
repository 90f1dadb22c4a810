#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

// Paints the rows of a LumComboBox popup: a hover fill, the current row
// (mark 2 in Qt::UserRole + 1) with the check icon and the accent colour,
// every other row in dark grey. The list never edits or toggles its rows.
class LumComboBoxListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The role holding the current-item mark: 2 on the current item, 0 elsewhere.
    static constexpr int kMarkRole = Qt::UserRole + 1;
    static constexpr int kCurrentMark = 2;
    static constexpr int kRowHeight = 24;

    explicit LumComboBoxListDelegate(QObject* parent = nullptr);

    void setCheckIcon(const QString& path);
    void setSelectedTextColor(const QColor& colour);
    QColor selectedTextColor() const { return selectedTextColour_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QColor selectedTextColour_{QStringLiteral("#1786E6")};
    QString checkIconPath_;
    QPixmap checkIcon_;  // loaded once per path, not per painted row
};
