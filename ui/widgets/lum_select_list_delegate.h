#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QStyledItemDelegate>

#include <memory>

class QPushButton;

// Paints the rows of selection lists and combo-box popups: a hover fill,
// grey or normal text, a mark on the chosen row, an optional add-item row
// and, in delete mode, a delete button on the hovered row.
// Roles read: 257 grey text, 258 chosen row, 260 no delete button.
class LumSelectListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int GreyTextRole = Qt::UserRole + 1;
    static constexpr int ChosenRole = Qt::UserRole + 2;
    static constexpr int NoDeleteButtonRole = Qt::UserRole + 4;

    explicit LumSelectListDelegate(QObject* parent = nullptr);
    ~LumSelectListDelegate() override;

    void setTextMargin(int margin) { textMargin_ = margin; }
    void setColors(const QColor& hoverFill, const QColor& text, const QColor& greyText);
    void setAddItemRow(bool enabled, const QString& text, int row);
    void setDeleteButtonEnabled(bool enabled);
    QPushButton* deleteButton() const { return deleteButton_.get(); }
    // The remove button's style sheet for the look setting: a style sheet
    // as it is, an image path as the button's border image.
    static QString removeButtonStyleSheet(const QString& setting);
    static QRect deleteButtonRect(const QRect& itemRect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void deleteItem(int index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    int textMargin_ = 12;
    bool addItemEnabled_ = false;
    QString addItemText_;
    int addItemRow_ = 0;
    QPoint lastMousePos_;
    int lastMouseEventType_ = 0;
    std::unique_ptr<QPushButton> deleteButton_;  // only styles the drawn button; never shown
    QPixmap addImage_;
    QColor hoverFill_{20, 146, 255, 38};
    QColor textColor_{51, 51, 51};
    QColor greyTextColor_{153, 153, 153};
};
