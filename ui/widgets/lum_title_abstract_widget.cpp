#include "ui/widgets/lum_title_abstract_widget.h"

LumTitleAbstractWidget::LumTitleAbstractWidget() = default;

void LumTitleAbstractWidget::onSimulateClick(int code) { emit signalSimulateDone(code); }

void LumTitleAbstractWidget::slotSimulateClick(int code) {
    if (code < 0 || code > 2) return;
    onSimulateClick(code);
}
