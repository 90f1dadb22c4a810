#pragma once

#include <QString>

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/widgets/lum_base_dialog.h"

class QComboBox;
class QGridLayout;
class QMouseEvent;
class QRadioButton;
class QResizeEvent;
class QStackedWidget;
class LumComboBox;

// The small popup in which the operator chooses how a fisheye camera is
// mounted (0 top, 1 wall, 2 desk) and how its picture is shown (the
// display-mode ids of the render, 1..10). The page that owns it shows it for
// the focused window's device and, on signalFishEyeModeChanged, reads the
// chosen pair back with currentModeSelection.
//
// Each show offers only what the channel's fisheye capability allows: the
// mounts in the mount box, and on each mount's page the buttons of the
// display modes the channel lists for it. A choice made for a camera is kept
// per device in the application configuration.
//
// Threads: the GUI thread.
class LumFishEyeControlDialog : public LumBaseDialog {
    Q_OBJECT
public:
    static constexpr int kNone = -1;
    enum Mount { kTop = 0, kWall = 1, kDesk = 2 };

    explicit LumFishEyeControlDialog(QWidget* parent = nullptr);
    // Pages that pass window flags get the same popup: it always keeps its
    // own tool-window, frameless flags.
    LumFishEyeControlDialog(QWidget* parent, int /*windowFlags*/) : LumFishEyeControlDialog(parent) {}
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
    // The mount box; the stack of the three mounts' pages.
    QComboBox* mountBox() const;
    QStackedWidget* pages() const { return pages_; }

Q_SIGNALS:
    void signalFishEyeModeChanged();

public Q_SLOTS:
    void slotBtnModeClicked(bool checked);
    void slotBtnCloseClicked();
    // The operator picked a mount: its page, with its origin view.
    void slotBtnModeSelectClicked(int index);

protected:
    // A left press anywhere on the popup that no control takes drags it,
    // not only one on its title frame.
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct ModeButton {
        QRadioButton* button;  // child of its mount's page
        int mount;
        int displayMode;
        // The capability values that offer it, in the set of `capabilitySet`.
        std::vector<int> offeredBy;
        int capabilitySet;
    };
    // Adds the offered buttons of each page to its grid, two per row.
    void layoutModeButtons();
    // Shows a mount's page, selects its entry and fits the height to its rows.
    void showMountPage(int mount);
    // The pair as chosen, kept for a camera.
    void choose(int mount, int displayMode);

    std::vector<ModeButton> buttons_;
    LumComboBox* mountBox_ = nullptr;       // child of this dialog
    QStackedWidget* pages_ = nullptr;       // child of this dialog
    std::array<QGridLayout*, 3> grids_{};   // of the pages, by mount
    // The capability values of the display modes the channel offers, by
    // mount; refilled at every show.
    std::array<std::unordered_set<int>, 3> modeSets_;

    std::string deviceId_;
    int channel_ = -1;
    int chosenMount_ = kNone;
    int chosenDisplayMode_ = kNone;
    int preferredMount_ = kNone;
    int preferredDisplayMode_ = kNone;
};
