#include "app/program/deployment_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/account/login/account_login_input.h"
#include "app/halvo_app_config_manager.h"
#include "business/device/device_util.h"
#include "net/aio/ssl_context_entry.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/gateway_endpoints.h"
#include "util/log/log.h"

namespace {

using kbusiness::gateway::GatewayEndpoints;

constexpr qint64 kMaxFileBytes = 1 << 20;
constexpr int kMaxPort = 65535;

struct UrlMember {
    const char* name;
    std::string GatewayEndpoints::*field;
    // A full address, opened and fetched from as a URL (its port, if any,
    // inside it), rather than a cloud host, whose port is a member of its own.
    bool fullAddress = false;
};

const UrlMember kUrls[] = {
    {"cameraAppCloudUrl", &GatewayEndpoints::cameraAppCloudUrl},
    {"businessCloudUrl", &GatewayEndpoints::businessCloudUrl},
    {"businessAppCloudUrl", &GatewayEndpoints::businessAppCloudUrl},
    {"bizCloudUrl", &GatewayEndpoints::bizCloudUrl},
    {"shoppingCloudUrl", &GatewayEndpoints::shoppingCloudUrl},
    {"msgAlarmCloudUrl", &GatewayEndpoints::msgAlarmCloudUrl},
    {"messageCloudUrl", &GatewayEndpoints::messageCloudUrl},
    {"findPwdCloudUrl", &GatewayEndpoints::findPwdCloudUrl},
    {"platformWebUrl", &GatewayEndpoints::platformWebUrl, true},
};

const UrlMember kNames[] = {
    {"platformCertName", &GatewayEndpoints::platformCertName},
    {"vpnCertName", &GatewayEndpoints::vpnCertName},
};

constexpr const char* kTag = "Deployment";

using Settings = std::map<std::string, std::string>;

// What the applied files set, until the configuration is open to store it.
// Main thread only.
Settings& pendingSettings() {
    static Settings settings;
    return settings;
}

int fail(QString* why, const QString& text) {
    if (why) *why = text;
    return -1;
}

bool readSmallFile(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return false;
    *bytes = file.readAll();
    return true;
}

// A cloud URL as the gateways connect it, "https://" and the host alone,
// read as the management server's field is (an IPv6 address bare, a name in
// ASCII form); empty when the URL holds more. The TCP layer looks up all
// that follows the scheme as the host's name, so a port (the "port"
// member), a path, a query, a fragment or user info would make every
// request fail to resolve.
QString cloudUrl(const QString& url) {
    const QString scheme = QStringLiteral("https://");
    const QString rest = url.mid(scheme.size());
    QString host;
    // The login field forgives a scheme pasted twice; this file has one.
    if (!url.startsWith(scheme) || rest.contains(QLatin1String("://")) ||
        AccountLoginInput::parseServerHost(rest, &host) != 0) {
        return QString();
    }
    return scheme + host;
}

int readEndpoints(const QJsonObject& json, GatewayEndpoints* e, QString* why) {
    for (const UrlMember& m : kUrls) {
        const QJsonValue v = json.value(QLatin1String(m.name));
        if (v.isUndefined()) continue;
        const QString url = m.fullAddress ? v.toString() : cloudUrl(v.toString());
        if (!url.startsWith(QLatin1String("https://")) || url.size() <= 8) {
            return fail(why, QStringLiteral("%1 is not an https address").arg(QLatin1String(m.name)));
        }
        e->*m.field = url.toStdString();
    }
    for (const UrlMember& m : kNames) {
        const QJsonValue v = json.value(QLatin1String(m.name));
        if (v.isUndefined()) continue;
        if (!v.isString()) return fail(why, QStringLiteral("%1 is not a text").arg(QLatin1String(m.name)));
        e->*m.field = v.toString().toStdString();
    }
    const QJsonValue port = json.value(QLatin1String("port"));
    if (!port.isUndefined()) {
        const int p = port.toInt(0);
        if (!port.isDouble() || p <= 0 || p > kMaxPort || port.toDouble() != p) {
            return fail(why, QStringLiteral("port is not a port number"));
        }
        e->port = p;
    }
    return 0;
}

int readRoots(const QJsonArray& rows, const QDir& base, std::vector<knet::aio::SSLManager::RootSet>* table,
              QString* why) {
    for (const QJsonValue& row : rows) {
        const QJsonObject o = row.toObject();
        const QString pattern = o.value(QLatin1String("pattern")).toString();
        const QJsonArray files = o.value(QLatin1String("certificates")).toArray();
        if (pattern.isEmpty() || files.isEmpty()) return fail(why, QStringLiteral("a root row without pattern or certificates"));
        knet::aio::SSLManager::RootSet set;
        set.pattern = pattern.toStdString();
        // The store serves a host from the first pattern that matches it and
        // refuses a pattern an earlier one matches: that row's roots would
        // never be trusted.
        for (const auto& earlier : *table) {
            if (knet::aio::SSLContextEntry::patternMatches(earlier.pattern, set.pattern)) {
                return fail(why, QStringLiteral("the root pattern %1 is covered by the earlier %2")
                                     .arg(pattern, QString::fromStdString(earlier.pattern)));
            }
        }
        if (knet::aio::SSLManager::instance().findEntry(set.pattern, nullptr)) {
            return fail(why, QStringLiteral("the root pattern %1 is registered already").arg(pattern));
        }
        for (const QJsonValue& f : files) {
            const QString path = base.absoluteFilePath(f.toString());
            QByteArray pem;
            // Every certificate is read, as the store reads them: one it
            // cannot decode would leave the pattern's hosts without roots.
            if (f.toString().isEmpty() || !readSmallFile(path, &pem) ||
                knet::aio::SSLContextEntry::certificateCount(pem.toStdString()) == 0) {
                return fail(why, QStringLiteral("no certificate in %1").arg(path));
            }
            set.pemTexts.push_back(pem.toStdString());
        }
        table->push_back(std::move(set));
    }
    return 0;
}

// The reasons name the member alone: the value may be the signing secret.
int readSettings(const QJsonObject& json, Settings* settings, QString* why) {
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (!HalvoAppConfigManager::isDeploymentKey(key)) return fail(why, QStringLiteral("%1 is not a setting of the deployment").arg(it.key()));
        if (!it.value().isString()) return fail(why, QStringLiteral("the setting %1 is not a text").arg(it.key()));
        (*settings)[key] = it.value().toString().toStdString();
    }
    return 0;
}

}  // namespace

