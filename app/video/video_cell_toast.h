#pragma once

#include <QDialog>

class QLabel;

// The cell's tip box: a frameless, always-on-top tool window with one
// label. The cell places it and runs its timer.
class VideoCellToast : public QDialog {
    Q_OBJECT
public:
    VideoCellToast();

    QString toastText() const;
    // The label gets the text; label, then box, take their natural sizes.
    void setToastText(const QString& text);
    void showToastText(const QString& text);
    void adjustToText();

private:
    QLabel* label = nullptr;
};
