#include "app/session/broadcast_event.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BroadcastEventRules, HandledCodesTable) {
    const struct {
        int code;
        bool hidden;
        bool handled;
        const char* textId;
        bool dialog;
    } kRows[] = {
        {-82402, false, true, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE", false},
        {-82402, true, true, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE", false},
        {-80113, false, true, "HALVOAPP_ACCOUNT_EXPIRE", false},
        {-80144, false, true, "HALVOAPP_ACCOUNT_PERMISSION_UPDATE", false},
        {-80136, false, true, "HALVOAPP_ACCOUNT_INVALID_LOGIN_TIME", false},
        {-80136, true, false, nullptr, false},
        {-80125, false, true, nullptr, true},
        {-80125, true, true, nullptr, true},
        // Codes of the same family that end nothing.
        {-80120, false, false, nullptr, false},
        {-80124, false, false, nullptr, false},
        {0, false, false, nullptr, false},
        {82402, false, false, nullptr, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::to_string(row.code) + (row.hidden ? " hidden" : " shown"));
        const auto h = BroadcastEvent::handling(row.code, row.hidden);
        EXPECT_EQ(h.handled, row.handled);
        EXPECT_EQ(h.limitDialog, row.dialog);
        if (row.textId) {
            ASSERT_NE(h.textId, nullptr);
            EXPECT_STREQ(h.textId, row.textId);
            EXPECT_NE(h.text, nullptr);
        } else {
            EXPECT_EQ(h.textId, nullptr);
        }
    }
}

TEST(BroadcastEventRules, ToastOfEachPage) {
    const struct {
        int code;
        int page;
        const char* textId;  // null: no toast
    } kRows[] = {
        {-82402, BroadcastEvent::kPreviewPage, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE"},
        {-80113, BroadcastEvent::kPlaybackPage, "HALVOAPP_ACCOUNT_EXPIRE"},
        {-80144, BroadcastEvent::kPreviewPage, "HALVOAPP_ACCOUNT_PERMISSION_UPDATE"},
        // The tour page says the login expired, whatever ended it.
        {-80144, BroadcastEvent::kTourPage, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE"},
        {-80125, BroadcastEvent::kTourPage, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE"},
        // The client limit has a dialog of its own, not a page text.
        {-80125, BroadcastEvent::kPreviewPage, nullptr},
        // The settings and message pages show nothing.
        {-82402, 3, nullptr},
        {-82402, 4, nullptr},
        // An ignored code shows nothing anywhere.
        {-80120, BroadcastEvent::kTourPage, nullptr},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::to_string(row.code) + " on page " + std::to_string(row.page));
        const auto toast = BroadcastEvent::toastFor(BroadcastEvent::handling(row.code, false), row.page);
        if (row.textId) {
            ASSERT_NE(toast.textId, nullptr);
            EXPECT_STREQ(toast.textId, row.textId);
            EXPECT_NE(toast.text, nullptr);
        } else {
            EXPECT_EQ(toast.textId, nullptr);
        }
    }
}

}  // namespace
