/*
 * Lays out a fixed-size settings page, fills its two check boxes from the start-up entry and the
 * configuration, and writes the choices back on Save. The close choice is not loaded here: the
 * page starts on "quit" until setCloseToTray is called. Save and Cancel share one slot that tells
 * them apart by sender, and both end in onSimulateClick, with 1 or 0. The two close radios are
 * kept exclusive by hand, in setCloseToTray and in slotRadioButtonClick.
 */
#include "app/main_window/setting_option_widget.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/halvo_app_config_manager.h"
#include "app/system_services.h"
#include "ui/widgets/translated_text.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 240;
constexpr int kChoiceRowSpacing = 12;
constexpr int kRowIndent = 24;

// The page's own texts are shown as written.
QString source(const char* text) { return QString::fromUtf8(text); }

// Used for the toasts, which go through the translation lookup, while the labels and buttons of
// the page take their text from source().
QString halvoText(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }

const char* const kPageStyle =
    "QWidget{background:#FFFFFF;font-family:\"Microsoft YaHei\";}"
    "QLabel{font-size:12px;color:#666666;}"
    "QCheckBox,QRadioButton{font-size:12px;color:#333333;}"
    "QCheckBox::indicator:unchecked{image:url(:/HalvoClient/Resources/Common/checkbox_uncheck_nor.png);}"
    "QCheckBox::indicator:unchecked:hover{image:url(:/HalvoClient/Resources/Common/checkbox_uncheck_hover.png);}"
    "QCheckBox::indicator:checked{image:url(:/HalvoClient/Resources/Common/checkbox_check_nor.png);}"
    "QCheckBox::indicator:checked:hover{image:url(:/HalvoClient/Resources/Common/checkbox_check_hover.png);}"
    "QRadioButton::indicator:unchecked{image:url(:/HalvoClient/Resources/Common/radio_uncheck_nor.png);}"
    "QRadioButton::indicator:unchecked:hover{image:url(:/HalvoClient/Resources/Common/radio_uncheck_hover.png);}"
    "QRadioButton::indicator:checked{image:url(:/HalvoClient/Resources/Common/radio_check_nor.png);}"
    "QRadioButton::indicator:checked:hover{image:url(:/HalvoClient/Resources/Common/radio_check_hover.png);}";

const char* const kSaveStyle =
    "QPushButton{border-radius:2px;border:none;color:#FFFFFF;font-size:13px;background:#1785E6;}"
    "QPushButton:hover{background:#1476CC;}"
    "QPushButton:pressed{background:#0F5999;}"
    "QPushButton:disabled{background:rgba(23, 133, 230, 50);}";

const char* const kCancelStyle =
    "QPushButton{border-radius:2px;border:none;color:#333333;font-size:13px;background:#E6E6E6;}"
    "QPushButton:hover{background:#CCCCCC;}"
    "QPushButton:pressed{background:#B3B3B3;}";

// The fixed width and right alignment line the controls of the three rows up in one column: 24 of
// indent, 102 of label and 12 of spacing put each first control at x = 138.
QLabel* rowLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(source(text), parent);
    label->setObjectName(name);
    label->setFixedSize(102, 18);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The row comes back without a parent; the caller has to add it to a layout, which then owns it.
QHBoxLayout* choiceRow(QLabel* label) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kRowIndent, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(label);
    row->addSpacing(12);
    return row;
}

}  // namespace

