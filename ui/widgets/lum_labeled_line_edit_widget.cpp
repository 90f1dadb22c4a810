/*
 * Builds a row of label and line edit in the constructor, with sizes and styles set in code. The
 * remaining methods pass texts and the enabled state on to the two child widgets.
 */
#include "ui/widgets/lum_labeled_line_edit_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

LumLabeledLineEditWidget::LumLabeledLineEditWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumLabeledLineEditWidget"));
    resize(340, 32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(340, 32);
    // The width is pinned to 340, while the height may grow from 32 to 64.
    setMaximumSize(340, 64);
    setStyleSheet(QStringLiteral("QLabel\n{\n\tfont: 13px;\n\tcolor: #333333;\n}\n\n"
                                 "QLineEdit{\n    border: 1px solid #CCCCCC;\n    padding-left:12px;\n"
                                 "    color: #333333;\n    font: 13px;\n}\n"));

    horizontalLayout_ = new QHBoxLayout(this);
    horizontalLayout_->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout_->setSpacing(12);
    horizontalLayout_->setContentsMargins(0, 0, 0, 0);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setMinimumSize(88, 32);
    label_->setMaximumWidth(88);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_->addWidget(label_, 0, Qt::AlignRight);

    lineEdit_ = new QLineEdit(this);
    lineEdit_->setObjectName(QStringLiteral("lineEdit"));
    // Label 88, spacing 12 and edit 240 add up to the row's 340 px, so the expanding spacer after
    // them can shrink to nothing.
    lineEdit_->setFixedSize(240, 32);
    horizontalLayout_->addWidget(lineEdit_);

    horizontalLayout_->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    setWindowTitle(QCoreApplication::translate("LumLabeledLineEditWidget", "LumLabeledLineEditWidget"));
    // Placeholder that stays until setTexts() replaces it.
    label_->setText(QCoreApplication::translate("LumLabeledLineEditWidget", "TextLabel"));
}

QString LumLabeledLineEditWidget::text() const { return lineEdit_->text(); }

// Filling the edit this way emits its textChanged signal when the text differs, but not
// textEdited.
void LumLabeledLineEditWidget::setTexts(const QString& labelText, const QString& editText) {
    label_->setText(labelText);
    lineEdit_->setText(editText);
}

// The label keeps its normal look, and text() still returns the content of a disabled edit.
void LumLabeledLineEditWidget::setEditEnabled(bool enabled) { lineEdit_->setEnabled(enabled); }
