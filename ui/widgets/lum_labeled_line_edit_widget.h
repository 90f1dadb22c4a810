/*
 * Declares a form row that offers shortcuts for its texts and also hands out both child widgets
 * for finer control.
 */
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;

// A fixed-size row of a right-aligned label and a line edit.
class LumLabeledLineEditWidget : public QWidget {
    Q_OBJECT
public:
    explicit LumLabeledLineEditWidget(QWidget* parent = nullptr);

    QString text() const;
    void setTexts(const QString& labelText, const QString& editText);
    void setEditEnabled(bool enabled);

    QLabel* label() const { return label_; }
    QLineEdit* lineEdit() const { return lineEdit_; }

private:
    // Qt's parent ownership deletes the layout and both widgets, so these are plain pointers.
    QHBoxLayout* horizontalLayout_ = nullptr;
    QLabel* label_ = nullptr;
    QLineEdit* lineEdit_ = nullptr;
};
