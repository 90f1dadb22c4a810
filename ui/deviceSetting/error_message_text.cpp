#include "ui/deviceSetting/error_message_text.h"

#include <string>

#include "net/utils/error_text_registry.h"

namespace {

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

// The connect failures a user can do something about.
const char* fixedNetworkText(int code) {
    if (code == -600111) return "网络连接错误，请刷新重试";
    if (code >= -600109 && code <= -600106) return "网络连接超时，请稍后重试";
    if (code == -600103) return "网络连接错误，请稍后重试";
    return nullptr;
}

}  // namespace

QString getErrorMessageText(int code, bool genericFailure) {
    if (const char* own = clientErrorText(code)) return QString::fromUtf8(own);
    if (const char* fixed = fixedNetworkText(code)) return QString::fromUtf8(fixed);
    const QString text = QString::fromStdString(knet::utils::errorText(knet::gateway::Error(code)));
    if (genericFailure && text.contains(QString::fromUtf8("未知错误"))) {
        return QString::fromUtf8(code == 0 ? "操作成功" : "操作失败");
    }
    return text;
}
