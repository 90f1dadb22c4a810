#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

// The page of the management server's embedded web pages. A certificate
// that does not validate is let through only for HTTPS to the server the
// client logged in to, and only when the certificate is the one pinned at
// that login; the main frame never leaves that server's origin.
class IgnoreAuthenPage : public QWebEnginePage {
    Q_OBJECT
public:
    IgnoreAuthenPage(QWebEngineProfile* profile, QObject* parent);

    // "https://host:port"; empty: no server, every certificate error refused.
    void setAllowedOrigin(const QString& baseUrl) { origin_ = QUrl(baseUrl); }
    // The SHA-256 of the leaf's DER form as 64 lower-case hex digits.
    static QString leafFingerprint(const QWebEngineCertificateError& error);
    // Whether `url` is on `origin` (scheme https, same host and port; a host
    // compared in its ASCII form, however either is spelled).
    static bool sameOrigin(const QUrl& url, const QUrl& origin);
    // Whether a certificate error on `url` is let through for the server at
    // `origin`: `url` is on it and `leafFingerprint` is the one pinned for it.
    static bool pinnedCertificate(const QUrl& url, const QUrl& origin, const QString& leafFingerprint);

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QUrl origin_;
};
