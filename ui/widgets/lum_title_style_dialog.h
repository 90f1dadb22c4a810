#pragma once

#include "ui/widgets/lum_base_dialog.h"

class LumTitleAbstractWidget;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The frame most dialogs share: a frameless window with a title bar (back
// button, title, close button), a caller's body and an action bar (message
// line, OK and Cancel). Result codes: 0 cancel (Cancel, back), 1 OK (OK,
// Return or Enter while OK is shown), 2 exit (close button, Escape); every
// one goes through the body, which decides when the dialog closes.
class LumTitleStyleDialog : public LumBaseDialog {
    Q_OBJECT
public:
    enum Result { kCancel = 0, kOk = 1, kExit = 2 };
    static constexpr int kTitleHeight = 40;
    static constexpr int kActionBarHeight = 56;

    explicit LumTitleStyleDialog(QWidget* parent = nullptr, bool withShadow = false);

    void setContentWidget(LumTitleAbstractWidget* widget);
    LumTitleAbstractWidget* contentWidget() const { return contentWidget_; }

    void setButtonsVisible(bool ok, bool cancel, bool hideEmptyActionBar);
    void setButtonTexts(const QString& okText, const QString& cancelText);
    void setButtonStyleSheets(const QString& okStyle, const QString& cancelStyle);
    void setOkButtonEnabled(bool enabled);
    void setTitleText(const QString& text);
    void setTitleStyleSheet(const QString& style);
    void setTitleHeight(int height);
    void setTitleVisible(bool visible);
    void setTitleAlignment(Qt::Alignment alignment);
    // Left: the title at its natural size at x 24, kept there across
    // resizes; otherwise centred over the whole bar.
    void setTitleLeftAligned(bool left);
    void setReturnButtonVisible(bool visible);
    void setReturnButtonText(const QString& text);
    void setReturnButtonStyleSheet(const QString& style);
    void setExitButtonEnabled(bool enabled);
    void setExitButtonVisible(bool visible);
    void setExitButtonStyle(const QString& style, const QSize& size);
    void setActionBarStyleSheet(const QString& style);
    void setActionWidget(QWidget* widget);
    void setMoveSignalEnabled(bool enabled) { moveSignal_ = enabled; }

    QSize sizeHint() const override;

    // The form, for the bodies and tests that look at it.
    QWidget* titleWidget() const { return titleWidget_; }
    QWidget* actionWidget() const { return actionWidget_; }
    QLabel* titleLabel() const { return labelTitle_; }
    QLabel* messageLabel() const { return labelMessage_; }
    QPushButton* okButton() const { return btnOK_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QPushButton* exitButton() const { return btnExit_; }
    QPushButton* returnButton() const { return btnReturn_; }

signals:
    void signalSimulateClick(int code);
    void signalWidgetMove();

public slots:
    virtual void slotSimulateDone(int code);
    virtual void slotButtonOKClick();
    virtual void slotButtonExitClick();
    virtual void slotButtonCancelClick();
    virtual void slotAdjustSize();
    void slotShowLabelMessage(bool show, const QString& strMessage);
    void slotEnableBtnOK(bool enable);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void layoutTitleBar();

    QVBoxLayout* dialogLayout_ = nullptr;
    QWidget* titleWidget_ = nullptr;
    QPushButton* btnReturn_ = nullptr;
    QLabel* labelTitle_ = nullptr;
    QPushButton* btnExit_ = nullptr;
    QWidget* actionWidget_ = nullptr;
    QHBoxLayout* actionHLayout_ = nullptr;
    QLabel* labelMessage_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;

    bool moveSignal_ = false;
    LumTitleAbstractWidget* contentWidget_ = nullptr;  // child of the dialog
    QWidget* actionExtra_ = nullptr;                   // child of the dialog
    bool titleLeft_ = false;
};
