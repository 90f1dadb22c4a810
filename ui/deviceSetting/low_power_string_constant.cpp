#include "ui/deviceSetting/low_power_string_constant.h"

#include <QCoreApplication>

#include "ui/widgets/widget_resources.h"

static void initLowPowerResourceOnce() { Q_INIT_RESOURCE(LowPower); }

void initLowPowerResources() {
    static const bool done = (initWidgetLibraryResources(), initLowPowerResourceOnce(), true);
    (void)done;
}

QString lowPowerText(const char* id) { return QCoreApplication::translate(LowPowerStringConstant::kContext, id); }
