/*
 * Joins an edit with a row above it for an error icon and text. showError() and clearError()
 * switch between the two states by changing the edit's style sheet and the row together, and emit
 * signalAdjustSize() so that an owner can fit its layout. Focus entering the edit clears the error
 * through the event filter, so an owner does not have to do it when the user returns to the field.
 */
#include "ui/widgets/lum_sanity_check_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/widget_utils.h"

LumSanityCheckEdit::LumSanityCheckEdit(QWidget* parent)
    : QWidget(parent),
      normalStyleSheet_(QStringLiteral("QLineEdit{font-family: Microsoft YaHei;color: #333333;padding-left: 8px;"
                                       "font: 12px;border: 1px solid #C6C8CA;}")),
      errorStyleSheet_(QStringLiteral("QLineEdit{font-family: Microsoft YaHei;color: #333333;padding-left: 8px;"
                                      "font: 12px;border: 1px solid red;}")) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    iconLabel_ = new QLabel(this);
    iconLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    iconLabel_->setFixedSize(iconSize_);
    iconLabel_->setStyleSheet(QString());

    errorLabel_ = new QLabel(this);
    errorLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    errorLabel_->setMinimumHeight(iconSize_.height());
    // Together with the fixed width and word wrap this limits the message to the height of two
    // icons; showError() also puts the full text in the tool tip.
    errorLabel_->setMaximumHeight(iconSize_.height() * 2);
    errorLabel_->setFixedWidth(222);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QString());

    row->addWidget(iconLabel_);
    row->addWidget(errorLabel_);

    edit_ = new LumPasswordLineEdit(this);
    edit_->setMinimumHeight(34);
    edit_->setMaximumHeight(40);
    edit_->setObjectName(QStringLiteral("LumPasswordLineEdit"));
    // The filter may call clearError(), which uses both labels, so they are created before it is
    // installed.
    edit_->installEventFilter(this);

    column->addLayout(row);
    column->addWidget(edit_);
    edit_->setStyleSheet(normalStyleSheet_);
    iconLabel_->hide();
    errorLabel_->clear();
    emit signalAdjustSize();
}

void LumSanityCheckEdit::setStyleSheets(const QString& normal, const QString& error) {
    normalStyleSheet_ = normal;
    errorStyleSheet_ = error;
    // The normal look applies at once, even over a shown error; the error sheet waits for the next
    // showError().
    edit_->setStyleSheet(normalStyleSheet_);
}

void LumSanityCheckEdit::showError(const QString& text) {
    edit_->setStyleSheet(errorStyleSheet_);
    // With errors disabled the edit still gets its error border, but no icon or text appears and
    // no size signal is sent.
    if (!errorsEnabled_) return;
    errorLabel_->setText(text);
    errorLabel_->setToolTip(text);
    errorLabel_->adjustSize();
    iconLabel_->show();
    emit signalAdjustSize();
}

void LumSanityCheckEdit::clearError() {
    // Does not look at errorsEnabled_, as the border has to be reset in either case.
    edit_->setStyleSheet(normalStyleSheet_);
    iconLabel_->hide();
    errorLabel_->clear();
    emit signalAdjustSize();
}

void LumSanityCheckEdit::setErrorEnabled(bool enabled) { errorsEnabled_ = enabled; }
void LumSanityCheckEdit::setErrorLabelVisible(bool visible) { errorLabel_->setVisible(visible); }
void LumSanityCheckEdit::setIconStyleSheet(const QString& styleSheet) { iconLabel_->setStyleSheet(styleSheet); }
void LumSanityCheckEdit::setIconSize(const QSize& size) { iconSize_ = size; }

QString LumSanityCheckEdit::placeholderText() const { return edit_->placeholderText(); }
void LumSanityCheckEdit::setPlaceholderText(const QString& text) { edit_->setPlaceholderText(text); }

void LumSanityCheckEdit::removeLastChar() {
    QString text = edit_->text();
    // A character outside the basic plane takes two QChar units: "a" followed by an emoji has size
    // 3, and chopping 2 leaves "a". Unlike removeCharBeforeCursor(), this works at the end of the
    // text wherever the cursor stands.
    text.chop(unitsOfCharacterBefore(text, text.size()));
    edit_->setText(text);
}

void LumSanityCheckEdit::removeCharBeforeCursor() { edit_->takeBackLastKeystroke(); }

bool LumSanityCheckEdit::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class returns false, so the edit still receives its
    // focus.
    if (watched == edit_ && event->type() == QEvent::FocusIn) clearError();
    return QWidget::eventFilter(watched, event);
}

void LumSanityCheckEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Word wrap can make the error label taller, so the icon label takes over its height to stay
    // level with the text.
    iconLabel_->setFixedHeight(errorLabel_->height());
}
