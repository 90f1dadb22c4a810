#pragma once

#include <QSpinBox>

class QValidator;

// A spin box that lets any integer be typed and brings an out-of-range
// value back into range when editing ends, instead of refusing the key.
class LumSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit LumSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    void setLineEditValidator(QValidator* validator);
};
