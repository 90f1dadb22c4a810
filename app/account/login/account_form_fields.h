#pragma once

#include <QString>

class LumSanityCheckEdit;
class QPushButton;

// What the password pages' forms share: the fields' two frames, the
// buttons' faces and the user text of a reply code. GUI thread only.
namespace AccountFormFields {

extern const char* const kNormalStyle;
extern const char* const kErrorStyle;

// A checked field whose error shows only as a red frame (the page puts the
// text in its own error line). Password fields hide their text behind the
// eye action; input methods are off, since they would bypass the per-key
// checks.
void setUpCheckedField(LumSanityCheckEdit* field, bool password);

// The 100 x 32 grey quit and blue OK buttons of the pages.
void setGreyButtonFace(QPushButton* button);
void setBlueButtonFace(QPushButton* button);

// The registered text of a reply code, as plain text.
QString codeText(int code);

}  // namespace AccountFormFields
