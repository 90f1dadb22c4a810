#include "app/custom_layout/custom_layout_guide_widget.h"

#include <QPushButton>
#include <QVBoxLayout>

CustomLayoutGuideWidget::CustomLayoutGuideWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CustomLayoutGuideWidget"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#CustomLayoutGuideWidget { background-color: #FFFFFF; }"));
    auto* column = new QVBoxLayout(this);
    btnSetting = new QPushButton(this);
    btnSetting->setObjectName(QStringLiteral("btnSetting"));
    btnSetting->setCursor(Qt::PointingHandCursor);
    column->addWidget(btnSetting, 0, Qt::AlignCenter);
    connect(btnSetting, &QPushButton::clicked, this, &CustomLayoutGuideWidget::signalSettingCustomLayout);
}
