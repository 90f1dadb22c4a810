#pragma once

#include <QPoint>

#include "ui/widgets/lum_select_list_delegate.h"

// Draws the rows of the login dialog's saved-account drop-down: the account
// name elided to the row, a light blue fill under the mouse and, on the row
// the mouse is over, a delete button whose press emits deleteItem(row).
//
// The button geometry, its roles and the hidden button are the selection
// list's; what differs is the text colour of role 258 (blue instead of a
// chosen mark), the narrower margin, the button's pictures, that the button
// shows only on the row holding the last mouse position, and that a press is
// measured against the row as painted. GUI thread only.
class AccountLoginListDelegate : public LumSelectListDelegate {
    Q_OBJECT
public:
    static constexpr int BlueTextRole = Qt::UserRole + 2;

    explicit AccountLoginListDelegate(QObject* parent = nullptr);

    // Hides the base's setter: the button here has the account list's pictures.
    void setDeleteButtonEnabled(bool enabled);
    void setMargin(int margin);
    int margin() const { return margin_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    int margin_ = 11;
    // The last mouse position seen over the view (view coordinates) and the
    // type of that event; a press on the button resets the position.
    QPoint lastMousePos_;
    int lastEventType_ = 0;
};
