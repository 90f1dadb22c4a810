#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "business/halvo/enterprise.h"

namespace knet::gateway {
class ServiceGateway;
}

Q_DECLARE_METATYPE(std::vector<kbusiness::HalvoBusiness::enterprise::Enterprise>)

// The account's enterprises seen from the screens: fetches the list, files
// it in the application's enterprise map and keeps the current enterprise
// ("currentEnterpriseID", "currentEnterpriseName" of the device-tree cache).
//
// Threads: made, called and destroyed on the GUI thread. The platform's
// callback runs on the gateway's worker thread, holds only a weak reference
// and posts the answer to the GUI thread, which emits signalGetEnterprises
// there; the loader's own slot, connected first, changes the map and the
// stored keys before any owner's handler sees the signal. An answer is
// signalled only while it belongs to the latest load and to the session it
// was asked in: the flow's loader outlives a logout, and the last user's
// late list would otherwise become the next user's enterprises and current
// enterprise. Always held by a shared_ptr (create()).
class HalvoEnterpriseLoader : public QObject, public std::enable_shared_from_this<HalvoEnterpriseLoader> {
    Q_OBJECT
public:
    using Enterprise = kbusiness::HalvoBusiness::enterprise::Enterprise;
    // The signed-in session's token (empty when none).
    using SessionQuery = std::function<std::string()>;

    // On `gateway`, the business gateway when null. `session` names the
    // session now signed in; the account manager of the service registry
    // answers when it is empty.
    static std::shared_ptr<HalvoEnterpriseLoader> create(
        std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr, SessionQuery session = {});
    ~HalvoEnterpriseLoader() override = default;
    HalvoEnterpriseLoader(const HalvoEnterpriseLoader&) = delete;
    HalvoEnterpriseLoader& operator=(const HalvoEnterpriseLoader&) = delete;

    // Asks the platform for the list; the answer comes as signalGetEnterprises.
    void load();
    // Stores the id as current; the stored name follows only when the map
    // knows the id (else the old name stays).
    void setCurrentEnterprise(const QString& enterpriseId);
    // The stored current enterprise's name (empty when none is stored).
    static QString currentEnterpriseName();

Q_SIGNALS:
    // Emitted on the GUI thread: the reply's code (0 or negative) and the
    // list (empty on failure).
    void signalGetEnterprises(int errorCode, const std::vector<Enterprise>& enterprises);

public Q_SLOTS:
    void slotGetEnterprises(int errorCode, const std::vector<Enterprise>& enterprises);

private:
    HalvoEnterpriseLoader(std::shared_ptr<knet::gateway::ServiceGateway> gateway, SessionQuery session);
    // GUI thread: the answer of load number `load`, asked in `session`.
    void deliver(unsigned load, const std::string& session, int errorCode, const std::vector<Enterprise>& enterprises);

    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    const SessionQuery session_;
    unsigned load_ = 0;  // GUI thread: raised by every load()
};
