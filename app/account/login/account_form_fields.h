#pragma once

#include <QSize>
#include <QString>

#include <string>

class HalvoAccountManager;
class LumPasswordLevelWidget;
class LumSanityCheckEdit;
class QLabel;
class QPushButton;
class QWidget;

// What the password pages' forms share: the row labels, the checked fields
// and their two frames, the strength meter, the error line, the buttons'
// faces, the confirmation and per-key rules, the user text of a reply code,
// and keeping a saved password in step with a changed one. Widgets made
// here belong to `parent`. GUI thread only.
namespace AccountFormFields {

extern const char* const kNormalStyle;
extern const char* const kErrorStyle;

// Results of the field checks that the pages act on.
constexpr int kMismatch = -1;      // the confirmation differs from the new password
constexpr int kBadCharacter = -2;  // the last key typed a character the rule refuses
constexpr int kTooLong = -4;       // the last key went past the longest the rule allows

// The most a checked field holds: one character past the longest text any
// rule of the pages takes, so that the key going too far is still seen and
// taken back. A pasted text is cut here at once; taking it back one
// character per change would nest one change in the next, deep enough for
// a long paste to overflow the stack.
constexpr int kMaxFieldChars = 65;

// A checked field whose error shows only as a red frame (the page puts the
// text in its own error line). Password fields hide their text behind the
// eye action; input methods are off, since they would bypass the per-key
// checks.
void setUpCheckedField(LumSanityCheckEdit* field, bool password);
// A checked field as above, named `name`, of `size`, showing `placeholder`
// while empty.
LumSanityCheckEdit* checkedField(const char* name, const QSize& size, const QString& placeholder, bool password,
                                 QWidget* parent);

// The 72-pixel, right-aligned label at the head of a form row.
QLabel* rowLabel(const QString& text, QWidget* parent);

// The 60 x 32 strength meter beside the new password.
LumPasswordLevelWidget* passwordLevelMeter(QWidget* parent);
// The meter's level for `password`, whose rule check gave `code`; a failed
// check hides the meter instead.
void showPasswordLevel(LumPasswordLevelWidget* meter, const QString& password, int code);

// The page's error line: plain text, so a server's message cannot inject
// markup.
QLabel* errorLine(const char* name, const QString& styleSheet, QWidget* parent);
void showErrorLine(QLabel* line, const QString& text);
// For a failed check (`code` < 0): the field's red frame and `message` on
// the error line. Whether the check failed.
bool showFailure(LumSanityCheckEdit* field, int code, const QString& message, QLabel* line);
// When the confirmation differs from the new password: the confirmation's
// red frame and the text on the error line. Whether they differ.
bool showMismatch(LumSanityCheckEdit* confirm, const LumSanityCheckEdit* password, QLabel* line);
// While typing: a key the rule refuses (too long, bad character) is taken
// back and the field framed red with `message`. Whether it was.
bool undoRefusedKey(LumSanityCheckEdit* field, int code, const QString& message);

// The 100 x 32 grey quit and blue OK buttons of the pages.
void setGreyButtonFace(QPushButton* button);
void setBlueButtonFace(QPushButton* button);
QPushButton* greyButton(const QString& text, const char* name, QWidget* parent);
QPushButton* blueButton(const QString& text, const char* name, QWidget* parent);

// The user text of a reply code, as plain text; a code without a text of
// its own reads "操作失败".
QString codeText(int code);

// After the password of `account` changed: its saved record takes
// `password`, or with `forget` loses its saved password and no longer logs
// in by itself. Records saved without their password, and accounts never
// saved, are left alone. `server` is "host:port" of a management-server
// account, ignored for the cloud.
void updateSavedPassword(HalvoAccountManager& manager, bool cloud, const std::string& server,
                         const std::string& account, const std::string& password, bool forget);

}  // namespace AccountFormFields
