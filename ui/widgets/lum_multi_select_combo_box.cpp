#include "ui/widgets/lum_multi_select_combo_box.h"

#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QWheelEvent>

#include "ui/widgets/lum_multi_select_combo_box_list_delegate.h"

namespace {
const char kWatched[] = "lumMultiSelectWatched";
}  // namespace

LumMultiSelectComboBox::LumMultiSelectComboBox(QWidget* parent) : QComboBox(parent) {
    lineEdit_ = new QLineEdit(this);
    lineEdit_->setReadOnly(true);
    lineEdit_->installEventFilter(this);
    setLineEdit(lineEdit_);
    // The field only shows the summary; the combo must not follow its text.
    disconnect(lineEdit_, nullptr, nullptr, nullptr);

    view_ = new QListView(this);
    model_ = new QStandardItemModel(this);
    delegate_ = new LumMultiSelectComboBoxListDelegate(view_);
    view_->setStyleSheet(QStringLiteral(
        "QWidget{background-color:#FFFFFF;}QListView{border:1px solid #CCCCCC;padding:4px 0px;}"));
    setModel(model_);
    setView(view_);
    setItemDelegate(delegate_);
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &LumMultiSelectComboBox::slotItemClicked);
}

void LumMultiSelectComboBox::appendRow(const QString& text, bool checked, const QVariant& data) {
    auto* item = new QStandardItem(text);
    item->setCheckable(true);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    item->setData(data, kDataRole);
    model_->appendRow(item);
}

void LumMultiSelectComboBox::addItem(const QString& text, const QVariant& data) {
    appendRow(text, false, data);
    updateText();
}

void LumMultiSelectComboBox::addItem(const QString& text, bool checked, const QVariant& data) {
    appendRow(text, checked, data);
    updateText();
}

void LumMultiSelectComboBox::addItems(const QStringList& texts) {
    for (const QString& text : texts) appendRow(text, false, QVariant());
    updateText();
}

void LumMultiSelectComboBox::clearItems() {
    lineEdit_->clear();
    model_->clear();
    updateText();
}

void LumMultiSelectComboBox::setItemChecked(int row, bool checked) {
    QStandardItem* item = model_->item(row);
    if (!item) return;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (row == 0 && checked)
        for (int r = 1; r < model_->rowCount(); ++r) model_->item(r)->setCheckState(Qt::Checked);
    updateText();
}

QList<LumMultiSelectItem> LumMultiSelectComboBox::checkedItems() const {
    QList<LumMultiSelectItem> items;
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QStandardItem* item = model_->item(r);
        if (item->checkState() == Qt::Checked) items.append({r, true, item->text(), item->data(kDataRole)});
    }
    return items;
}

LumMultiSelectItem LumMultiSelectComboBox::itemInfo(int row) const {
    const QStandardItem* item = model_->item(row);
    if (!item) return {};
    return {row, item->checkState() == Qt::Checked, item->text(), item->data(kDataRole)};
}

void LumMultiSelectComboBox::setPopupOffset(int offset) { popupOffset_ = offset; }

void LumMultiSelectComboBox::slotItemClicked(int index) {
    QStandardItem* item = model_->item(index);
    if (!item) return;
    const bool nowChecked = item->checkState() != Qt::Checked;
    item->setCheckState(nowChecked ? Qt::Checked : Qt::Unchecked);
    const int rows = model_->rowCount();
    if (index != 0) {
        QStandardItem* all = model_->item(0);
        bool everyChecked = true;
        for (int r = 1; r < rows && everyChecked; ++r)
            everyChecked = model_->item(r)->checkState() != Qt::Unchecked;
        all->setCheckState(everyChecked ? Qt::Checked : Qt::Unchecked);
    } else {
        for (int r = 1; r < rows; ++r) model_->item(r)->setCheckState(nowChecked ? Qt::Checked : Qt::Unchecked);
    }
    updateText();
}

void LumMultiSelectComboBox::updateText() {
    QStringList texts;
    const QStandardItem* all = model_->item(0);
    if (all && all->checkState() == Qt::Checked) {
        texts << all->text();
    } else {
        for (int r = 0; r < model_->rowCount(); ++r) {
            const QStandardItem* item = model_->item(r);
            if (item->checkState() != Qt::Unchecked) texts << item->text();
        }
    }
    const QString joined = texts.join(QStringLiteral("、"));
    const QFontMetrics metrics(lineEdit_->font());
    const int width = lineEdit_->width();
    lineEdit_->setText(metrics.horizontalAdvance(joined) > width
                           ? metrics.elidedText(joined, Qt::ElideRight, width)
                           : joined);
    // Names come from devices and servers: the tip shows them as typed,
    // never read as markup, one per line.
    QString tip;
    for (const QString& text : texts) {
        if (!tip.isEmpty()) tip += QStringLiteral("<br>");
        tip += text.toHtmlEscaped();
    }
    lineEdit_->setToolTip(texts.isEmpty() ? QString()
                                          : QStringLiteral("<p style='white-space:pre'>") + tip + QStringLiteral("</p>"));
}

void LumMultiSelectComboBox::showPopup() {
    ignoreNextRelease_ = true;
    QComboBox::showPopup();
    QFrame* container = findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    if (!container) return;
    container->move(container->x(), container->y() + popupOffset_);
    container->setAttribute(Qt::WA_Mapped);
    if (!container->property(kWatched).toBool()) {
        container->installEventFilter(this);
        container->setProperty(kWatched, true);
    }
}

void LumMultiSelectComboBox::hidePopup() {
    ignoreNextRelease_ = lineEdit_->rect().contains(lineEdit_->mapFromGlobal(QCursor::pos()));
    const QRect listArea(rect().bottomLeft(), view_->size());
    if (!listArea.contains(mapFromGlobal(QCursor::pos()))) QComboBox::hidePopup();
}

bool LumMultiSelectComboBox::eventFilter(QObject* watched, QEvent* event) {
    // A press outside the open popup closes it. Where the windowing system
    // does not hand that press and its release on to the field, the flag
    // set by hidePopup would swallow the next real click; a press on the
    // field that is not the closing one therefore starts afresh.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (watched != lineEdit_)
            closingPressTime_ = press->timestamp();
        else if (press->timestamp() != closingPressTime_)
            ignoreNextRelease_ = false;
    }
    if (watched == lineEdit_ && event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        if (ignoreNextRelease_)
            ignoreNextRelease_ = false;
        else
            showPopup();
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void LumMultiSelectComboBox::mousePressEvent(QMouseEvent* event) {
    QComboBox::mousePressEvent(event);
    event->accept();
}

void LumMultiSelectComboBox::mouseReleaseEvent(QMouseEvent* event) {
    QComboBox::mouseReleaseEvent(event);
    event->accept();
}

void LumMultiSelectComboBox::mouseMoveEvent(QMouseEvent* event) {
    QComboBox::mouseMoveEvent(event);
    event->accept();
}

void LumMultiSelectComboBox::wheelEvent(QWheelEvent* event) { event->accept(); }