int DeploymentSettings::applyFromEnvironment(QString* why) {
    const char* path = std::getenv(kVariable);
    if (!path || !*path) return 0;
    return applyFile(QString::fromLocal8Bit(path), why);
}

int DeploymentSettings::applyFile(const QString& path, QString* why) {
    QByteArray bytes;
    if (!readSmallFile(path, &bytes)) return fail(why, QStringLiteral("cannot read %1").arg(path));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return fail(why, QStringLiteral("%1 is not a JSON object").arg(path));
    }
    const QJsonObject root = doc.object();
    GatewayEndpoints endpoints = kbusiness::gateway::gatewayEndpoints();
    const QJsonValue given = root.value(QLatin1String("endpoints"));
    if (!given.isUndefined() && !given.isObject()) return fail(why, QStringLiteral("endpoints is not an object"));
    if (readEndpoints(given.toObject(), &endpoints, why) != 0) return -1;
    std::vector<knet::aio::SSLManager::RootSet> table;
    const QJsonValue roots = root.value(QLatin1String("roots"));
    if (!roots.isUndefined() && !roots.isArray()) return fail(why, QStringLiteral("roots is not a list"));
    if (readRoots(roots.toArray(), QFileInfo(path).absoluteDir(), &table, why) != 0) return -1;
    Settings settings;
    const QJsonValue values = root.value(QLatin1String("settings"));
    if (!values.isUndefined() && !values.isObject()) return fail(why, QStringLiteral("settings is not an object"));
    if (readSettings(values.toObject(), &settings, why) != 0) return -1;
    kbusiness::gateway::setGatewayEndpoints(endpoints);
    knet::aio::SSLManager::instance().registerRootTable(table);
    for (auto& [key, value] : settings) pendingSettings()[key] = std::move(value);
    return 0;
}

int DeploymentSettings::writeSettings() {
    Settings settings;
    settings.swap(pendingSettings());
    int result = 0;
    for (const auto& [key, value] : settings) {
        if (HalvoAppConfigManager::instance().setDeploymentText(key.c_str(), value) != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "the deployment setting %s could not be stored\n", key.c_str());
            result = -1;
        }
    }
    return result;
}

void DeploymentSettings::applyDevicePublicKeys() {
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    kbusiness::device::DeviceUtil::setStoredPublicKeys(config.cameraPublicKey(), config.recorderPublicKey());
}
