#include "app/guide/guide_usage_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kBodyStyle =
    "QWidget\n{\n    background: #FFFFFF;\n    border: 1px solid rgba(204,204,204,1);\n}\n\nQLabel\n{\n    border:0px;\n}";
const char* const kTextStyle = "QLabel#labelTeach\n{\n    font-size: 12px;\n    color: #333333;\n}";
const char* const kCloseStyle =
    "QPushButton#btnClose\n{\n    border-image:url(:/Common/guide/Resources/Close_nor.png);\n}\n"
    "QPushButton#btnClose:hover\n{\n    border-image:url(:/Common/guide/Resources/Close_act.png);\n}\n"
    "QPushButton#btnClose:press\n{\n    border-image:url(:/Common/guide/Resources/Close_act.png);\n}\n"
    "QPushButton#btnClose:disable\n{\n    border-image:url(:/Common/guide/Resources/Close_dis.png);\n}";
}  // namespace

GuideUsageWidget::GuideUsageWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GuideUsageWidget"));
    setMinimumSize(200, 48);
    setMaximumSize(2000, 48);
    setStyleSheet(QString());
    setWindowTitle(QStringLiteral("Form"));

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFixedHeight(48);
    widget->setStyleSheet(QLatin1String(kBodyStyle));
    outer->addWidget(widget);

    auto* row = new QHBoxLayout(widget);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(8);
    row->setContentsMargins(16, 0, 16, 0);
    labelIcon = new QLabel(widget);
    labelIcon->setObjectName(QStringLiteral("labelIcon"));
    labelIcon->setFixedSize(16, 16);
    labelIcon->hide();
    labelTeach = new QLabel(widget);
    labelTeach->setObjectName(QStringLiteral("labelTeach"));
    labelTeach->setFixedHeight(18);
    labelTeach->setStyleSheet(QLatin1String(kTextStyle));
    btnClose = new QPushButton(widget);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(16, 16);
    btnClose->setStyleSheet(QLatin1String(kCloseStyle));
    row->addWidget(labelIcon);
    row->addWidget(labelTeach);
    row->addWidget(btnClose);

    connect(btnClose, &QPushButton::clicked, this, &GuideUsageWidget::signalFinishGuide);
}

void GuideUsageWidget::setIcon(const QString& path) {
    labelIcon->setStyleSheet(QStringLiteral("QLabel#labelIcon{ border-image:url(%1); }").arg(path));
    labelIcon->show();
}

void GuideUsageWidget::setText(const QString& text) { labelTeach->setText(text); }
