#include "platform/screen_saver/screen_saver.h"

#include <cstdlib>
#include <mutex>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
// A blocked service must not hang start-up or shutdown.
constexpr int kCallTimeoutMs = 3000;

std::mutex gMutex;
// Guarded by gMutex.
bool gHeld = false;
unsigned gCookie = 0;

bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// A plain method call under our own deadline. An interface object would
// first introspect the service, synchronously and under the bus's default
// deadline of 25 s, so a hung service would hold the caller that long.
QDBusMessage callScreenSaver(const char* method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QString::fromLatin1(method));
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace

bool inhibitScreenSaver(const std::string& applicationName, const std::string& reason) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gHeld) return true;
    if (!haveSessionBus()) return false;
    QDBusReply<unsigned> reply =
        callScreenSaver("Inhibit", {QString::fromStdString(applicationName), QString::fromStdString(reason)});
    if (!reply.isValid()) return false;
    gCookie = reply.value();
    gHeld = true;
    return true;
}

bool uninhibitScreenSaver() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gHeld || !haveSessionBus()) return false;
    QDBusReply<void> reply = callScreenSaver("UnInhibit", {gCookie});
    gHeld = false;
    return reply.isValid();
}

}  // namespace platform
