#pragma once

#include <QString>

// The panel's texts by id: the catalogue's translation of the id (context
// HalvoStringConstant, or SettingDeviceStringConstant for the settings
// entries), else the Chinese source text. An unknown id comes back as is.
QString deviceTreePanelText(const QString& id);
