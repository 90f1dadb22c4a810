#include "app/main_window/halvo_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "app/halvo_app_config_manager.h"
#include "app/main_window/embedded_web_page.h"
#include "app/main_window/embedded_web_page_library.h"
#include "app/main_window/halvo_embedded_web_widget.h"
#include "app/main_window/halvo_performance_popup_dialog.h"
#include "app/main_window/halvo_window_services.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/main_window/device_tree_load_event.h"
#include "app/main_window/main_window_services.h"
#include "app/main_window/version_manager_source.h"
#include "app/system_services.h"
#include "ui/widgets/frameless_window.h"
#include "ui/widgets/lum_title_abstract_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_toast_dialog.h"
#include "ui/widgets/translated_text.h"

namespace {

constexpr const char* kTabIconFolder = ":/HalvoClient/Resources/Tab/";

// The system's texts by id; the Chinese source text while no catalogue
// translates the id.
QString halvoText(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }

const char* const kMenuStyle =
    "QMenu{background-color: #FFFFFF; border: 1px solid #CCCCCC; width: %1px; padding-top: 4px;}"
    "QMenu::item:pressed, QMenu::item:selected{background-color: #E5F3FF;}"
    "QMenu::item{font-size: 12px; height: 32px; width: %2px; color: #333333; padding-left: 7px;}";

const char* const kQuitDialogBodyStyle = "background-color: #FFFFFF;";

// The body of the quit question: the question and the tray box.
class QuitQuestion : public LumTitleAbstractWidget {
public:
    explicit QuitQuestion(bool offerTray) : offerTray_(offerTray) {
        setFixedSize(430, 120);
        setStyleSheet(QLatin1String(kQuitDialogBodyStyle));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* question = new QLabel(halvoText("HALVOAPP_CONFIRM_EXIT", "确定退出程序吗？"), this);
        question->setObjectName(QStringLiteral("labelConfirmExit"));
        question->setStyleSheet(QStringLiteral("font-size: 14px; padding-left: 23px;"));
        layout->addWidget(question);
        box_ = new QCheckBox(halvoText("HALVOAPP_MINIMIZE", "最小化到托盘"), this);
        box_->setObjectName(QStringLiteral("checkMinimize"));
        box_->setStyleSheet(QStringLiteral(
            "QCheckBox{padding-left: 23px;}"
            "QCheckBox::indicator{width: 16px; height: 16px;}"
            "QCheckBox::indicator:unchecked{image: url(:/HalvoClient/Resources/Common/checkbox_uncheck_nor.png);}"
            "QCheckBox::indicator:checked{image: url(:/HalvoClient/Resources/Common/checkbox_check_nor.png);}"));
        box_->setVisible(offerTray);
        layout->addWidget(box_);
    }
    bool toTray() const { return offerTray_ && box_->isChecked(); }

private:
    const bool offerTray_;
    QCheckBox* box_ = nullptr;
};

Qt::Edges edgesOf(int hit) {
    switch (hit) {
        case HalvoMainWindow::kTop:
            return Qt::TopEdge;
        case HalvoMainWindow::kBottom:
            return Qt::BottomEdge;
        case HalvoMainWindow::kLeft:
            return Qt::LeftEdge;
        case HalvoMainWindow::kRight:
            return Qt::RightEdge;
        case HalvoMainWindow::kTopLeft:
            return Qt::TopEdge | Qt::LeftEdge;
        case HalvoMainWindow::kTopRight:
            return Qt::TopEdge | Qt::RightEdge;
        case HalvoMainWindow::kBottomLeft:
            return Qt::BottomEdge | Qt::LeftEdge;
        case HalvoMainWindow::kBottomRight:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            return Qt::Edges();
    }
}

// A resize of our own where no window manager offers one: follows the
// pointer from the press until the left button is released.
class ManualResize : public QObject {
public:
    ManualResize(QWidget* window, Qt::Edges edges, const QPoint& pressedAt)
        : window_(window), edges_(edges), start_(pressedAt), origin_(window->geometry()) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() != Qt::LeftButton) return false;
        follow(mouse->globalPos());
        if (event->type() == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return true;
    }

private:
    void follow(const QPoint& at) {
        if (!window_) return;
        const QPoint delta = at - start_;
        QRect r = origin_;
        const QSize minimum = window_->minimumSize();
        if (edges_ & Qt::LeftEdge) r.setLeft(std::min(r.left() + delta.x(), r.right() - minimum.width() + 1));
        if (edges_ & Qt::RightEdge) r.setRight(std::max(r.right() + delta.x(), r.left() + minimum.width() - 1));
        if (edges_ & Qt::TopEdge) r.setTop(std::min(r.top() + delta.y(), r.bottom() - minimum.height() + 1));
        if (edges_ & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + delta.y(), r.top() + minimum.height() - 1));
        window_->setGeometry(r);
    }

    QPointer<QWidget> window_;
    const Qt::Edges edges_;
    const QPoint start_;
    const QRect origin_;
};

}  // namespace

