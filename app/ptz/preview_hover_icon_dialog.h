#pragma once

#include <QDialog>
#include <QString>

// A frameless popup that paints one picture unscaled at its origin (the
// PTZ direction hints over a video cell).
class PreviewHoverIconDialog : public QDialog {
    Q_OBJECT
public:
    // A non-empty path sizes the popup to its picture.
    explicit PreviewHoverIconDialog(const QString& iconPath, QWidget* parent = nullptr);

    // Painted from the next paint on; the popup takes the picture's size
    // (a caller that fixed the size keeps it).
    void setIconPath(const QString& path);
    QString iconPath() const { return path; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path;
};
