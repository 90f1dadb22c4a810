#pragma once

#include <string>

#include "app/devicetree/halvo_device_tree_widget.h"

class QStandardItemModel;

// The device tree panel's add and manage dialogs get their body here: the
// custom group editor over the panel's model, opened on a new group
// (mode 0, empty id) or on the group with the id (mode 1). The editor's
// library builds on the panel's, so the session hands this to the panel
// as its Environment::makeGroupEditor.
//
// Threads: GUI thread only.
HalvoDeviceTreeWidget::GroupEditor makeCustomGroupEditor(QStandardItemModel* deviceTree, int mode,
                                                         const std::string& groupId);