HalvoMainWindow::HalvoMainWindow(QWidget* parent) : QMainWindow(parent), ui_(new Ui_HalvoMainWindowClass) {
    // Before the widgets: a change of flags re-parents the window, which
    // polishes every widget under it that has its own style sheet again.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    trayIcon_ = new QSystemTrayIcon(this);
    actSystemSetting_ = new QAction(halvoText("HALVOAPP_SYSTEM_SETTING", "系统设置"), this);
    actQuit_ = new QAction(halvoText("HALVOAPP_QUIT", "退出程序"), this);
    trayMenu_ = new QMenu(this);
    trayMenu_->addAction(actSystemSetting_);
    trayMenu_->addAction(actQuit_);
    actModifyPassword_ = new QAction(halvoText("HALVOAPP_ACCOUNT_MODIFY_PASSWORD", "修改密码"), this);
    actLogout_ = new QAction(halvoText("HALVOAPP_ACCOUNT_LOGOUT", "退出登录"), this);
    accountMenu_ = new QMenu(this);
    accountMenu_->addAction(actModifyPassword_);
    accountMenu_->addAction(actLogout_);
    actSoftwareVersion_ = new QAction(halvoText("HALVOAPP_SOFTWARE_VERSION", "软件版本"), this);
    actLicense_ = new QAction(halvoText("HALVOAPP_LICENSE", "开源许可证"), this);
    helpMenu_ = new QMenu(this);
    helpMenu_->addAction(actSoftwareVersion_);
    helpMenu_->addAction(actLicense_);

    ui_->setupUi(this);
    ui_->btnUserAndRole->hide();
    ui_->btnPowerOff->hide();
    // The version dialog is made when a version page first opens
    // (recreateVersionDialog): every page makes its own.
    ui_->btnRestore->hide();

    LumToastDialog* toast = LumToastDialog::instance();
    toast->setMainWindow(this);
    toast->setDefaultStyles(QStringLiteral(".QWidget{     border-radius: 4px;     background-color: rgba(51,51,51, "
                                           "0.8);     min-height: 48px;}"),
                            QStringLiteral("font-size: 14px; color: #FFFFFF; font-family: \"Microsoft YaHei\"; "
                                           "padding-left: 4px;"),
                            QStringLiteral(":/HalvoClient/Resources/Msg/Suc.png"),
                            QStringLiteral(":/HalvoClient/Resources/Msg/Error.png"),
                            QStringLiteral(":/HalvoClient/Resources/Msg/Warning.png"), QString());

    ui_->btnCPU->installEventFilter(this);

    fitGeometry();

    trayIcon_->setIcon(QIcon(QStringLiteral(":/HalvoClient/Resources/lum_cam_logo.png")));
    trayIcon_->setToolTip(halvoText("HALVOAPP_NAME_CN", "QuorvexHalvo"));
    trayIcon_->setContextMenu(trayMenu_);

    trayMenu_->setStyleSheet(QString::fromLatin1(kMenuStyle).arg(64).arg(55));
    accountMenu_->setStyleSheet(QString::fromLatin1(kMenuStyle).arg(64).arg(55));
    helpMenu_->setStyleSheet(QString::fromLatin1(kMenuStyle).arg(80).arg(71));

    if (HalvoAppConfigManager::instance().trayOnClose() == 1) closeToTray_ = 1;

    ui_->stackedWidget->setCurrentIndex(0);

    connect(actQuit_, &QAction::triggered, this, &HalvoMainWindow::slotCloseAndQuit);
    // The self-update.
    connect(actSoftwareVersion_, &QAction::triggered, this, &HalvoMainWindow::showVersionDialog);
    setVersionManager(registryVersionManager());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &HalvoMainWindow::slotActivatedSysTrayIcon);
    connect(ui_->tabButtonWidget, &HalvoTabButtonWidget::signalCurrentTabPage, this,
            &HalvoMainWindow::slotTabButtonClick);
    connect(ui_->btnClose, &QPushButton::clicked, this, &HalvoMainWindow::slotCloseButtonClick);
    connect(ui_->btnMax, &QPushButton::clicked, this, &HalvoMainWindow::slotMaxButtonClick);
    connect(ui_->btnRestore, &QPushButton::clicked, this, &HalvoMainWindow::slotRestoreButtonClick);
    connect(&tooltipTimer_, &QTimer::timeout, this, &HalvoMainWindow::slotTimerTooltipOver);
    tooltipTimer_.setInterval(kPerformanceRefreshMs);
    alertPullTimer_.setInterval(kAlertPullMs);

    initTabs();

    // Menus, folder and licence, settings, downloads, banners and page requests.
    services_ = new HalvoWindowServices(this);
}

