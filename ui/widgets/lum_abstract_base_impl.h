#pragma once

#include <QString>

class LumProgressDialog;
class QWidget;

// What every page and dialog of the library has besides its Qt base: a
// loading overlay with a show/hide counter, the toast operations, the
// frameless flags and an optional drop shadow. A second base of the widget
// it serves; GUI thread only.
class LumAbstractBaseImpl {
public:
    explicit LumAbstractBaseImpl(QWidget* owner);
    virtual ~LumAbstractBaseImpl();

    LumAbstractBaseImpl(const LumAbstractBaseImpl&) = delete;
    LumAbstractBaseImpl& operator=(const LumAbstractBaseImpl&) = delete;

    // Shows the overlay (created on first use) and counts the call;
    // enableOwner false makes the owner inert meanwhile.
    virtual void showLoading(bool enableOwner);
    // Counts a show down (never below 0); at 0 hides the overlay and
    // enables the owner again.
    virtual void hideLoading();
    // The overlay exists and is visible.
    virtual bool isLoading();
    // Creates the overlay with this animation (empty: the default) and
    // keeps it hidden; does nothing when it exists already.
    virtual void initLoading(const QString& animationPath);

    // Toasts anchored to the owner's top-level window (-1 ms means 1500
    // where noted in the toast window).
    virtual void showGlobalToast(const QString& text);
    virtual void showToastWithOpacity(const QString& text, float ratio, int ms);
    virtual void showToastFor(const QString& text, int ms);
    virtual void showToast(const QString& text);
    virtual void showSuccessToast(const QString& text, int ms = -1);
    virtual void showErrorToast(const QString& text, int ms = -1);
    virtual void showWarningToast(const QString& text, int ms = -1);
    virtual void showCustomToast(const QString& text, int ms, const QString& frameStyle, const QString& textStyle,
                                 const QString& iconStyle, const QString& iconPath, float ratio);
    virtual void showGlobalCustomToast(const QString& text, int ms, const QString& frameStyle, const QString& textStyle,
                                       const QString& iconStyle, const QString& iconPath, float ratio);
    // A success toast centred on the middle of the window.
    void showTranslucentSuccessToast(const QString& text);

    // Covers the owner: the overlay at (0, 0) with the owner's size.
    void resizeLoadingOverlay();
    // Exactly Qt::Window | Qt::FramelessWindowHint.
    void setFramelessDialogFlags();
    // A drop shadow, a translucent background and room for the shadow in
    // the owner's layout (which must exist). Without a compositor the
    // window paints opaque instead: no shadow and no margin for it.
    void addShadowEffect();

    int loadingCount() const { return loadingCount_; }
    LumProgressDialog* loadingOverlay() const { return overlay_; }

private:
    LumProgressDialog* overlay_ = nullptr;  // child of the owner, deleted with it
    QWidget* owner_;                        // the object itself
    int loadingCount_ = 0;
};
