#include "app/session/broadcast_event.h"

BroadcastEvent::Handling BroadcastEvent::handling(int code, bool windowHidden) {
    switch (code) {
        case kLoginExpired:
            return {true, "HALVOAPP_ACCOUNT_LOGIN_EXPIRE", "token过期，请重新登录", false};
        case kAccountExpired:
            return {true, "HALVOAPP_ACCOUNT_EXPIRE", "用户已过期", false};
        case kRightsChanged:
            return {true, "HALVOAPP_ACCOUNT_PERMISSION_UPDATE", "您的权限已更新，请重新登录", false};
        case kOutsideLoginHours:
            if (windowHidden) return {};
            return {true, "HALVOAPP_ACCOUNT_INVALID_LOGIN_TIME", "您的账号在当前时段内无权限访问", false};
        case kClientLimit:
            return {true, nullptr, nullptr, true};
        default:
            return {};
    }
}

BroadcastEvent::Toast BroadcastEvent::toastFor(const Handling& handling, int page) {
    if (!handling.handled) return {};
    switch (page) {
        case kPreviewPage:
        case kPlaybackPage:
            return {handling.textId, handling.text};
        case kTourPage:
            return {"HALVOAPP_ACCOUNT_LOGIN_EXPIRE", "token过期，请重新登录"};
        default:
            return {};
    }
}