HalvoMainWindow::~HalvoMainWindow() {
    tooltipTimer_.stop();
    delete mapWebWidget_;
    delete deviceWebWidget_;
    delete performancePopup_;
}

int HalvoMainWindow::hitTestFrame(const QRect& geometry, const QPoint& p) {
    const int l = geometry.left();
    const int r = geometry.right();
    const int t = geometry.top();
    const int b = geometry.bottom();
    const bool left = p.x() >= l && p.x() < l + kBorderWidth;
    const bool right = p.x() > r - kBorderWidth && p.x() <= r;
    const bool top = p.y() >= t && p.y() < t + kBorderWidth;
    const bool bottom = p.y() > b - kBorderWidth && p.y() <= b;
    if (right && bottom) return kBottomRight;
    if (left && top) return kTopLeft;
    if (left && bottom) return kBottomLeft;
    if (right && top) return kTopRight;
    if (right) return kRight;
    if (bottom) return kBottom;
    if (top) return kTop;
    if (left) return kLeft;
    return kInside;
}

HalvoMainWindow::Fit HalvoMainWindow::fitToArea(const QRect& available, const QSize& size, const QSize& minimum,
                                                int frameExtra) {
    Fit fit{size, minimum, {}};
    if (available.height() < minimum.height()) {
        const int h = static_cast<int>(available.height() * 0.9);
        fit.minimum.setHeight(h);
        fit.size.setHeight(h);
    }
    if (available.width() < minimum.width()) {
        const int w = static_cast<int>(available.width() * 0.9);
        fit.minimum.setWidth(w);
        fit.size.setWidth(w);
    }
    fit.minimum.setHeight(fit.minimum.height() - frameExtra);
    // An area that holds the minimum but not the whole window (1024 wide
    // under a 1280 wide window): larger, the window would be centred past
    // the screen's edges, its title buttons and a resize band off-screen.
    fit.size = fit.size.boundedTo(available.size());
    // Opened in the middle of the screen's free area.
    fit.geometry = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fit.size, available);
    return fit;
}

void HalvoMainWindow::fitGeometry() {
    QScreen* shown = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!shown) shown = QGuiApplication::primaryScreen();
    if (!shown) return;
    const QRect area = shown->availableGeometry();
    const Fit fit = fitToArea(area, size(), minimumSize(), kFrameExtra);
    setMinimumSize(fit.minimum);
    setGeometry(fit.geometry);
}

