#include "ui/widgets/lum_badge_num_tool_tip.h"

#include <QPainter>

#include "ui/widgets/lum_badge_text.h"

LumBadgeNumToolTip::LumBadgeNumToolTip(QWidget* parent) : QWidget(parent) {
    font_.setPixelSize(8);
    setFixedSize(5, badgeHeight_ + 2);
    setStyleSheet(QStringLiteral("QWidget{background: transparent;}"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void LumBadgeNumToolTip::setNumber(int n) {
    number_ = lum_badge::clampCount(n);
    repaint();
}

void LumBadgeNumToolTip::addNumber(int delta) {
    // In 64 bits, so a large delta cannot wrap past the clamp.
    const long long sum = static_cast<long long>(number_) + delta;
    number_ = lum_badge::clampCount(sum < 0 ? -1 : (sum > lum_badge::kMaxCount ? lum_badge::kMaxCount : int(sum)));
    repaint();
}

void LumBadgeNumToolTip::clearNumber() {
    number_ = 0;
    repaint();
}

void LumBadgeNumToolTip::setBadgeHeight(int height) {
    badgeHeight_ = height;
    setFixedHeight(height + 2);
}

void LumBadgeNumToolTip::paintEvent(QPaintEvent*) {
    if (number_ <= 0) return;
    const int textWidth = lum_badge::digits(number_) * digitWidth_;
    setFixedWidth(textWidth + 2 * padding_ + 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(backgroundColour_);
    painter.setPen(backgroundColour_);
    const QRect badge(1, 1, textWidth + 2 * padding_, badgeHeight_);
    painter.drawRoundedRect(badge, radius_, radius_, Qt::AbsoluteSize);
    painter.save();
    painter.setFont(font_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(textColour_);
    painter.drawText(QRect(badge.x() + padding_, badge.y(), textWidth, badge.height()), Qt::AlignCenter,
                     lum_badge::text(number_));
    painter.restore();
}
