/*
 * Shows a short text in a floating box that is resized to fit its one label at each text change.
 */
#include "app/video/video_cell_toast.h"

#include <QLabel>

// No parent owns the box, so its creator must delete it.
VideoCellToast::VideoCellToast() : QDialog(nullptr) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    label = new QLabel(this);
    label->move(0, 0);
    label->setStyleSheet(QStringLiteral(
        "QLabel{color: #333333;background-color: #FFFFFF;font: 12px;padding-left: 8px;padding-right: 8px;"
        "padding-top: 3px;padding-bottom: 3px;border: 1px solid #CCCCCC;}"));
}

QString VideoCellToast::toastText() const { return label ? label->text() : QString(); }

void VideoCellToast::setToastText(const QString& text) {
    label->setText(text);
    adjustToText();
}

void VideoCellToast::showToastText(const QString& text) {
    setToastText(text);
    show();
}

// The label goes first: the box copies its fresh size.
void VideoCellToast::adjustToText() {
    label->adjustSize();
    resize(label->size());
}
