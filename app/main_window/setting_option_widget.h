#pragma once

#include "ui/widgets/lum_title_abstract_widget.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The body of the application settings dialog: start with the desktop
// session, hardware decoding, and what closing the main window does. Its
// state is read from the autostart entry, the configuration and the main
// window each time it is made; nothing is stored before Save.
//
// Threads: GUI thread only.
class SettingOptionWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    // The autostart entry's name; an entry under another name is not ours.
    static constexpr const char* kAutostartValueName = "Quorvex Halvo Utility";

    // The main window makes it with itself as owner; the hosting dialog
    // takes it over when it becomes the dialog's body.
    explicit SettingOptionWidget(QWidget* parent = nullptr);
    ~SettingOptionWidget() override;

    // 1 chooses btnTray, 0 btnQuit; another value leaves both as they are.
    void setCloseToTray(int value);
    bool isCloseToTray() const;

    // The running program's file (/proc/self/exe resolved), empty when the
    // link cannot be read.
    static QString programFilePath();

public slots:
    void slotActionBtnClicked();
    void slotRadioButtonClick();
    void slotAdjustSize();

private:
    void buildForm();

    QLabel* label_ = nullptr;
    QCheckBox* checkBoxAutoBoot_ = nullptr;
    QLabel* labelHWDecode_ = nullptr;
    QCheckBox* checkBoxHWDecode_ = nullptr;
    QLabel* label2_ = nullptr;
    QRadioButton* btnQuit_ = nullptr;
    QRadioButton* btnTray_ = nullptr;
    QPushButton* btnSave_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};
