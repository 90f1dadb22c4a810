#pragma once

#include <functional>

#include <QWidget>

class HalvoDeviceTreeLoader;
class LumBaseWidget;
class QLabel;
class QRadioButton;
class QStackedWidget;

// The main window's settings page: a navigation column (device
// maintenance, recording export, storage settings) beside the three pages.
// Which entries a login sees is decided each time the page is shown.
//
// The device maintenance and export pages are plain named pages for now;
// those pages take their places under the same object names.
//
// Threads: GUI thread only.
class SettingWidgetTab : public QWidget {
    Q_OBJECT
public:
    enum Page { kPageDeviceConfig = 0, kPageExport = 1, kPageStorageSetting = 2 };

    // What the page asks of the login; process() is the program's: the
    // account manager's login kind and the platform's interface version.
    struct Environment {
        std::function<bool()> isCloudLogin;  // public cloud rather than a management server
        std::function<bool()> isVersion2;    // the account context of the second kind

        static Environment process();
    };

    explicit SettingWidgetTab(Environment environment = Environment::process(), QWidget* parent = nullptr);
    // The page on the program's own login services.
    explicit SettingWidgetTab(QWidget* parent) : SettingWidgetTab(Environment::process(), parent) {}
    ~SettingWidgetTab() override;

    // The device-tree loader of the device-configuration and export pages.
    void setTreeLoader(HalvoDeviceTreeLoader* loader);
    HalvoDeviceTreeLoader* treeLoader() const { return treeLoader_; }
    // Covers the device-configuration and export pages while the device
    // tree reloads.
    void showPagesLoading();
    void onDeviceTreeLoaded();
    void showDevicePage();
    void showExportPage();
    void onMainWindowMoved();

    int currentPage() const;

Q_SIGNALS:
    void signalDevTreeRefresh();
    void signalBackToVideoExportPage();

public Q_SLOTS:
    void slotTabButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void applyLogin();

    const Environment env_;
    QLabel* deviceLabel_ = nullptr;
    QRadioButton* deviceButton_ = nullptr;
    QRadioButton* exportButton_ = nullptr;
    QRadioButton* storageButton_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    LumBaseWidget* deviceConfigPage_ = nullptr;
    LumBaseWidget* exportPage_ = nullptr;
    LumBaseWidget* storagePage_ = nullptr;
    // Not owned: the main window's loader, which outlives its pages.
    HalvoDeviceTreeLoader* treeLoader_ = nullptr;
};
