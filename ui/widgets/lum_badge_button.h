#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QRect>

// A push button with its own count badge in the top-right corner.
class LumBadgeButton : public QPushButton {
    Q_OBJECT
public:
    explicit LumBadgeButton(QWidget* parent = nullptr);

    void setCount(int n);
    void addCount(int delta);
    void clearCount();
    int count() const { return count_; }
    void setBadgeStyle(bool custom, int height, int padding, int digitWidth, int radius, int x, int y,
                       const QFont& font, const QColor& textColour, const QColor& backgroundColour);

    // Where the default badge's ellipse goes on a button of this width.
    static QRect defaultBadgeRect(int buttonWidth, int count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
    bool customStyle_ = false;
    int badgeHeight_ = 0;
    int padding_ = 0;
    int digitWidth_ = 0;
    int radius_ = 0;
    int badgeX_ = 0;
    int badgeY_ = 0;
    QFont font_;
    QColor textColour_;
    QColor backgroundColour_;
};
