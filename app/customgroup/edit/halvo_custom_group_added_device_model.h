#pragma once

#include <QList>
#include <QStandardItemModel>

// The flat list of the edited group's devices: one top-level row per
// device with role 265 name, 268 device id, 269 check (0 or 2), 275 online
// flag and 286 group id. It announces the check-all state of its header
// box: 0 none (or no rows), 1 some, 2 all.
//
// Threads: GUI thread only.
class HalvoCustomGroupAddedDeviceModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit HalvoCustomGroupAddedDeviceModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}

    // The base's setData; a change of role 269 announces the header state.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Recomputes and announces the header state (after rows came or went).
    void updateHeaderCheckState();
    int headerCheckState() const;

Q_SIGNALS:
    void signalHeaderCheckboxChanged(int state);
};

// Operations on the top-level rows (column 0) of a flat model.
namespace CustomGroupFlatList {
// The items whose role 269 is 2, in row order.
QList<QStandardItem*> collectCheckedRows(QStandardItemModel* model);
int countCheckedRows(QStandardItemModel* model);
// Role 269 of every row (hidden ones too) to 2 or 0, through setData.
void setListCheckState(QStandardItemModel* model, bool checked);
// Moves row `from` to destination `to`, counted before the move (from - 1
// one place up, from + 2 one place down). False, nothing changed or
// announced, out of bounds, for to == from and for to == from + 1.
bool moveListRow(QStandardItemModel* model, int from, int to);
}  // namespace CustomGroupFlatList
