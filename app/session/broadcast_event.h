#pragma once

// The account events by which the cloud or a management server ends a
// login, and what the window shows for each. Every other code is ignored.
class BroadcastEvent {
public:
    static constexpr int kLoginExpired = -82402;       // the login token expired
    static constexpr int kAccountExpired = -80113;     // the user account expired
    static constexpr int kRightsChanged = -80144;      // the user's rights changed
    static constexpr int kOutsideLoginHours = -80136;  // the login falls outside the allowed hours
    static constexpr int kClientLimit = -80125;        // too many clients logged in with this account

    struct Handling {
        bool handled = false;
        // String id of HalvoStringConstant and its Chinese source; null for
        // none (the client-limit event shows a dialog instead).
        const char* textId = nullptr;
        const char* text = nullptr;
        bool limitDialog = false;
    };

    // `windowHidden`: the hours event is shown only over a visible window.
    static Handling handling(int code, bool windowHidden);

    // Stack pages of the main window that tell the user why the session ended.
    static constexpr int kPreviewPage = 0;
    static constexpr int kPlaybackPage = 1;
    static constexpr int kTourPage = 2;
    static constexpr int kToastMs = 2000;

    struct Toast {
        const char* textId = nullptr;  // null: no toast
        const char* text = nullptr;
    };
    // The toast the current page `page` shows for a handled event: the
    // preview and playback pages show the event's own text, the tour page
    // always the expired-login text, other pages none.
    static Toast toastFor(const Handling& handling, int page);
};
