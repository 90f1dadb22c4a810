#include "ui/deviceSetting/error_message_text.h"

#include <string>

#include "net/utils/error_text_registry.h"
#include "ui/widgets/translated_text.h"

namespace {

constexpr const char* kContext = "ErrorMessageStringConstant";

QString text(const char* id, const char* chinese) { return translatedText(kContext, id, chinese); }

// The client's own texts for what it finds itself: shown as they stand,
// whether or not the caller wants a generic failure for unknown codes.
const char* clientErrorText(int code) {
    switch (code) {
        case -601225:
            return "找不到对应的设备";
        case -601228:
            return "未知设备类型";
        case -601231:
            return "设备不支持";
        default:
            return nullptr;
    }
}

// The connect failures a user can do something about; empty for every
// other code.
QString fixedNetworkText(int code) {
    if (code == -600111) return text("NET_CONNECT_ERROR_NEED_REFRESH", "网络连接错误，请刷新重试");
    if (code >= -600109 && code <= -600106) return text("NET_CONNECT_TIMEOUT", "网络连接超时，请稍后重试");
    if (code == -600103) return text("NET_CONNECT_ERROR", "网络连接错误，请稍后重试");
    return QString();
}

}  // namespace

QString getErrorMessageText(int code, bool genericFailure) {
    if (const char* own = clientErrorText(code)) return QString::fromUtf8(own);
    const QString fixed = fixedNetworkText(code);
    if (!fixed.isEmpty()) return fixed;
    const QString registered = QString::fromStdString(knet::utils::errorText(knet::gateway::Error(code)));
    if (genericFailure && registered.contains(QString::fromUtf8("未知错误"))) {
        return code == 0 ? text("OP_SUCCESSFUL_TEXT", "操作成功") : text("OP_FAILED_TEXT", "操作失败");
    }
    return registered;
}

QString getPasswordErrorText(int remainingAttempts, int lockSeconds) {
    if (lockSeconds > 0) {
        return text("LOCK_RETRY_AFTER_TIME_COUNT", "密码多次错误，设备已锁定，请%1分%2秒后重试")
            .arg(lockSeconds / 60)
            .arg(lockSeconds % 60);
    }
    if (remainingAttempts > 3) return text("WRONG_PASSWORD", "密码错误");
    return text("WRONG_PWD_REMAIN_COUNT", "密码错误，还剩%1次机会").arg(remainingAttempts);
}

bool isDeviceUnreachableError(int code) {
    // -600100 .. -600199: the network layer's connect failures.
    return code / 100 == -6001 || code == -601202 || code == -600708;
}

bool isPasswordAuthError(int code) {
    return code == -40401 || code == -71554 || code == -40404 || code == -40407 || code == -71519;
}
