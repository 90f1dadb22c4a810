#include "app/program/program_resources.h"

#include <QCoreApplication>
#include <QTranslator>

#include "app/guide/guide_resources.h"
#include "app/main_window/main_window_resources.h"
#include "app/play/play_string_constant.h"
#include "app/startup/application_startup.h"
#include "app/video/video_cell_string_constant.h"
#include "ui/deviceSetting/low_power_string_constant.h"
#include "ui/widgets/widget_resources.h"

void registerProgramResources() {
    initWidgetLibraryResources();
    initMainWindowResources();
    initVideoCellResources();
    initLowPowerResources();
    initGuideResources();
}

std::vector<std::unique_ptr<QTranslator>> installProgramTranslators() {
    std::vector<std::unique_ptr<QTranslator>> translators =
        ApplicationStartup::loadTranslators(ApplicationStartup::kCatalogues, ApplicationStartup::kCatalogueCount);
    for (const auto& translator : translators) QCoreApplication::installTranslator(translator.get());
    installPlayCatalogue();
    return translators;
}
