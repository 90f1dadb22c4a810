#include "ui/widgets/lum_multi_select_combo_box.h"

#include <QFrame>
#include <QSignalBlocker>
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
    // Nothing is typed into the field, so the completer the combo gives an
    // editable field would only follow every row added and changed.
    setCompleter(nullptr);

    view_ = new QListView(this);
    model_ = new QStandardItemModel(this);
    delegate_ = new LumMultiSelectComboBoxListDelegate(view_);
    setModel(model_);
    setView(view_);
    // Styled once it sits in the popup: moving a styled list there would
    // work its style out a second time.
    view_->setStyleSheet(QStringLiteral(
        "QWidget{background-color:#FFFFFF;}QListView{border:1px solid #CCCCCC;padding:4px 0px;}"));
    setItemDelegate(delegate_);
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &LumMultiSelectComboBox::slotItemClicked);

    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        states_.insert(states_.begin() + first, size_t(last - first + 1), Qt::Unchecked);
        mirrorRows(first, last);
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int, int) {
        if (!parent.isValid()) mirrorAll();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { mirrorAll(); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                if (topLeft.parent().isValid()) return;
                if (roles.isEmpty() || roles.contains(Qt::CheckStateRole)) mirrorRows(topLeft.row(), bottomRight.row());
            });
}

void LumMultiSelectComboBox::mirrorRows(int first, int last) {
    for (int r = first; r <= last && r < int(states_.size()); ++r) {
        const QStandardItem* item = model_->item(r);
        const Qt::CheckState now = item ? item->checkState() : Qt::Unchecked;
        notUnchecked_ += (now != Qt::Unchecked) - (states_[r] != Qt::Unchecked);
        states_[r] = now;
    }
}

void LumMultiSelectComboBox::mirrorAll() {
    states_.assign(size_t(model_->rowCount()), Qt::Unchecked);
    notUnchecked_ = 0;
    mirrorRows(0, model_->rowCount() - 1);
}

void LumMultiSelectComboBox::appendRow(const QString& text, bool checked, const QVariant& data) {
    auto* item = new QStandardItem(text);
    item->setCheckable(true);  // which also makes it unchecked
    if (checked) item->setCheckState(Qt::Checked);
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
    const int rows = model_->rowCount();
    if (row == 0 && checked && rows > 1) {
        {
            const QSignalBlocker quiet(model_);
            for (int r = 1; r < rows; ++r) model_->item(r)->setCheckState(Qt::Checked);
        }
        emit model_->dataChanged(model_->index(1, 0), model_->index(rows - 1, 0), {Qt::CheckStateRole});
    }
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
        // Every row from 1 on is set when all set rows but row 0 number rows - 1.
        const bool everyChecked = notUnchecked_ - (states_[0] != Qt::Unchecked) == rows - 1;
        all->setCheckState(everyChecked ? Qt::Checked : Qt::Unchecked);
    } else if (rows > 1) {
        // One change notice for the whole range instead of one per row.
        {
            const QSignalBlocker quiet(model_);
            for (int r = 1; r < rows; ++r) model_->item(r)->setCheckState(nowChecked ? Qt::Checked : Qt::Unchecked);
        }
        emit model_->dataChanged(model_->index(1, 0), model_->index(rows - 1, 0), {Qt::CheckStateRole});
    }
    updateText();
}

void LumMultiSelectComboBox::updateText() {
    QStringList texts;
    if (!states_.empty() && states_[0] == Qt::Checked) {
        texts << model_->item(0)->text();
    } else if (notUnchecked_ > 0) {
        for (size_t r = 0; r < states_.size(); ++r)
            if (states_[r] != Qt::Unchecked) texts << model_->item(int(r))->text();
    }
    // Only what can show is measured: names are added until they
    // pass the field's width, so a long list costs no more than a short one.
    QString shown;
    if (!texts.isEmpty()) {
        const QFontMetrics metrics(lineEdit_->font());
        const int width = lineEdit_->width();
        const QString separator = QStringLiteral("、");
        int advance = 0;
        for (int i = 0; i < texts.size() && advance <= width; ++i) {
            const QString chunk = i == 0 ? texts[i] : separator + texts[i];
            shown += chunk;
            advance += metrics.horizontalAdvance(chunk);
        }
        if (advance > width || metrics.horizontalAdvance(shown) > width)
            shown = metrics.elidedText(shown, Qt::ElideRight, width);
    }
    if (lineEdit_->text() != shown) lineEdit_->setText(shown);
    // Names come from devices and servers: the tip shows them as typed,
    // never read as markup, one per line.
    QString tip;
    for (const QString& text : texts) {
        if (!tip.isEmpty()) tip += QStringLiteral("<br>");
        tip += text.toHtmlEscaped();
    }
    if (!texts.isEmpty()) tip = QStringLiteral("<p style='white-space:pre'>") + tip + QStringLiteral("</p>");
    if (lineEdit_->toolTip() != tip) lineEdit_->setToolTip(tip);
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
