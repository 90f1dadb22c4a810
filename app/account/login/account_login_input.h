#pragma once

#include <QString>
#include <QUrl>

// What the login dialog checks in its fields before it hands a login to the
// account manager, and how it reads them. Pure functions of the field texts,
// so every rule has one place and no widget is needed to test it.
class AccountLoginInput {
public:
    enum Kind { Server = 0, Cloud = 1 };

    // Results of the checks; 0 is valid.
    static constexpr int kNameEmpty = -1;
    static constexpr int kPasswordEmpty = -1;
    static constexpr int kPasswordTooShort = -2;
    static constexpr int kPasswordTooLong = -3;
    static constexpr int kHostIllegal = -4;
    static constexpr int kSubAccountIllegal = -5;

    // Password lengths in characters; the too-short text names them.
    static constexpr int kMinPasswordChars = 6;
    static constexpr int kMaxPasswordChars = 64;
    static constexpr int kMaxHostChars = 256;

    // The system's text for a string id, or its Chinese source text while no
    // catalogue translates the id.
    static QString text(const char* id, const char* chinese);

    // 0, or kNameEmpty with its message in *message (when given).
    static int checkUserName(const QString& account, QString* message = nullptr);
    // 0, or one of the password results with its message.
    static int checkPassword(const QString& password, QString* message = nullptr);

    // Reads the server field: leading schemes ("https://", "http://", also
    // repeated) are dropped; a bare or bracketed IPv6 address, a name or an
    // IPv4 address is accepted; a path, query, fragment, user-info or port
    // in the field is refused (the port has its own field). 0 with the host
    // as it goes on the wire (IPv6 without brackets, names in ASCII form),
    // or kHostIllegal with its message.
    static int parseServerHost(const QString& field, QString* host, QString* message = nullptr);
    // The management server's sign-up page for a host read by parseServerHost.
    static QUrl registerUrl(const QString& host, int port);

    // Splits "account@enterprise" at the first two "@" (empty parts kept;
    // any further parts are ignored). False, with its message, when the
    // text has no "@".
    static bool splitSubAccount(const QString& text, QString* account, QString* enterpriseCode,
                                QString* message = nullptr);

    // The port field takes 1 to 65535 without a leading zero, whole text.
    static QString portPattern();
    static bool portAccepted(const QString& port);

    // Whether the login button may be pressed: every field the kind needs
    // is non-empty.
    static bool loginEnabled(Kind kind, const QString& host, const QString& port, const QString& account,
                             const QString& password);
};
