#pragma once

#include <QWidget>

class QLabel;

// Shows how strong a typed new password is: a one-word text (strong,
// medium, weak) in its colour above a bar. It checks nothing itself: the
// owning page turns its password check into a level (passwordLevel) and
// hands it over with the password's length. GUI thread only.
class LumPasswordLevelWidget : public QWidget {
    Q_OBJECT
public:
    enum Level { Strong = 0, Medium = 1, Weak = 2, None = 3 };

    explicit LumPasswordLevelWidget(QWidget* parent = nullptr);

    // A level equal to the current one changes nothing, whatever the
    // length; a password under 8 characters, or a level other than 0-2,
    // hides both labels but still becomes the current level.
    void setLevel(int level, int length);
    // Hides both labels; the current level stays.
    void hideLevel();
    int level() const { return level_; }

    // The level a password of `length` characters with the checker's
    // strength code gets: 7 characters or fewer none, then code 3 strong,
    // code 4 medium and anything else weak.
    static int passwordLevel(int strengthCode, int length);

private:
    int level_ = None;
    QLabel* labelMessage_ = nullptr;  // owned by the Qt parent chain
    QLabel* labelImage_ = nullptr;    // owned by the Qt parent chain
};
