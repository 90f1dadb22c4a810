#pragma once

#include <QString>
#include <QtGlobal>

// The wake-up dialog's user texts, by string ID; shown through
// QCoreApplication::translate(kContext, ID).
struct LowPowerStringConstant {
    static constexpr const char* kContext = "LowPowerStringConstant";

#define HALVO_LOWPOWER_ID(id) static constexpr const char* id = QT_TRANSLATE_NOOP("LowPowerStringConstant", #id)
    HALVO_LOWPOWER_ID(LOW_POWER_WAKING_DEVICE);
    HALVO_LOWPOWER_ID(LOW_POWER_REBOOT_CLOSE);
    HALVO_LOWPOWER_ID(LOW_POWER_PALY_WAKING_UP_TIME);
    HALVO_LOWPOWER_ID(LOW_POWER_WAKE_UP_FAILURE);
    HALVO_LOWPOWER_ID(LOW_POWER_DEVICE_OFFLINE);
#undef HALVO_LOWPOWER_ID
};

// Registers the module's pictures and catalogue (once).
void initLowPowerResources();
QString lowPowerText(const char* id);
