/*
 * Builds the main window's widget tree in code: a title row, a navigation row and a stack of
 * pages, stacked vertically inside one central widget. setupUi makes the widgets from the top
 * down, gives them object names, and stores the pointers in the class's public members. The
 * helpers at the top give the image buttons and the pages one common form. Texts are kept apart in
 * retranslateUi, which setupUi calls once the widgets exist and which can run again later. Style
 * sheets and name-based slot connections depend on the object names, so renaming a widget can
 * silently change its look or its behaviour.
 */
#include "app/main_window/ui_halvo_main_window_class.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/main_window/halvo_tab_button_widget.h"
#include "ui/widgets/lum_base_widget.h"

namespace {

// Height of the buttons made by toolButton, and their width unless the caller passes another, so
// one row of them lines up.
constexpr int kToolButtonSize = 20;
const char* const kImageFolder = ":/HalvoClient/Resources/System/";

// Fills the five placeholders in a single arg call, so a percent sign inside an inserted value is
// not taken for a further placeholder. With base "download" and normal "nor", the first rule's
// image is :/HalvoClient/Resources/System/download_nor.png. The hover and pressed rules come after
// the plain one, and pressed comes last so that it wins while the mouse is both over the button
// and holding it down.
QString borderImages(const QString& base, const char* normal, const char* hover, const char* pressed) {
    const QString folder = QLatin1String(kImageFolder);
    return QStringLiteral(
               "QPushButton{border-image: url(%1%2_%3.png);}"
               "QPushButton:hover{border-image: url(%1%2_%4.png);}"
               "QPushButton:pressed{border-image: url(%1%2_%5.png);}")
        .arg(folder, base, QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed));
}

// Makes an image-only button whose three pictures share the stem in image. The suffix of the
// pressed picture varies: "act" by default, "press" for the wider window buttons and btnPowerOff.
// The caller still has to put the button into a layout, since the parent alone does not position
// it.
QPushButton* toolButton(QWidget* parent, const char* name, const char* image, int width = kToolButtonSize,
                        const char* pressed = "act") {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(width, kToolButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    // Without a focus policy, a click here leaves the keyboard focus where it was, and the Tab key
    // passes the button by.
    button->setFocusPolicy(Qt::NoFocus);
    const char* hover = "hover";
    button->setStyleSheet(borderImages(QLatin1String(image), "nor", hover, pressed));
    return button;
}

// The 28 by 20 variant of toolButton used for the minimize, restore, maximize and close buttons,
// with the pressed picture ending in "_press".
QPushButton* windowButton(QWidget* parent, const char* name, const char* image) {
    QPushButton* button = toolButton(parent, name, image, 28, "press");
    button->setIconSize(QSize(20, 20));
    return button;
}

// Makes a page and appends it to the stack, so the order of the calls in setupUi fixes the page
// indexes. The stack becomes the page's owner; the returned pointer is just for access.
QWidget* emptyPage(QStackedWidget* stack, const char* name) {
    auto* page = new LumBaseWidget(stack);
    page->setObjectName(QLatin1String(name));
    stack->addWidget(page);
    return page;
}

// Looks the text up under the context "HalvoMainWindowClass", which has to match the context in
// the translation files. Without a translation the source text itself is returned.
QString windowText(const char* text) { return QCoreApplication::translate("HalvoMainWindowClass", text); }

}  // namespace

