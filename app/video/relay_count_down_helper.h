#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>

// The relay play count of one window: a budget of kBudgetSeconds, counted
// once a second while any of the window's play keys plays over a relay.
// GUI thread only.
class RelayCountDownHelper : public QObject {
    Q_OBJECT
public:
    static constexpr int kBudgetSeconds = 588;
    // Below this many seconds left, user activity renews the budget.
    static constexpr int kExtendBelowSeconds = 300;

    explicit RelayCountDownHelper(QObject* parent = nullptr);

    // A key on relay starts the count when none runs; the last key off
    // relay stops it.
    void setRelayPlaying(int key, bool playing);
    QSet<int> relayKeys() const { return keys; }
    bool isCounting() const { return timer.isActive(); }
    // Starts a stopped count from the full budget.
    void resumeIfStopped();
    // With less than kExtendBelowSeconds left, refills the budget and says
    // so; a stopped count stays stopped.
    bool extendIfExpiring();
    void stop();
    void clear();
    int remainingSeconds() const { return remaining; }

public slots:
    void slotTimeOut();

signals:
    void signalRelayTimeout();

private:
    void start();

    QTimer timer;
    int remaining = 0;
    QSet<int> keys;
};
