#include "ui/widgets/lum_combo_box.h"

#include <QFrame>
#include <QListView>
#include <QProxyStyle>
#include <QWheelEvent>

#include "ui/widgets/lum_combo_box_list_delegate.h"
#include "ui/widgets/lum_look_settings.h"

namespace {

// The list opens below the field, as the drop-down it is. Some styles (Fusion,
// the Linux default) instead lay the popup over the field so the current row
// covers it, and scroll the list to match, which the fixed popup height below
// would then cut off. The popup window draws no frame of its own: the list's
// grey border from the popup style sheet is the frame, and the fixed height
// counts only it and its padding.
class BelowFieldPopupStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_ComboBox_Popup) return 0;
        if (hint == QStyle::SH_ComboBox_PopupFrameStyle) return QFrame::NoFrame;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

LumComboBox::LumComboBox(QWidget* parent)
    : QComboBox(parent),
      popupStyleSheet_(QStringLiteral(
          "QWidget{background-color:#FFFFFF;}    QListView{border:1px solid #CCCCCC;padding:4px 0px;}")) {
    setAttribute(Qt::WA_MouseTracking);
    auto* style = new BelowFieldPopupStyle;
    style->setParent(this);
    setStyle(style);
    auto* view = new QListView();  // the combo takes it over
    setView(view);
    delegate_ = new LumComboBoxListDelegate(view);
    delegate_->setCheckIcon(lumLookSettings().comboCheckImage);
    setItemDelegate(delegate_);
    // The flags belong to the popup window that holds the list (the view's
    // window once the combo has taken it over): set on the list itself they
    // would tear it out of that popup into a hidden window of its own, and
    // the popup would open empty.
    view->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LumComboBox::slotDataChanged);
}

void LumComboBox::setPopupOffset(int offset) { popupOffset_ = offset; }
void LumComboBox::setPopupStyleSheet(const QString& styleSheet) { popupStyleSheet_ = styleSheet; }
void LumComboBox::setCheckIcon(const QString& path) { delegate_->setCheckIcon(path); }
void LumComboBox::setSelectedTextColor(const QColor& colour) { delegate_->setSelectedTextColor(colour); }

void LumComboBox::setCurrentByData(const QVariant& value, int role) {
    int found = -1;
    for (int i = 0; i < count(); ++i)
        if (itemData(i, role) == value) found = i;
    if (found >= 0) setCurrentIndex(found);
}

int LumComboBox::visibleItemCount() const {
    auto* list = qobject_cast<QListView*>(view());
    int visible = 0;
    for (int row = 0; row < count(); ++row)
        if (!list || !list->isRowHidden(row)) ++visible;
    return visible;
}

void LumComboBox::showPopup() {
    QComboBox::showPopup();
    QFrame* container = findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    if (!container) return;
    container->move(container->x(), container->y() + popupOffset_);
    container->setStyleSheet(popupStyleSheet_);
    container->setAttribute(Qt::WA_Mapped);
    const int rows = qMin(visibleItemCount(), kMaxPopupRows);
    container->setFixedHeight(rows * LumComboBoxListDelegate::kRowHeight + 10);
}

void LumComboBox::wheelEvent(QWheelEvent* event) { event->accept(); }

void LumComboBox::slotDataChanged(int index) {
    for (int i = 0; i < count(); ++i) setItemData(i, 0, LumComboBoxListDelegate::kMarkRole);
    if (index >= 0 && index < count()) setItemData(index, LumComboBoxListDelegate::kCurrentMark, LumComboBoxListDelegate::kMarkRole);
}
