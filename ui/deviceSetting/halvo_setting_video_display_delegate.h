#pragma once

#include "ui/deviceSetting/video_display_delegate.h"

// The desktop client's answers: relay plays are not counted down and no
// VIP offer is made.
class HalvoSettingVideoDisplayDelegate : public VideoDisplayDelegate {
public:
    bool isRelayCountDownEnabled() override;
    int relayVipType() override;
};
