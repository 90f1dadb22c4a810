/*
 * Counts a budget down on a one-second timer while the set of keys holds something, and signals
 * when it has run out.
 */
#include "app/video/relay_count_down_helper.h"

RelayCountDownHelper::RelayCountDownHelper(QObject* parent) : QObject(parent) {
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &RelayCountDownHelper::slotTimeOut);
}

void RelayCountDownHelper::start() {
    timer.start();
    remaining = kBudgetSeconds;
}

void RelayCountDownHelper::setRelayPlaying(int key, bool playing) {
    if (playing) {
        keys.insert(key);
        if (!timer.isActive()) start();
        return;
    }
    keys.remove(key);
    if (keys.isEmpty()) timer.stop();
}

void RelayCountDownHelper::resumeIfStopped() {
    if (!timer.isActive()) start();
}

bool RelayCountDownHelper::extendIfExpiring() {
    if (remaining >= kExtendBelowSeconds) return false;
    remaining = kBudgetSeconds;
    return true;
}

void RelayCountDownHelper::stop() { timer.stop(); }

void RelayCountDownHelper::clear() {
    keys.clear();
    timer.stop();
}

void RelayCountDownHelper::slotTimeOut() {
    // The tick that reaches 0 only decrements; the next one signals, so 588 takes 589 ticks.
    // Stopping before the emit lets a receiver restart the count through resumeIfStopped.
    if (remaining <= 0) {
        timer.stop();
        emit signalRelayTimeout();
        return;
    }
    --remaining;
}
