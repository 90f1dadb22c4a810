#pragma once

// Device-tree items as the tree loader makes them, for the group editor's
// tests: a kind, a name, and for a device its id and online state.

#include <QStandardItem>
#include <QString>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace halvo::test::customgroup {

inline QStandardItem* node(int kind, const QString& name, const QString& id = {}, bool online = true) {
    using namespace HalvoDeviceTreeModelUtil;
    auto* item = new HalvoDeviceTreeItem;
    item->setData(kind, kRoleKind);
    item->setData(name, kRoleName);
    item->setData(kUnchecked, kRoleCheckState);
    if (!id.isEmpty()) {
        item->setData(id, kRoleDeviceId);
        item->setData(online, kRoleOnline);
    }
    return item;
}

}  // namespace halvo::test::customgroup
