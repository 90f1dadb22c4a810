#include "app/account/login/account_login_input.h"

#include <QRegularExpression>
#include <QStringList>

#include "ui/widgets/translated_text.h"

namespace {
// A scheme as URLs spell it, with its "://".
const QRegularExpression& leadingScheme() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return re;
}
// Pasted addresses rarely carry more than "https://" twice; a bound keeps
// a hostile text from looping long.
constexpr int kMaxSchemes = 8;
}  // namespace

QString AccountLoginInput::text(const char* id, const char* chinese) {
    return translatedText("HalvoStringConstant", id, chinese);
}

int AccountLoginInput::checkUserName(const QString& account, QString* message) {
    if (!account.isEmpty()) return 0;
    if (message) *message = text("HALVOAPP_ACCOUNT_INPUT_USER_NAME", "请输入用户名");
    return kNameEmpty;
}

int AccountLoginInput::checkPassword(const QString& password, QString* message) {
    int code = 0;
    QString why;
    if (password.isEmpty()) {
        code = kPasswordEmpty;
        why = text("HALVOAPP_ACCOUNT_INPUT_USER_PASSWORD", "请输入密码");
    } else if (password.size() < kMinPasswordChars) {
        code = kPasswordTooShort;
        // The system's text names 32, though up to 64 characters are taken:
        // it stays as operators and translations know it.
        why = text("HALVOAPP_ACCOUNT_INPUT_PASSWORD_TOO_SHORT", "密码长度不足，请输入6-32位字符");
    } else if (password.size() > kMaxPasswordChars) {
        code = kPasswordTooLong;
        why = text("HALVOAPP_ACCOUNT_INPUT_PASSWORD_TOO_LONG", "长度超出限制");
    }
    if (message) *message = why;
    return code;
}

int AccountLoginInput::parseServerHost(const QString& field, QString* host, QString* message) {
    auto refuse = [&] {
        if (message) *message = text("HALVOAPP_ACCOUNT_INPUT_HOST_ILLEGAL", "请输入正确的服务器地址");
        return kHostIllegal;
    };
    QString rest = field.trimmed();
    if (rest.size() > kMaxHostChars) return refuse();
    for (int i = 0; i < kMaxSchemes; ++i) {
        const QRegularExpressionMatch m = leadingScheme().match(rest);
        if (!m.hasMatch()) break;
        rest = rest.mid(m.capturedLength());
    }
    if (rest.isEmpty() || leadingScheme().match(rest).hasMatch()) return refuse();
    // Anything past the host itself: the server field holds a host only.
    static const QRegularExpression extra(QStringLiteral("[/?#@\\\\\\s]"));
    if (rest.contains(extra)) return refuse();
    QString bare = rest;
    if (rest.startsWith(QLatin1Char('['))) {
        if (!rest.endsWith(QLatin1Char(']'))) return refuse();  // "[::1]:8888" carries a port
        bare = rest.mid(1, rest.size() - 2);
        if (!bare.contains(QLatin1Char(':'))) return refuse();
    } else if (rest.count(QLatin1Char(':')) == 1) {
        return refuse();  // "host:port"
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(bare, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return refuse();
    if (host) *host = url.host(QUrl::FullyEncoded);
    return 0;
}

QUrl AccountLoginInput::registerUrl(const QString& host, int port) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/login"));
    return url;
}

bool AccountLoginInput::splitSubAccount(const QString& text_, QString* account, QString* enterpriseCode,
                                        QString* message) {
    const QStringList parts = text_.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    if (parts.size() < 2) {
        if (message) *message = text("HALVOAPP_ACCOUNT_SUB_ACCOUNT_ILLEGAL", "请输入正确的子账号");
        return false;
    }
    if (account) *account = parts.at(0);
    if (enterpriseCode) *enterpriseCode = parts.at(1);
    return true;
}

bool AccountLoginInput::loginEnabled(Kind kind, const QString& host, const QString& port, const QString& account,
                                     const QString& password) {
    if (account.isEmpty() || password.isEmpty()) return false;
    return kind == Cloud || (!host.isEmpty() && !port.isEmpty());
}

QString AccountLoginInput::portPattern() {
    return QStringLiteral(
        "(6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[1-9][0-9]{1,3}|[1-9])");
}

bool AccountLoginInput::portAccepted(const QString& port) {
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(portPattern()));
    return whole.match(port).hasMatch();
}
