#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <deque>
#include <memory>

class QLabel;
class QTimer;

// One queued toast, with the anchor and placement taken when it was posted.
struct ToastRequest {
    QString text;
    QRect anchor;  // screen coordinates
    int durationMs = 0;
    int style = 0;
    QString frameStyle;
    QString textStyle;
    QString iconStyle;
    QString iconPath;
    float verticalRatio = 0.8f;
};

// The one window through which the program shows its toasts: short
// messages over a window that go away by themselves. A burst plays in
// order, each but the last for at most 500 ms. Texts are shown as plain
// text, whatever they contain.
//
// Threads: instance() may be called from any thread; everything else on
// the GUI thread.
class LumToastDialog : public QDialog {
    Q_OBJECT
public:
    enum Style { kSuccess = 0, kError = 1, kWarning = 2, kCustom = 3, kTextOnly = 4 };
    static constexpr int kBurstStepMs = 500;
    // Requests waiting beyond this are dropped (and logged): a page in a
    // loop must not make the window play for hours.
    static constexpr int kMaxQueued = 50;
    static constexpr float kDefaultRatio = 0.8f;

    static LumToastDialog* instance();

    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return mainWindow_; }
    void setDefaultStyles(const QString& frameStyle, const QString& textStyle, const QString& successIcon,
                          const QString& errorIcon, const QString& warningIcon, const QString& iconStyle);

    // Shows the toast at once when none is on screen, else queues it
    // (a repeat of the last queued text is dropped).
    void showToast(QWidget* anchor, const QString& text, int ms, int style, const QString& frameStyle,
                   const QString& textStyle, const QString& iconStyle, const QString& iconPath, float ratio);
    void showPlainToast(QWidget* widget, const QString& text, int ms);
    void showPlainGlobalToast(const QString& text, int ms);
    void showSuccessToast(QWidget* widget, const QString& text, int ms);
    void showErrorToast(QWidget* widget, const QString& text, int ms);
    void showWarningToast(QWidget* widget, const QString& text, int ms);
    void showCustomToast(QWidget* widget, const QString& text, const QString& frameStyle, const QString& textStyle,
                         const QString& iconStyle, const QString& iconPath, float ratio, int ms);
    void showGlobalCustomToast(const QString& text, const QString& frameStyle, const QString& textStyle,
                               const QString& iconStyle, const QString& iconPath, float ratio, int ms);

    void setVerticalRatio(float ratio) { verticalRatio_ = ratio; }
    float verticalRatio() const { return verticalRatio_; }
    void setFixedVerticalRatio(float ratio) { fixedVerticalRatio_ = ratio; }
    void setTextAndAnchor(const QString& text, const QRect& anchor);
    static QRect widgetScreenRect(QWidget* widget);

    // Where the window goes for its size, anchor and ratio, kept on the
    // available area of the main window's screen.
    QPoint placement() const;

    // For tests and diagnostics.
    QString currentText() const;
    QRect anchor() const { return anchor_; }
    int queuedCount() const { return static_cast<int>(queue_.size()); }
    const ToastRequest* queuedAt(int index) const;
    QTimer* timer() const { return timer_; }
    QLabel* iconLabel() const { return iconLabel_; }
    QLabel* textLabel() const { return textLabel_; }
    QWidget* container() const { return container_; }

public slots:
    void slotTimeOut();

protected:
    bool event(QEvent* event) override;

private:
    LumToastDialog();

    QRect anchorRectFor(QWidget* widget) const;
    void setIconForStyle(int style, const QString& iconPath);
    void applyStyleSheets(int style, const QString& frameStyle, const QString& textStyle, const QString& iconStyle);
    void adjustSizes();
    void place();

    QWidget* container_;
    QLabel* textLabel_;
    QLabel* iconLabel_;
    QPixmap icons_[4];
    QTimer* timer_;
    std::deque<std::unique_ptr<ToastRequest>> queue_;  // oldest first
    QRect anchor_;
    float verticalRatio_ = kDefaultRatio;
    QString defaultFrameStyle_;
    QString defaultTextStyle_;
    QString defaultIconStyle_;
    float fixedVerticalRatio_ = -1.0f;
    QPointer<QWidget> mainWindow_;  // not owned
};
