#pragma once

#include <QDialog>

class QLabel;

// A small speech bubble with one line of text, shown above the login
// dialog's forgot-password button while the mouse is over it. The showing
// side makes it frameless and translucent, places it and destroys it when
// the mouse leaves. Its size is fixed at 164 x 46; a longer text is cut by
// the label's 140 x 20 maximum. GUI thread only.
class LumPopupMsgDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 164;
    static constexpr int kHeight = 46;

    explicit LumPopupMsgDialog(QWidget* parent = nullptr);

    // Shown as plain text: a message is never read as markup.
    void setMessage(const QString& message);
    QString message() const;

private:
    QLabel* labelMsg_ = nullptr;  // owned by the Qt parent chain
};
