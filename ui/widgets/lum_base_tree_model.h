#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QVariant>
#include <QVector>

class QTreeView;

// The flat model behind the check-box lists. Each cell holds any number of
// roles; column 0 carries the check-box roles from which the model derives
// the state of a check-all header box (8 none, 16 some, 32 all). Changes are
// reported through the model's own signals, not through Qt's change
// notifications. "Hidden" means hidden in the QTreeView that is the model's
// parent object; without such a view no row is hidden. GUI thread only.
class LumBaseTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        CheckableRole = Qt::UserRole + 1,
        CheckedRole = Qt::UserRole + 2,
        CheckWhenHiddenRole = Qt::UserRole + 3,
    };
    static constexpr int kStateNone = 8;   // QStyle::State_Off
    static constexpr int kStateSome = 16;  // QStyle::State_NoChange
    static constexpr int kStateAll = 32;   // QStyle::State_On

    explicit LumBaseTreeModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    // False, changing nothing, when the range is empty or reaches past the last row.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    // Stable; an order other than ascending or descending does nothing.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    virtual void setColumnCount(int count);
    virtual QVariant cellData(int row, int column, int role) const;
    virtual bool setCellData(int row, int column, int role, const QVariant& value);

    void clearRows();
    void setItemText(int row, int column, const QString& text);
    void setItemToolTip(int row, int column, const QString& toolTip);
    void setItemAlignment(int row, int column, int alignment);
    void setSortRole(int role);
    void setCountCheckableRowsOnly(bool on);
    void setAllRowsChecked(bool checked, bool includeMarkedHidden);

    bool isRowChecked(int row) const;
    bool isRowCounted(int row, bool includeMarkedHidden) const;
    bool isRowCheckedAndCounted(int row, bool includeMarkedHidden) const;
    QList<int> checkedRows() const;
    int checkedRowCount() const;
    QList<int> countedCheckedRows() const;
    int countedCheckedRowCount() const;
    bool areCountedRowsChecked(bool includeMarkedHidden) const;
    bool hasVisibleRow() const;
    bool isEmpty() const;
    static int checkStateFor(int checked, int total);

    // False when a row is out of range or either row lacks a cell of the
    // column range (nothing changes then); true without change for one row.
    bool swapRowCells(int row1, int row2, int firstColumn, int lastColumn);

    void startInsertRows(const QModelIndex& parent, int first, int last);
    void finishInsertRows();

signals:
    void signalHeaderCheckboxChanged(int state);
    void signalHeaderVisibleCheckboxChanged(int state);
    void signalDataChanged(int row, int col);

protected:
    void updateHeaderCheckState();

private:
    using Cell = QMap<int, QVariant>;
    using Row = QVector<Cell>;

    // The totals both header states are computed from.
    struct HeaderCounts {
        int checkedAll = 0;
        int checkedShown = 0;
        int uncheckableAll = 0;
        int uncheckableShown = 0;
        int shownTotal = 0;
    };

    QTreeView* view() const;
    bool isRowHidden(int row) const;
    bool flag(int row, int role) const;
    HeaderCounts countHeader() const;
    // Adds (sign 1) or takes away (sign -1) one row's part of the totals.
    void countRow(int row, int sign, HeaderCounts& counts) const;
    void emitHeaderState(const HeaderCounts& counts);

    QVector<Row> rows_;
    QVector<Cell> header_;
    int columnCount_ = 0;
    int sortRole_ = Qt::DisplayRole;
    bool checkableOnly_ = false;
    // While setAllRowsChecked runs: its running totals, updated per written
    // row instead of recounting every row after each one.
    HeaderCounts* runningCounts_ = nullptr;
};
