#include "ui/widgets/lum_switch_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/lum_switch_control.h"
#include "ui/widgets/vaz_ezez_or_string_constant.h"

LumSwitchWidget::LumSwitchWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumSwitchWidget"));
    resize(288, 32);
    setMinimumSize(288, 32);
    setMaximumSize(2888, 34);
    setStyleSheet(QStringLiteral("QWidget\n{\n    font-family: Microsoft YaHei;\n}\nQLabel{\nfont-size: 12px;\ncolor: "
                                 "#666666;\nline-height: 18px;\n}"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 7, 0, 7);

    captionRow_ = new QWidget(this);
    captionRow_->setObjectName(QStringLiteral("widgetText"));
    captionRow_->setMinimumSize(0, 18);
    captionRow_->setMaximumSize(16777215, 18);
    auto* captionLayout = new QHBoxLayout(captionRow_);
    captionLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    captionLayout->setSpacing(0);
    captionLayout->setContentsMargins(0, 0, 13, 0);
    caption_ = new QLabel(captionRow_);
    caption_->setObjectName(QStringLiteral("labelText"));
    caption_->setFixedSize(88, 18);
    caption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    captionLayout->addWidget(caption_);
    layout->addWidget(captionRow_);

    switch_ = new LumSwitchControl(this);
    switch_->setObjectName(QStringLiteral("btnSwitch"));
    switch_->setFixedSize(32, 16);
    switch_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(switch_);
    layout->addItem(new QSpacerItem(8, 15, QSizePolicy::Fixed, QSizePolicy::Minimum));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("labelSwitchStatus"));
    status_->setFixedSize(36, 18);
    layout->addWidget(status_);
    layout->addItem(new QSpacerItem(163, 15, QSizePolicy::Expanding, QSizePolicy::Minimum));

    setWindowTitle(QCoreApplication::translate("LumSwitchWidget", "LumSwitchWidget"));
    caption_->setText(QCoreApplication::translate("LumSwitchWidget", "电瓶车检测"));
    status_->setText(QCoreApplication::translate("LumSwitchWidget", "已关闭"));

    connect(switch_, &LumSwitchControl::signalCheckedChanged, this, &LumSwitchWidget::slotCheckedStateChanged);
}

void LumSwitchWidget::showStatus(bool check) {
    status_->setText(QCoreApplication::translate(VazEzezORStringConstant::kContext,
                                                 check ? VazEzezORStringConstant::ZIDERUZ_UI_ALEADY_OPEN
                                                       : VazEzezORStringConstant::ZIDERUZ_UI_ALEADY_CLOSE));
}

void LumSwitchWidget::slotCheckedStateChanged(bool check) {
    showStatus(check);
    emit checkStateChanged(check);
}

void LumSwitchWidget::setChecked(bool checked) {
    switch_->setChecked(checked);
    showStatus(checked);
}

bool LumSwitchWidget::isChecked() const { return switch_->isChecked(); }
void LumSwitchWidget::setLabelText(const QString& text) { caption_->setText(text); }
QString LumSwitchWidget::text() const { return caption_->text(); }
void LumSwitchWidget::setLabelFixedWidth(int width) { caption_->setFixedWidth(width); }

void LumSwitchWidget::setLabelsVisible(bool captionVisible, bool statusVisible) {
    captionRow_->setVisible(captionVisible);
    status_->setVisible(statusVisible);
}

void LumSwitchWidget::setSwitchEnabled(bool enabled) { switch_->setSwitchEnabled(enabled); }
