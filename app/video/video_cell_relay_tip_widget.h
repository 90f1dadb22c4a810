#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The overlay over a video that was paused because its relay play budget
// ran out: it offers to continue, and a VIP offer when there is one. The
// video cell creates, places and deletes it.
class VideoCellRelayTipWidget : public QWidget {
    Q_OBJECT
public:
    // Below this size the overlay takes its small form.
    static constexpr int kLargeWidth = 200;
    static constexpr int kLargeHeight = 154;

    VideoCellRelayTipWidget(bool showCloseButton, int vipType, QWidget* parent);

    // Fixes the overlay to the size and lays its elements out for it.
    void adjustToSize(const QSize& size);
    void updateVipText();
    void setVipType(int type);
    int vipType() const { return vip; }
    void setVipVisible(bool on);
    bool isLarge() const { return large; }

public slots:
    void slotClickBtnMoreOperation();

signals:
    void signalCloseWindow();
    void signalContinuePlay();
    void signalHandleVIPStatus();
    void signalShowRelayTip();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool large = true;
    int vip;
    QWidget* widgetContainer = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* labelTip = nullptr;
    QWidget* widgetChooseTip = nullptr;
    QPushButton* btnPlay = nullptr;
    QLabel* labelPlayTip = nullptr;
    QPushButton* btnMoreOperation = nullptr;
    QLabel* labelVIPTip = nullptr;
};
