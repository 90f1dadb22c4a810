#pragma once

#include "ui/widgets/lum_base_widget.h"

class LumTitleStyleDialog;

// The body of a titled dialog. The frame turns every way of leaving into a
// code (0 cancel, 1 OK, 2 exit) and hands it here; the default accepts it
// at once, a body may check input first, run a request and accept later, or
// keep the dialog open.
class LumTitleAbstractWidget : public LumBaseWidget {
    Q_OBJECT
public:
    LumTitleAbstractWidget();

    LumTitleStyleDialog* hostDialog() const { return hostDialog_; }
    void setHostDialog(LumTitleStyleDialog* dialog) { hostDialog_ = dialog; }

    // Default: emits signalSimulateDone(code), which closes the dialog.
    virtual void onSimulateClick(int code);

signals:
    void signalSimulateDone(int code);
    void signalShowMessage(bool show, const QString& text);
    void signalEnableBtnOK(bool enable);
    void signalAdjustSize();

public slots:
    // Codes 0, 1 and 2 go to onSimulateClick; others are ignored.
    virtual void slotSimulateClick(int code);

private:
    LumTitleStyleDialog* hostDialog_ = nullptr;  // not owned
};
