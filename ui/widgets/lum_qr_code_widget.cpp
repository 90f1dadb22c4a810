/*
 * Encodes the stored text anew on each paint and draws the dark modules as squares; light ones
 * show whatever lies behind the widget. Setting a text or colour just stores it, so the change
 * appears with the next paint. An empty text still gives a symbol.
 */
#include "ui/widgets/lum_qr_code_widget.h"

#include <QPainter>

#include <algorithm>
#include <stdexcept>

#include <qrcodegen.hpp>

LumQRCodeWidget::LumQRCodeWidget(QWidget* parent) : QWidget(parent) {}

std::optional<LumQRCodeWidget::Matrix> LumQRCodeWidget::encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Passing this test is not enough: 3000 lower-case letters do, yet exceed the 2953 bytes such
    // text may have, and the encoder throws.
    if (utf8.size() > kMaxEncodableBytes) return std::nullopt;
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::LOW);
        Matrix matrix;
        matrix.size = std::max(1, code.getSize());
        matrix.dark.resize(size_t(matrix.size) * matrix.size);
        for (int y = 0; y < code.getSize(); ++y)
            for (int x = 0; x < code.getSize(); ++x) matrix.dark[size_t(y) * matrix.size + x] = code.getModule(x, y);
        return matrix;
    } catch (const std::exception&) {
        // data_too_long, or anything else the encoder refuses.
        return std::nullopt;
    }
}

void LumQRCodeWidget::paintEvent(QPaintEvent*) {
    const std::optional<Matrix> matrix = encode(text_);
    if (!matrix) return;
    const int n = matrix->size;
    // The two extra modules are the margins: 21 modules in 230 pixels give 230 / 23 = 10 each, the
    // first at (10, 10).
    const double module = std::min(width(), height()) / double(n + 2);
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (matrix->dark[size_t(y) * n + x]) painter.drawRect(QRectF((x + 1) * module, (y + 1) * module, module, module));
}