// Expects a window that outlives its use of these pointers. The widgets come first, then the
// central widget is installed, the texts are set and the signals are connected; the last steps
// need the finished tree.
void Ui_HalvoMainWindowClass::setupUi(QMainWindow* window) {
    window->setObjectName(QStringLiteral("HalvoMainWindowClass"));
    window->setWindowModality(Qt::NonModal);
    window->resize(1280, 768);
    // The starting height equals the minimum height, so at first the window can be narrowed from
    // 1280 to 1024 but not made lower.
    window->setMinimumSize(1024, 768);
    window->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    window->setStyleSheet(QStringLiteral(
        "QToolTip{background-color: #FFFFFF; border: 1px solid #CCCCCC; border-radius: 2px; font-size: 12px; "
        "color: #333333;}"));

    // Made in the window, not moved in once built: moving a built tree under
    // a new parent polishes every widget with its own style sheet again.
    centralWidget = new LumBaseWidget(window);
    // The name is what the selector in the style sheet below matches. The pages in the stack are
    // LumBaseWidget objects too, and without the name in the selector they would take the border
    // as well.
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralWidget->setStyleSheet(QStringLiteral(
        "LumBaseWidget#centralWidget{background-color: #FFFFFF; border: 1px solid #CCCCCC; outline: none;}"));
    verticalLayout_3 = new QVBoxLayout(centralWidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(8, 8, 8, 8);

    topWidget = new QWidget(centralWidget);
    topWidget->setObjectName(QStringLiteral("topWidget"));
    // This row is fixed at 32 pixels and naviWidget at 48, so extra window height goes to the page
    // stack.
    topWidget->setFixedHeight(32);
    horizontalLayout = new QHBoxLayout(topWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(16, 0, 4, 0);
    stLogo = new QLabel(topWidget);
    stLogo->setObjectName(QStringLiteral("stLogo"));
    stLogo->setFixedSize(72, 10);
    stLogo->setStyleSheet(QStringLiteral("background-image: url(:/HalvoClient/Resources/System/statusbar_logo.png);"));
    horizontalLayout->addWidget(stLogo);
    label = new QLabel(topWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setStyleSheet(QStringLiteral("font: bold 11px \"Microsoft YaHei\";"));
    label->setIndent(4);
    horizontalLayout->addWidget(label);
    // Takes up the free width, which keeps the logo and title at the left and pushes the tool,
    // account and window buttons to the right.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    operationWidget = new QWidget(topWidget);
    operationWidget->setObjectName(QStringLiteral("operationWidget"));
    horizontalLayout_6 = new QHBoxLayout(operationWidget);
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setSpacing(8);
    horizontalLayout_6->setContentsMargins(0, 0, 12, 0);
    btnDownload = toolButton(operationWidget, "btnDownload", "download");
    btnUserAndRole = toolButton(operationWidget, "btnUserAndRole", "people");
    btnCPU = toolButton(operationWidget, "btnCPU", "CPU");
    // Replaces the hand cursor that toolButton set, so the button does not look clickable.
    // WA_Hover makes Qt repaint it when the mouse enters or leaves.
    btnCPU->setCursor(Qt::ArrowCursor);
    btnCPU->setAttribute(Qt::WA_Hover);
    btnSet = toolButton(operationWidget, "btnSet", "setting");
    QPalette palette = btnSet->palette();
    // A palette holds separate colours per group. Setting the three groups alike keeps the colours
    // from changing when the window loses activation or the button is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, Qt::white);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, QColor(0xAA, 0xAA, 0xAA));
        palette.setColor(group, QPalette::ToolTipText, QColor(0xFF, 0, 0));
    }
    btnSet->setPalette(palette);
    btnHelp = toolButton(operationWidget, "btnHelp", "info");
    btnOpenFile = toolButton(operationWidget, "btnOpenFile", "file");
    // The order of this list is the order on screen from left to right.
    for (QPushButton* button : {btnDownload, btnUserAndRole, btnCPU, btnSet, btnHelp, btnOpenFile})
        horizontalLayout_6->addWidget(button);
    horizontalLayout->addWidget(operationWidget);

    // Made without a parent, because addLayout below hands it to horizontalLayout. Its widgets
    // therefore name topWidget as their parent themselves.
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    btnAccount = toolButton(topWidget, "btnAccount", "user");
    btnAccount->setCursor(Qt::ArrowCursor);
    // Disabled, the button takes no clicks and serves as a picture beside labelAccount, which has
    // the hand cursor instead.
    btnAccount->setEnabled(false);
    horizontalLayout_3->addWidget(btnAccount);
    horizontalLayout_3->addItem(new QSpacerItem(4, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    labelAccount = new QLabel(topWidget);
    labelAccount->setObjectName(QStringLiteral("labelAccount"));
    labelAccount->setFixedHeight(20);
    labelAccount->setStyleSheet(QStringLiteral("font-size: 13px;"));
    labelAccount->setCursor(Qt::PointingHandCursor);
    // With the Minimum policy the label's size hint is its smallest width, so the layout does not
    // squeeze the account name when space is short.
    labelAccount->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    horizontalLayout_3->addWidget(labelAccount);
    btnAccountMenu = toolButton(topWidget, "btnAccountMenu", "spread");
    // setStyleSheet replaces the whole sheet of a widget, so the image rules from toolButton are
    // read back and the new rule is added behind them.
    btnAccountMenu->setStyleSheet(btnAccountMenu->styleSheet() + QStringLiteral("QPushButton{border: none;}"));
    btnAccountMenu->setIconSize(QSize(16, 16));
    horizontalLayout_3->addWidget(btnAccountMenu);
    horizontalLayout->addLayout(horizontalLayout_3);
    horizontalLayout->addItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    btnPowerOff = toolButton(topWidget, "btnPowerOff", "poweroff", 28, "press");
    horizontalLayout->addWidget(btnPowerOff);

    resizeWidget = new QWidget(topWidget);
    resizeWidget->setObjectName(QStringLiteral("resizeWidget"));
    horizontalLayout_5 = new QHBoxLayout(resizeWidget);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setSpacing(4);
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    btnMin = windowButton(resizeWidget, "btnMin", "minimize");
    btnRestore = windowButton(resizeWidget, "btnRestore", "reduce");
    btnMax = windowButton(resizeWidget, "btnMax", "maximiaze");
    btnClose = windowButton(resizeWidget, "btnClose", "close");
    for (QPushButton* button : {btnMin, btnRestore, btnMax, btnClose}) horizontalLayout_5->addWidget(button);
    // A hidden widget takes no room in a layout, so the group starts as minimize, maximize and
    // close: three buttons of 28 and two gaps of 4, 92 pixels. Showing btnRestore and hiding
    // btnMax together keeps that width.
    btnRestore->hide();
    horizontalLayout->addWidget(resizeWidget);
    verticalLayout_3->addWidget(topWidget);

    naviWidget = new QWidget(centralWidget);
    naviWidget->setObjectName(QStringLiteral("naviWidget"));
    naviWidget->setFixedHeight(48);
    // The sheet reaches radio buttons anywhere below naviWidget. Their indicator shrinks to
    // nothing and the checked one gets an underline picture, so they look like tabs.
    naviWidget->setStyleSheet(QStringLiteral(
        "QWidget#naviWidget{background-color: #FFFFFF;}"
        "QRadioButton::indicator{width: 0px; height: 0px;}"
        "QRadioButton{color: #8A8C8E; font-size: 16px; padding-bottom: 5px;}"
        "QRadioButton:hover, QRadioButton:checked{color: #C6C8CA;}"
        "QRadioButton:checked{background: url(:/HalvoMainWindow/statusbar/Resources/underline.png) no-repeat "
        "bottom;}"));
    verticalLayout_2 = new QVBoxLayout(naviWidget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 8, 0, 7);
    horizontalLayout_2->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    tabButtonWidget = new HalvoTabButtonWidget(naviWidget);
    tabButtonWidget->setObjectName(QStringLiteral("tabButtonWidget"));
    horizontalLayout_2->addWidget(tabButtonWidget);
    // The expanding spacers share the free width between the tabs and btnSwitchProject, which
    // keeps that button at the right.
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_2->addItem(new QSpacerItem(357, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_2->addItem(new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    btnSwitchProject = new QPushButton(naviWidget);
    btnSwitchProject->setObjectName(QStringLiteral("btnSwitchProject"));
    btnSwitchProject->setFixedSize(200, 32);
    btnSwitchProject->setCursor(Qt::PointingHandCursor);
    btnSwitchProject->setIconSize(QSize(16, 16));
    // The hover and disabled rules weigh the same, so the later one wins. Disabled has to stay
    // last for its picture to show while the mouse is over the button.
    btnSwitchProject->setStyleSheet(QStringLiteral(
        "QPushButton{font-size: 13px; color: #333333; background-color: #F5F5F5; border: 1px solid #CCCCCC; "
        "border-radius: 2px; text-align: left; padding: 0px 8px 0px 12px; "
        "image: url(:/HalvoClient/Resources/System/menu_nor.png); image-position: right;}"
        "QPushButton:hover{image: url(:/HalvoClient/Resources/System/menu_hover.png);}"
        "QPushButton:disabled{image: url(:/HalvoClient/Resources/System/menu_dis.png);}"));
    horizontalLayout_2->addWidget(btnSwitchProject);
    horizontalLayout_2->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_2);
    verticalLayout_2->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    verticalLayout_3->addWidget(naviWidget);

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    stackedWidget = new QStackedWidget(centralWidget);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The stack takes focus through the Tab key but not through a click on it.
    stackedWidget->setFocusPolicy(Qt::TabFocus);
    // None of these rules matches the stack itself; they cascade to tab widgets placed on its
    // pages.
    stackedWidget->setStyleSheet(QStringLiteral(
        "QTabWidget::tab-bar{alignment: center;}"
        "QTabWidget::pane{border: none;}"
        "QTabBar::tab{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #E1E1E1, stop: 0.4 #DDDDDD, "
        "stop: 0.5 #D8D8D8, stop: 1.0 #D3D3D3); border: 2px solid #C4C4C3; border-bottom-color: #C2C7CB; "
        "border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px;}"
        "QTabBar::tab:selected, QTabBar::tab:hover{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
        "stop: 0 #fafafa, stop: 0.4 #f4f4f4, stop: 0.5 #e7e7e7, stop: 1.0 #fafafa);}"
        "QTabBar::tab:selected{border-color: #9B9B9B; border-bottom-color: #33A0FF;}"));
    // These calls give previewWidget index 0, playbackWidget 1 and so on up to downloadWidget at
    // 8. Inserting or moving a page shifts the indexes behind it and can change which page
    // setCurrentIndex(0) below opens.
    previewWidget = emptyPage(stackedWidget, "previewWidget");
    playbackWidget = emptyPage(stackedWidget, "playbackWidget");
    tourRoundWidget = emptyPage(stackedWidget, "tourRoundWidget");
    settingWidget = emptyPage(stackedWidget, "settingWidget");
    messageWidget = emptyPage(stackedWidget, "messageWidget");
    deviceWebWidget = emptyPage(stackedWidget, "deviceWebWidget");
    webWidget = emptyPage(stackedWidget, "webWidget");
    // The constructor installs the layout on webWidget, so its result need not be kept. With zero
    // margins, a widget added to it later reaches the page's edges.
    new QVBoxLayout(webWidget);
    webWidget->layout()->setContentsMargins(0, 0, 0, 0);
    configureWidget = emptyPage(stackedWidget, "configureWidget");
    downloadWidget = emptyPage(stackedWidget, "downloadWidget");
    horizontalLayout_4->addWidget(stackedWidget);
    verticalLayout_3->addLayout(horizontalLayout_4);

    window->setCentralWidget(centralWidget);
    // Must come after the last widget is made, since it writes through the member pointers without
    // checking them.
    retranslateUi(window);
    QObject::connect(btnMin, &QPushButton::clicked, window, &QMainWindow::showMinimized);
    btnAccountMenu->setDefault(false);
    stackedWidget->setCurrentIndex(0);
    // Connects slots of the window named on_<object name>_<signal>, such as on_btnSet_clicked. It
    // searches the window's children by name, so it has to run after the widgets are named and in
    // the tree.
    QMetaObject::connectSlotsByName(window);
}

// Sets texts only and leaves layout and connections alone, so it can run again after a language
// change. It needs setupUi to have run first.
void Ui_HalvoMainWindowClass::retranslateUi(QMainWindow* window) {
    window->setWindowTitle(windowText("Halvo系统"));
    label->setText(windowText("Halvo"));
    btnDownload->setToolTip(windowText("下载"));
    btnUserAndRole->setToolTip(windowText("用户及角色"));
    btnSet->setToolTip(windowText("设置"));
    btnHelp->setToolTip(windowText("关于"));
    btnOpenFile->setToolTip(windowText("文件"));
    btnMin->setToolTip(windowText("最小化"));
    btnRestore->setToolTip(windowText("还原"));
    btnMax->setToolTip(windowText("最大化"));
    btnClose->setToolTip(windowText("关闭"));
    // The buttons show pictures, so their texts are emptied. This includes btnSwitchProject: a
    // text put there later is lost when this method runs again and has to be set once more.
    for (QPushButton* button : {btnDownload, btnUserAndRole, btnCPU, btnSet, btnHelp, btnOpenFile, btnAccount,
                                btnAccountMenu, btnPowerOff, btnMin, btnRestore, btnMax, btnClose, btnSwitchProject})
        button->setText(QString());
    // Written without translation. A repeated call also puts this text back over an account name
    // shown in the meantime.
    labelAccount->setText(QStringLiteral("admin"));
}
