// The device records first: their headers use "signals" as a plain name.
// clang-format off
#include "business/halvo/halvo_device_info_manager.h"
#include "app/halvo_app_config_manager.h"
#include "app/ptz/lum_fish_eye_control_dialog.h"
// clang-format on

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ui/widgets/frameless_window.h"
#include "ui/widgets/lum_combo_box.h"

namespace {

using Dialog = LumFishEyeControlDialog;

// One mode button. displayMode is the render's id while offeredBy holds capability values, and the
// two are numbered differently: the top button for mode 6 is offered by capability value 4, the
// one for mode 3 by value 1 or 3.
struct ButtonSpec {
    const char* objectName;
    int mount;
    int displayMode;
    const char* text;
    // The capability values that offer the button, and the mount whose list
    // holds them (the desk page reads the wall list: the camera has one list
    // for both).
    std::vector<int> offeredBy;
    int capabilitySet;
};

// In the order the pages lay them out.
const ButtonSpec kButtons[] = {
    {"pBtnTopOrigin", Dialog::kTop, 7, "原图", {0}, Dialog::kTop},
    {"pBtnTop180", Dialog::kTop, 2, "180°全景", {2}, Dialog::kTop},
    {"pBtnTop360", Dialog::kTop, 3, "环状全景", {1, 3}, Dialog::kTop},
    {"pBtnTop4Screen", Dialog::kTop, 6, "四分屏", {4}, Dialog::kTop},
    {"pBtnWallOrigin", Dialog::kWall, 8, "原图", {0}, Dialog::kWall},
    {"pBtnWallExpand", Dialog::kWall, 4, "全景拉伸", {1}, Dialog::kWall},
    {"pBtnWallLatitude", Dialog::kWall, 9, "垂直拉伸", {3}, Dialog::kWall},
    {"pBtnDeskOrigin", Dialog::kDesk, 8, "原图", {0}, Dialog::kWall},
    {"pBtnDeskExpand", Dialog::kDesk, 4, "全景拉伸", {1}, Dialog::kWall},
};

// Indexed by mount, so the order must follow the Mount enum; the same holds for kOriginModes.
const char* const kMountNames[] = {"吸顶", "壁挂", "桌面"};
const int kOriginModes[] = {7, 8, 8};

// A mode outside 1..10, such as kNone, counts as not set, and showEvent() picks a default.
constexpr int kMinDisplayMode = 1;
constexpr int kMaxDisplayMode = 10;
// A page row and the rest of the dialog around the page.
constexpr int kRowHeight = 44;
constexpr int kPagePadding = 4;
// Includes the page's own padding: with two rows the page is 2 * 44 + 4 = 92 high and the dialog 2
// * 44 + 69 = 157, which leaves 65 for what surrounds the page.
constexpr int kDialogPadding = 69;
constexpr int kCameraType = 0;

// Tells whether a mount may be used as an array or page index; kNone (-1) may not.
bool isMount(int mount) { return mount >= Dialog::kTop && mount <= Dialog::kDesk; }

// The mount whose page holds the button of `mode`: the wall's or the desk's
// (`page` tells which is shown) for the modes both pages have.
int mountOfMode(int mode, int page) {
    switch (mode) {
        case 1: case 2: case 3: case 6: case 7:
            return Dialog::kTop;
        case 4: case 8:
            return page == Dialog::kWall ? Dialog::kWall : Dialog::kDesk;
        case 9:
            return Dialog::kWall;
        // Modes 5 and 10 have no button on any page.
        default:
            return Dialog::kNone;
    }
}

}  // namespace

