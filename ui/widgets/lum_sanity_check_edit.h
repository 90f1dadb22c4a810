#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class LumPasswordLineEdit;

// A password field with an error row above it (an icon and a text) and
// two frames, normal and error. The forms check the input themselves and
// call showError or clearError; focusing the field clears the error.
class LumSanityCheckEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText)
public:
    explicit LumSanityCheckEdit(QWidget* parent = nullptr);

    LumPasswordLineEdit* lineEdit() const { return edit_; }
    QLabel* iconLabel() const { return iconLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }

    void setStyleSheets(const QString& normal, const QString& error);
    void showError(const QString& text);
    void clearError();

    void setErrorEnabled(bool enabled);
    void setErrorLabelVisible(bool visible);
    void setIconStyleSheet(const QString& styleSheet);
    // Records the size; the labels keep the sizes they were built with.
    void setIconSize(const QSize& size);

    QString placeholderText() const;
    void setPlaceholderText(const QString& text);

    void removeLastChar();
    // Undoes a refused keystroke: the character before the cursor goes and
    // the cursor moves back by one; nothing at the start.
    void removeCharBeforeCursor();

signals:
    void signalAdjustSize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool errorsEnabled_ = true;
    QString normalStyleSheet_;
    QString errorStyleSheet_;
    QLabel* iconLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    LumPasswordLineEdit* edit_ = nullptr;
    QSize iconSize_{0, 0};
};
