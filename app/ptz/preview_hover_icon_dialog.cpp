/*
 * Sizes the popup to the picture that path names and takes the pixmap from path anew at each
 * paint, so path is the only state.
 */
#include "app/ptz/preview_hover_icon_dialog.h"

#include <QPainter>
#include <QPixmap>

#include "ui/widgets/widget_resources.h"

PreviewHoverIconDialog::PreviewHoverIconDialog(const QString& iconPath, QWidget* parent)
    : QDialog(parent), path(iconPath) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    applyTranslucentBackground(this);
    if (!path.isEmpty()) resize(QPixmap(path).size());
}

void PreviewHoverIconDialog::setIconPath(const QString& newPath) {
    path = newPath;
    resize(QPixmap(path).size());
    // Needed when both pictures have the same size, since resize() then causes no repaint.
    update();
}

void PreviewHoverIconDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, QPixmap(path));
}
