#pragma once

// What a tree item answers, role by role, so that two items (a row made by
// the tree and one filled by hand) compare as the views see them.

#include <QStandardItem>
#include <QVariant>

#include <map>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace halvo::test {

// Every role an item answers, by role.
inline std::map<int, QVariant> rolesOf(const QStandardItem* item) {
    std::map<int, QVariant> out;
    for (int role = 0; role <= HalvoDeviceTreeModelUtil::kRolePlaceholderSortKey; ++role) {
        const QVariant v = item->data(role);
        if (v.isValid()) out.emplace(role, v);
    }
    return out;
}

}  // namespace halvo::test
