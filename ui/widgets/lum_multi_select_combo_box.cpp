#include "ui/widgets/lum_multi_select_combo_box.h"

#include <QFontMetrics>
#include <QFrame>
#include <QSignalBlocker>
#include <QLineEdit>
#include <QListView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <cstring>
#include <utility>

#include "ui/widgets/lum_multi_select_combo_box_list_delegate.h"

namespace {
const char kWatched[] = "lumMultiSelectWatched";

// What QString::toHtmlEscaped does, but a text with nothing to escape,
// as nearly every name is, is shared instead of copied.
QString htmlEscaped(const QString& text) {
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    QString out;
    const QChar* run = begin;  // start of the characters not yet copied
    for (const QChar* c = begin; c != end; ++c) {
        QLatin1String entity;
        switch (c->unicode()) {
        case '<': entity = QLatin1String("&lt;"); break;
        case '>': entity = QLatin1String("&gt;"); break;
        case '&': entity = QLatin1String("&amp;"); break;
        case '"': entity = QLatin1String("&quot;"); break;
        default: continue;
        }
        out.append(run, int(c - run));
        out += entity;
        run = c + 1;
    }
    if (run == begin) return text;
    out.append(run, int(end - run));
    return out;
}

// The index of the first non-zero byte of bytes[from, count), or count.
// Checked rows are few among many: eight at a time are passed over.
int nextNonZero(const quint8* bytes, int from, int count) {
    int i = from;
    for (; i < count && (i & 7) != 0; ++i)
        if (bytes[i]) return i;
    for (; i + 8 <= count; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (word) break;
    }
    for (; i < count; ++i)
        if (bytes[i]) return i;
    return count;
}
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
    setItemDelegate(delegate_);
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &LumMultiSelectComboBox::slotItemClicked);

    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        states_.insert(states_.begin() + first, size_t(last - first + 1), quint8(Qt::Unchecked));
        texts_.insert(texts_.begin() + first, size_t(last - first + 1), RowText());
        if (appending_ && first == last) {
            // The row appendRow is adding: what it holds is known without reading it back.
            notUnchecked_ += appending_->checked;
            states_[size_t(first)] = quint8(appending_->checked ? Qt::Checked : Qt::Unchecked);
            texts_[size_t(first)].text = appending_->text;
            appending_ = nullptr;
            return;
        }
        mirrorRows(first, last, true);
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int, int) {
        if (!parent.isValid()) mirrorAll();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { mirrorAll(); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                if (topLeft.parent().isValid()) return;
                const std::pair<int, int> range(topLeft.row(), bottomRight.row());
                if (range == knownRange_ && roles == QVector<int>{Qt::CheckStateRole}) {
                    knownRange_ = {-1, -1};  // once: any other notice is read as usual
                    return;
                }
                const bool text = roles.isEmpty() || roles.contains(Qt::DisplayRole);
                if (text || roles.contains(Qt::CheckStateRole)) mirrorRows(topLeft.row(), bottomRight.row(), text);
            });
}

void LumMultiSelectComboBox::mirrorRows(int first, int last, bool withText) {
    for (int r = first; r <= last && r < int(states_.size()); ++r) {
        const QStandardItem* item = model_->item(r);
        const Qt::CheckState now = item ? item->checkState() : Qt::Unchecked;
        notUnchecked_ += (now != Qt::Unchecked) - (states_[size_t(r)] != Qt::Unchecked);
        states_[size_t(r)] = quint8(now);
        if (!withText) continue;
        RowText& row = texts_[size_t(r)];
        row.text = item ? item->text() : QString();
        row.html.clear();
        row.htmlKnown = false;
    }
}

void LumMultiSelectComboBox::mirrorAll() {
    states_.assign(size_t(model_->rowCount()), quint8(Qt::Unchecked));
    texts_.assign(size_t(model_->rowCount()), RowText());
    notUnchecked_ = 0;
    mirrorRows(0, model_->rowCount() - 1, true);
}

void LumMultiSelectComboBox::appendRow(const QString& text, bool checked, const QVariant& data) {
    auto* item = new QStandardItem(text);
    item->setCheckable(true);  // which also makes it unchecked
    if (checked) item->setCheckState(Qt::Checked);
    item->setData(data, kDataRole);
    const Appending row{text, checked};
    appending_ = &row;
    model_->appendRow(item);
    appending_ = nullptr;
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
    if (row == 0 && checked && rows > 1) setRowsAfterAll(Qt::Checked);
    updateText();
}

