/*
 * Keeps the check states of a flat device list and derives the state of the header box from them.
 * A check written through setData announces the header state at once, while adding, taking or
 * removing rows does not, so a caller that does so has to call updateHeaderCheckState afterwards.
 * The CustomGroupFlatList functions work on the same rows and the same role.
 */
#include "app/customgroup/edit/halvo_custom_group_added_device_model.h"

#include "app/customgroup/edit/custom_group_edit_roles.h"
#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {
using HalvoDeviceTreeModelUtil::kRoleCheckState;
using namespace CustomGroupEditRoles;

int rowState(const QStandardItemModel* model, int row) {
    // A row without an item counts as unchecked.
    const QStandardItem* item = model->item(row);
    return item ? item->data(kRoleCheckState).toInt() : kAddedUnchecked;
}
}  // namespace

bool HalvoCustomGroupAddedDeviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const bool result = QStandardItemModel::setData(index, value, role);
    if (role == kRoleCheckState) updateHeaderCheckState();
    return result;
}

int HalvoCustomGroupAddedDeviceModel::headerCheckState() const {
    const int rows = rowCount();
    int checked = 0;
    int marked = 0;
    for (int row = 0; row < rows; ++row) {
        const int state = rowState(this, row);
        if (state != kAddedUnchecked) ++marked;
        if (state == kAddedChecked) ++checked;
    }
    if (rows == 0 || marked == 0) return 0;
    // States 2, 0, 2 give checked = 2 of 3 rows and so 1; states 2, 2, 2 give 2.
    return checked == rows ? 2 : 1;
}

void HalvoCustomGroupAddedDeviceModel::updateHeaderCheckState() { Q_EMIT signalHeaderCheckboxChanged(headerCheckState()); }

namespace CustomGroupFlatList {

QList<QStandardItem*> collectCheckedRows(QStandardItemModel* model) {
    QList<QStandardItem*> out;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (rowState(model, row) == kAddedChecked) out.append(model->item(row));
    }
    return out;
}

int countCheckedRows(QStandardItemModel* model) { return collectCheckedRows(model).size(); }

void setListCheckState(QStandardItemModel* model, bool checked) {
    for (int row = 0; row < model->rowCount(); ++row) {
        // On the added model each write announces the header state: checking three clear rows
        // yields 1, 1, 2.
        model->setData(model->index(row, 0), checked ? kAddedChecked : kAddedUnchecked, kRoleCheckState);
    }
}

bool moveListRow(QStandardItemModel* model, int from, int to) {
    const int rows = model->rowCount();
    if (from < 0 || from >= rows || to < 0 || to > rows || to == from) return false;
    // A destination inside the moved range (to == from + 1) is no move.
    if (to == from + 1) return false;
    // The items move with all their roles; the views see a removal and an
    // insertion (the standard model has no row move of its own).
    const QList<QStandardItem*> taken = model->takeRow(from);
    // Taking the row shifts the later ones up by one: row 1 with destination 3 goes in at 2, while
    // row 2 with destination 1 goes in at 1.
    model->insertRow(from < to ? to - 1 : to, taken);
    return true;
}

}  // namespace CustomGroupFlatList
