/*
 * Constant answers without state: no countdown, VIP type 0.
 */
#include "ui/deviceSetting/halvo_setting_video_display_delegate.h"

bool HalvoSettingVideoDisplayDelegate::isRelayCountDownEnabled() { return false; }

int HalvoSettingVideoDisplayDelegate::relayVipType() { return 0; }
