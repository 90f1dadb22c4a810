#include "app/devicetree/halvo_enterprise_loader.h"

#include <string>
#include <utility>

#include <QCoreApplication>

#include "app/account/halvo_account_manager.h"
#include "app/registry/service_registry.h"
#include "net/gateway/service_gateway.h"
#include "util/log/log.h"

namespace enterprise = kbusiness::HalvoBusiness::enterprise;

namespace {

constexpr const char* kTag = "HalvoEnterpriseLoader";

std::string askRegistryForSession() {
    const auto manager = ServiceRegistry::instance().accountManager();
    return manager ? manager->sessionToken() : std::string();
}

}  // namespace

std::shared_ptr<HalvoEnterpriseLoader> HalvoEnterpriseLoader::create(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway, SessionQuery session) {
    return std::shared_ptr<HalvoEnterpriseLoader>(new HalvoEnterpriseLoader(std::move(gateway), std::move(session)));
}

HalvoEnterpriseLoader::HalvoEnterpriseLoader(std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                             SessionQuery session)
    : gateway_(std::move(gateway)), session_(session ? std::move(session) : SessionQuery(askRegistryForSession)) {
    qRegisterMetaType<std::vector<Enterprise>>("std::vector<Enterprise>");
    // Made first, so this slot runs before the handlers owners connect later.
    connect(this, &HalvoEnterpriseLoader::signalGetEnterprises, this, &HalvoEnterpriseLoader::slotGetEnterprises);
}

void HalvoEnterpriseLoader::load() {
    const std::weak_ptr<HalvoEnterpriseLoader> weak = weak_from_this();
    const unsigned load = ++load_;
    const std::string session = session_();
    enterprise::getEnterpriseList(
        [weak, load, session](int code, const std::vector<Enterprise>& list) {
            // The worker holds no strong reference: were it the last, the
            // loader would die off its thread.
            QCoreApplication* const app = QCoreApplication::instance();
            if (!app || weak.expired()) return;
            QMetaObject::invokeMethod(
                app,
                [weak, load, session, code, list] {
                    if (const auto self = weak.lock()) self->deliver(load, session, code, list);
                },
                Qt::QueuedConnection);
        },
        gateway_);
}

void HalvoEnterpriseLoader::deliver(unsigned load, const std::string& session, int errorCode,
                                    const std::vector<Enterprise>& enterprises) {
    if (load != load_ || session != session_()) {
        kutil::Log::print(kutil::Log::Warning, kTag, "enterprise list of an earlier load or session dropped");
        return;
    }
    Q_EMIT signalGetEnterprises(errorCode, enterprises);
}

void HalvoEnterpriseLoader::slotGetEnterprises(int errorCode, const std::vector<Enterprise>& enterprises) {
    // A failed or empty answer keeps the map and the stored keys as they were.
    if (errorCode < 0 || enterprises.empty()) return;
    enterprise::Enterprises::instance().setEnterprises(enterprises);
    if (enterprise::currentEnterpriseId().empty()) {
        setCurrentEnterprise(QString::fromStdString(enterprises.front().enterpriseId));
    }
}

void HalvoEnterpriseLoader::setCurrentEnterprise(const QString& enterpriseId) {
    const std::string id = enterpriseId.toStdString();
    if (id != enterprise::currentEnterpriseId()) enterprise::setCurrentEnterpriseId(id);
    // The name is taken again even for the same enterprise: it may have been
    // renamed on the platform since it was chosen.
    const auto& map = enterprise::Enterprises::instance();
    if (map.contains(id)) enterprise::setCurrentEnterpriseName(map.nameOf(id));
}

QString HalvoEnterpriseLoader::currentEnterpriseName() {
    return QString::fromStdString(enterprise::currentEnterpriseName());
}
