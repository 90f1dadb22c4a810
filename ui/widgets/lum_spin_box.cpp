#include "ui/widgets/lum_spin_box.h"

#include <QCoreApplication>
#include <QLineEdit>

LumSpinBox::LumSpinBox(QWidget* parent) : QSpinBox(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumSpinBox"));
    resize(400, 300);
    setMinimum(1);
    setWindowTitle(QCoreApplication::translate("LumSpinBox", "LumSpinBox"));
}

QValidator::State LumSpinBox::validate(QString& input, int& pos) const {
    bool isInteger = false;
    const qlonglong value = input.toLongLong(&isInteger, displayIntegerBase());
    if (!isInteger) return QSpinBox::validate(input, pos);
    return value < minimum() || value > maximum() ? QValidator::Intermediate : QValidator::Acceptable;
}

void LumSpinBox::fixup(QString& input) const {
    bool isInteger = false;
    const qlonglong value = input.toLongLong(&isInteger, displayIntegerBase());
    if (!isInteger) {
        QSpinBox::fixup(input);
        return;
    }
    const qlonglong clamped = qBound<qlonglong>(minimum(), value, maximum());
    input = QString::number(clamped, displayIntegerBase());
}

void LumSpinBox::setLineEditValidator(QValidator* validator) { lineEdit()->setValidator(validator); }
