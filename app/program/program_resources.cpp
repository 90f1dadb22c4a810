#include "app/program/program_resources.h"

#include "app/guide/guide_resources.h"
#include "app/main_window/main_window_resources.h"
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
