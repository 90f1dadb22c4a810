/*
 * Checks typed network and file input and reports a result code, for some checks with a translated
 * message. The domain, address and port checks tell an empty text from a wrong one and set the
 * error text through fail(); a valid input leaves that text untouched, so callers go by the code.
 * checkPath() differs from the rest in that it also creates the folder.
 */
#include "ui/widgets/lum_qt_sanity_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Must equal the context given to QT_TRANSLATE_NOOP below, which just marks an id for extraction;
// the lookup happens in text(). Without a matching translation the id itself is shown.
const char* const kContext = "LumQtSanityCheck";

QString text(const char* id) { return QCoreApplication::translate(kContext, id); }

int fail(int result, const char* id, QString& error) {
    error = text(id);
    return result;
}

// A decimal without sign or leading zeros, within [low, high]; -1 otherwise.
int plainDecimal(const QString& part, int maxDigits, int low, int high) {
    // Anchored on the whole text: "$" would also match before a final "\n",
    // and toInt() would then overlook the newline.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]*")));
    // The digit limit comes before toInt(), so the number fits an int. "0" passes the pattern,
    // "007" and "+7" do not.
    if (part.isEmpty() || part.size() > maxDigits || !pattern.match(part).hasMatch()) return -1;
    const int value = part.toInt();
    return value >= low && value <= high ? value : -1;
}

bool hasAny(const QString& text, const QString& characters) {
    for (const QChar c : characters)
        if (text.contains(c)) return true;
    return false;
}

}  // namespace

int LumQtSanityCheck::checkDomain(const QString& input, QString& error) {
    if (input.isEmpty()) return fail(kEmpty, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_DOMAIN_NULL"), error);
    static const QRegularExpression letter(QStringLiteral("[a-zA-Z]"));
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "(?=.{3,255}\\z)[a-zA-Z0-9][-a-zA-Z0-9]{0,62}(\\.[a-zA-Z0-9][-a-zA-Z0-9]{0,62})+")));
    if (!letter.match(input).hasMatch() || !pattern.match(input).hasMatch())
        return fail(kInvalid, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_DOMAIN_ERROR"), error);
    return kValid;
}

int LumQtSanityCheck::checkIp(const QString& input, QString& error) {
    if (input.isEmpty()) return fail(kEmpty, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_IP_NULL"), error);
    // Empty parts are kept, so "1..2.3" has four parts and fails on the empty one.
    const QStringList parts = input.split(QLatin1Char('.'));
    bool valid = parts.size() == 4;
    if (valid) {
        const int first = plainDecimal(parts[0], 3, 1, 223);
        valid = first > 0 && first != 127 && plainDecimal(parts[1], 3, 0, 255) >= 0 &&
                plainDecimal(parts[2], 3, 0, 255) >= 0 && plainDecimal(parts[3], 3, 1, 254) > 0;
    }
    if (!valid) return fail(kInvalid, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_IP_ERROR"), error);
    return kValid;
}

int LumQtSanityCheck::checkPort(const QString& input, QString& error) {
    if (input.isEmpty()) return fail(kEmpty, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_PORT_NULL"), error);
    if (plainDecimal(input, 5, 1, 65535) < 0)
        return fail(kInvalid, QT_TRANSLATE_NOOP("LumQtSanityCheck", "QT_SANITY_CHECK_PORT_ERRPR"), error);
    return kValid;
}

int LumQtSanityCheck::checkFileName(const QString& name) {
    if (name.isEmpty() || hasAny(name, QStringLiteral("\\/:*?\"<>|"))) return kFileNameRefused;
    return 0;
}

QString LumQtSanityCheck::toNativePath(const QString& path) {
    QString native = QDir::toNativeSeparators(path);
    // One pass is not enough for longer runs: three separators become two, and the next pass makes
    // them one.
    const QString doubled = QString(QDir::separator()) + QDir::separator();
    while (native.contains(doubled)) native.replace(doubled, QString(QDir::separator()));
    return native;
}

int LumQtSanityCheck::checkPath(const QString& path, int minimumLength, int maximumLength) {
    const int length = path.toUtf8().size();
    if (length < minimumLength) return kPathTooShort;
    if (length > maximumLength) return kPathTooLong;
    // The folder is made last, so a path refused by an earlier test leaves nothing on disk. The
    // lengths above are those of the path as given, before doubled separators are merged.
    const QString native = toNativePath(path);
    if (!native.startsWith(QDir::separator())) return kPathNotAbsolute;
    // The same characters stay out as on every other system, so folder
    // names stay portable.
    if (hasAny(native.mid(1), QStringLiteral(":*?\"<>|"))) return kPathRefused;
    // mkpath() also succeeds when the folder already exists.
    return QDir().mkpath(native) ? kPathValid : kPathRefused;
}
