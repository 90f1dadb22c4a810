#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

// The background of a list: its styled background, and while the text is
// on, a centred text (what an empty list shows), optionally a centred image
// and a grey bottom line. Setters do not repaint; the next paint shows them.
class LumBackgroundTextWidget : public QWidget {
    Q_OBJECT
public:
    explicit LumBackgroundTextWidget(QWidget* parent = nullptr);

    void setShowText(bool show) { showText_ = show; }
    void setShowBottomLine(bool show) { showBottomLine_ = show; }
    void setTextTop(int y) { textTop_ = y; }
    void setText(const QString& text) { text_ = text; }
    void setTextColor(const QColor& colour) { textColor_ = colour; }
    void setTextFont(const QFont& font) { font_ = font; }
    void setTextPixelSize(int size) { font_.setPixelSize(size); }
    void setImagePath(const QString& path) { imagePath_ = path; }
    void setShowImage(bool show) { showImage_ = show; }
    void setImageTop(int y) { imageTop_ = y; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool showText_ = false;
    bool showBottomLine_ = false;
    int textTop_ = 0;
    QFont font_;
    QString text_;
    QColor textColor_{0x66, 0x66, 0x66};
    QString imagePath_ = QStringLiteral(":/VazEzezOR/Resources/Lum/nothing.png");
    bool showImage_ = false;
    int imageTop_ = 0;
};
