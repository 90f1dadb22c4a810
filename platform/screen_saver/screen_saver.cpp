#include "platform/screen_saver/screen_saver.h"

#include <cstdlib>
#include <mutex>

#include <QDBusConnection>
#include <QDBusInterface>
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

}  // namespace

bool inhibitScreenSaver(const std::string& applicationName, const std::string& reason) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gHeld) return true;
    if (!haveSessionBus()) return false;
    QDBusInterface screenSaver(kService, kPath, kService, QDBusConnection::sessionBus());
    if (!screenSaver.isValid()) return false;
    screenSaver.setTimeout(kCallTimeoutMs);
    QDBusReply<unsigned> reply = screenSaver.call("Inhibit", QString::fromStdString(applicationName),
                                                  QString::fromStdString(reason));
    if (!reply.isValid()) return false;
    gCookie = reply.value();
    gHeld = true;
    return true;
}

bool uninhibitScreenSaver() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gHeld || !haveSessionBus()) return false;
    QDBusInterface screenSaver(kService, kPath, kService, QDBusConnection::sessionBus());
    if (!screenSaver.isValid()) return false;
    screenSaver.setTimeout(kCallTimeoutMs);
    QDBusReply<void> reply = screenSaver.call("UnInhibit", gCookie);
    gHeld = false;
    return reply.isValid();
}

}  // namespace platform
