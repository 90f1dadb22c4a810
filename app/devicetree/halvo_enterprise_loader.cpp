#include "app/devicetree/halvo_enterprise_loader.h"

#include <string>
#include <utility>

#include "net/gateway/service_gateway.h"

namespace enterprise = kbusiness::HalvoBusiness::enterprise;

std::shared_ptr<HalvoEnterpriseLoader> HalvoEnterpriseLoader::create(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return std::shared_ptr<HalvoEnterpriseLoader>(new HalvoEnterpriseLoader(std::move(gateway)));
}

HalvoEnterpriseLoader::HalvoEnterpriseLoader(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {
    qRegisterMetaType<std::vector<Enterprise>>("std::vector<Enterprise>");
    // Made first, so this slot runs before the handlers owners connect later.
    connect(this, &HalvoEnterpriseLoader::signalGetEnterprises, this, &HalvoEnterpriseLoader::slotGetEnterprises);
}

void HalvoEnterpriseLoader::load() {
    const std::weak_ptr<HalvoEnterpriseLoader> weak = weak_from_this();
    enterprise::getEnterpriseList(
        [weak](int code, const std::vector<Enterprise>& list) {
            if (const auto self = weak.lock()) Q_EMIT self->signalGetEnterprises(code, list);
        },
        gateway_);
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
    if (id == enterprise::currentEnterpriseId()) return;
    enterprise::setCurrentEnterpriseId(id);
    const auto& map = enterprise::Enterprises::instance();
    if (map.contains(id)) enterprise::setCurrentEnterpriseName(map.nameOf(id));
}

QString HalvoEnterpriseLoader::currentEnterpriseName() {
    return QString::fromStdString(enterprise::currentEnterpriseName());
}
