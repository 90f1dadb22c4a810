#pragma once

#include <QString>

// The addresses of the management server's web pages. The configured server
// address is typed by the user, so it is taken as a host only: an address
// that carries a path, user-info, a port of its own or spaces gives no page
// rather than a page on some other origin.
class ServerPageUrl {
public:
    static constexpr const char* kTvWallFragment = "/utilityTvWall";
    static constexpr const char* kEquipmentFragment = "/utilityEquipment";
    static constexpr const char* kMapFragment = "/utilityMap";

    // The host of a configured address ("10.0.0.5", "https://10.0.0.5", "::1"):
    // the address read tolerantly, without its scheme, in its ASCII form
    // ("bücher.de" gives "xn--bcher-kva.de"). Empty when it holds more than
    // a host.
    static QString normaliseHost(const QString& address);
    // "https://host:port/#fragment"; empty when the host is refused or the
    // port is outside 1..65535.
    static QString build(const QString& address, int port, const QString& fragment);
};
