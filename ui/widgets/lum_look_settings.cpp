/*
 * Holds the single settings object, built on the first call.
 */
#include "ui/widgets/lum_look_settings.h"

LumLookSettings& lumLookSettings() {
    static LumLookSettings settings;
    return settings;
}
