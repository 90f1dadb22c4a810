#include "app/account/login/account_login_input.h"

#include <gtest/gtest.h>

namespace {

using In = AccountLoginInput;

TEST(AccountLoginInput, ServerFieldGivesTheHostOrIsRefused) {
    struct Case {
        const char* field;
        int code;
        const char* host;  // on success
    };
    const Case cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"vms.example.com", 0, "vms.example.com"},
        {"  vms.example.com ", 0, "vms.example.com"},
        {"VMS.Example.COM", 0, "vms.example.com"},
        {"https://vms.example.com", 0, "vms.example.com"},
        {"http://vms.example.com", 0, "vms.example.com"},
        {"https://http://h", 0, "h"},
        {"HTTPS://h", 0, "h"},
        {"::1", 0, "::1"},
        {"[::1]", 0, "::1"},
        {"https://[fe80::1]", 0, "fe80::1"},
        {"2001:db8::8", 0, "2001:db8::8"},
        {"bücher.example", 0, "xn--bcher-kva.example"},
        {"", In::kHostIllegal, nullptr},
        {"https://", In::kHostIllegal, nullptr},
        {"h/path", In::kHostIllegal, nullptr},
        {"https://h/", In::kHostIllegal, nullptr},
        {"h?x=1", In::kHostIllegal, nullptr},
        {"h#top", In::kHostIllegal, nullptr},
        {"user:pw@h", In::kHostIllegal, nullptr},
        {"h:8888", In::kHostIllegal, nullptr},
        {"[::1]:8888", In::kHostIllegal, nullptr},
        {"[h]", In::kHostIllegal, nullptr},
        {"[::1", In::kHostIllegal, nullptr},
        {"a b", In::kHostIllegal, nullptr},
        {"h\\x", In::kHostIllegal, nullptr},
        {"h<script>", In::kHostIllegal, nullptr},
        {"1::2::3", In::kHostIllegal, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QString host = QStringLiteral("unchanged");
        QString message;
        const int code = In::parseServerHost(QString::fromUtf8(c.field), &host, &message);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(host, QString::fromUtf8(c.host));
            EXPECT_TRUE(message.isEmpty());
        } else {
            EXPECT_EQ(host, QStringLiteral("unchanged"));
            EXPECT_EQ(message, QString::fromUtf8("请输入正确的服务器地址"));
        }
    }
    // The field's own bound, and nothing loops on a text of schemes.
    EXPECT_EQ(In::parseServerHost(QString(257, QLatin1Char('a')), nullptr), In::kHostIllegal);
    EXPECT_EQ(In::parseServerHost(QStringLiteral("https://").repeated(30) + QStringLiteral("h"), nullptr),
              In::kHostIllegal);
}

TEST(AccountLoginInput, RegisterPageIsBuiltFromTheParts) {
    EXPECT_EQ(In::registerUrl(QStringLiteral("vms.example.com"), 8888).toString(),
              QStringLiteral("https://vms.example.com:8888/login"));
    EXPECT_EQ(In::registerUrl(QStringLiteral("::1"), 443).toString(), QStringLiteral("https://[::1]:443/login"));
}

TEST(AccountLoginInput, PasswordLengthsAndTheirMessages) {
    struct Case {
        int length;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {0, In::kPasswordEmpty, "请输入密码"},
        {1, In::kPasswordTooShort, "密码长度不足，请输入6-32位字符"},
        {5, In::kPasswordTooShort, "密码长度不足，请输入6-32位字符"},
        {6, 0, ""},
        {32, 0, ""},
        {64, 0, ""},
        {65, In::kPasswordTooLong, "长度超出限制"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QString message = QStringLiteral("stale");
        EXPECT_EQ(In::checkPassword(QString(c.length, QLatin1Char('p')), &message), c.code);
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
    QString message;
    EXPECT_EQ(In::checkUserName(QString(), &message), In::kNameEmpty);
    EXPECT_EQ(message, QString::fromUtf8("请输入用户名"));
    EXPECT_EQ(In::checkUserName(QStringLiteral(" ")), 0);
}

TEST(AccountLoginInput, SubAccountSplitsAtTheFirstAt) {
    struct Case {
        const char* text;
        bool ok;
        const char* account;
        const char* enterprise;
    };
    const Case cases[] = {
        {"a@E", true, "a", "E"},
        {"a@", true, "a", ""},
        {"@E", true, "", "E"},
        {"a@E@x", true, "a", "E"},
        {"a", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString account, enterprise, message;
        EXPECT_EQ(In::splitSubAccount(QString::fromUtf8(c.text), &account, &enterprise, &message), c.ok);
        EXPECT_EQ(account, QString::fromUtf8(c.account));
        EXPECT_EQ(enterprise, QString::fromUtf8(c.enterprise));
        EXPECT_EQ(message, c.ok ? QString() : QString::fromUtf8("请输入正确的子账号"));
    }
}

TEST(AccountLoginInput, PortFieldAndLoginButtonRules) {
    struct Port {
        const char* text;
        bool accepted;
    };
    const Port ports[] = {{"1", true},     {"9", true},      {"80", true},     {"8888", true},  {"10000", true},
                          {"59999", true}, {"65535", true},  {"0", false},     {"08888", false}, {"65536", false},
                          {"70000", false}, {"100000", false}, {"", false},    {"-1", false},   {"88 88", false}};
    for (const Port& p : ports) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(In::portAccepted(QString::fromLatin1(p.text)), p.accepted);
    }
    const QString h = QStringLiteral("h"), port = QStringLiteral("8888"), a = QStringLiteral("a"),
                  pw = QStringLiteral("p"), none;
    EXPECT_TRUE(In::loginEnabled(In::Server, h, port, a, pw));
    EXPECT_FALSE(In::loginEnabled(In::Server, none, port, a, pw));
    EXPECT_FALSE(In::loginEnabled(In::Server, h, none, a, pw));
    EXPECT_FALSE(In::loginEnabled(In::Server, h, port, none, pw));
    EXPECT_FALSE(In::loginEnabled(In::Server, h, port, a, none));
    EXPECT_TRUE(In::loginEnabled(In::Cloud, none, none, a, pw));
    EXPECT_FALSE(In::loginEnabled(In::Cloud, none, none, none, pw));
    EXPECT_FALSE(In::loginEnabled(In::Cloud, none, none, a, none));
}

}  // namespace