void HalvoMainWindow::initTabs() {
    struct Row {
        int page;
        const char* id;
        const char* chinese;
        const char* icon;
    };
    static const Row rows[] = {
        {0, "PREVIEW_BUTTON", "预览", "preview"},
        {1, "PLAYBACK_BUTTON", "回放", "playback"},
        {2, "TOUR_ROUND_BUTTON", "轮巡", "tour_round"},
        {3, "SETTING_BUTTON", "设置", "setting"},
        {4, "MESSAGE_BUTTON", "消息", "message"},
        {kTvWallPage, "TVWALL_BUTTON", "电视墙", "tv_wall"},
        {kDevicePage, "DEIVCE_BUTTON", "设备管理", "device"},
        {kMapPage, "EMAP_BUTTON", "电子地图", "emap"},
    };
    tabList_.clear();
    for (const Row& row : rows) {
        TabButtonInfo tab;
        tab.page = row.page;
        tab.visible = true;
        const QString base = QLatin1String(kTabIconFolder) + QLatin1String(row.icon);
        tab.activeIcon = base + QStringLiteral("_active.png");
        tab.normalIcon = base + QStringLiteral("_normal.png");
        tab.hoverIcon = base + QStringLiteral("_hover.png");
        tab.label = halvoText(row.id, row.chinese);
        tabList_.append(tab);
    }
    ui_->tabButtonWidget->setTabs(tabList_);
}

void HalvoMainWindow::setServer(const std::string& host, int port, const std::string& token) {
    serverHost_ = host;
    serverPort_ = port;
    serverToken_ = token;
}

bool HalvoMainWindow::trayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void HalvoMainWindow::hideToTray() {
    hide();
    setRegistryMainWindowHidden(true);
}

void HalvoMainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (quitting_) return;
    // Hiding to a tray that is not there would leave the program unreachable.
    if (closeToTray_ == 1 && trayAvailable()) {
        hideToTray();
        return;
    }
    slotCloseAndQuit();
}

void HalvoMainWindow::slotCloseAndQuit() {
    // One quit: a second request (a forced update's close after its
    // install quit, the login given up after the tray's quit) would record
    // a second close and open dialogs that a stopped event loop never runs.
    if (quitting_) return;
    quitting_ = true;
    recordClientClose();
    trayIcon_->hide();
    hide();
    QCoreApplication::quit();
}

void HalvoMainWindow::setPreviewPage(QWidget* page) { replacePage(ui_->previewWidget, page); }

void HalvoMainWindow::setSettingPage(QWidget* page) { replacePage(ui_->settingWidget, page); }

void HalvoMainWindow::replacePage(QWidget*& slot, QWidget* page) {
    if (!page || page == slot) return;
    QStackedWidget* stack = ui_->stackedWidget;
    const int index = stack->indexOf(slot);
    const bool current = stack->currentWidget() == slot;
    stack->insertWidget(index < 0 ? 0 : index, page);
    if (index >= 0) {
        QWidget* placeholder = slot;
        stack->removeWidget(placeholder);
        delete placeholder;
    }
    slot = page;
    if (current) stack->setCurrentWidget(page);
}

void HalvoMainWindow::slotDevTreeLoadFinish(int /*error*/) {
    recordDeviceTreeLoadFinish(ui_->stackedWidget->currentIndex(), registryMonitorPointCount());
}

void HalvoMainWindow::slotCloseButtonClick() {
    const bool tray = trayAvailable();
    if (closeToTray_ == 1 && tray) {
        hideToTray();
        return;
    }
    auto* dialog = new LumTitleStyleDialog(this);
    quitDialog_ = dialog;
    dialog->setTitleText(halvoText("HALVOAPP_EXIT", "退出"));
    dialog->setTitleHeight(38);
    dialog->setTitleStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px; border-bottom: 1px solid #CCCCCC;"));
    dialog->setButtonStyleSheets(
        QStringLiteral("QPushButton{background-color: #1786E6; color: #FFFFFF; font-size: 13px; font-family: \"Microsoft "
                       "YaHei\";} QPushButton:hover{background-color: #1476CC;} QPushButton:pressed{background-color: "
                       "#0F5999;} QPushButton:disabled{background-color: #8BC2F2;}"),
        QStringLiteral("QPushButton{background-color: #E6E6E6; font-size: 13px; font-family: \"Microsoft YaHei\";} "
                       "QPushButton:hover{background-color: #D9D9D9;} QPushButton:pressed{background-color: #CCCCCC;}"));
    dialog->setExitButtonStyle(
        QStringLiteral("QPushButton{border-image: url(:/HalvoClient/Resources/Common/Close_nor.png);} "
                       "QPushButton:hover{border-image: url(:/HalvoClient/Resources/Common/Close_act.png);}"),
        QSize(16, 16));
    auto* body = new QuitQuestion(tray);
    dialog->setContentWidget(body);
    const int result = dialog->exec();
    const bool toTray = body->toTray();
    dialog->deleteLater();
    if (result != LumTitleStyleDialog::kOk) return;
    if (toTray) {
        closeToTray_ = 1;
        hideToTray();
        return;
    }
    close();
}

