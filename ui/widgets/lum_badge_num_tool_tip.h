#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

// A standalone count badge (a rounded red rectangle with a white number)
// that an owner places over another widget.
class LumBadgeNumToolTip : public QWidget {
    Q_OBJECT
public:
    explicit LumBadgeNumToolTip(QWidget* parent = nullptr);

    void setNumber(int n);
    void addNumber(int delta);
    void clearNumber();
    int number() const { return number_; }
    void setBadgeHeight(int height);
    void setPadding(int padding) { padding_ = padding; }
    void setDigitWidth(int width) { digitWidth_ = width; }
    void setRadius(int radius) { radius_ = radius; }
    void setNumberFont(const QFont& font) { font_ = font; }
    void setFontPixelSize(int size) { font_.setPixelSize(size); }
    void setTextColor(const QColor& colour) { textColour_ = colour; }
    void setBackgroundColor(const QColor& colour) { backgroundColour_ = colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_ = 0;
    int badgeHeight_ = 10;
    int padding_ = 2;
    int digitWidth_ = 5;
    int radius_ = 4;
    QFont font_;
    QColor textColour_{QStringLiteral("#Ffffff")};
    QColor backgroundColour_{QStringLiteral("#Eb5E54")};
};
