#include "app/session/server_page_url.h"

#include <QUrl>

QString ServerPageUrl::normaliseHost(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' '))) return {};
    // A bare address reads as a path; give it a scheme so it reads as a host.
    // A bare IPv6 address ("::1") goes in brackets, or its colons would read
    // as a port; a host with a port ("10.0.0.5:9000") is no IPv6 address, so
    // in brackets it is still refused.
    QString withScheme = trimmed;
    if (!trimmed.contains(QLatin1String("://"))) {
        const bool bareIpv6 = trimmed.contains(QLatin1Char(':')) && !trimmed.startsWith(QLatin1Char('['));
        withScheme = QStringLiteral("https://") + (bareIpv6 ? QStringLiteral("[%1]").arg(trimmed) : trimmed);
    }
    const QUrl url(withScheme, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString path = url.path();
    if (!url.userInfo().isEmpty() || url.port() != -1 || (!path.isEmpty() && path != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        return {};
    }
    return url.host();
}

QString ServerPageUrl::build(const QString& address, int port, const QString& fragment) {
    const QString host = normaliseHost(address);
    if (host.isEmpty() || port < 1 || port > 65535) return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    url.setFragment(fragment);
    return url.toString(QUrl::FullyEncoded);
}
