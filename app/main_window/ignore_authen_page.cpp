/*
 * Decides which certificate errors an embedded page lets through and where its main frame may go,
 * both measured against origin_. certificateError hashes the leaf and passes it to
 * pinnedCertificate, which tests the origin first and looks up the pin only if that holds.
 * Navigation uses the same sameOrigin test, so both decisions share one notion of the server.
 */
#include "app/main_window/ignore_authen_page.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QWebEngineCertificateError>

#include "net/aio/ssl_manager.h"

IgnoreAuthenPage::IgnoreAuthenPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

QString IgnoreAuthenPage::leafFingerprint(const QWebEngineCertificateError& error) {
    const QList<QSslCertificate> chain = error.certificateChain();
    // No chain gives an empty fingerprint, which matches no pin because pinnedCertificate refuses
    // an empty pin first.
    if (chain.isEmpty()) return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256).toHex());
}

bool IgnoreAuthenPage::sameOrigin(const QUrl& url, const QUrl& origin) {
    if (!origin.isValid() || origin.host().isEmpty()) return false;
    return url.scheme() == QLatin1String("https") && origin.scheme() == QLatin1String("https") &&
           url.host(QUrl::FullyEncoded).compare(origin.host(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0 &&
           url.port(443) == origin.port(443);
}

bool IgnoreAuthenPage::pinnedCertificate(const QUrl& url, const QUrl& origin, const QString& leafFingerprint) {
    if (!sameOrigin(url, origin)) return false;
    // The login pins an international name in its ASCII form; Qt gives the
    // host of some decoded unless asked for that form.
    const std::string pinned = knet::aio::SSLManager::instance().pins().find(
        origin.host(QUrl::FullyEncoded).toStdString(), origin.port(443));
    // This must come before the comparison: an empty fingerprint would equal an empty pin.
    if (pinned.empty()) return false;
    return leafFingerprint.toStdString() == pinned;
}

bool IgnoreAuthenPage::certificateError(const QWebEngineCertificateError& error) {
    return pinnedCertificate(error.url(), origin_, leafFingerprint(error));
}

bool IgnoreAuthenPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && !origin_.isEmpty() && !sameOrigin(url, origin_)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
