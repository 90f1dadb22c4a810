#include "app/main_window/ignore_authen_page.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QWebEngineCertificateError>

#include "net/aio/ssl_manager.h"

IgnoreAuthenPage::IgnoreAuthenPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

QString IgnoreAuthenPage::leafFingerprint(const QWebEngineCertificateError& error) {
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty()) return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256).toHex());
}

bool IgnoreAuthenPage::sameOrigin(const QUrl& url, const QUrl& origin) {
    if (!origin.isValid() || origin.host().isEmpty()) return false;
    return url.scheme() == QLatin1String("https") && origin.scheme() == QLatin1String("https") &&
           url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && url.port(443) == origin.port(443);
}

bool IgnoreAuthenPage::certificateError(const QWebEngineCertificateError& error) {
    if (!sameOrigin(error.url(), origin_)) return false;
    const std::string pinned =
        knet::aio::SSLManager::instance().pins().find(origin_.host().toStdString(), origin_.port(443));
    if (pinned.empty()) return false;
    return leafFingerprint(error).toStdString() == pinned;
}

bool IgnoreAuthenPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && !origin_.isEmpty() && !sameOrigin(url, origin_)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
