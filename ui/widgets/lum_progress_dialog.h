#pragma once

#include <QDialog>
#include <QMovie>

class QLabel;

// The loading overlay: a frameless child of its owner that covers it with a
// faint grey veil and plays a looping animation in its middle.
class LumProgressDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDefaultAnimation = ":/VazEzezOR/Resources/Lum/frame/loading_1.gif";
    static constexpr int kDefaultSize = 60;

    // An empty path means the default animation, a size below 0 the
    // default size (pixels, square).
    LumProgressDialog(QWidget* owner, const QString& animationPath = QString(), int size = -1);

    void showOverlay();
    void hideOverlay();

    QString animationPath() const { return animation_.fileName(); }
    QMovie* animation() { return &animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* animationLabel_;  // child
    QMovie animation_;
};
