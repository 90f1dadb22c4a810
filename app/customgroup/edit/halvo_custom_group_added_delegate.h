#pragma once

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QCheckBox;

// Paints the rows of the editor's added list (check box, online or offline
// icon, name with the search text highlighted, as plain text) and toggles a
// row when its check box is released on.
//
// Threads: GUI thread only.
class HalvoCustomGroupAddedDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The view is the parent; the hidden check box that lends the views'
    // style-sheet rules to the indicator is its child.
    explicit HalvoCustomGroupAddedDelegate(QAbstractItemView* view);

    void setSearchText(const QString& text) { searchText_ = text; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    static constexpr int kCheckLeft = 12;
    static constexpr int kCheckSize = 32;
    static constexpr int kIconLeft = 44;
    static constexpr int kIconSize = 16;
    static constexpr int kTextLeft = 62;
    static constexpr int kTextWidth = 250;
    static constexpr int kTextHeight = 32;

Q_SIGNALS:
    void signalCheckBoxClick(const QModelIndex& index);

private:
    QRect checkRect(const QRect& row) const;

    QAbstractItemView* view_;  // the parent
    QCheckBox* styleCheckBox_;  // child of the view, never shown
    // The check box last painted for each row; filled while painting.
    // Hashed on the persistent index's identity, which stays as its row
    // moves or goes: an ordered map's keys change their order under it
    // when rows move up, down or out, and its lookups then miss.
    mutable QHash<QPersistentModelIndex, QRect> checkRects_;
    QString searchText_;
};
