#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QResizeEvent;
class QStackedWidget;

// What the video page shows in place of its windows while the custom
// layout is chosen and has no page yet: the set-up button, and a before and
// after example for the two kinds of camera that a custom page suits, the
// two-lens stitching camera and the corridor-mode camera.
//
// Threads: GUI thread only.
class CustomLayoutGuideWidget : public QWidget {
    Q_OBJECT
public:
    explicit CustomLayoutGuideWidget(QWidget* parent = nullptr);

Q_SIGNALS:
    void signalSettingCustomLayout();

public Q_SLOTS:
    // The two camera-kind buttons: the sender's example is shown; any other
    // sender changes nothing.
    void slotButtonClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildExample(QWidget* content);
    void showExample(int kind);

    // All children of this widget, through `content`.
    QWidget* content = nullptr;  // the centred block, placed by resizeEvent
    QPushButton* btnSetting = nullptr;
    QPushButton* btnMultiSensor = nullptr;
    QPushButton* btnCorridor = nullptr;
    QWidget* lineMultiSensor = nullptr;
    QWidget* lineCorridor = nullptr;
    QLabel* labelAfterSet = nullptr;
    QStackedWidget* exampleWidget = nullptr;
};
