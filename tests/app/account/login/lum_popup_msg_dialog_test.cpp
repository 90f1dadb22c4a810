/*
 * Shows the login bubble once and feeds it texts of very different widths, checking after each
 * that the window and its label keep within their size limits and that the text comes back whole.
 * One bubble serves all the cases, so a size left over from one text would show in the next.
 */
#include "app/account/login/lum_popup_msg_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "tests/support/gui/gui_session.h"

namespace {

TEST(LumPopupMsgDialog, KeepsItsSizeAndCutsALongText) {
    LumPopupMsgDialog bubble;
    EXPECT_EQ(bubble.objectName(), QStringLiteral("LumPopupMsgDialog"));
    EXPECT_EQ(bubble.message(), QString::fromUtf8("若忘记密码请联系管理员"));
    auto* label = bubble.findChild<QLabel*>(QStringLiteral("labelMsg"));
    ASSERT_NE(label, nullptr);

    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"default", bubble.message()},
        {"short", QStringLiteral("x")},
        {"wide", QString(200, QLatin1Char('M'))},
        {"markup stays text", QStringLiteral("<b>bold</b>")},
    };
    bubble.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bubble.setMessage(c.text);
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return bubble.isVisible(); }));
        EXPECT_EQ(bubble.size(), QSize(164, 46));
        EXPECT_LE(label->width(), 140);
        EXPECT_LE(label->height(), 20);
        // Plain text format keeps the tags of the markup row visible as characters.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(bubble.message(), c.text);
    }
}

}  // namespace
