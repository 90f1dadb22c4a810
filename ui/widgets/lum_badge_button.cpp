#include "ui/widgets/lum_badge_button.h"

#include <QPainter>

#include <algorithm>

#include "ui/widgets/lum_badge_text.h"

LumBadgeButton::LumBadgeButton(QWidget* parent) : QPushButton(parent) {}

void LumBadgeButton::setCount(int n) {
    count_ = lum_badge::clampCount(n);
    repaint();
}

void LumBadgeButton::addCount(int delta) {
    const long long sum = static_cast<long long>(count_) + delta;
    count_ = lum_badge::clampCount(sum < 0 ? -1 : (sum > lum_badge::kMaxCount ? lum_badge::kMaxCount : int(sum)));
    repaint();
}

void LumBadgeButton::clearCount() {
    count_ = 0;
    repaint();
}

void LumBadgeButton::setBadgeStyle(bool custom, int height, int padding, int digitWidth, int radius, int x, int y,
                                   const QFont& font, const QColor& textColour, const QColor& backgroundColour) {
    customStyle_ = custom;
    badgeHeight_ = height;
    padding_ = padding;
    digitWidth_ = digitWidth;
    radius_ = radius;
    badgeX_ = x;
    badgeY_ = y;
    font_ = font;
    textColour_ = textColour;
    backgroundColour_ = backgroundColour;
}

QRect LumBadgeButton::defaultBadgeRect(int buttonWidth, int count) {
    const int d = lum_badge::digits(count);
    return QRect(std::max(0, buttonWidth - 6 - 6 * d), 2, std::max(0, std::min(buttonWidth, 6 * d + 6)), 12);
}

void LumBadgeButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (count_ <= 0) return;
    const int d = lum_badge::digits(count_);
    const QString text = lum_badge::text(count_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (customStyle_) {
        const QRect badge(badgeX_, badgeY_, d * digitWidth_ + 2 * padding_, badgeHeight_);
        painter.setBrush(backgroundColour_);
        painter.setPen(backgroundColour_);
        painter.drawRoundedRect(badge, radius_, radius_);
        painter.save();
        painter.setFont(font_);
        painter.setPen(textColour_);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.drawText(QRect(badge.x() + padding_, badge.y(), d * digitWidth_, badge.height()), Qt::AlignCenter,
                         text);
        painter.restore();
        return;
    }
    QFont font(QStringLiteral("Arial"), 8, 75);
    font.setPixelSize(11);
    painter.setFont(font);
    const QColor red(255, 71, 71);
    painter.setBrush(red);
    painter.setPen(red);
    painter.drawEllipse(defaultBadgeRect(width(), count_));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.drawText(QRect(std::max(3, width() - 3 - 6 * d), 1, 6 * d, 12), Qt::AlignRight | Qt::AlignVCenter, text);
}
