#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// Which versions of its request interface the business platform offers,
// kept for the whole process: the login, the recording search, the message
// pages and the rights checks choose the form of their requests by it. It
// also sends the three small protocol requests (the module spec that fills
// it, the STUN address, the utility browser pages) and hands the STUN server
// to the pipe manager.
//
// Threads: written at sign-in (reset and setAuthInfo on the GUI thread, the
// module spec reply on the gateway thread), read from any thread. Every
// accessor takes the record's reader-writer lock; a module spec reply is
// read into a fresh copy and swapped in whole, so a reader never sees half a
// reply. The request callbacks run on the gateway's thread (for a missing
// gateway, at once on the caller's).
class HalvoProtocolSpec {
public:
    using StunCallback = std::function<void(int32_t code, const std::string& stunAddress)>;
    using PagesCallback = std::function<void(int32_t code, const std::list<std::string>& pages)>;
    using ModuleSpecCallback = std::function<void(int32_t code)>;

    static constexpr const char* kStunUrlPath = "/korrin/stun/v1/getStunUrl";
    static constexpr const char* kUtilityBrowserPagePath = "/korrin/protocol/v1/getUtilityBrowserPage";
    static constexpr const char* kModuleSpecPath = "/korrin/protocol/v1/getModuleSpec";
    // The STUN port of the platform's STUN server.
    static constexpr int32_t kStunPort = 3478;

    static HalvoProtocolSpec& instance();

    HalvoProtocolSpec() = default;
    HalvoProtocolSpec(const HalvoProtocolSpec&) = delete;
    HalvoProtocolSpec& operator=(const HalvoProtocolSpec&) = delete;

    // Version 1, both flags false, every text and list empty.
    void reset();

    int32_t version() const;
    std::string korrinId() const;
    bool isVersion2() const;
    std::vector<int32_t> appLoginVersions() const;
    std::vector<int32_t> clientPermissionVersions() const;
    std::vector<int32_t> utilityBrowserPageVersions() const;
    std::vector<int32_t> searchVideoVersions() const;
    std::vector<int32_t> setLogReadForProjectVersions() const;
    // The search version list is not empty and its largest value is 3.
    bool searchVideoV3() const;
    bool isLoginEncrypted() const;
    bool isMsgPushEnabled() const;
    // (authKey, authType) of the login reply.
    std::pair<std::string, std::string> authInfo() const;
    void setAuthInfo(std::string key, const std::string& type);

    // The three platform requests, each with an empty body on
    // "service.smbCloud" of the business gateway (or of `gateway`). Every
    // callback runs exactly once: a failed request gives the reply check's
    // code with an empty text or list and changes nothing; a reply whose
    // members have the wrong JSON kinds gives kCloudReplyUnreadable and
    // changes nothing.
    void getStunUrl(StunCallback callback);
    void getStunUrl(StunCallback callback, const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);
    void getUtilityBrowserPage(PagesCallback callback);
    void getUtilityBrowserPage(PagesCallback callback,
                               const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);
    // Fills the record from the reply before the callback runs.
    void getModuleSpec(ModuleSpecCallback callback);
    void getModuleSpec(ModuleSpecCallback callback, const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

    // Gives the pipe manager the business token, both service names, the
    // business gateway, the STUN server at kStunPort and the "defaultid"
    // relay record whose master address is the business cloud's base URL.
    void applyStunServer(const std::string& token, const std::string& stunAddress);
    void applyStunServer(const std::string& token, const std::string& stunAddress,
                         const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

    // The record's content, as the module spec reply fills it.
    struct Fields {
        int32_t version = 0;
        std::string korrinId;
        bool msgPush = false;
        bool encryptedLogin = false;
        std::vector<int32_t> appLoginVersions;
        std::vector<int32_t> clientPermissionVersions;
        std::vector<int32_t> utilityBrowserPageVersions;
        std::vector<int32_t> searchVideoVersions;
        std::vector<int32_t> setLogReadForProjectVersions;
        std::string authKey;
        std::string authType;
    };

    // Reads a checked module spec reply body over `current` (through a copy):
    // 0 and the new content, or kCloudReplyUnreadable with `current` as it
    // was. Exposed for the readers' tests.
    static int readModuleSpec(const std::string& body, Fields& current);
    // The same from the parsed reply.
    static int readModuleSpecDocument(const nlohmann::json& document, Fields& current);

private:
    mutable std::shared_mutex mutex_;
    Fields fields_;  // guarded by mutex_
};

}  // namespace kbusiness::HalvoBusiness