void HalvoMainWindow::slotMaxButtonClick() {
    ui_->btnMax->hide();
    ui_->btnRestore->show();
    showMaximized();
}

void HalvoMainWindow::slotRestoreButtonClick() {
    showNormal();
    ui_->btnMax->show();
    ui_->btnRestore->hide();
}

void HalvoMainWindow::slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    activateWindow();
}

void HalvoMainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const bool maximised = isMaximized();
        ui_->btnRestore->setVisible(maximised);
        ui_->btnMax->setVisible(!maximised);
    }
    QMainWindow::changeEvent(event);
}

void HalvoMainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return;
    if (event->button() != Qt::LeftButton) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    const int hit = hitTestFrame(event->globalPos());
    if (hit == kInside) {
        startWindowMove(this, event->globalPos());
    } else {
        QWindow* handle = windowHandle();
        if (!handle || !handle->startSystemResize(edgesOf(hit))) new ManualResize(this, edgesOf(hit), event->globalPos());
    }
    event->ignore();
}

void HalvoMainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (isMaximized()) {
            showNormal();
            ui_->btnMax->show();
            ui_->btnRestore->hide();
        } else {
            ui_->btnMax->hide();
            ui_->btnRestore->show();
            showMaximized();
        }
    }
    event->ignore();
}

void HalvoMainWindow::setCursorForHit(int hit) {
    switch (hit) {
        case kTop:
        case kBottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case kLeft:
        case kRight:
            setCursor(Qt::SizeHorCursor);
            break;
        case kTopLeft:
        case kBottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case kTopRight:
        case kBottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            setCursor(Qt::ArrowCursor);
            break;
    }
}

void HalvoMainWindow::followScreen() {
    QWindow* handle = windowHandle();
    if (!handle) return;
    const int index = QGuiApplication::screens().indexOf(handle->screen());
    if (index != screenIndex_) screenIndex_ = index;
}

void HalvoMainWindow::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    setRegistryMainWindowHidden(false);
    if (QWindow* handle = windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, &HalvoMainWindow::followScreen, Qt::UniqueConnection);
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
        followScreen();
    }
    QMainWindow::showEvent(event);
}

bool HalvoMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->btnCPU) {
        if (event->type() == QEvent::HoverEnter) {
            showPerformancePopup();
        } else if (event->type() == QEvent::HoverLeave) {
            closePerformancePopup();
        }
    } else if (watched == windowHandle() && event->type() == QEvent::MouseMove) {
        // Every pointer move over the window, whichever widget is under it.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() == Qt::NoButton) setCursorForHit(hitTestFrame(mouse->globalPos()));
    }
    return QMainWindow::eventFilter(watched, event);
}

void HalvoMainWindow::showPerformancePopup() {
    if (!performancePopup_) {
        performancePopup_ = new HalvoPerformancePopupDialog(this);
        performancePopup_->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        performancePopup_->setAttribute(Qt::WA_TransparentForMouseEvents);
        performancePopup_->show();
        const QPoint corner = ui_->btnCPU->mapToGlobal(QPoint(0, 0));
        performancePopup_->move(corner.x() + (ui_->btnCPU->width() - performancePopup_->width()) / 2,
                                corner.y() + ui_->btnCPU->height());
    }
    performancePopup_->setUsage(getCpuUsagePercent(), getMemoryUsagePercent());
    tooltipTimer_.start();
}

void HalvoMainWindow::slotTimerTooltipOver() {
    if (!performancePopup_) {
        showPerformancePopup();
        return;
    }
    performancePopup_->setUsage(getCpuUsagePercent(), getMemoryUsagePercent());
}

void HalvoMainWindow::closePerformancePopup() {
    tooltipTimer_.stop();
    if (performancePopup_) {
        performancePopup_->hide();
        delete performancePopup_;
    }
}

