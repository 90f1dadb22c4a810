#pragma once

#include <QDialog>

#include "ui/widgets/lum_abstract_base_impl.h"

// The base of the library's dialogs: a QDialog with the loading overlay and
// toasts of LumAbstractBaseImpl, centred on its parent (kept on the
// parent's screen) whenever it is shown or resized.
class LumBaseDialog : public QDialog, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    explicit LumBaseDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
