#include "ui/widgets/lum_select_list_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include "ui/widgets/lum_look_settings.h"

namespace {
constexpr int kButtonSize = 16;
constexpr int kButtonFromRight = 24;
constexpr int kDeleteRoom = 32;
constexpr int kAddImageLeft = 8;
constexpr int kAddTextGap = 4;
}  // namespace

LumSelectListDelegate::LumSelectListDelegate(QObject* parent)
    : QStyledItemDelegate(parent), addImage_(lumLookSettings().selectListAddImage) {}

LumSelectListDelegate::~LumSelectListDelegate() = default;

void LumSelectListDelegate::setColors(const QColor& hoverFill, const QColor& text, const QColor& greyText) {
    hoverFill_ = hoverFill;
    textColor_ = text;
    greyTextColor_ = greyText;
}

void LumSelectListDelegate::setAddItemRow(bool enabled, const QString& text, int row) {
    addItemEnabled_ = enabled;
    addItemText_ = text;
    addItemRow_ = row;
}

void LumSelectListDelegate::setDeleteButtonEnabled(bool enabled) {
    if (!enabled) {
        deleteButton_.reset();
        return;
    }
    if (deleteButton_) return;
    deleteButton_ = std::make_unique<QPushButton>();
    deleteButton_->hide();
    deleteButton_->setStyleSheet(removeButtonStyleSheet(lumLookSettings().selectListRemoveButtonStyle));
}

QString LumSelectListDelegate::removeButtonStyleSheet(const QString& setting) {
    // The setting may name the delete image alone; the button then draws
    // that image as its border image.
    if (setting.isEmpty() || setting.contains(QLatin1Char('{'))) return setting;
    return QStringLiteral("QPushButton{border-image: url(%1);}").arg(setting);
}

QRect LumSelectListDelegate::deleteButtonRect(const QRect& itemRect) {
    return QRect(itemRect.right() - kButtonFromRight, itemRect.top() + (itemRect.height() - kButtonSize) / 2,
                 kButtonSize, kButtonSize);
}

void LumSelectListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& given,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem option(given);
    option.state &= ~QStyle::State_HasFocus;
    const QRect rect = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->save();
    if (hovered) painter->fillRect(rect, hoverFill_);
    painter->setPen(index.data(GreyTextRole).toBool() ? greyTextColor_ : textColor_);

    if (addItemEnabled_ && index.row() == addItemRow_) {
        const int imageTop = rect.top() + int((rect.height() - addImage_.height()) * 0.5);
        painter->drawPixmap(kAddImageLeft, imageTop, addImage_);
        QRect textRect = rect;
        textRect.setTop(rect.top() + int((rect.height() - painter->fontMetrics().height()) * 0.5));
        textRect.setLeft(kAddImageLeft + addImage_.width() + kAddTextGap);
        painter->drawText(textRect, addItemText_, QTextOption());
        painter->restore();
        return;
    }

    QRect textRect = rect;
    textRect.setLeft(textMargin_);
    textRect.setRight(rect.width() - textMargin_);
    if (deleteButton_) {
        if (!index.data(NoDeleteButtonRole).toBool() && hovered) {
            QStyleOptionButton button;
            button.state = QStyle::State_Enabled;
            button.features = QStyleOptionButton::Flat;
            button.rect = deleteButtonRect(rect);
            if (button.rect.contains(lastMousePos_)) {
                if (lastMouseEventType_ == QEvent::MouseMove) button.state |= QStyle::State_MouseOver;
                if (lastMouseEventType_ == QEvent::MouseButtonPress) button.state |= QStyle::State_Sunken;
            }
            const QWidget* owner = qobject_cast<const QWidget*>(parent());
            QStyle* style = owner ? owner->style() : QApplication::style();
            style->drawControl(QStyle::CE_PushButton, &button, painter, deleteButton_.get());
        }
        textRect.setRight(rect.width() - kDeleteRoom);
    }
    if (index.data(ChosenRole).toBool()) {
        const QPixmap mark(lumLookSettings().selectListSelectedMarkImage);
        painter->drawPixmap(QRect(rect.right() - kButtonFromRight,
                                  rect.top() + int((rect.height() - kButtonSize) * 0.5), kButtonSize, kButtonSize),
                            mark);
    }
    QFont font;
    font.setPixelSize(12);
    painter->setFont(font);
    const QString text =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

bool LumSelectListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    if (!deleteButton_) return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    lastMouseEventType_ = event->type();
    lastMousePos_ = mouse->pos();
    if (event->type() != QEvent::MouseButtonPress) return true;
    QRect itemRect = option.rect;
    if (option.widget) itemRect.setWidth(option.widget->width());
    if (deleteButtonRect(itemRect).contains(mouse->pos())) {
        lastMousePos_ = QPoint(0, 0);
        emit deleteItem(index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
