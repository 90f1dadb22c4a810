#pragma once

class HalvoMainWindow;
class SettingWidgetTab;

// The settings page in the main window's settings tab: made in the
// window's page stack, in the place of the tab's placeholder; the window
// owns it from then on. GUI thread, after the service registry's
// initialisation (the storage page reads the configuration as it is made).
SettingWidgetTab* installSettingPage(HalvoMainWindow& window);
