#pragma once

#include <QWidget>

class QPushButton;

// What the video page shows in place of its windows while the custom layout
// is chosen and has no page yet: a button that leads to the layout editor.
class CustomLayoutGuideWidget : public QWidget {
    Q_OBJECT
public:
    explicit CustomLayoutGuideWidget(QWidget* parent = nullptr);

signals:
    void signalSettingCustomLayout();

private:
    QPushButton* btnSetting = nullptr;
};
