#pragma once

#include <QIcon>
#include <QLineEdit>

class QAction;

// The password field of the forms: a trailing eye action shows or hides
// the text, and a validator refuses CJK ideographs.
class LumPasswordLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LumPasswordLineEdit(QWidget* parent = nullptr);

    // The icon shown while the text is visible comes first, then the one
    // shown while it is hidden.
    void setEyeIcons(const QString& visibleIconPath, const QString& hiddenIconPath);
    void removeEyeAction();
    // Takes back the character before the cursor: the keystroke a form's
    // check refused.
    void takeBackLastKeystroke();

    QAction* eyeAction() const { return eyeAction_; }
    const QIcon& visibleIcon() const { return visibleIcon_; }
    const QIcon& hiddenIcon() const { return hiddenIcon_; }

    bool refuseCjk = true;

public slots:
    void slotShowPwdActionTriggered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QIcon visibleIcon_;
    QIcon hiddenIcon_;
    QAction* eyeAction_ = nullptr;  // child of the edit
};
