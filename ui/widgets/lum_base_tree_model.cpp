#include "ui/widgets/lum_base_tree_model.h"

#include <QColor>
#include <QTreeView>

#include <algorithm>

namespace {

constexpr int kDefaultHeaderAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// QVariant's own ordering; an invalid value sorts before every valid one.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
bool variantLess(const QVariant& a, const QVariant& b) { return a < b; }
bool variantGreater(const QVariant& a, const QVariant& b) { return a > b; }
QT_WARNING_POP

}  // namespace

LumBaseTreeModel::LumBaseTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The list is flat: an item has no rows or columns under it. Answering the
// top-level counts for every parent would tell views and proxies that each
// item holds a copy of the whole list.
QModelIndex LumBaseTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column >= columnCount_) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex LumBaseTreeModel::parent(const QModelIndex&) const { return QModelIndex(); }

int LumBaseTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }

int LumBaseTreeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant LumBaseTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    return cellData(index.row(), index.column(), role);
}

bool LumBaseTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    return setCellData(index.row(), index.column(), role, value);
}

Qt::ItemFlags LumBaseTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return QAbstractItemModel::flags(index);
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

QVariant LumBaseTreeModel::headerData(int section, Qt::Orientation, int role) const {
    const Cell* stored = section >= 0 && section < header_.size() ? &header_[section] : nullptr;
    auto storedValue = [&](int storedRole) -> QVariant {
        if (!stored) return QVariant();
        return stored->value(storedRole);
    };
    switch (role) {
    case Qt::DisplayRole: {
        const QVariant value = storedValue(Qt::DisplayRole);
        return value.isValid() ? value.toString() : QString();
    }
    case Qt::TextAlignmentRole: {
        const QVariant value = storedValue(role);
        return value.isValid() ? value : QVariant(kDefaultHeaderAlignment);
    }
    case Qt::ForegroundRole: {
        const QVariant value = storedValue(role);
        return value.isValid() ? value : QVariant(QColor(Qt::black));
    }
    default:
        return QVariant();
    }
}

bool LumBaseTreeModel::setHeaderData(int section, Qt::Orientation, const QVariant& value, int role) {
    if (section < 0) return false;
    if (header_.size() <= section) header_.resize(section + 1);
    header_[section].insert(role, value);
    return true;
}

bool LumBaseTreeModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (row < 0 || count <= 0 || row > rows_.size() - count) return false;
    beginRemoveRows(parent, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    updateHeaderCheckState();
    return true;
}

void LumBaseTreeModel::sort(int column, Qt::SortOrder order) {
    if (order != Qt::AscendingOrder && order != Qt::DescendingOrder) return;
    beginResetModel();
    // Keys are read once; rows move by index so the cells are not copied per comparison.
    struct Keyed {
        QVariant key;
        int row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows_.size());
    for (int row = 0; row < rows_.size(); ++row) keyed.push_back({cellData(row, column, sortRole_), row});
    // Equal keys keep their order, as a neighbour-exchange sort keeps them.
    if (order == Qt::AscendingOrder)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return variantGreater(b.key, a.key); });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return variantLess(b.key, a.key); });
    QVector<Row> sorted;
    sorted.reserve(rows_.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(rows_[k.row]));
    rows_ = std::move(sorted);
    endResetModel();
}

void LumBaseTreeModel::setColumnCount(int count) {
    if (count < 0) return;
    columnCount_ = count;
}

QVariant LumBaseTreeModel::cellData(int row, int column, int role) const {
    if (row < 0 || column < 0 || row >= rows_.size()) return QVariant();
    const Row& cells = rows_[row];
    if (column >= cells.size()) return QVariant();
    return cells[column].value(role);
}

bool LumBaseTreeModel::setCellData(int row, int column, int role, const QVariant& value) {
    if (row < 0 || column < 0) return false;
    const bool newRow = rows_.size() <= row;
    if (newRow) rows_.resize(row + 1);
    Row& cells = rows_[row];
    if (cells.size() <= column) cells.resize(column + 1);
    Cell& cell = cells[column];
    auto found = cell.constFind(role);
    if (found != cell.constEnd() && found.value() == value) return true;
    if (column == 0 && runningCounts_ && !newRow) {
        countRow(row, -1, *runningCounts_);
        rows_[row][0].insert(role, value);
        countRow(row, 1, *runningCounts_);
        emitHeaderState(*runningCounts_);
    } else {
        cell.insert(role, value);
        if (column == 0) updateHeaderCheckState();
    }
    emit signalDataChanged(row, column);
    return true;
}

void LumBaseTreeModel::clearRows() {
    beginResetModel();
    rows_.clear();
    endResetModel();
    updateHeaderCheckState();
}

void LumBaseTreeModel::setItemText(int row, int column, const QString& text) {
    setCellData(row, column, Qt::DisplayRole, text);
}

void LumBaseTreeModel::setItemToolTip(int row, int column, const QString& toolTip) {
    setCellData(row, column, Qt::ToolTipRole, toolTip);
}

void LumBaseTreeModel::setItemAlignment(int row, int column, int alignment) {
    setCellData(row, column, Qt::TextAlignmentRole, alignment);
}

void LumBaseTreeModel::setSortRole(int role) { sortRole_ = role; }

void LumBaseTreeModel::setCountCheckableRowsOnly(bool on) { checkableOnly_ = on; }

