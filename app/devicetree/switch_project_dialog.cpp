/*
 * Runs a project picker: the loader supplies the projects, the tree shows them and holds the
 * selection, and the dialog decides when a selection becomes current. showEvent() resets the
 * search and starts a load; the loader's pages go straight to the tree, and its finish signal
 * reaches slotLoadProjectStop(), which refreshes the tree and frees the refresh button. A click
 * asks the loader for the project at once and hides the popup, while a hide without a click is
 * judged by hideEvent(). requestedProjectId_ and dismissing_ tell hideEvent() which hides must not
 * ask, so both are set before hide() is called.
 */
#include "app/devicetree/switch_project_dialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_project_tree_widget.h"
#include "app/devicetree/image_button.h"
#include "business/halvo/current_project.h"
// The widget library's header names its slots with the plain keyword.
#define slots Q_SLOTS
#include "ui/widgets/lum_loading_button.h"
#undef slots

namespace {

constexpr const char* kLoadingGif = ":/HalvoClient/Resources/loading/Loading.gif";
constexpr const char* kRefreshStrip = ":/HalvoClient/Resources/loading/refresh_loading_all.png";

// One pixel thick across its direction; the layout gives the length.
QFrame* line(QWidget* parent, const char* name, QFrame::Shape shape) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(shape);
    frame->setStyleSheet(QStringLiteral("color: #CCCCCC;"));
    if (shape == QFrame::VLine) {
        frame->setFixedWidth(1);
    } else {
        frame->setFixedHeight(1);
    }
    return frame;
}

// A flat button without pictures, which the caller sets afterwards. It takes no focus, so a click
// on it leaves the keyboard in the search line.
QPushButton* iconButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(16, 16);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

}  // namespace

SwitchProjectDialog::SwitchProjectDialog(QWidget* parent, std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                         HalvoProjectLoader::CloudLoginQuery isCloudLogin)
    : QDialog(parent), LumAbstractBaseImpl(this),
      loader_(HalvoProjectLoader::create(std::move(gateway), std::move(isCloudLogin))) {
    initDeviceTreeResources();  // the buttons' pictures, the loading animation and the refresh strip
    // Has to come before the connections, which need the children it creates.
    buildForm();
    connect(searchLineEdit_, &QLineEdit::textChanged, this, &SwitchProjectDialog::slotSearchTextChanged);
    connect(btnSearch_, &QPushButton::clicked, this, &SwitchProjectDialog::slotBtnSearchClick);
    connect(btnCancel_, &QPushButton::clicked, this, &SwitchProjectDialog::slotCancelSearchClick);
    // The button only passes the wish on; the reload itself is refreshProject().
    connect(btnRefresh_, &QPushButton::clicked, this, &SwitchProjectDialog::signalRefreshProject);
    connect(projectTree_, &HalvoProjectTreeWidget::signalProjectClicked, this,
            &SwitchProjectDialog::slotProjectClicked);
    connect(loader_.get(), &HalvoProjectLoader::signalLoadProjectFinish, this,
            &SwitchProjectDialog::slotLoadProjectStop);
    connect(loader_.get(), &HalvoProjectLoader::signalLoadProjects, projectTree_,
            &HalvoProjectTreeWidget::slotLoadProjects);
    connect(loader_.get(), &HalvoProjectLoader::signalCurProjectChanged, this,
            &SwitchProjectDialog::signalCurProjectChanged);
}

// The load is stopped while the tree still exists: Qt deletes the children after this body, and
// another holder of the shared loader could keep it alive longer.
SwitchProjectDialog::~SwitchProjectDialog() { loader_->stopLoading(); }

