#include "ui/widgets/levitation_tips.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

LevitationTips::LevitationTips(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LevitationTips"));
    resize(310, 20);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("labelText"));
    label_->setStyleSheet(QStringLiteral("padding-left:12px;"));
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("btnEsc"));
    close_->setFixedSize(28, 20);
    close_->setStyleSheet(QStringLiteral("border-image: url(:/VazEzezOR/Resources/close_normal.png);"));
    layout->addWidget(close_);
    setWindowTitle(QCoreApplication::translate("LevitationTips", "LevitationTips"));
    label_->setText(QCoreApplication::translate("LevitationTips", "单击绘制区域顶点（至少4个顶点），ESC退出绘制"));
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    connect(close_, &QPushButton::clicked, this, &LevitationTips::slotHideWidget);
}

void LevitationTips::slotHideWidget() { close(); }

void LevitationTips::setText(const QString& text) {
    label_->setText(text);
    label_->adjustSize();
    adjustSize();
}

void LevitationTips::setCloseButtonVisible(bool visible) { close_->setVisible(visible); }
void LevitationTips::setTextAlignment(Qt::Alignment alignment) { label_->setAlignment(alignment); }
void LevitationTips::setLabelStyleSheet(const QString& sheet) { label_->setStyleSheet(sheet); }
void LevitationTips::setTipSize(int width, int height) { setFixedSize(width, height); }
