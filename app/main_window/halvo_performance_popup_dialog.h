#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The small panel under the title bar's performance indicator that shows
// the whole computer's CPU and memory use it is given. GUI thread.
class HalvoPerformancePopupDialog : public QDialog {
    Q_OBJECT
public:
    // At or above this a bar's chunk turns red.
    static constexpr int kAlarmPercent = 90;

    explicit HalvoPerformancePopupDialog(QWidget* parent = nullptr);

    void setUsage(int cpuPercent, int memoryPercent);

    QProgressBar* cpuBar() const { return barCpu_; }
    QProgressBar* memoryBar() const { return barRam_; }

private:
    QLabel* labelCpu_ = nullptr;
    QLabel* labelRam_ = nullptr;
    QProgressBar* barCpu_ = nullptr;
    QProgressBar* barRam_ = nullptr;
};
