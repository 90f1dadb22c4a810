#pragma once

// Protocols whose steps answer from a script, for driving the services and
// the context without a network. Every call is recorded by name.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/delegate.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/private_ver2_protocol_var.h"

namespace halvo::test::p2p {

using namespace knet::p2p;

// A steady clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1000);
    knet::aio::MonotonicClock fn() const {
        auto p = ms;
        return [p] { return p->load(); };
    }
    void advance(int64_t by) { *ms += by; }
};

// Status 0 stands for success (an empty result).
inline kutil::ErrorHolder status(int32_t code) { return kutil::errorUnlessZero(code); }

template <typename Base>
class Scripted : public Base {
public:
    Scripted() {
        this->var = std::make_shared<PrivateVer2ProtocolVar>();
        this->var->version = "9.9";
    }

    // The next scripted answer of `op`; `otherwise` once its script is used up.
    int32_t next(const std::string& op, int32_t otherwise = error::kInProgress) {
        calls.push_back(op);
        auto& q = script[op];
        if (q.empty()) return otherwise;
        int32_t v = q.front();
        q.pop_front();
        return v;
    }
    size_t count(const std::string& op) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == op;
        return n;
    }
    // Index of the first call named `op`, or -1.
    int indexOf(const std::string& op) const {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == op) return static_cast<int>(i);
        }
        return -1;
    }

    SendResult send(const char*, int32_t length) override {
        calls.push_back("send:" + std::to_string(length));
        return SendResult{length, sendError};
    }
    void setTimeout(int64_t ms) override { calls.push_back("setTimeout:" + std::to_string(ms)); }
    void refreshLifeTime() override { calls.push_back("refreshLifeTime"); }
    void fillAdditionalInfos(P2PAdditionalInfos& infos) override {
        calls.push_back("fillAdditionalInfos");
        infos.headers = headers;
    }
    kutil::ErrorHolder connectStep() override { return status(next("connectStep")); }
    kutil::ErrorHolder connectedStep() override { return status(next("connectedStep")); }
    kutil::ErrorHolder stopStep() override { return status(next("stopStep", 0)); }
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override {
        calls.push_back(buffer ? "setRecvBuffer" : "setRecvBuffer:null");
    }
    std::string name() override { return "Scripted"; }
    std::shared_ptr<P2PLogInfo> logInfo() override { return log; }
    kutil::ErrorHolder checkResponse(const std::shared_ptr<knet::gateway::HTTPResponse>&,
                                     const std::shared_ptr<P2PProtocolHttpMsg>&) override {
        return status(next("checkResponse", 0));
    }
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override {
        calls.push_back("handleReply@" + std::to_string(this->stage));
        replies.push_back(msg);
        if (finishOnReply) this->changeStage(P2PProtocol::kFinish);
    }
    bool stop() override { return stopsAtOnce; }

    std::map<std::string, std::deque<int32_t>> script;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<P2PProtocolHttpMsg>> replies;
    std::unordered_map<std::string, std::string> headers;
    std::shared_ptr<P2PLogInfo> log = std::make_shared<P2PLogInfo>();
    int32_t sendError = 0;
    bool stopsAtOnce = true;
    bool finishOnReply = false;

    // The protected members, for tests that look inside.
    using P2PProtocol::errorCode;
    using P2PProtocol::params;
    using P2PProtocol::stepTimeout;
    using P2PProtocol::var;
};

class ScriptedBase : public Scripted<P2PProtocol> {};

class ScriptedRelay : public Scripted<RelayProtocol> {
public:
    ScriptedRelay() { var = std::make_shared<RelayProtocolVar>(); }
    kutil::ErrorHolder getRelayServerStep() override { return status(next("getRelayServerStep")); }
    kutil::ErrorHolder notifyPeerStep() override { return status(next("notifyPeerStep")); }
    kutil::ErrorHolder preRelayStep() override { return status(next("preRelayStep")); }
    bool lifeTimeRequestPending() override { return lifeTimePending; }
    void markStreamOrder() override { calls.push_back("markStreamOrder"); }
    void leavePreRelay(bool take) override {
        calls.push_back(take ? "leavePreRelay:1" : "leavePreRelay:0");
        RelayProtocol::leavePreRelay(take);
    }
    bool readyAtConnect() override { return ready; }
    void buildUserAgent() override {}
    bool hasConnection() override { return true; }

    bool lifeTimePending = false;
    bool ready = false;
};

class ScriptedStun : public Scripted<StunProtocol> {
public:
    kutil::ErrorHolder getOwnAddrStep() override { return status(next("getOwnAddrStep")); }
    kutil::ErrorHolder getPeerAddrStep() override { return status(next("getPeerAddrStep")); }
    kutil::ErrorHolder sendStreamHeaderStep() override { return status(next("sendStreamHeaderStep")); }
    kutil::ErrorHolder punchStep() override { return status(next("punchStep")); }
    bool streamHeaderAtConnect() override { return headerAtConnect; }
    kutil::ErrorHolder buildRequestP2PBody(std::shared_ptr<std::string>) override { return nullptr; }
    kutil::ErrorHolder parseRequestP2PReply(const std::string&) override { return nullptr; }
    kutil::ErrorHolder buildIsReadyBody(std::shared_ptr<std::string>) override { return nullptr; }
    kutil::ErrorHolder parseIsReadyReply(const std::string&) override { return nullptr; }
    kutil::ErrorHolder buildPassthroughBody(std::shared_ptr<std::string>) override { return nullptr; }
    kutil::ErrorHolder parsePassthroughReply(const std::string&) override { return nullptr; }
    std::string publicAddress() override { return address; }
    void setNatType(int32_t natType) override { givenNatType = natType; }

    bool headerAtConnect = false;
    std::string address;
    int32_t givenNatType = -1;
};

template <typename Base>
class ScriptedFirst : public Scripted<Base> {
public:
    kutil::ErrorHolder firstStep() override { return status(this->next("firstStep")); }
};
using ScriptedLocal = ScriptedFirst<LocalProtocol>;
using ScriptedMulticast = ScriptedFirst<MulticastProtocol>;
using ScriptedPrivate = ScriptedFirst<PrivateProtocol>;

// A factory that hands out the protocols a test prepared, and records the
// versions asked for. A kind without a prepared protocol yields nothing.
class ScriptedFactory : public Delegate {
public:
    std::shared_ptr<RelayProtocol> createRelayProtocol(int v) override { return take(relay, v); }
    std::shared_ptr<StunProtocol> createStunProtocol(int v) override { return take(stun, v); }
    std::shared_ptr<LocalProtocol> createLocalProtocol(int v) override { return take(local, v); }
    std::shared_ptr<MulticastProtocol> createMulticastProtocol(int v) override {
        return take(multicast, v);
    }
    std::shared_ptr<PrivateProtocol> createPrivateProtocol(int v) override { return take(priv, v); }

    std::shared_ptr<ScriptedRelay> relay;
    std::shared_ptr<ScriptedStun> stun;
    std::shared_ptr<ScriptedLocal> local;
    std::shared_ptr<ScriptedMulticast> multicast;
    std::shared_ptr<ScriptedPrivate> priv;
    std::vector<int> versions;

private:
    template <typename T>
    std::shared_ptr<T> take(std::shared_ptr<T>& slot, int version) {
        versions.push_back(version);
        auto p = slot;
        slot.reset();
        return p;
    }
};

}  // namespace halvo::test::p2p