// Builds the fixed frame once; what a channel offers is applied later, in showEvent(). The pages
// and their grids must exist before the button loop, which places each button by its mount.
// Nothing is checked here, so no choice is made before the first show.
LumFishEyeControlDialog::LumFishEyeControlDialog(QWidget* parent) : LumBaseDialog(parent) {
    setObjectName("LumFishEyeControlDialog");
    setWindowTitle("PreviewFishEyeControlDialog");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resize(200, 160);
    setFixedWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout_2");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* title = new QFrame(this);
    title->setObjectName("titleWidget");
    title->setFrameShape(QFrame::NoFrame);
    title->setFixedSize(200, 32);
    auto* titleLayout = new QVBoxLayout(title);
    titleLayout->setObjectName("verticalLayout");
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(0, 0, 10, 0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setObjectName("horizontalLayout");
    titleRow->setSpacing(0);
    titleRow->addItem(new QSpacerItem(13, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* titleText = new QLabel(tr("视图"), title);
    titleText->setObjectName("labelTitle");
    titleText->setFixedSize(24, 18);
    titleText->setLayoutDirection(Qt::LeftToRight);
    titleRow->addWidget(titleText);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* close = new QPushButton(title);
    close->setObjectName("btnClose");
    close->setFixedSize(16, 16);
    titleRow->addWidget(close);
    titleLayout->addLayout(titleRow);
    // The strip stays on the top edge whatever height the page's rows give.
    layout->addWidget(title, 0, Qt::AlignTop);

    mountBox_ = new LumComboBox(this);
    mountBox_->setObjectName("btnModeSelect");
    mountBox_->setFixedSize(176, 24);
    layout->addWidget(mountBox_, 0, Qt::AlignHCenter);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName("controlBtnStackedWidget");
    pages_->resize(200, 82);
    const char* const pageNames[] = {"topWidget", "wallWidget", "deskWidget"};
    const char* const gridNames[] = {"topGridLayout", "wallGridLayout", "deskGridLayout"};
    // Pages are added in the order of the Mount enum, so a mount is also its page's index in the
    // stack; showMountPage() and slotBtnModeSelectClicked() rely on it.
    for (int mount = kTop; mount <= kDesk; ++mount) {
        auto* page = new QWidget(pages_);
        page->setObjectName(pageNames[mount]);
        grids_[mount] = new QGridLayout(page);
        grids_[mount]->setObjectName(gridNames[mount]);
        grids_[mount]->setSpacing(6);
        grids_[mount]->setContentsMargins(12, 5, 12, 0);
        pages_->addWidget(page);
    }
    pages_->setCurrentIndex(kTop);
    layout->addWidget(pages_);
    layout->addSpacing(2);

    std::array<int, 3> cells{};
    for (const ButtonSpec& spec : kButtons) {
        auto* button = new QRadioButton(QString::fromUtf8(spec.text), this);
        button->setObjectName(spec.objectName);
        button->setFixedSize(86, 32);
        button->setCursor(Qt::PointingHandCursor);
        // Until a device's capability says otherwise, every button is offered.
        const int cell = cells[spec.mount]++;
        // Placing the button in the grid makes the page its parent. Radio buttons exclude one
        // another only among siblings, so each page keeps its own checked button. Cells run left
        // to right, two a row: cell 3 lands in row 1, column 1.
        grids_[spec.mount]->addWidget(button, cell / 2, cell % 2);
        buttons_.push_back({button, spec.mount, spec.displayMode, spec.offeredBy, spec.capabilitySet});
        // Uses toggled, not clicked, so a button newly checked by code stores its pair just as one
        // the operator clicks.
        connect(button, &QRadioButton::toggled, this, &LumFishEyeControlDialog::slotBtnModeClicked);
    }
    connect(close, &QPushButton::clicked, this, &LumFishEyeControlDialog::slotBtnCloseClicked);
    // activated comes only from the operator, so filling the box or setting its index in code does
    // not run the slot.
    connect(mountBox_, QOverload<int>::of(&QComboBox::activated), this,
            &LumFishEyeControlDialog::slotBtnModeSelectClicked);
}

LumFishEyeControlDialog::~LumFishEyeControlDialog() = default;

QComboBox* LumFishEyeControlDialog::mountBox() const { return mountBox_; }

void LumFishEyeControlDialog::showForChannel(const std::string& deviceId, int channel, int preferredMount,
                                             int preferredDisplayMode) {
    // All four are stored before show(), because showing the hidden dialog runs showEvent() at
    // once, and that reads them.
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

// Both keys are needed: modes 4 and 8 each have one button on the wall page and another on the
// desk page.
QRadioButton* LumFishEyeControlDialog::modeButton(int mount, int displayMode) const {
    // The annular panorama's button also stands for mode 1.
    if (mount == kTop && displayMode == 1) displayMode = 3;
    for (const ModeButton& b : buttons_) {
        if (b.mount == mount && b.displayMode == displayMode) return b.button;
    }
    return nullptr;
}

// Packs the offered buttons from the first cell, so hidden ones leave no gap. If the top list
// holds only 0 and 4, the button for mode 7 gets cell 0 and the one for mode 6 cell 1, and the
// page needs one row instead of two. modeSets_ must hold the channel's values first.
void LumFishEyeControlDialog::layoutModeButtons() {
    std::array<int, 3> cells{};
    for (const ModeButton& b : buttons_) {
        bool offered = false;
        for (int value : b.offeredBy) offered = offered || modeSets_[b.capabilitySet].count(value) > 0;
        // Takes the button out of the grid only; it stays a child of the page, so one that is not
        // offered must also be hidden below.
        grids_[b.mount]->removeWidget(b.button);
        if (offered) {
            const int cell = cells[b.mount]++;
            grids_[b.mount]->addWidget(b.button, cell / 2, cell % 2);
        }
        b.button->setVisible(offered);
    }
}

void LumFishEyeControlDialog::showMountPage(int mount) {
    pages_->setCurrentIndex(mount);
    mountBox_->setCurrentIndex(mountBox_->findData(mount));
    int count = 0;
    // Counts the buttons in the grid, which layoutModeButtons() limits to the offered ones. Three
    // buttons give ceil(1.5) = 2 rows.
    for (const ModeButton& b : buttons_) count += b.mount == mount && grids_[mount]->indexOf(b.button) >= 0;
    const int rows = static_cast<int>(std::ceil(count * 0.5));
    // Read before the height changes. Going from one row to two takes the dialog from 113 to 157,
    // so it moves up by 44.
    const int oldHeight = frameGeometry().height();
    pages_->setFixedHeight(rows * kRowHeight + kPagePadding);
    setFixedHeight(rows * kRowHeight + kDialogPadding);
    // The dialog opens above its button: its bottom edge stays put.
    const int change = frameGeometry().height() - oldHeight;
    if (change != 0 && isVisible()) move(x(), y() - change);
}

// Keeps the pair in memory for any device, but writes it to the configuration only for a known
// device of type kCameraType.
void LumFishEyeControlDialog::choose(int mount, int displayMode) {
    chosenMount_ = mount;
    chosenDisplayMode_ = displayMode;
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findKnownDevice(deviceId_);
    if (device && device->getDeviceType() == kCameraType) {
        auto& settings = HalvoAppConfigManager::instance();
        settings.setFishEyeInstallStyle(mount, deviceId_);
        settings.setFishEyeDisplayMode(displayMode, deviceId_);
    }
}

void LumFishEyeControlDialog::mousePressEvent(QMouseEvent* event) { moveWindowByMousePress(this, nullptr, event); }

void LumFishEyeControlDialog::resizeEvent(QResizeEvent* event) {
    // The page placed the popup above its button and the operator may have
    // dragged it since: a new height keeps it there instead of re-centring.
    resizeLoadingOverlay();
    QDialog::resizeEvent(event);
}

// Rebuilds the popup for the stored device and channel: capabilities first, then the mount and its
// page, then the mode and its button. The order matters, since the page height depends on the
// buttons laid out and the valid modes depend on the mount.
void LumFishEyeControlDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus();
    for (auto& set : modeSets_) set.clear();
    mountBox_->clear();
    bool top = false;
    bool wall = false;
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findKnownDevice(deviceId_);
    if (device) {
        // From here on the id is the one the device record gives, which choose() uses for its
        // lookup and as the settings key.
        deviceId_ = device->getDeviceId();
        top = device->supportsFishEyeTop(channel_);
        // Wall and desk mounting share one flag and one mode list.
        wall = device->supportsFishEyeWall(channel_);
        const std::unordered_set<int32_t> topModes = device->getFishEyeTopModes(channel_);
        const std::unordered_set<int32_t> wallModes = device->getFishEyeWallModes(channel_);
        const bool supported[] = {top, wall, wall};
        const std::unordered_set<int32_t>* lists[] = {&topModes, &wallModes, &wallModes};
        for (int mount = kTop; mount <= kDesk; ++mount) {
            // An unsupported mount gets no entry and its set stays empty, so layoutModeButtons()
            // hides its buttons.
            if (!supported[mount]) continue;
            mountBox_->addItem(QIcon(), QString::fromUtf8(kMountNames[mount]), mount);
            modeSets_[mount].insert(lists[mount]->begin(), lists[mount]->end());
        }
        layoutModeButtons();
    }
    const bool desk = wall;

    // Chosen values win over preferred ones and last across shows until resetModeSelection(). If
    // neither is set, the desk comes first where the shared wall and desk flag is on, then the
    // top.
    int mount = chosenMount_ != kNone ? chosenMount_ : preferredMount_;
    if (mount == kNone) mount = desk ? kDesk : wall ? kWall : top ? kTop : kNone;
    if (isMount(mount)) showMountPage(mount);

    int mode = chosenDisplayMode_ != kNone ? chosenDisplayMode_ : preferredDisplayMode_;
    if (mode < kMinDisplayMode || mode > kMaxDisplayMode) {
        // This default ignores the mount, and validDisplayMode() below corrects it: for a top
        // mount on a channel that also supports the wall, the mode becomes 8 here and then 7.
        if (wall || desk) {
            mode = 8;
        } else if (top) {
            mode = 7;
        } else if (isMount(mount)) {
            // No capability known: the origin view of the mount.
            mode = kOriginModes[mount];
        }
    }
    mode = validDisplayMode(mount, mode);
    chosenMount_ = mount;
    chosenDisplayMode_ = mode;
    // Without a mount the mode is not forced, and the page shown decides
    // which of the two pages' buttons a wall-and-desk mode checks.
    const int buttonMount = isMount(mount) ? mount : mountOfMode(mode, pages_->currentIndex());
    // If this newly checks the button, slotBtnModeClicked() runs at once, stores the button's pair
    // and emits signalFishEyeModeChanged() during the show. A button that was already checked
    // emits nothing, and the pair stored above stands.
    if (QRadioButton* button = modeButton(buttonMount, mode)) button->setChecked(true);
    QDialog::showEvent(event);
}

void LumFishEyeControlDialog::slotBtnModeClicked(bool checked) {
    // Checking one button unchecks its sibling, which emits toggled as well; that one is ignored.
    if (!checked) return;
    for (const ModeButton& b : buttons_) {
        if (b.button != sender()) continue;
        choose(b.mount, b.displayMode);
        Q_EMIT signalFishEyeModeChanged();
        return;
    }
}

void LumFishEyeControlDialog::slotBtnModeSelectClicked(int /*index*/) {
    const QVariant data = mountBox_->currentData();
    const int mount = data.isValid() ? data.toInt() : kNone;
    // An empty box gives kNone, which isMount() turns away. Picking the mount already shown leaves
    // the chosen pair alone.
    if (isMount(mount) && mount != pages_->currentIndex()) {
        showMountPage(mount);
        const int origin = kOriginModes[mount];
        // A newly checked origin button stores the pair through its own slot; one the page
        // still had checked only becomes the view shown, and the stored choice stays.
        if (QRadioButton* button = modeButton(mount, origin)) button->setChecked(true);
        chosenMount_ = mount;
        chosenDisplayMode_ = origin;
    }
    // Emitted for every pick. A newly checked button has already emitted it once by then, so the
    // owner can get it twice for one pick.
    Q_EMIT signalFishEyeModeChanged();
}

void LumFishEyeControlDialog::slotBtnCloseClicked() { close(); }
