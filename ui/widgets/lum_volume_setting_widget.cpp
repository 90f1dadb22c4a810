#include "ui/widgets/lum_volume_setting_widget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>

#include "ui/widgets/lum_slider.h"

namespace {

const char* const kMuteSheet =
    "QCheckBox::indicator{width:32px;height:32px;}\n"
    "QCheckBox::indicator:unchecked{image:url(:/VazEzezOR/Resources/volume_normal.png);}\n"
    "QCheckBox::indicator:unchecked:hover{image:url(:/VazEzezOR/Resources/volume_hover.png);}\n"
    "QCheckBox::indicator:unchecked:pressed{image:url(:/VazEzezOR/Resources/volume_press.png);}\n"
    "QCheckBox::indicator:checked{image:url(:/VazEzezOR/Resources/mute_normal.png);}\n"
    "QCheckBox::indicator:checked:hover{image:url(:/VazEzezOR/Resources/mute_hover.png);}\n"
    "QCheckBox::indicator:checked:pressed{image:url(:/VazEzezOR/Resources/mute_press.png);}";

const char* const kSliderSheet =
    "QSlider{border:0;}\n"
    "QSlider::groove:horizontal{background:#CCCCCC;height:6px;border-radius:3px;padding-left:-3px;padding-right:-3px;}\n"
    "QSlider::sub-page:horizontal{background:#1888ff;border:2px solid #1888ff;height:6px;border-radius:2px;}\n"
    "QSlider::add-page:horizontal{background:#CCCCCC;border:0px solid #777;height:7px;border-radius:2px;}\n"
    "QSlider::handle:horizontal{image:url(:/VazEzezOR/Resources/indicator.png);width:16px;margin-top:-6px;"
    "margin-bottom:-6px;border-radius:8px;}";

}  // namespace

LumVolumeSettingWidget::LumVolumeSettingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumVolumeSettingWidget"));
    setFixedSize(200, 48);
    setStyleSheet(QString());
    setWindowTitle(QCoreApplication::translate("LumVolumeSettingWidget", "LumVolumeSettingWidget"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* border = new QWidget(this);
    border->setObjectName(QStringLiteral("widgetBorder"));
    border->setStyleSheet(QStringLiteral("QWidget#widgetBorder{\n    background-color: #FFFFFF;\n    border-style: "
                                         "solid;\n    border-width: 1px;\n    border-color: #CCCCCC;}"));
    layout->addWidget(border);
    auto* inner = new QHBoxLayout(border);
    inner->setObjectName(QStringLiteral("horizontalLayout_2"));
    inner->setSpacing(6);
    const QMargins margins = inner->contentsMargins();
    inner->setContentsMargins(12, margins.top(), 12, margins.bottom());

    mute_ = new QCheckBox(border);
    mute_->setObjectName(QStringLiteral("checkBoxVolume"));
    mute_->setFixedSize(32, 32);
    mute_->setStyleSheet(QString::fromLatin1(kMuteSheet));
    inner->addWidget(mute_);

    slider_ = new LumSlider(border);
    slider_->setObjectName(QStringLiteral("horizontalSliderVolume"));
    slider_->setEnabled(true);
    slider_->setMinimumSize(0, 20);
    slider_->setMaximumSize(16777215, 20);
    slider_->setOrientation(Qt::Horizontal);
    slider_->setRange(0, 10);
    slider_->setPageStep(1);
    slider_->setValue(10);
    slider_->setStyleSheet(QString::fromLatin1(kSliderSheet));
    inner->addWidget(slider_);

    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    // Connected after the initial value, so construction emits nothing.
    connect(mute_, &QCheckBox::clicked, this, &LumVolumeSettingWidget::slotCheckBoxVolumeClick);
    connect(slider_, &QSlider::valueChanged, this, &LumVolumeSettingWidget::slotSliderValueChanged);
}

void LumVolumeSettingWidget::setVolume(int volume) {
    slider_->setValue(volume);
    mute_->setChecked(volume == 0);
}

void LumVolumeSettingWidget::popup() {
    show();
    raise();
    activateWindow();
}

void LumVolumeSettingWidget::slotCheckBoxVolumeClick(bool checked) {
    if (checked) {
        savedVolume_ = slider_->value();
        slider_->setValue(0);
    } else {
        slider_->setValue(savedVolume_);
    }
}

void LumVolumeSettingWidget::slotSliderValueChanged(int value) {
    mute_->setChecked(value == 0);
    emit signalVolumeChanged(slider_->value());
}

bool LumVolumeSettingWidget::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) hide();
    return QWidget::event(event);
}

void LumVolumeSettingWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void LumVolumeSettingWidget::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }
