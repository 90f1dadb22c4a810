#include "app/account/login/account_login_list_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include "app/account/login/account_resources.h"

namespace {
// Room the button takes from the text at the row's right end.
constexpr int kDeleteRoom = 32;
constexpr int kFontPixels = 12;

const QColor kHoverFill(20, 146, 255, 38);
const QColor kGreyText(153, 153, 153);
const QColor kBlueText(20, 146, 255);
const QColor kText(51, 51, 51);

const char* const kDeleteButtonStyle =
    "QPushButton{            border-image: url(:/HalvoClient/Resources/Common/delete_normal.png);}          "
    "QPushButton:hover{          border-image: url(:/HalvoClient/Resources/Common/delete_hover.png);}           "
    "QPushButton:pressed{             border-image: url(:/HalvoClient/Resources/Common/delete_disable.png);}";
}  // namespace

AccountLoginListDelegate::AccountLoginListDelegate(QObject* parent) : LumSelectListDelegate(parent) {
    initAccountLoginResources();
    setTextMargin(margin_);
}

void AccountLoginListDelegate::setDeleteButtonEnabled(bool enabled) {
    LumSelectListDelegate::setDeleteButtonEnabled(enabled);
    if (enabled) deleteButton()->setStyleSheet(QString::fromLatin1(kDeleteButtonStyle));
}

void AccountLoginListDelegate::setMargin(int margin) {
    margin_ = margin;
    setTextMargin(margin);
}

void AccountLoginListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QRect rect = option.rect;
    painter->save();
    if (option.state & QStyle::State_MouseOver) painter->fillRect(rect, kHoverFill);
    if (index.data(GreyTextRole).toBool())
        painter->setPen(kGreyText);
    else if (index.data(BlueTextRole).toBool())
        painter->setPen(kBlueText);
    else
        painter->setPen(kText);

    QRect textRect = rect;
    textRect.setLeft(margin_);
    textRect.setRight(rect.width() - margin_);
    if (deleteButton() && !index.data(NoDeleteButtonRole).toBool() && rect.contains(lastMousePos_)) {
        QStyleOptionButton button;
        button.state = QStyle::State_Enabled;
        button.features = QStyleOptionButton::Flat;
        button.rect = deleteButtonRect(rect);
        if (button.rect.contains(lastMousePos_)) {
            if (lastEventType_ == QEvent::MouseMove) button.state |= QStyle::State_MouseOver;
            if (lastEventType_ == QEvent::MouseButtonPress) button.state |= QStyle::State_Sunken;
        }
        const QWidget* view = qobject_cast<const QWidget*>(parent());
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, deleteButton());
        textRect.setRight(rect.width() - kDeleteRoom);
    }
    QFont font = painter->font();
    font.setPixelSize(kFontPixels);
    painter->setFont(font);
    const QString text =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

bool AccountLoginListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The selection list's own handling measures the button against the
    // whole view; here it is measured against the row as painted, so a
    // press lands on what the person sees even beside a scroll bar.
    if (!deleteButton() || !event) return QStyledItemDelegate::editorEvent(event, model, option, index);
    lastEventType_ = event->type();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        lastMousePos_ = static_cast<QMouseEvent*>(event)->pos();
        break;
    default:
        break;
    }
    if (event->type() != QEvent::MouseButtonPress) return true;
    if (deleteButtonRect(option.rect).contains(lastMousePos_)) {
        lastMousePos_ = QPoint(0, 0);
        emit deleteItem(index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