SettingOptionWidget::SettingOptionWidget(QWidget* parent) {
    setParent(parent);
    // Has to run before the rest: the widget pointers used below are null until the form is built.
    buildForm();
    initLoading(QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif"));
    checkBoxAutoBoot_->setChecked(isAutoStartValuePresent(kAutostartValueName));
    // The stored mode runs opposite to the box: 0 shows it checked, any other value unchecked.
    // Save applies the same mapping the other way round.
    checkBoxHWDecode_->setChecked(HalvoAppConfigManager::instance().decodeMode() == 0);
    // Closing to a tray that does not exist would leave no way back to the window.
    btnTray_->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
    // All four connections use clicked, which setChecked does not emit, so filling the page or
    // calling setCloseToTray runs none of these slots.
    connect(btnSave_, &QPushButton::clicked, this, &SettingOptionWidget::slotActionBtnClicked);
    connect(btnCancel_, &QPushButton::clicked, this, &SettingOptionWidget::slotActionBtnClicked);
    connect(btnQuit_, &QRadioButton::clicked, this, &SettingOptionWidget::slotRadioButtonClick);
    connect(btnTray_, &QRadioButton::clicked, this, &SettingOptionWidget::slotRadioButtonClick);
}

SettingOptionWidget::~SettingOptionWidget() = default;

void SettingOptionWidget::buildForm() {
    setObjectName(QStringLiteral("SettingOptionWidget"));
    setWindowTitle(QStringLiteral("LumSystemSetWidget"));
    // The fixed parts below add up to at least 206 of the 240 pixels (24+18+12+18+12+18+48+32+24);
    // the stretch at the end takes what is left.
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QString::fromLatin1(kPageStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(24);

    label_ = rowLabel(this, "label", "开机自动启动");
    checkBoxAutoBoot_ = new QCheckBox(source("启动"), this);
    checkBoxAutoBoot_->setObjectName(QStringLiteral("checkBoxAutoBoot"));
    checkBoxAutoBoot_->setIconSize(QSize(16, 16));
    QHBoxLayout* autoBootRow = choiceRow(label_);
    autoBootRow->addWidget(checkBoxAutoBoot_);
    autoBootRow->addStretch();
    layout->addLayout(autoBootRow);
    layout->addSpacing(kChoiceRowSpacing);

    labelHWDecode_ = rowLabel(this, "labelHWDecode", "硬件解码");
    checkBoxHWDecode_ = new QCheckBox(source("启动"), this);
    checkBoxHWDecode_->setObjectName(QStringLiteral("checkBoxHWDecode"));
    QHBoxLayout* decodeRow = choiceRow(labelHWDecode_);
    decodeRow->addWidget(checkBoxHWDecode_);
    decodeRow->addStretch();
    layout->addLayout(decodeRow);
    layout->addSpacing(kChoiceRowSpacing);

    label2_ = rowLabel(this, "label_2", "关闭窗口时");
    btnQuit_ = new QRadioButton(source("退出程序"), this);
    btnQuit_->setObjectName(QStringLiteral("btnQuit"));
    btnQuit_->setFixedSize(72, 18);
    // Without auto-exclusion a click on a checked radio would switch it off, so
    // slotRadioButtonClick has to set the clicked one again.
    btnQuit_->setAutoExclusive(false);
    btnQuit_->setChecked(true);
    btnTray_ = new QRadioButton(source("最小化至托盘"), this);
    btnTray_->setObjectName(QStringLiteral("btnTray"));
    btnTray_->setFixedSize(96, 18);
    btnTray_->setAutoExclusive(false);
    QHBoxLayout* closeRow = choiceRow(label2_);
    closeRow->addWidget(btnQuit_);
    closeRow->addSpacing(24);
    closeRow->addWidget(btnTray_);
    closeRow->addStretch();
    layout->addLayout(closeRow);
    layout->addSpacing(48);

    btnSave_ = new QPushButton(source("保存"), this);
    btnSave_->setObjectName(QStringLiteral("btnSave"));
    btnSave_->setFixedSize(100, 32);
    btnSave_->setStyleSheet(QString::fromLatin1(kSaveStyle));
    btnCancel_ = new QPushButton(source("取消"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnCancel_->setFixedSize(100, 32);
    btnCancel_->setStyleSheet(QString::fromLatin1(kCancelStyle));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 24, 0);
    buttonRow->setSpacing(0);
    buttonRow->addStretch();
    buttonRow->addWidget(btnSave_);
    buttonRow->addSpacing(8);
    buttonRow->addWidget(btnCancel_);
    layout->addLayout(buttonRow);
    layout->addSpacing(24);
    layout->addStretch();
}

void SettingOptionWidget::setCloseToTray(int value) {
    // The radios are not exclusive by themselves, so the other one is
    // cleared here: both checked would show two answers.
    if (value == 1) {
        btnTray_->setChecked(true);
        btnQuit_->setChecked(false);
    } else if (value == 0) {
        btnQuit_->setChecked(true);
        btnTray_->setChecked(false);
    }
}

// Reads the radio and not the configuration, so a choice that has not been saved yet is reported
// too.
bool SettingOptionWidget::isCloseToTray() const { return btnTray_->isChecked(); }

// The link is resolved because /proc/self/exe names whichever process reads it; written unresolved
// into a start-up entry, it would not lead back to this program.
QString SettingOptionWidget::programFilePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

void SettingOptionWidget::slotActionBtnClicked() {
    // The sender is known only while a signal is being delivered. Called directly, the slot
    // matches neither button and does nothing.
    QObject* from = sender();
    if (from == btnSave_) {
        HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
        // A start-up entry that cannot be written is not reported: the
        // choice simply does not hold at the next sign-in.
        setAutoStartValue(kAutostartValueName, programFilePath().toStdString(), checkBoxAutoBoot_->isChecked());
        // Checked is stored as 0 and unchecked as 1, matching the test against 0 in the
        // constructor.
        config.setDecodeMode(checkBoxHWDecode_->isChecked() ? 0 : 1);
        // This status alone picks the toast: a negative value shows the failure text, zero or more
        // the success text.
        const int status = config.setTrayOnClose(btnTray_->isChecked() ? 1 : 0);
        if (status < 0)
            showErrorToast(halvoText("HALVOAPP_SETTING_SAVE_SETTING_FAILED", "保存失败"));
        else
            showSuccessToast(halvoText("HALVOAPP_SETTING_SAVE_SETTING_SUCCESS", "保存成功"));
        // Reached after either toast, so a failed store ends the same way as a good one. Cancel
        // passes 0 and stores nothing.
        onSimulateClick(1);
    } else if (from == btnCancel_) {
        onSimulateClick(0);
    }
}

// By the time clicked arrives the radio has already toggled, possibly to off. Setting the clicked
// one and clearing the other leaves exactly one checked, whatever the state was before.
void SettingOptionWidget::slotRadioButtonClick() {
    QObject* from = sender();
    if (from == btnQuit_) {
        btnQuit_->setChecked(true);
        btnTray_->setChecked(false);
    } else if (from == btnTray_) {
        btnTray_->setChecked(true);
        btnQuit_->setChecked(false);
    }
}

// The size is adjusted before the signal goes out, so that receivers read the final size. The
// fixed size set in buildForm bounds what adjustSize can do.
void SettingOptionWidget::slotAdjustSize() {
    adjustSize();
    emit signalAdjustSize();
}
