#include "app/regiontree/setting_widget_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/account/halvo_account_manager.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/regiontree/region_tree_resources.h"
#include "app/registry/service_registry.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "ui/widgets/lum_base_widget.h"
// Last: the storage page's headers spell Qt's sections with the keywords,
// which the network layers' headers above use as plain names.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "app/main_window/storage_setting_widget.h"
#undef signals
#undef slots

namespace {

constexpr const char* kNavigation = ":/HalvoClient/Resources/Navigation/";

QLabel* sectionLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFixedHeight(32);
    label->setStyleSheet(QStringLiteral("QLabel{font-size: 12px; color: #666666;}"));
    return label;
}

QRadioButton* entryButton(const QString& name, const QString& text, const QString& indicator, QWidget* parent) {
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QRadioButton#%1{font-size: 12px; color: #333333;}"
                                         "QRadioButton#%1::indicator{image: url(%2%3);}")
                              .arg(name, kNavigation, indicator));
    return button;
}

// A page that stands in for a page of its own until that one is built.
LumBaseWidget* namedPage(const QString& name, QStackedWidget* stack) {
    auto* page = new LumBaseWidget();
    page->setObjectName(name);
    page->setStyleSheet(QStringLiteral("LumBaseWidget#%1{background-color: #FFFFFF;}").arg(name));
    stack->addWidget(page);
    return page;
}

}  // namespace

SettingWidgetTab::Environment SettingWidgetTab::Environment::process() {
    Environment env;
    env.isCloudLogin = [] {
        const auto manager = ServiceRegistry::instance().accountManager();
        return manager && manager->isCloudLogin();
    };
    env.isVersion2 = [] { return kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().isVersion2(); };
    return env;
}

SettingWidgetTab::SettingWidgetTab(Environment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    initRegionTreeResources();
    setObjectName(QStringLiteral("SettingWidgetTab"));
    buildForm();
    deviceButton_->setChecked(true);
    stack_->setCurrentIndex(kPageDeviceConfig);
    for (QRadioButton* button : {deviceButton_, exportButton_, storageButton_}) {
        connect(button, &QRadioButton::clicked, this, &SettingWidgetTab::slotTabButtonClick);
    }
}

SettingWidgetTab::~SettingWidgetTab() = default;

void SettingWidgetTab::buildForm() {
    resize(1230, 693);
    setStyleSheet(QStringLiteral("QRadioButton:checked{background-color: #CDEAFA;}"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftWidget"));
    left->setAttribute(Qt::WA_StyledBackground);
    left->setMinimumWidth(160);
    left->setStyleSheet(QStringLiteral("QWidget#leftWidget{background-color: #F5F5F5; padding-left: 12px;}"
                                       "QRadioButton:checked{background-color: #CDEAFA;}"));
    auto* column = new QVBoxLayout(left);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    deviceLabel_ = sectionLabel(QStringLiteral("lableDevice"), tr("设备"), left);
    column->addWidget(deviceLabel_);
    deviceButton_ = entryButton(QStringLiteral("btnDeviceConfig"), tr("设备维护"),
                                QStringLiteral("maintenance_equipment_normal.png"), left);
    column->addWidget(deviceButton_);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    column->addWidget(sectionLabel(QStringLiteral("lableStorage"), tr("存储"), left));
    exportButton_ =
        entryButton(QStringLiteral("btnExport"), tr("录像导出"), QStringLiteral("voice_video_normal.png"), left);
    column->addWidget(exportButton_);
    storageButton_ = entryButton(QStringLiteral("btnStorageSetting"), tr("存储设置"),
                                 QStringLiteral("storage_settings_normal.png"), left);
    column->addWidget(storageButton_);
    column->addItem(new QSpacerItem(20, 500, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(left);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    deviceConfigPage_ = namedPage(QStringLiteral("deviceConfigWidget"), stack_);
    exportPage_ = namedPage(QStringLiteral("exportWidget"), stack_);
    storagePage_ = new StorageSettingWidget();
    stack_->addWidget(storagePage_);
    layout->addWidget(stack_, 1);
}

void SettingWidgetTab::setTreeLoader(HalvoDeviceTreeLoader* loader) { treeLoader_ = loader; }

void SettingWidgetTab::showPagesLoading() {
    deviceConfigPage_->showLoading(false);
    exportPage_->showLoading(false);
}

void SettingWidgetTab::onDeviceTreeLoaded() {
    // The pages end their own overlays once they have rebuilt their lists;
    // the stand-in pages have nothing to rebuild.
    deviceConfigPage_->hideLoading();
    exportPage_->hideLoading();
}

void SettingWidgetTab::showDevicePage() {
    deviceButton_->setChecked(true);
    stack_->setCurrentIndex(kPageDeviceConfig);
}

void SettingWidgetTab::showExportPage() {
    exportButton_->setChecked(true);
    stack_->setCurrentIndex(kPageExport);
}

// The stand-in export page has no popup to follow the window.
void SettingWidgetTab::onMainWindowMoved() {}

int SettingWidgetTab::currentPage() const { return stack_->currentIndex(); }

void SettingWidgetTab::slotTabButtonClick() {
    const QObject* from = sender();
    if (from == exportButton_) {
        stack_->setCurrentIndex(kPageExport);
    } else if (from == storageButton_) {
        stack_->setCurrentIndex(kPageStorageSetting);
    } else {
        stack_->setCurrentIndex(kPageDeviceConfig);
    }
}

void SettingWidgetTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLogin();
}

void SettingWidgetTab::applyLogin() {
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    const bool deviceGroup = cloud || (env_.isVersion2 && env_.isVersion2());
    deviceLabel_->setVisible(deviceGroup);
    deviceButton_->setVisible(deviceGroup);
    if (!deviceGroup && stack_->currentIndex() == kPageDeviceConfig) {
        exportButton_->setChecked(true);
        stack_->setCurrentIndex(kPageExport);
    }
    exportButton_->setVisible(!cloud);
}
