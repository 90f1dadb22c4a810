#pragma once

// Custom-group rows read by column name, shared by the keyed store and the
// import of an older version's file; each reads a row's order its own way.

#include <cstdint>
#include <string>

#include "app/customgroup/custom_group.h"
#include "util/sql/statement.h"

namespace CustomGroupRows {

// The column's text; empty when the row has no such column.
inline std::string textColumn(const kutil::sql::Statement& row, const char* name) {
    const int column = row.columnIndex(name);
    return column < 0 ? std::string() : row.columnText(column);
}

// A member from its row, with the order as the caller read it.
inline CustomGroupDevice deviceFromRow(const kutil::sql::Statement& row, int32_t orderNumber) {
    CustomGroupDevice device;
    device.DeviceID = textColumn(row, "DeviceID");
    device.DeviceName = textColumn(row, "DeviceName");
    device.ParentGroupID = textColumn(row, "ParentGroupID");
    device.OrderNumber = orderNumber;
    return device;
}

}  // namespace CustomGroupRows
