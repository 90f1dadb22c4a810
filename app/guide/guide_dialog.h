#pragma once

#include <QString>

#include "ui/widgets/lum_base_dialog.h"
#include "ui/widgets/lum_sharp_corner_delegate.h"

class QLabel;
class QPushButton;
class QWidget;

// The bubble that introduces a new feature once: a sentence, a button to
// try the feature and one to put it off, in a white frame whose pointer
// shows the control it is about. Its creator places it after showGuide.
//
// Threads: the GUI thread.
class GuideDialog : public LumBaseDialog, public LumSharpCornerDelegate {
    Q_OBJECT
public:
    GuideDialog(bool showTeach, bool showClose, bool hideOnDeactivate, QWidget* parent = nullptr);

    // The sentence (may hold "<br>").
    void setText(const QString& text);
    void setTeachButtonText(const QString& text);
    // Shows, raises and activates the bubble with its pointer at a corner
    // position (5 bottom centre, 6 bottom left, as the pages use).
    void showGuide(int cornerPosition);

signals:
    void signalTeach();
    void signalClose();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildForm();

    QWidget* widget = nullptr;
    QWidget* labelWidget = nullptr;
    QLabel* labelTeach = nullptr;
    QWidget* btnWidget = nullptr;
    QPushButton* btnTeach = nullptr;
    QPushButton* btnClose = nullptr;
    bool hideOnDeactivate_ = false;
};
