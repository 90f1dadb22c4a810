#include "ui/widgets/lum_base_dialog.h"

#include "ui/widgets/frameless_window.h"

LumBaseDialog::LumBaseDialog(QWidget* parent) : QDialog(parent), LumAbstractBaseImpl(this) {}

void LumBaseDialog::showEvent(QShowEvent* event) {
    centerOnParentWithinScreen(this);
    setAttribute(Qt::WA_Moved);
    QDialog::showEvent(event);
}

void LumBaseDialog::resizeEvent(QResizeEvent* event) {
    resizeLoadingOverlay();
    centerOnParentWithinScreen(this);
    QDialog::resizeEvent(event);
}
