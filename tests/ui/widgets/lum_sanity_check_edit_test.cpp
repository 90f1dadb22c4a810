/*
 * Drives the line edit with its error row through its public calls and reads the state back from
 * the inner line edit, icon and error label. The first tests follow an error from showError to its
 * removal, by clearError or by the field gaining focus, and count the signal that asks for a new
 * size. The others cover deleting characters around the cursor and the values a new widget starts
 * with.
 */
#include "ui/widgets/lum_sanity_check_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_password_line_edit.h"

namespace {

using halvo::test::gui::waitUntil;

TEST(LumSanityCheckEdit, ErrorRowFollowsShowAndClear) {
    LumSanityCheckEdit edit;
    edit.setStyleSheets(QStringLiteral("normal"), QStringLiteral("error"));
    QSignalSpy adjusted(&edit, &LumSanityCheckEdit::signalAdjustSize);
    edit.show();
    edit.showError(QStringLiteral("Too short"));
    EXPECT_EQ(edit.lineEdit()->styleSheet(), QStringLiteral("error"));
    EXPECT_EQ(edit.errorLabel()->text(), QStringLiteral("Too short"));
    EXPECT_EQ(edit.errorLabel()->toolTip(), QStringLiteral("Too short"));
    // isVisible is true only when the parents are shown too, which is why edit.show() comes before
    // showError.
    EXPECT_TRUE(edit.iconLabel()->isVisible());
    EXPECT_EQ(adjusted.count(), 1);
    edit.clearError();
    EXPECT_EQ(edit.lineEdit()->styleSheet(), QStringLiteral("normal"));
    EXPECT_FALSE(edit.iconLabel()->isVisible());
    EXPECT_TRUE(edit.errorLabel()->text().isEmpty());
    // Showing and clearing each change the space the widget needs, so each sends the signal once.
    EXPECT_EQ(adjusted.count(), 2);
}

// With errors off the red frame is the only sign: no text, no icon, and no resize signal because
// the error row never takes up room.
TEST(LumSanityCheckEdit, WithErrorsOffShowErrorOnlyChangesTheFrame) {
    LumSanityCheckEdit edit;
    edit.setErrorEnabled(false);
    edit.show();
    const QString normal = edit.lineEdit()->styleSheet();
    EXPECT_TRUE(normal.contains(QStringLiteral("#C6C8CA")));
    QSignalSpy adjusted(&edit, &LumSanityCheckEdit::signalAdjustSize);
    edit.showError(QStringLiteral("Wrong"));
    EXPECT_TRUE(edit.lineEdit()->styleSheet().contains(QStringLiteral("1px solid red")));
    EXPECT_TRUE(edit.errorLabel()->text().isEmpty());
    EXPECT_FALSE(edit.iconLabel()->isVisible());
    EXPECT_EQ(adjusted.count(), 0);
}

TEST(LumSanityCheckEdit, FocusingTheFieldClearsTheError) {
    QWidget form;
    // This field holds the focus first, so that moving to the edit later is a real focus change.
    auto* before = new QLineEdit(&form);
    auto* editPtr = new LumSanityCheckEdit(&form);
    editPtr->move(0, 40);
    LumSanityCheckEdit& edit = *editPtr;
    form.show();
    // Qt gives keyboard focus only inside the active window; without this the wait for hasFocus
    // could time out.
    QApplication::setActiveWindow(&form);
    before->setFocus();
    ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
    edit.showError(QStringLiteral("Wrong"));
    // The label must hold text at this point, or the wait below would succeed without the focus
    // having done anything.
    ASSERT_FALSE(edit.errorLabel()->text().isEmpty());
    edit.lineEdit()->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(waitUntil([&] { return edit.errorLabel()->text().isEmpty(); }));
    EXPECT_FALSE(edit.lineEdit()->styleSheet().contains(QStringLiteral("red")));
}

TEST(LumSanityCheckEdit, RemovingCharacters) {
    // Cursor positions count UTF-16 units, not characters. With beforeCursor false the last
    // character goes wherever the cursor was, and the cursor ends up at the end: "abc" with the
    // cursor at 1 becomes "ab" with the cursor at 2.
    struct Case {
        const char* name;
        const char* text;
        int cursor;
        bool beforeCursor;
        const char* left;
        int cursorAfter;
    };
    const Case cases[] = {
        {"before the cursor after the third of five", "abcde", 3, true, "abde", 2},
        {"before the cursor at the start", "abcde", 0, true, "abcde", 0},
        {"before the cursor at the end", "abc", 3, true, "ab", 2},
        {"the last one", "abc", 1, false, "ab", 2},
        {"the last of none", "", 0, false, "", 0},
        // An emoji is two UTF-16 units: half of one left behind is no character.
        {"an emoji before the cursor", "ab\xF0\x9F\x98\x80", 4, true, "ab", 2},
        {"an emoji before the cursor mid-text", "a\xF0\x9F\x98\x80" "b", 3, true, "ab", 1},
        {"an emoji as the last one", "ab\xF0\x9F\x98\x80", 0, false, "ab", 2},
        {"Chinese before the cursor", "\xE5\xAF\x86\xE7\xA0\x81", 2, true, "\xE5\xAF\x86", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumSanityCheckEdit edit;
        edit.lineEdit()->setText(QString::fromUtf8(c.text));
        // Set after the text, because setText moves the cursor to the end.
        edit.lineEdit()->setCursorPosition(c.cursor);
        if (c.beforeCursor)
            edit.removeCharBeforeCursor();
        else
            edit.removeLastChar();
        EXPECT_EQ(edit.lineEdit()->text(), QString::fromUtf8(c.left));
        // For the emoji in mid-text the cursor goes from 3 to 1: both units at 1 and 2 are removed
        // and the "b" behind them stays.
        EXPECT_EQ(edit.lineEdit()->cursorPosition(), c.cursorAfter);
    }
}

TEST(LumSanityCheckEdit, PlaceholderAndDefaultsOfTheForm) {
    LumSanityCheckEdit edit;
    // Setting it by name works only through a declared property; otherwise Qt would store a
    // dynamic property and the line edit would never see the text.
    edit.setProperty("placeholderText", QStringLiteral("Password"));
    EXPECT_EQ(edit.lineEdit()->placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(edit.lineEdit()->objectName(), QStringLiteral("LumPasswordLineEdit"));
    EXPECT_EQ(edit.lineEdit()->minimumHeight(), 34);
    EXPECT_EQ(edit.lineEdit()->maximumHeight(), 40);
    // Until an error is shown the icon takes no room beside the text.
    EXPECT_EQ(edit.iconLabel()->size(), QSize(0, 0));
    EXPECT_EQ(edit.errorLabel()->width(), 222);
}

}  // namespace