void LumBaseTreeModel::setAllRowsChecked(bool checked, bool includeMarkedHidden) {
    // The header state follows row by row, from totals kept up to date per
    // row; anything that recounts meanwhile (a slot removing rows) refreshes them.
    HeaderCounts counts = countHeader();
    HeaderCounts* outer = runningCounts_;
    runningCounts_ = &counts;
    for (int row = 0; row < rows_.size(); ++row) {
        if (isRowHidden(row) && !(includeMarkedHidden && flag(row, CheckWhenHiddenRole))) continue;
        if (!flag(row, CheckableRole)) continue;
        setCellData(row, 0, CheckedRole, checked);
    }
    runningCounts_ = outer;
}

bool LumBaseTreeModel::isRowChecked(int row) const { return flag(row, CheckableRole) && flag(row, CheckedRole); }

bool LumBaseTreeModel::isRowCounted(int row, bool includeMarkedHidden) const {
    return !isRowHidden(row) || (includeMarkedHidden && flag(row, CheckWhenHiddenRole));
}

bool LumBaseTreeModel::isRowCheckedAndCounted(int row, bool includeMarkedHidden) const {
    return isRowChecked(row) && isRowCounted(row, includeMarkedHidden);
}

QList<int> LumBaseTreeModel::checkedRows() const {
    QList<int> rows;
    for (int row = 0; row < rows_.size(); ++row)
        if (isRowChecked(row)) rows.append(row);
    return rows;
}

int LumBaseTreeModel::checkedRowCount() const { return checkedRows().size(); }

QList<int> LumBaseTreeModel::countedCheckedRows() const {
    QList<int> rows;
    for (int row = 0; row < rows_.size(); ++row)
        if (isRowCheckedAndCounted(row, true)) rows.append(row);
    return rows;
}

int LumBaseTreeModel::countedCheckedRowCount() const { return countedCheckedRows().size(); }

bool LumBaseTreeModel::areCountedRowsChecked(bool includeMarkedHidden) const {
    for (int row = 0; row < rows_.size(); ++row)
        if (isRowCounted(row, includeMarkedHidden) && !isRowChecked(row)) return false;
    return true;
}

bool LumBaseTreeModel::hasVisibleRow() const {
    for (int row = 0; row < rows_.size(); ++row)
        if (!isRowHidden(row)) return true;
    return false;
}

bool LumBaseTreeModel::isEmpty() const { return rows_.isEmpty(); }

int LumBaseTreeModel::checkStateFor(int checked, int total) {
    if (checked <= 0) return kStateNone;
    if (checked < total) return kStateSome;
    if (checked == total) return kStateAll;
    return kStateNone;
}

bool LumBaseTreeModel::swapRowCells(int row1, int row2, int firstColumn, int lastColumn) {
    const int count = rows_.size();
    if (row1 < 0 || row2 < 0 || row1 >= count || row2 >= count) return false;
    if (row1 == row2) return true;
    if (firstColumn < 0 || lastColumn < firstColumn) return false;
    Row& a = rows_[row1];
    Row& b = rows_[row2];
    if (lastColumn >= a.size() || lastColumn >= b.size()) return false;
    for (int column = firstColumn; column <= lastColumn; ++column) std::swap(a[column], b[column]);
    return true;
}

void LumBaseTreeModel::startInsertRows(const QModelIndex& parent, int first, int last) {
    beginInsertRows(parent, first, last);
}

void LumBaseTreeModel::finishInsertRows() { endInsertRows(); }

void LumBaseTreeModel::updateHeaderCheckState() {
    const HeaderCounts counts = countHeader();
    if (runningCounts_) *runningCounts_ = counts;
    emitHeaderState(counts);
}

QTreeView* LumBaseTreeModel::view() const { return qobject_cast<QTreeView*>(QObject::parent()); }

bool LumBaseTreeModel::isRowHidden(int row) const {
    const QTreeView* tree = view();
    return tree && tree->isRowHidden(row, QModelIndex());
}

bool LumBaseTreeModel::flag(int row, int role) const { return cellData(row, 0, role).toBool(); }

void LumBaseTreeModel::countRow(int row, int sign, HeaderCounts& counts) const {
    const QTreeView* tree = view();
    const bool shown = tree && !tree->isRowHidden(row, QModelIndex());
    if (flag(row, CheckableRole)) {
        if (flag(row, CheckedRole)) {
            counts.checkedAll += sign;
            if (shown) counts.checkedShown += sign;
        }
    } else {
        counts.uncheckableAll += sign;
        if (shown) counts.uncheckableShown += sign;
    }
    if (shown) counts.shownTotal += sign;
}

LumBaseTreeModel::HeaderCounts LumBaseTreeModel::countHeader() const {
    HeaderCounts counts;
    for (int row = 0; row < rows_.size(); ++row) countRow(row, 1, counts);
    return counts;
}

void LumBaseTreeModel::emitHeaderState(const HeaderCounts& counts) {
    const int rows = rows_.size();
    const int totalAll = checkableOnly_ ? rows - counts.uncheckableAll : rows;
    const int totalShown = checkableOnly_ ? counts.shownTotal - counts.uncheckableShown : counts.shownTotal;
    emit signalHeaderCheckboxChanged(checkStateFor(counts.checkedAll, totalAll));
    emit signalHeaderVisibleCheckboxChanged(checkStateFor(counts.checkedShown, totalShown));
}
