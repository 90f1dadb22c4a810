#include "app/session/server_page_url.h"

#include <QUrl>

#include "net/utils/url.h"

QString ServerPageUrl::normaliseHost(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' '))) return {};
    // A bare address reads as a path; give it a scheme so it reads as a host
    // (an IPv6 address in brackets; a host with a port is put in them too,
    // and then refused).
    const QString withScheme =
        trimmed.contains(QLatin1String("://"))
            ? trimmed
            : QStringLiteral("https://") + QString::fromStdString(knet::utils::urlHost(trimmed.toStdString()));
    const QUrl url(withScheme, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString path = url.path();
    if (!url.userInfo().isEmpty() || url.port() != -1 || (!path.isEmpty() && path != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        return {};
    }
    // The ASCII form ("xn--..." for an international name): the login keeps
    // and pins the server under it, and Qt would give some names decoded.
    return url.host(QUrl::FullyEncoded);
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
