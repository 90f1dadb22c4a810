/*
 * Declares the holder of pointers through which the main window reaches its widgets by name. The
 * members are null until setupUi has built the tree, and retranslateUi then writes the texts
 * through them.
 */
#pragma once

#include <QtCore/QObject>

// Pointers need no more than these declarations. Code that calls into a widget has to include that
// widget's own header.
class LumBaseWidget;
class HalvoTabButtonWidget;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// The main window's widgets, layout, names and look. Pages whose modules
// are not part of this program yet are empty widgets under their names.
class Ui_HalvoMainWindowClass {
public:
    // The pointers own nothing. Qt's parent tree deletes the widgets with the window, after which
    // the pointers must not be used.
    LumBaseWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* topWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* stLogo = nullptr;
    QLabel* label = nullptr;
    QWidget* operationWidget = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnUserAndRole = nullptr;
    QPushButton* btnCPU = nullptr;
    QPushButton* btnSet = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* btnAccount = nullptr;
    QLabel* labelAccount = nullptr;
    QPushButton* btnAccountMenu = nullptr;
    QPushButton* btnPowerOff = nullptr;
    QWidget* resizeWidget = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QPushButton* btnMin = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnMax = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* naviWidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    HalvoTabButtonWidget* tabButtonWidget = nullptr;
    QPushButton* btnSwitchProject = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    // The pages are declared as plain QWidget although setupUi makes them LumBaseWidget objects.
    QWidget* previewWidget = nullptr;
    QWidget* playbackWidget = nullptr;
    QWidget* tourRoundWidget = nullptr;
    QWidget* settingWidget = nullptr;
    QWidget* messageWidget = nullptr;
    QWidget* deviceWebWidget = nullptr;
    QWidget* webWidget = nullptr;
    QWidget* configureWidget = nullptr;
    QWidget* downloadWidget = nullptr;

    void setupUi(QMainWindow* window);
    // Must not run before setupUi, because it uses the pointers unchecked.
    void retranslateUi(QMainWindow* window);
};
