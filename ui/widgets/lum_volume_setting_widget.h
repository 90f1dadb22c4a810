#pragma once

#include <QWidget>

class QCheckBox;
class LumSlider;

// The volume pop-up: a mute check box and a 0-10 slider; closes when its
// window loses activation.
class LumVolumeSettingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LumVolumeSettingWidget(QWidget* parent = nullptr);

    void setVolume(int volume);
    void popup();

    QCheckBox* muteBox() const { return mute_; }
    LumSlider* slider() const { return slider_; }

signals:
    void signalVolumeChanged(int volume);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void slotCheckBoxVolumeClick(bool checked);
    void slotSliderValueChanged(int value);

private:
    QCheckBox* mute_;  // children of the form
    LumSlider* slider_;
    int savedVolume_ = 0;
};
