/*
 * Edits the folder for pictures and recordings, and whether clip downloads ask each time or use a
 * set mode and folder. The constructor loads the download mode and clip folder once, while
 * showEvent reloads the main folder and the ask-or-remember choice at each show. Typing runs only
 * the length check of checkPathEdit; the full path check waits for Save. Save stores the main
 * folder, hands it to mediaRoot_ if that worked, and then stores the clip settings. Path errors
 * appear in two labels that float over the page, outside its layouts.
 */
#include "app/main_window/storage_setting_widget.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/halvo_app_config_manager.h"
#include "business/media/media_file_paths.h"
#include "ui/widgets/lum_qt_sanity_check.h"
#include "ui/widgets/translated_text.h"

namespace {

// The page's own texts are shown as written.
QString source(const char* text) { return QString::fromUtf8(text); }

QString halvoText(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }

// Shared by an empty edit and by the path checks that have no text of their own.
QString invalidPathText() { return halvoText("HALVOAPP_PATH_INVALID_PATH", "路径不合法，请重新选择路径"); }

// The folder check's message: a relative folder has a text of its own.
QString pathCheckText(int result) {
    // Called only with a result other than kPathValid. Any code besides kPathNotAbsolute gets the
    // general text, so a new code needs a branch here only if it should read differently.
    if (result == LumQtSanityCheck::kPathNotAbsolute)
        return halvoText("PATH_INVALID_SYSTEM_DISK", "路径须为绝对路径，请检查输入");
    return invalidPathText();
}

// Measured from the top of the edit. The edits are 32 high, so the message starts 4 pixels below
// its edit.
constexpr int kErrorLabelOffsetY = 36;

// The valid and invalid styles differ only in the border colour. Each replaces the whole style
// sheet of the edit, so a change to the font or padding has to be made in both.
const char* const kValidEditStyle =
    "QLineEdit {padding-left: 12px;font-size: 13px;color: #333333;line-height: 20px;background: #FFFFFF;"
    "border: 1px solid #CCCCCC;border-radius: 2px;}";
const char* const kInvalidEditStyle =
    "QLineEdit {padding-left: 12px;font-size: 13px;color: #333333;line-height: 20px;background: #FFFFFF;"
    "border: 1px solid #FF3B30;border-radius: 2px;}";
const char* const kErrorLabelStyle =
    "background: #FAEBE6;border-radius: 2px;font-size: 12px;color: #FF5447;padding-left: 8px;";

// The background rule matches by object name and so paints the page alone; it stops working if the
// name set in buildForm changes. The other rules reach the children by type.
const char* const kPageStyle =
    "QWidget#storageSettingWidget{background:#FFFFFF;}"
    "QLabel{font-size:12px;color:#666666;}"
    "QRadioButton::indicator:checked{image:url(:/HalvoClient/Resources/Common/radio_check_nor.png);}"
    "QRadioButton::indicator:unchecked{image:url(:/HalvoClient/Resources/Common/radio_uncheck_nor.png);}"
    "QRadioButton::indicator:checked:hover{image:url(:/HalvoClient/Resources/Common/radio_check_hover.png);}"
    "QRadioButton::indicator:unchecked:hover{image:url(:/HalvoClient/Resources/Common/radio_uncheck_hover.png);}"
    "QRadioButton::indicator:checked:disabled{image:url(:/HalvoClient/Resources/Common/radio_check_dis.png);}"
    "QRadioButton::indicator:unchecked:disabled{image:url(:/HalvoClient/Resources/Common/radio_uncheck_dis.png);}";

const char* const kChangeButtonStyle =
    "QPushButton{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;font-size:13px;color:#333333;}"
    "QPushButton:hover{color:#1785E6;}"
    "QPushButton:pressed{color:#1785E6;background:#F5F5F5;}";

const char* const kSaveStyle =
    "QPushButton{border-radius:2px;border:none;color:#FFFFFF;font-size:13px;background:#1785E6;}"
    "QPushButton:hover{background:#1476CC;}"
    "QPushButton:pressed{background:#0F5999;}"
    "QPushButton:disabled{background:rgba(23, 133, 230, 50);}";

QLabel* label(QWidget* parent, const char* name, const char* text) {
    auto* widget = new QLabel(source(text), parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The width of 102 and the row spacing of 12 make 114, the indent given to rows that have no
// label, so their content starts in the same column as the edits.
QLabel* rowLabel(QWidget* parent, const char* name, const char* text) {
    QLabel* widget = label(parent, name, text);
    widget->setFixedSize(102, 18);
    widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return widget;
}

// The label has no text; its picture is a border image, which is scaled to the fixed 16 by 16.
QLabel* folderIcon(QWidget* parent, const char* name) {
    QLabel* icon = label(parent, name, "");
    icon->setFixedSize(16, 16);
    icon->setStyleSheet(QStringLiteral("border-image:url(:/HalvoClient/Resources/Device/group.png);"));
    return icon;
}

QRadioButton* radio(QWidget* parent, const char* name, const char* text) {
    auto* button = new QRadioButton(source(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Starts in the valid style. After that checkPathEdit and showPathError switch between the two
// styles.
QLineEdit* folderEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedSize(360, 32);
    edit->setStyleSheet(QString::fromLatin1(kValidEditStyle));
    return edit;
}

QPushButton* changeButton(QWidget* parent, const char* name, int width) {
    auto* button = new QPushButton(source("更改"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(width, 32);
    button->setStyleSheet(QString::fromLatin1(kChangeButtonStyle));
    return button;
}

// The layout has no parent until the caller adds it to another one. An indent of 114 aligns a row
// without a label with the edits above it; 0 is for rows that begin with a rowLabel.
QHBoxLayout* row(int indent = 0) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

}  // namespace

// An empty handler is replaced by the default one, so Save can call mediaRoot_ without testing it.
// The test on the argument is evaluated before the move.
StorageSettingWidget::StorageSettingWidget(MediaRootHandler mediaRoot)
    : mediaRoot_(mediaRoot ? std::move(mediaRoot) : MediaRootHandler(&kbusiness::media::AssignMediaRoot)) {
    // Comes first because the code below uses the radios and edits it creates.
    buildForm();
    // The error labels are children of the page but belong to no layout: they take up no room
    // while hidden, and showPathError places them by hand.
    for (QLabel** error : {&storagePathError_, &videoPathError_}) {
        *error = new QLabel(this);
        (*error)->setFixedSize(360, 32);
        (*error)->setStyleSheet(QString::fromLatin1(kErrorLabelStyle));
        (*error)->hide();
    }
    // Ask and remember form an explicit group. The two mode radios are left to Qt's own exclusion
    // among radios of one parent, which is why they sit in a separate widget.
    askOrRemember_.addButton(btnQuery_);
    askOrRemember_.addButton(btnRemember_);
    askOrRemember_.setExclusive(true);

    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    // Only a mode other than 0 needs action, because buildForm has already checked the compatible
    // mode. Checking the speed mode clears the other one.
    if (config.downloadMode() != 0) btnSpeedMode_->setChecked(true);
    std::string clipFolder = config.downloadLocalPath();
    // Without a clip folder of its own the page proposes the main folder. The proposal is only
    // shown; it is stored when the user saves with "remember" chosen.
    if (clipFolder.empty()) clipFolder = config.externalDataPath();
    lineEditVideoStoragePath_->setText(QString::fromStdString(clipFolder));
    // Setting a text leaves the cursor at its end, so a long path would show its tail. Position 0
    // brings the beginning into view.
    lineEditVideoStoragePath_->setCursorPosition(0);

    // Connected after the clip folder was filled in, so that first text sets off no check. The
    // main folder is filled in by showEvent, when the connection already exists.
    connect(lineEditStoragePath_, &QLineEdit::textChanged, this, &StorageSettingWidget::slotLineEditChanged);
    connect(btnChangePath_, &QPushButton::clicked, this, &StorageSettingWidget::slotBtnChangePahtClicked);
    connect(lineEditVideoStoragePath_, &QLineEdit::textChanged, this, &StorageSettingWidget::slotLineEditVideoChanged);
    connect(btnChangeVideoStoragePath_, &QPushButton::clicked, this,
            &StorageSettingWidget::slotBtnChangeVideoPahtClicked);
    connect(btnSave_, &QPushButton::clicked, this, &StorageSettingWidget::slotBtnSaveClicked);
    // clicked reports the user's clicks and not setChecked, so showEvent has to set the visibility
    // of the download settings itself.
    connect(btnQuery_, &QRadioButton::clicked, this, &StorageSettingWidget::slotRadioButtonClick);
    connect(btnRemember_, &QRadioButton::clicked, this, &StorageSettingWidget::slotRadioButtonClick);
}

StorageSettingWidget::~StorageSettingWidget() = default;

void StorageSettingWidget::buildForm() {
    setObjectName(QStringLiteral("storageSettingWidget"));
    setWindowTitle(QStringLiteral("SettingDownloadModeWidget"));
    resize(922, 533);
    setStyleSheet(QString::fromLatin1(kPageStyle));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(4);

    QLabel* title = label(this, "label", "存储设置");
    title->setFixedHeight(56);
    title->setMargin(16);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#333333;"));
    page->addWidget(title);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFixedHeight(2);
    line->setStyleSheet(QStringLiteral("background: #E6E6E6;"));
    page->addWidget(line);

    QHBoxLayout* folderRow = row();
    folderRow->addWidget(rowLabel(this, "label_4", "截图/录像保存路径"));
    lineEditStoragePath_ = folderEdit(this, "lineEditStoragePath");
    folderRow->addWidget(lineEditStoragePath_);
    btnChangePath_ = changeButton(this, "btnChangePath", 52);
    folderRow->addWidget(btnChangePath_);
    folderRow->addStretch();
    page->addLayout(folderRow);

    QLabel* explanation = label(this, "label_5", "当你截图或录像后，在该路径下自动按操作日期生成文件夹，文件夹下包括：");
    explanation->setWordWrap(true);
    explanation->setMinimumWidth(412);
    QHBoxLayout* explanationRow = row(114);
    explanationRow->addWidget(explanation);
    explanationRow->addStretch();
    page->addLayout(explanationRow);
    QHBoxLayout* pictureRow = row(114);
    pictureRow->addWidget(folderIcon(this, "label_6"));
    pictureRow->addWidget(label(this, "label_7", "Picture：保存截图文件"));
    pictureRow->addStretch();
    page->addLayout(pictureRow);
    QHBoxLayout* videoRow = row(114);
    videoRow->addWidget(folderIcon(this, "label_8"));
    QLabel* videoLine = label(this, "label_9", "Video：保存录像文件");
    videoLine->setMinimumWidth(118);
    videoRow->addWidget(videoLine);
    videoRow->addStretch();
    page->addLayout(videoRow);

    QHBoxLayout* choiceRow = row();
    choiceRow->addWidget(rowLabel(this, "label_10", "剪辑文件下载设置"));
    btnQuery_ = radio(this, "btnQuery", "每次下载前询问");
    btnQuery_->setMinimumSize(108, 32);
    btnQuery_->setChecked(true);
    btnRemember_ = radio(this, "btnRemember", "使用指定设置");
    btnRemember_->setMinimumSize(96, 32);
    choiceRow->addWidget(btnQuery_);
    choiceRow->addWidget(btnRemember_);
    choiceRow->addStretch();
    page->addLayout(choiceRow);

    // Holds both the mode and the clip folder rows, so that hiding or showing this one widget
    // switches everything that matters only under "remember".
    downloadModeWidget_ = new QWidget(this);
    downloadModeWidget_->setObjectName(QStringLiteral("downloadModeWidget"));
    auto* modeLayout = new QVBoxLayout(downloadModeWidget_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(4);
    auto* containerWidget = new QWidget(downloadModeWidget_);
    containerWidget->setObjectName(QStringLiteral("containerWidget"));
    containerWidget->setFixedHeight(96);
    auto* container = new QHBoxLayout(containerWidget);
    container->setContentsMargins(0, 0, 0, 0);
    container->setSpacing(12);
    QLabel* modeLabel = rowLabel(containerWidget, "labelDownloadMode", " 剪辑文件下载模式");
    container->addWidget(modeLabel, 0, Qt::AlignTop);
    auto* modes = new QVBoxLayout;
    modes->setSpacing(0);
    // The two modes are a group of their own, apart from ask-or-remember.
    auto* modeButtons = new QWidget(containerWidget);
    auto* modeGrid = new QVBoxLayout(modeButtons);
    modeGrid->setContentsMargins(0, 0, 0, 0);
    btnCompatibleMode_ = radio(modeButtons, "btnCompatibleMode", "兼容模式");
    btnCompatibleMode_->setFixedSize(80, 32);
    // Stands for mode 0. The constructor moves the choice only when another mode is stored.
    btnCompatibleMode_->setChecked(true);
    btnSpeedMode_ = radio(modeButtons, "btnSpeedMode", "极速模式");
    btnSpeedMode_->setFixedSize(80, 32);
    QLabel* compatibleTip = label(modeButtons, "labelTip2_2", "(下载后自动转码为H.264+ACC格式,可在各种数码产品上播放)");
    compatibleTip->setMinimumSize(324, 32);
    QLabel* speedTip = label(modeButtons, "labelTip1", "(原视频编码格式导出，导出速度快)");
    speedTip->setMinimumSize(331, 32);
    auto* compatibleLine = new QHBoxLayout;
    compatibleLine->addWidget(btnCompatibleMode_);
    compatibleLine->addWidget(compatibleTip);
    compatibleLine->addStretch();
    auto* speedLine = new QHBoxLayout;
    speedLine->addWidget(btnSpeedMode_);
    speedLine->addWidget(speedTip);
    speedLine->addStretch();
    modeGrid->addLayout(compatibleLine);
    modeGrid->addLayout(speedLine);
    modes->addWidget(modeButtons);
    container->addLayout(modes);
    container->addStretch();
    modeLayout->addWidget(containerWidget);

    auto* videoDownloadPlaceWidget = new QWidget(downloadModeWidget_);
    videoDownloadPlaceWidget->setObjectName(QStringLiteral("videoDownloadPlaceWidget"));
    auto* place = new QHBoxLayout(videoDownloadPlaceWidget);
    place->setContentsMargins(0, 0, 0, 0);
    place->setSpacing(12);
    place->addWidget(rowLabel(videoDownloadPlaceWidget, "label_2", " 剪辑文件下载位置"));
    lineEditVideoStoragePath_ = folderEdit(videoDownloadPlaceWidget, "lineEditVideoStoragePath");
    place->addWidget(lineEditVideoStoragePath_);
    btnChangeVideoStoragePath_ = changeButton(videoDownloadPlaceWidget, "btnChangeVideoStoragePath", 58);
    place->addWidget(btnChangeVideoStoragePath_);
    place->addStretch();
    modeLayout->addWidget(videoDownloadPlaceWidget);
    page->addWidget(downloadModeWidget_);
    // Hidden to match btnQuery_, checked above; showEvent then applies the stored choice.
    downloadModeWidget_->hide();

    btnSave_ = new QPushButton(source("保存"), this);
    btnSave_->setObjectName(QStringLiteral("btnSave"));
    btnSave_->setFixedSize(100, 32);
    btnSave_->setStyleSheet(QString::fromLatin1(kSaveStyle));
    QHBoxLayout* actionRow = row(114);
    actionRow->addWidget(btnSave_);
    actionRow->addStretch();
    page->addLayout(actionRow);
    page->addStretch();
}

// Every edit other than the clip folder's gets the main folder's label, so a third edit would need
// a case of its own here.
QLabel* StorageSettingWidget::errorLabelOf(QLineEdit* edit) const {
    return edit == lineEditVideoStoragePath_ ? videoPathError_ : storagePathError_;
}

// Marks the edit red and puts the message right under it. Used both by the length check and by the
// full path check on Save; the next change of the text runs checkPathEdit again, which clears the
// mark if the length is fine.
void StorageSettingWidget::showPathError(QLineEdit* edit, const QString& message) {
    edit->setStyleSheet(QString::fromLatin1(kInvalidEditStyle));
    QLabel* error = errorLabelOf(edit);
    // Under the edit in page coordinates, whatever widgets hold the edit.
    error->move(edit->mapTo(this, QPoint(0, kErrorLabelOffsetY)));
    error->setText(message);
    error->show();
    // The message lies over the rows below the edit, so it has to be on top of its sibling widgets
    // to be readable.
    error->raise();
}

// Checks the length only, in UTF-8 bytes and not in characters: "录像" is two characters but counts
// as 6. Passing also restores the normal border and hides the message, so the call both tests the
// edit and updates its look. A null edit fails without touching anything.
bool StorageSettingWidget::checkPathEdit(QLineEdit* edit) {
    if (!edit) return false;
    const int bytes = edit->text().toUtf8().size();
    if (bytes >= 1 && bytes <= kMaxEditBytes) {
        edit->setStyleSheet(QString::fromLatin1(kValidEditStyle));
        errorLabelOf(edit)->hide();
        return true;
    }
    // Only two cases get here, 0 bytes or more than kMaxEditBytes, so testing for 0 is enough to
    // choose the message.
    showPathError(edit, bytes == 0 ? invalidPathText()
                                    : halvoText("HALVOAPP_PATH_TOO_LONG_ERROR_MESSAGE", "路径长度超过上限，请重新选择路径"));
    return false;
}

// Opens at the folder now in the edit and blocks until the dialog closes. Cancelling leaves the
// text alone. A newly chosen folder goes in through setText, whose textChanged signal runs the
// same length check as typing does.
void StorageSettingWidget::chooseFolder(QLineEdit* edit) {
    QFileDialog dialog(this, halvoText("HALVOAPP_SETTING_SELECT_PATH", "请选择文件夹"), edit->text(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    // Qt heeds this option only in Directory mode, which is why the file mode is set as well.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    edit->setText(chosen.first());
    edit->setCursorPosition(0);
}

void StorageSettingWidget::slotBtnChangePahtClicked() { chooseFolder(lineEditStoragePath_); }

void StorageSettingWidget::slotLineEditChanged(const QString&) { checkPathEdit(lineEditStoragePath_); }

void StorageSettingWidget::slotBtnChangeVideoPahtClicked() { chooseFolder(lineEditVideoStoragePath_); }

void StorageSettingWidget::slotLineEditVideoChanged(const QString&) { checkPathEdit(lineEditVideoStoragePath_); }

void StorageSettingWidget::slotBtnSaveClicked() {
    if (!checkPathEdit(lineEditStoragePath_)) return;
    // The clip edit is visible only under "remember". While "ask" is chosen its content is not
    // checked and cannot hold up saving the main folder.
    if (lineEditVideoStoragePath_->isVisible() && !checkPathEdit(lineEditVideoStoragePath_)) return;

    const QString folder = lineEditStoragePath_->text();
    // Runs before the first write, so a main folder that fails leaves the configuration as it was.
    const int folderCheck = LumQtSanityCheck::checkPath(folder, 1, kMaxPathBytes);
    if (folderCheck != LumQtSanityCheck::kPathValid) {
        showPathError(lineEditStoragePath_, pathCheckText(folderCheck));
        return;
    }
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    const std::string path = folder.toStdString();
    int status = config.setExternalDataPath(path);
    // The media root follows only a folder that was stored, so that the running program does not
    // use one the configuration failed to take.
    if (status == 0) mediaRoot_(path);

    if (btnRemember_->isChecked()) {
        // A failed flag or mode is not reported: only the folders are.
        config.setDownloadSettingRemember(1);
        // Stored as 1 for the speed mode and 0 for the compatible mode, which the constructor
        // reads back as nonzero or zero.
        config.setDownloadMode(btnSpeedMode_->isChecked() ? 1 : 0);
        const QString clipFolder = lineEditVideoStoragePath_->text();
        const int clipCheck = LumQtSanityCheck::checkPath(clipFolder, 1, kMaxPathBytes);
        if (clipCheck != LumQtSanityCheck::kPathValid) {
            showPathError(lineEditVideoStoragePath_, pathCheckText(clipCheck));
            return;
        }
        // Or-ing keeps the sign bit, so the result is negative if either store failed: 0 | -1 is
        // -1, and so is -1 | 0. A plain assignment would lose a failure of the main folder.
        status |= config.setDownloadLocalPath(clipFolder.toStdString());
    } else {
        // Only the flag changes; the stored mode and clip folder stay for when "remember" is
        // chosen again.
        config.setDownloadSettingRemember(0);
    }

    if (status < 0)
        showErrorToast(halvoText("HALVOAPP_SETTING_SAVE_SETTING_FAILED", "保存失败"));
    else
        showSuccessToast(halvoText("HALVOAPP_SETTING_SAVE_SETTING_SUCCESS", "保存成功"));
}

// Changes the page only; the choice is stored by Save. Choosing "remember" checks the clip folder
// at once, so an empty or overlong path is marked before the user tries to save.
void StorageSettingWidget::slotRadioButtonClick() {
    QObject* from = sender();
    if (from == btnQuery_) {
        downloadModeWidget_->hide();
        // The message is a child of the page and not of downloadModeWidget_, so hiding that widget
        // would leave it on screen.
        videoPathError_->hide();
    } else if (from == btnRemember_) {
        downloadModeWidget_->show();
        checkPathEdit(lineEditVideoStoragePath_);
    }
}

// Each show event puts the stored main folder and ask-or-remember choice back on the page,
// replacing unsaved changes to them. The mode and clip folder are not reloaded here and keep what
// the page last showed.
void StorageSettingWidget::showEvent(QShowEvent* event) {
    LumTitleAbstractWidget::showEvent(event);
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    // Only the value 1 means "remember"; anything else is shown as "ask".
    const bool remember = config.downloadSettingRemember() == 1;
    downloadModeWidget_->setVisible(remember);
    // The clip folder's message goes with its row, as when "ask" is chosen.
    if (!remember) videoPathError_->hide();
    (remember ? btnRemember_ : btnQuery_)->setChecked(true);
    // If this differs from the text already in the edit, textChanged fires and the length check
    // runs, which also clears a message left from an earlier bad entry.
    lineEditStoragePath_->setText(QString::fromStdString(config.externalDataPath()));
    lineEditStoragePath_->setCursorPosition(0);
}
