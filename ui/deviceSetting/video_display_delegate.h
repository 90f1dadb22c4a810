#pragma once

// The answers a video pane of the settings code needs from the client
// around it. Only the relay count-down questions exist so far; the player
// questions join them with the settings video pane.
class VideoDisplayDelegate {
public:
    virtual ~VideoDisplayDelegate() = default;

    // Whether windows that play over a relay count their play time down.
    virtual bool isRelayCountDownEnabled() = 0;
    // The VIP offer of the relay count-down bar: 0 none, 1 free trial,
    // 2 open VIP, 3 view VIP.
    virtual int relayVipType() = 0;
};
