#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ui/widgets/lum_base_dialog.h"

class QRadioButton;

// The small popup in which the operator chooses how a fisheye camera is
// mounted (0 top, 1 wall, 2 desk) and how its picture is shown (the
// display-mode ids of the render, 1..10). The page that owns it shows it for
// the focused window's device and, on signalFishEyeModeChanged, reads the
// chosen pair back with currentModeSelection.
//
// Built so far: the nine display-mode buttons with their mounts and ids, the
// chosen and preferred pairs and the per-mount forcing of a display mode.
// The mount box and the capability filtering of the buttons are not.
//
// Threads: the GUI thread.
class LumFishEyeControlDialog : public LumBaseDialog {
    Q_OBJECT
public:
    static constexpr int kNone = -1;
    enum Mount { kTop = 0, kWall = 1, kDesk = 2 };

    explicit LumFishEyeControlDialog(QWidget* parent = nullptr);
    ~LumFishEyeControlDialog() override;

    // Stores the device, channel and the stored pair to fall back on, and
    // shows the dialog (not modal).
    void showForChannel(const std::string& deviceId, int channel, int preferredMount, int preferredDisplayMode);
    // Forgets the chosen pair: the next show starts from the preferred one.
    void resetModeSelection();
    // The chosen pair; -1, -1 when none was chosen.
    void currentModeSelection(int& mount, int& displayMode) const;

    // The display mode `mode` becomes for `mount`: top takes 1, 2, 3, 6 and 7
    // (else 7), wall 4, 8 and 9 (else 8), desk 4 and 8 (else 8); without a
    // mount it is left as it is.
    static int validDisplayMode(int mount, int mode);
    // The button of a display-mode id and mount, or null.
    QRadioButton* modeButton(int mount, int displayMode) const;

Q_SIGNALS:
    void signalFishEyeModeChanged();

public Q_SLOTS:
    void slotBtnModeClicked(bool checked);
    void slotBtnCloseClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ModeButton {
        QRadioButton* button;  // child of this dialog
        int mount;
        int displayMode;
    };
    std::vector<ModeButton> buttons_;

    std::string deviceId_;
    int channel_ = -1;
    int chosenMount_ = kNone;
    int chosenDisplayMode_ = kNone;
    int preferredMount_ = kNone;
    int preferredDisplayMode_ = kNone;
};
