#include "app/ptz/lum_fish_eye_control_dialog.h"

#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

struct ButtonSpec {
    const char* objectName;
    int mount;
    int displayMode;
    const char* text;
};

// In the order the pages lay them out.
const ButtonSpec kButtons[] = {
    {"pBtnTopOrigin", LumFishEyeControlDialog::kTop, 7, "原图"},
    {"pBtnTop180", LumFishEyeControlDialog::kTop, 2, "180°全景"},
    {"pBtnTop360", LumFishEyeControlDialog::kTop, 3, "环状全景"},
    {"pBtnTop4Screen", LumFishEyeControlDialog::kTop, 6, "四分屏"},
    {"pBtnWallOrigin", LumFishEyeControlDialog::kWall, 8, "原图"},
    {"pBtnWallExpand", LumFishEyeControlDialog::kWall, 4, "全景拉伸"},
    {"pBtnWallLatitude", LumFishEyeControlDialog::kWall, 9, "垂直拉伸"},
    {"pBtnDeskOrigin", LumFishEyeControlDialog::kDesk, 8, "原图"},
    {"pBtnDeskExpand", LumFishEyeControlDialog::kDesk, 4, "全景拉伸"},
};

constexpr int kMinDisplayMode = 1;
constexpr int kMaxDisplayMode = 10;

}  // namespace

LumFishEyeControlDialog::LumFishEyeControlDialog(QWidget* parent) : LumBaseDialog(parent) {
    setObjectName("LumFishEyeControlDialog");
    setWindowTitle("PreviewFishEyeControlDialog");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resize(200, 160);
    setFixedWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* close = new QPushButton(this);
    close->setObjectName("btnClose");
    close->setFixedSize(16, 16);
    layout->addWidget(close, 0, Qt::AlignRight);
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    int cell = 0;
    for (const ButtonSpec& spec : kButtons) {
        auto* button = new QRadioButton(QString::fromUtf8(spec.text), this);
        button->setObjectName(spec.objectName);
        button->setFixedSize(86, 32);
        button->setCursor(Qt::PointingHandCursor);
        grid->addWidget(button, cell / 2, cell % 2);
        ++cell;
        buttons_.push_back({button, spec.mount, spec.displayMode});
        connect(button, &QRadioButton::toggled, this, &LumFishEyeControlDialog::slotBtnModeClicked);
    }
    connect(close, &QPushButton::clicked, this, &LumFishEyeControlDialog::slotBtnCloseClicked);
}

LumFishEyeControlDialog::~LumFishEyeControlDialog() = default;

void LumFishEyeControlDialog::showForChannel(const std::string& deviceId, int channel, int preferredMount,
                                             int preferredDisplayMode) {
    deviceId_ = deviceId;
    channel_ = channel;
    preferredMount_ = preferredMount;
    preferredDisplayMode_ = preferredDisplayMode;
    show();
}

void LumFishEyeControlDialog::resetModeSelection() {
    chosenMount_ = kNone;
    chosenDisplayMode_ = kNone;
}

void LumFishEyeControlDialog::currentModeSelection(int& mount, int& displayMode) const {
    mount = chosenMount_;
    displayMode = chosenDisplayMode_;
}

int LumFishEyeControlDialog::validDisplayMode(int mount, int mode) {
    switch (mount) {
        case kTop:
            return (mode == 1 || mode == 2 || mode == 3 || mode == 6 || mode == 7) ? mode : 7;
        case kWall:
            return (mode == 4 || mode == 8 || mode == 9) ? mode : 8;
        case kDesk:
            return (mode == 4 || mode == 8) ? mode : 8;
        default:
            return mode;
    }
}

QRadioButton* LumFishEyeControlDialog::modeButton(int mount, int displayMode) const {
    // The annular panorama's button also stands for mode 1.
    if (mount == kTop && displayMode == 1) displayMode = 3;
    for (const ModeButton& b : buttons_) {
        if (b.mount == mount && b.displayMode == displayMode) return b.button;
    }
    return nullptr;
}

void LumFishEyeControlDialog::showEvent(QShowEvent* event) {
    const int mount = chosenMount_ != kNone ? chosenMount_ : preferredMount_;
    int mode = chosenDisplayMode_ != kNone ? chosenDisplayMode_ : preferredDisplayMode_;
    if (mode < kMinDisplayMode || mode > kMaxDisplayMode) mode = mount == kTop ? 7 : 8;
    mode = validDisplayMode(mount, mode);
    if (mount != kNone) {
        chosenMount_ = mount;
        chosenDisplayMode_ = mode;
        if (QRadioButton* button = modeButton(mount, mode)) button->setChecked(true);
    }
    QDialog::showEvent(event);
}

void LumFishEyeControlDialog::slotBtnModeClicked(bool checked) {
    if (!checked) return;
    for (const ModeButton& b : buttons_) {
        if (b.button != sender()) continue;
        chosenMount_ = b.mount;
        chosenDisplayMode_ = b.displayMode;
        Q_EMIT signalFishEyeModeChanged();
        return;
    }
}

void LumFishEyeControlDialog::slotBtnCloseClicked() { close(); }
