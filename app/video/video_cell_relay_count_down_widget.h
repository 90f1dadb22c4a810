#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The slim "still watching?" bar of a window whose relay play budget ran
// out: it counts 10 more seconds and then asks its owner to pause.
class VideoCellRelayCountDownWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSeconds = 10;

    // style: 0 dark with the VIP button, 1 dark without, 2 light with,
    // 3 light without; other values leave the bar unstyled.
    VideoCellRelayCountDownWidget(int style, QWidget* parent);

    void setVipType(int type);
    int vipType() const { return vip; }
    void setBarWidth(int width);
    void updateStyle();

public slots:
    void slotClickBtnJumpVIP();
    void slotTimeOut();

signals:
    void signalCloseWindow();
    void signalContinuePlay();
    void signalHandleVIPStatus();
    void signalShowRelayTip();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int style;
    int vip = 0;
    int count = kSeconds;
    QTimer timer;
    QLabel* labelTip = nullptr;
    QLabel* labelNum = nullptr;
    QLabel* labelCount = nullptr;
    QPushButton* btnContinuePlay = nullptr;
    QPushButton* btnJumpVIP = nullptr;
    QPushButton* btnClose = nullptr;
};

// The text of a relay VIP offer (1 free trial, 2 open VIP, 3 view VIP);
// empty for other types.
QString relayVipText(int vipType);
// The width of a text in the forms' font, "Microsoft YaHei" at 12 points.
int relayVipTextWidth(const QString& text);
