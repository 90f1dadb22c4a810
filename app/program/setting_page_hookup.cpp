#include "app/program/setting_page_hookup.h"

#include <QStackedWidget>

#include "app/main_window/halvo_main_window.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/regiontree/setting_widget_tab.h"

SettingWidgetTab* installSettingPage(HalvoMainWindow& window) {
    // Made in the window's page stack, so the finished page is not moved to
    // another parent: that would polish its whole tree again under the
    // application's style sheet.
    auto* page = new SettingWidgetTab(window.form()->stackedWidget);
    window.setSettingPage(page);
    return page;
}