void HalvoMainWindow::slotSetPreviewTourRoundMode(bool on) {
    ui_->naviWidget->setVisible(!on);
    ui_->topWidget->setVisible(!on);
}

EmbeddedWebPage* HalvoMainWindow::newWebPage() {
    EmbeddedWebPage* web = EmbeddedWebPageLibrary::create(this);
    if (web) web->setProjectId(QString::fromStdString(currentProjectId()));
    return web;
}

void HalvoMainWindow::openWebPage(EmbeddedWebPage* web, int pageId, QWidget* holder) {
    web->setServer(serverHost_, static_cast<unsigned>(serverPort_), serverToken_);
    web->loadUrl(pageUrls_.value(pageId));
    QLayout* layout = holder->layout();
    if (layout->indexOf(web->widget()) < 0) layout->addWidget(web->widget());
}

void HalvoMainWindow::showServerPage(int pageId, const QString& url) {
    setPageUrl(pageId, url);
    ui_->tabButtonWidget->setPageVisible(pageId, true);
    if (pageId != kDevicePage) return;
    // Unlike the TV wall and the map, the device page stays while other
    // tabs are shown; the login after an account event (a logout drops the
    // page) gives it that login's session.
    QWidget* holder = ui_->deviceWebWidget;
    if (!holder->layout()) {
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (!deviceWebWidget_) {
        deviceWebPage_ = newWebPage();
        if (!deviceWebPage_) return;
        deviceWebWidget_ = deviceWebPage_->widget();
    } else {
        // Kept from the session before, which may have been another
        // user's: the page asks for the project current in this login.
        deviceWebPage_->setProjectId(QString::fromStdString(currentProjectId()));
    }
    openWebPage(deviceWebPage_, pageId, holder);
}

void HalvoMainWindow::hideServerPages() {
    for (int page : {kTvWallPage, kDevicePage, kMapPage}) ui_->tabButtonWidget->setPageVisible(page, false);
    const int shown = ui_->stackedWidget->currentIndex();
    if (shown == kDevicePage || shown == kWebStackIndex) slotTabButtonClick(0);
}

void HalvoMainWindow::followProject(const QString& projectId) {
    if (deviceWebWidget_) deviceWebPage_->slotProjectChanged(projectId);
    if (mapWebWidget_) mapWebPage_->slotProjectChanged(projectId);
}

void HalvoMainWindow::dropServerPages() {
    delete mapWebWidget_;
    delete deviceWebWidget_;
    mapWebPage_ = nullptr;
    deviceWebPage_ = nullptr;
}

void HalvoMainWindow::slotTabButtonClick(int pageId) {
    // A page chosen without the bar (the logout's return to the preview)
    // must be the highlighted tab as well; otherwise the bar keeps the tab
    // left before, which then ignores a click as the current one.
    ui_->tabButtonWidget->markPageCurrent(pageId);
    // Later, not now: the page may be the sender of this very switch.
    if (mapWebWidget_) {
        mapWebWidget_->hide();
        mapWebWidget_->deleteLater();
        mapWebWidget_ = nullptr;
    }
    if (pageId == kTvWallPage || pageId == kMapPage) {
        EmbeddedWebPage* web = newWebPage();
        if (!web) return;
        QWidget* widget = web->widget();
        mapWebWidget_ = widget;
        mapWebPage_ = web;
        openWebPage(web, pageId, ui_->webWidget);
        // By name: the page's class is in the library, not in the program.
        connect(widget, SIGNAL(signalEMapToPlayback(QString)), this, SLOT(slotSwitchToPlayback(QString)));
        connect(widget, SIGNAL(signalEMapToAlertMsg(QString)), this, SLOT(slotSwitchToAlertMsg(QString)));
        ui_->stackedWidget->setCurrentIndex(kWebStackIndex);
        return;
    }
    ui_->stackedWidget->setCurrentIndex(pageId);
}

// The playback and message pages take the device once they are part of
// the program; until then the window shows the page.
void HalvoMainWindow::slotSwitchToPlayback(const QString& deviceId) { services_->slotSwitchToPlayback(deviceId); }

void HalvoMainWindow::slotSwitchToAlertMsg(const QString& deviceId) { services_->slotSwitchToAlertMsg(deviceId); }