void LumMultiSelectComboBox::setRowsAfterAll(Qt::CheckState state) {
    const int rows = model_->rowCount();
    // One change notice for the whole range instead of one per row.
    {
        const QSignalBlocker quiet(model_);
        for (int r = 1; r < rows; ++r) model_->item(r)->setCheckState(state);
    }
    // What was just written is kept as it is written, so that the notice
    // below need not read every row back.
    const bool on = state != Qt::Unchecked;
    for (int r = 1; r < rows && r < int(states_.size()); ++r) {
        notUnchecked_ += int(on) - int(states_[size_t(r)] != Qt::Unchecked);
        states_[size_t(r)] = quint8(state);
    }
    knownRange_ = {1, rows - 1};
    emit model_->dataChanged(model_->index(1, 0), model_->index(rows - 1, 0), {Qt::CheckStateRole});
    knownRange_ = {-1, -1};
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
        setRowsAfterAll(nowChecked ? Qt::Checked : Qt::Unchecked);
    }
    updateText();
}

QString LumMultiSelectComboBox::summaryFor(const std::vector<int>& rows) {
    const QFont& font = lineEdit_->font();
    const int width = lineEdit_->width();
    const int count = int(rows.size());
    // The field shows only the first few names; while those, the font and
    // the width stay the same, so does the field, and nothing is measured.
    const int used = summaryNames_.size();
    bool same = summaryWidth_ == width && count >= used && (summaryFilled_ || count == used) && summaryFont_ == font;
    for (int i = 0; same && i < used; ++i) same = summaryNames_[i] == texts_[size_t(rows[size_t(i)])].text;
    if (same) return summary_;
    // Only what can show is measured: names are added until they
    // pass the field's width, so a long list costs no more than a short one.
    QString shown;
    summaryNames_.clear();
    int advance = 0;
    if (count > 0) {
        const QFontMetrics metrics(font);
        const QString separator = QStringLiteral("、");
        for (int i = 0; i < count && advance <= width; ++i) {
            const QString& text = texts_[size_t(rows[size_t(i)])].text;
            const QString chunk = i == 0 ? text : separator + text;
            shown += chunk;
            advance += metrics.horizontalAdvance(chunk);
            summaryNames_ << text;
        }
        if (advance > width || metrics.horizontalAdvance(shown) > width)
            shown = metrics.elidedText(shown, Qt::ElideRight, width);
    }
    summaryFilled_ = advance > width;
    summaryFont_ = font;
    summaryWidth_ = width;
    summary_ = shown;
    return shown;
}

void LumMultiSelectComboBox::updateText() {
    std::vector<int>& rows = checkedRows_;
    rows.clear();
    int htmlLength = 0;
    if (!states_.empty() && states_[0] == Qt::Checked) {
        rows.push_back(0);
    } else if (notUnchecked_ > 0) {
        const int count = int(states_.size());
        // notUnchecked_ says how many there are: the scan ends at the last.
        for (int r = 0; int(rows.size()) < notUnchecked_; ++r) {
            r = nextNonZero(states_.data(), r, count);
            if (r == count) break;
            rows.push_back(r);
        }
    }
    for (const int r : rows) {
        RowText& row = texts_[size_t(r)];
        if (!row.htmlKnown) {
            row.html = htmlEscaped(row.text);
            row.htmlKnown = true;
        }
        htmlLength += row.html.size();
    }
    const QString shown = summaryFor(rows);
    if (lineEdit_->text() != shown) lineEdit_->setText(shown);
    // Names come from devices and servers: the tip shows them as typed,
    // never read as markup, one per line.
    QString tip;
    if (!rows.empty()) {
        tip.reserve(htmlLength + 4 * int(rows.size()) + 40);
        tip += QLatin1String("<p style='white-space:pre'>");
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) tip += QLatin1String("<br>");
            tip += texts_[size_t(rows[i])].html;
        }
        tip += QLatin1String("</p>");
    }
    if (lineEdit_->toolTip() != tip) lineEdit_->setToolTip(tip);
}

void LumMultiSelectComboBox::showPopup() {
    // The list is only ever seen in the popup, so it is styled when that
    // first opens: a combo that is never opened does without a style sheet
    // of its own. A sheet a caller gave the list is kept.
    if (!listStyled_) {
        listStyled_ = true;
        if (view_->styleSheet().isEmpty())
            view_->setStyleSheet(QStringLiteral(
                "QWidget{background-color:#FFFFFF;}QListView{border:1px solid #CCCCCC;padding:4px 0px;}"));
    }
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

// A plain combo moves its current row on these keys and reports it as
// activated, which here would tick rows (or all of them) with the list
// closed. Rows change only by a click on the open list; Alt+Down and the
// other keys still reach the combo, so the list opens from the keyboard.
void LumMultiSelectComboBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!(event->modifiers() & Qt::AltModifier)) {
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QComboBox::keyPressEvent(event);
}
