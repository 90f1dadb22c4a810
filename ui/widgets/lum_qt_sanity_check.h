#pragma once

#include <QObject>
#include <QString>

// Input checks of host names, addresses, ports, file names and folders.
// The class has no members: it is the translation context of the check
// messages.
class LumQtSanityCheck : public QObject {
    Q_OBJECT
public:
    enum Result { kValid = 0, kEmpty = 1, kInvalid = 2 };
    enum PathResult {
        kPathValid = 0,
        kPathTooShort = 1,
        kPathTooLong = 2,
        kPathNotAbsolute = 3,
        kPathRefused = 4,  // forbidden characters, or the folder cannot be created
    };
    static constexpr int kFileNameRefused = 5;

    // 0 valid, 1 empty, 2 invalid; on 1 and 2 the error text is set.
    static int checkDomain(const QString& text, QString& error);
    static int checkIp(const QString& text, QString& error);
    static int checkPort(const QString& text, QString& error);
    // 0, or 5 when empty or containing a character no file system takes.
    static int checkFileName(const QString& name);
    // Lengths count the UTF-8 bytes of the path; on success the folder
    // exists (made with its missing parents).
    static int checkPath(const QString& path, int minimumLength, int maximumLength);
    // Native separators, no doubled separator.
    static QString toNativePath(const QString& path);
};
