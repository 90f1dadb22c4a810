#pragma once

#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/video/relay_count_down_helper.h"
#include "app/video/video_cell_relay_count_down_widget.h"

class QWidget;

// Mix-in of windows that own relay players: counts their relay play time,
// shows the still-watching bar when the budget runs out and hands the bar's
// events to the owner. Owners list it as their last base. GUI thread only.
class RelayCountDownListener {
public:
    // The bar's style, its parent, its width and its position there. An
    // owner that never calls this counts without a bar.
    void initRelayCountDown(int style, QWidget* parent, int width, const QPoint& position);

    // A status report of one of the owner's players: onRelay tells whether
    // it now plays over a relay; exempt keeps the report out of the count.
    // A player joining a stopped count has its relay lifetime renewed
    // (UpdateLifeTime); the reference is not kept.
    template <class Player>
    void onRelayPlayStatus(int key, bool onRelay, bool exempt, const std::shared_ptr<Player>& player) {
        std::function<void()> renew;
        if (player) renew = [&player] { player->UpdateLifeTime(); };
        applyRelayPlayStatus(key, onRelay, exempt, renew);
    }

    void continueRelayPlay();
    void showRelayCountDownWidget();
    void showRelayTipDialog(QWidget* parent);
    void closeRelayCountDownWidget();
    void stopRelayCountDown(int key);
    void setRelayCountDownWidth(int width);

    // Events of the bar: 6 pause, 21 continue, 16-18 the VIP offer.
    virtual void onRelayCellEvent(int event);
    // User activity of the owner's choosing: extend the count and renew the
    // owner's relay players when it was expiring.
    virtual void renewRelayPlay() = 0;

protected:
    RelayCountDownListener() = default;
    // Both objects are Qt children of parentWidget; the guards see whether
    // that widget already took them.
    ~RelayCountDownListener();

    QPointer<RelayCountDownHelper> countDownHelper;
    QPointer<VideoCellRelayCountDownWidget> countDownWidget;
    int style = 0;
    QWidget* parentWidget = nullptr;
    int barWidth = 0;
    QPoint barPosition;

private:
    void applyRelayPlayStatus(int key, bool onRelay, bool exempt, const std::function<void()>& renewPlayer);
};

// Whether the settings hub's video display delegate asks for counting.
bool relayCountDownEnabled();
