#include "app/program/preview_page_hookup.h"

#include <QPointer>
#include <QStackedWidget>

#include "app/account/halvo_account_manager.h"
#include "app/customgroup/edit/custom_group_editor_factory.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/preview/preview_widget.h"
#include "app/registry/service_registry.h"
#include "app/session/halvo_project_flow.h"
#include "business/halvo/current_project.h"
// Last: the window's headers spell Qt's sections with the keywords, which
// the media layer's headers above use as plain names.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "app/main_window/halvo_main_window.h"
#include "app/main_window/halvo_window_services.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#undef signals
#undef slots

namespace {

bool cloudLogin() {
    const auto account = ServiceRegistry::instance().accountManager();
    return account && account->isCloudLogin();
}

// The window services' requests that the preview page answers.
class PreviewPages : public HalvoWindowServices::Pages {
public:
    explicit PreviewPages(PreviewWidget* page) : page_(page) {}
    void closeMotorControl(int reason) override {
        if (page_) page_->closeMotorControl(reason);
    }
    void hideFloatingPanels() override {
        if (!page_) return;
        page_->hideFishEyeControl();
        page_->hideImageSettingDialog();
    }
    void setPreviewHardwareDecode(int decodeMode) override {
        // The stored mode has the engine's sense: 0 lets the decoders use hardware.
        if (page_ && page_->windowController()) page_->windowController()->SetDecodeMode(decodeMode);
    }
    void startGroupTour(const QList<QPair<QString, int>>& devices, int windowCount, int intervalSeconds) override {
        if (page_) page_->startGroupTour(devices, windowCount, intervalSeconds);
    }
    void previewPlayDevice(const QString& deviceId) override {
        if (page_) page_->previewDevice(deviceId);
    }

private:
    QPointer<PreviewWidget> page_;
};

}  // namespace

PreviewPageHookup::PreviewPageHookup(HalvoMainWindow& window) : window_(window) {
    PreviewWidget::Environment env;
    env.tree.isCloudLogin = cloudLogin;
    env.tree.points = MonitorPointsRef::process();
    // The group tab shows the session's groups, and after each whole load
    // drops the members whose devices the platform no longer lists; the
    // registry saves them at its shutdown, or the page's panel as the last
    // holder when the window goes.
    env.tree.groupManager = ServiceRegistry::instance().customGroupManager();
    // "添加分组" and the group menu's manage open the custom group editor.
    env.tree.makeGroupEditor = makeCustomGroupEditor;
    // Made in the window's page stack, so the finished page is not moved to
    // another parent: that would polish its whole tree again under the
    // application's style sheet.
    page_ = new PreviewWidget(std::move(env), window_.form()->stackedWidget);
    window_.setPreviewPage(page_);
    if (HalvoWindowServices* services = window_.services()) {
        services->setPages(std::make_unique<PreviewPages>(page_));
        // The tree menu's playback entry: the window takes the device over to
        // its playback tab. The window was made with a placeholder page and
        // so could not connect these itself.
        QObject::connect(page_, qOverload<const QString&>(&PreviewWidget::signalToPlayback), services,
                         qOverload<const QString&>(&HalvoWindowServices::slotSwitchToPlayback));
        QObject::connect(page_, qOverload<const QString&, int>(&PreviewWidget::signalToPlayback), services,
                         qOverload<const QString&, int>(&HalvoWindowServices::slotSwitchToPlayback));
    }
    loader_ = HalvoDeviceTreeLoader::create();
    page_->loadDeviceTree(loader_.get());
    QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, page_,
                     [this](int errorCode) {
                         page_->onDeviceTreeLoaded(errorCode);
                         window_.slotDevTreeLoadFinish(errorCode);
                     });
    // The panel's refresh: the platform syncs the project's devices and the
    // tree loads again; a load already running refuses, and then nothing
    // else changes. Otherwise the panel shows its loading state until the
    // load's end.
    QObject::connect(page_, &PreviewWidget::signalDevTreeRefresh, page_, [this] {
        if (loader_->syncDeviceInfo()) page_->resetDeviceTreeGroupView();
    });
}

PreviewPageHookup::~PreviewPageHookup() {
    if (window_.services()) window_.services()->setPages(nullptr);
    if (loader_) loader_->stop();
    // The windows stay in the user's configuration for the next start.
    if (page_ && page_->windowController()) page_->windowController()->StopAllWindows();
}

void PreviewPageHookup::openWindowConfig(const std::string& userFolder) {
    page_->openWindowConfig(userFolder);
    if (page_->windowController()) page_->windowController()->ReloadWindowConfig();
    page_->reloadCustomLayouts(userFolder);
    page_->restoreLayout();
}

void PreviewPageHookup::closeWindowConfig() {
    page_->closeWindowConfig();
    if (page_->windowController()) page_->windowController()->ReloadWindowConfig();
    page_->reloadCustomLayouts(std::string());
    page_->restoreLayout();
}

void PreviewPageHookup::setTreeUseCache(bool useCache) { loader_->setUseCache(useCache); }

void PreviewPageHookup::resetTreeForCurrentUser() {
    // The windows this login opens are the user's own, of the project he
    // left last: the project of the session before is no project to change
    // from, and taken for one it would close those windows and wipe them
    // from his window configuration.
    loadedProject_.clear();
    loader_->resetForCurrentUser();
}

void PreviewPageHookup::followProjectFlow(HalvoProjectFlow& projects) {
    QObject::connect(page_, &PreviewWidget::signalSwitch2RootProject, &projects,
                     &HalvoProjectFlow::slotSwitch2RootProject, Qt::UniqueConnection);
}

void PreviewPageHookup::reloadDeviceTree() {
    const std::string project = kbusiness::HalvoBusiness::project::getCurrentProjectId();
    const bool projectChanged = !loadedProject_.empty() && project != loadedProject_;
    if (projectChanged) page_->closeAllWindows();
    loadedProject_ = project;
    page_->resetDeviceTreeGroupView();
    // Also without a project: the load then ends at once with an error, and
    // its end is what takes the panel out of its loading state.
    loader_->resetForCurrentUser();
    // A load still under way is of the project before: left to run, it
    // would list that project's devices under this one's name.
    if (projectChanged) {
        loader_->restart();
    } else {
        loader_->startOnce();
    }
}