void SwitchProjectDialog::buildForm() {
    setObjectName(QStringLiteral("SwitchProjectDialog"));
    setWindowTitle(tr("SettingProjectSwitchDialog"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resize(202, 482);
    setStyleSheet(QStringLiteral("background-color:#FFFFFF;"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // Columns 0 and 2 hold the side lines over all four rows; column 1 holds the top line, the
    // title, the search row and the tree in rows 0 to 3. Of the 202 pixels the lines take two,
    // which leaves 200 for column 1.
    grid->addWidget(line(this, "line_2", QFrame::VLine), 0, 0, 4, 1);
    grid->addWidget(line(this, "line_3", QFrame::VLine), 0, 2, 4, 1);
    grid->addWidget(line(this, "line", QFrame::HLine), 0, 1);

    auto* titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setFixedHeight(32);
    auto* titleLayout = new QHBoxLayout(titleWidget);
    titleLayout->setContentsMargins(12, 0, 12, 0);
    auto* labelTitle = new QLabel(QStringLiteral("切换项目"), titleWidget);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setFixedSize(148, 32);
    labelTitle->setStyleSheet(QStringLiteral("font-size:13px;color:#666666;"));
    titleLayout->addWidget(labelTitle);
    titleLayout->addStretch();
    btnRefresh_ = new LumLoadingButton(titleWidget);
    btnRefresh_->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh_->setFixedSize(16, 16);
    btnRefresh_->setToolTip(QStringLiteral("刷新"));
    btnRefresh_->setCursor(Qt::PointingHandCursor);
    btnRefresh_->setFocusPolicy(Qt::NoFocus);
    setPanelButtonPictures(btnRefresh_, PanelButton::Refresh);
    btnRefresh_->setAnimationStrip(QPixmap(QString::fromLatin1(kRefreshStrip)));
    titleLayout->addWidget(btnRefresh_);
    grid->addWidget(titleWidget, 1, 1);

    auto* searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("widget"));
    searchRow->setFixedHeight(32);
    auto* rowLayout = new QHBoxLayout(searchRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addSpacing(12);
    auto* box = new QWidget(searchRow);
    box->setObjectName(QStringLiteral("widget_2"));
    box->setFixedSize(176, 24);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#widget_2{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;}"
                                      "#widget_2:hover{border:1px solid #1785E6;}"));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setSpacing(8);
    boxLayout->setContentsMargins(8, 0, 8, 0);
    btnSearch_ = iconButton(box, "btnSearch");
    setPanelButtonPictures(btnSearch_, PanelButton::Search);
    searchLineEdit_ = new QLineEdit(box);
    searchLineEdit_->setObjectName(QStringLiteral("searchLineEdit"));
    searchLineEdit_->setMinimumWidth(120);
    searchLineEdit_->setMaximumWidth(136);
    searchLineEdit_->setStyleSheet(QStringLiteral("font-size:13px;color:#333333;border:none;"));
    searchLineEdit_->setPlaceholderText(QStringLiteral("搜索"));
    // Lets eventFilter() see Enter before the line edit does.
    searchLineEdit_->installEventFilter(this);
    btnCancel_ = iconButton(box, "btnCancel");
    setPanelButtonPictures(btnCancel_, PanelButton::Clear);
    btnCancel_->hide();
    boxLayout->addWidget(btnSearch_);
    boxLayout->addWidget(searchLineEdit_);
    boxLayout->addWidget(btnCancel_);
    rowLayout->addWidget(box);
    rowLayout->addSpacing(9);
    grid->addWidget(searchRow, 2, 1);

    projectTree_ = new HalvoProjectTreeWidget(this);
    projectTree_->setObjectName(QStringLiteral("projectTreeWidget"));
    grid->addWidget(projectTree_, 3, 1);
    addShadowEffect();
    initLoading(QString::fromLatin1(kLoadingGif));
}

// Disabling the button keeps a second click from starting another load while one runs;
// slotLoadProjectStop() enables it again.
void SwitchProjectDialog::startRefreshAnimation() {
    btnRefresh_->setEnabled(false);
    btnRefresh_->startLoading();
}

void SwitchProjectDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus();
    setAttribute(Qt::WA_Mapped);
    // clear() emits textChanged only if there was text, so the tree is asked for explicitly as
    // well.
    searchLineEdit_->clear();
    projectTree_->showProjectTree();
    QDialog::showEvent(event);
    loader_->loadRootProjects();
    projectTree_->saveExpandedAndClear();
    startRefreshAnimation();
    projectTree_->takeCurrentProject();
}

// hide() delivers this event before it returns, so what the callers set beforehand still holds.
// After a click on p7 both ids are p7 and nothing more is asked. If p9 was only selected while p7
// is current, the request is empty and p9 is asked for here.
void SwitchProjectDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Closing the popup commits the selection.
    const QString selected = projectTree_->selectedProjectId();
    // Taken and cleared before the early return, so that one request covers one hide, a dismissed
    // one included.
    const QString requested = requestedProjectId_;
    requestedProjectId_.clear();
    if (dismissing_ || selected == requested) return;
    if (selected.toStdString() != kbusiness::HalvoBusiness::project::getCurrentProjectId()) {
        loader_->setCurrentProject(selected.toStdString());
    }
}

void SwitchProjectDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    resizeLoadingOverlay();
}

bool SwitchProjectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchLineEdit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true ends the key here, so it does not go on to the dialog, which treats Enter
        // as a press of its default button. With the search button disabled the key takes its
        // usual way.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && btnSearch_->isEnabled()) {
            slotBtnSearchClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Typing already searches through slotSearchTextChanged(); this repeats the search for an
// unchanged text, for instance after the tree was reloaded.
void SwitchProjectDialog::slotBtnSearchClick() {
    const QString text = searchLineEdit_->text();
    if (text.isEmpty()) {
        projectTree_->showProjectTree();
        return;
    }
    projectTree_->showSearchResults(text);
}

// Clearing the text hides btnCancel_ by way of slotSearchTextChanged().
void SwitchProjectDialog::slotCancelSearchClick() {
    searchLineEdit_->clear();
    projectTree_->showProjectTree();
}

void SwitchProjectDialog::slotSearchTextChanged(const QString& strSearchText) {
    if (strSearchText.isEmpty()) {
        btnCancel_->hide();
        projectTree_->showProjectTree();
        return;
    }
    btnCancel_->show();
    projectTree_->showSearchResults(strSearchText);
}

void SwitchProjectDialog::slotProjectClicked(const QString& projectId) {
    loader_->setCurrentProject(projectId.toStdString());
    // Set before hide(), since hideEvent() reads it inside that call.
    requestedProjectId_ = projectId;
    hide();
}

void SwitchProjectDialog::slotLoadProjectStop() {
    projectTree_->refresh();
    btnRefresh_->stopLoading();
    btnRefresh_->setEnabled(true);
}

// Unlike a show, leaves the search text alone.
void SwitchProjectDialog::refreshProject() {
    loader_->loadRootProjects();
    projectTree_->saveExpandedAndClear();
    startRefreshAnimation();
}

void SwitchProjectDialog::stopLoading() {
    loader_->stopLoading();
    // No end of the stopped load comes to stop the animation.
    btnRefresh_->stopLoading();
}

void SwitchProjectDialog::dismiss() {
    // hideEvent() runs inside hide(), so the flag needs to stand only for this call. If the popup
    // is already hidden no event comes, and the reset keeps the flag from swallowing a later hide.
    dismissing_ = true;
    hide();
    dismissing_ = false;
}

void SwitchProjectDialog::switchToRootProject(const std::string& projectId) {
    loader_->setCurrentProject(projectId);
    // Only a hide that happens now may take this request for its own: a
    // hidden popup hears no hide, and a later one would then skip the
    // project chosen on its own show.
    if (isVisible()) requestedProjectId_ = QString::fromStdString(projectId);
    hide();
}

// Does not record the request or hide the popup: a visible popup still judges its own selection
// when it closes.
void SwitchProjectDialog::setProject(const std::string& projectId) { loader_->setCurrentProject(projectId); }

// Asks only the tree: a selection made this way becomes current when the popup hides, unless it is
// dismissed.
void SwitchProjectDialog::selectProject(const QString& projectId) { projectTree_->selectProject(projectId); }
