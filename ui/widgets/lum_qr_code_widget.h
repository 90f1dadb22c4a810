#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// Paints the QR code of a text in the widget's top-left square, one module
// of quiet zone on the left and top. A text too long for the largest
// symbol paints nothing.
class LumQRCodeWidget : public QWidget {
    Q_OBJECT
public:
    // Bytes of the largest symbol at the lowest error correction (numeric
    // data packs densest); longer texts are refused before encoding.
    static constexpr int kMaxEncodableBytes = 7089;

    struct Matrix {
        int size = 0;                // modules per side
        std::vector<bool> dark;      // row-major
    };

    explicit LumQRCodeWidget(QWidget* parent = nullptr);

    void setText(const QString& text) { text_ = text; }
    void setColor(const QColor& colour) { colour_ = colour; }

    // The symbol of a text, or none when it does not fit.
    static std::optional<Matrix> encode(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_{Qt::black};
};
