#include "net/p2p/stun_client_quicly_get_nat.h"

#include <climits>
#include <cstring>

#include "net/aio/aio_error.h"
#include "net/aio/monotonic_clock.h"
#include "net/aio/runner_options.h"
#include "net/aio/udp_client.h"
#include "util/log/log.h"

namespace knet::p2p {
namespace {

const char* const kTag = "stun client";

using kutil::Log;

}  // namespace

std::shared_ptr<StunClientQuiclyGetNat> StunClientQuiclyGetNat::create(int quick) {
    std::shared_ptr<StunClientQuiclyGetNat> detector(new StunClientQuiclyGetNat(quick));
    detector->self_ = detector;
    return detector;
}

StunClientQuiclyGetNat::StunClientQuiclyGetNat(int quick)
    : quick_(quick), interval_(quick ? 300 : 0), maxSends_(quick ? 7 : 9) {}

StunClientQuiclyGetNat::~StunClientQuiclyGetNat() {
    for (auto& c : clients_) {
        if (c) c->reset(true);
    }
}

int StunClientQuiclyGetNat::setServer(const std::string& ip, int port) {
    if (port < 0 || port > 65535) return kBadPort;
    serverIp_ = ip;
    serverPort_ = port;
    return 0;
}

void StunClientQuiclyGetNat::setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    inbox_.queue().setNotEmptySemaphore(std::move(semaphore));
}

int64_t StunClientQuiclyGetNat::nextSendDelay() const {
    int64_t earliest = INT64_MAX;
    for (const std::atomic<int64_t>* s : {&lastSend1_, &lastSend2_, &lastSend3_}) {
        const int64_t v = s->load();
        if (v < earliest) earliest = v;
    }
    if (earliest == INT64_MAX) return INT64_MAX;
    const int64_t delay = earliest + interval_ - aio::monotonicMs();
    return delay < 0 ? 0 : delay;
}

int StunClientQuiclyGetNat::openClient(int slot) {
    std::shared_ptr<aio::UDPClient>& c = clients_[slot];
    if (c) {
        c->reset(true);
        c->close();
        c.reset();
    }
    c = aio::UDPClient::create(aio::signalRunnerOptions);
    c->setReadTimeout(-1);
    (slot == 0 ? lastSend1_ : slot == 1 ? lastSend2_ : lastSend3_).store(INT64_MAX);
    inbox_.clear();
    std::weak_ptr<StunClientQuiclyGetNat> weak = self_;
    std::weak_ptr<aio::UDPClient> weakClient = c;
    aio::ClientCallbacks callbacks;
    callbacks.onReceive = [weak, weakClient](const char* data, int length) {
        std::shared_ptr<StunClientQuiclyGetNat> self = weak.lock();
        std::shared_ptr<aio::UDPClient> client = weakClient.lock();
        if (self && client && length > 0) self->onRecv(*client, data, length);
        return length;
    };
    callbacks.onError = [weak](int code) {
        if (std::shared_ptr<StunClientQuiclyGetNat> self = weak.lock()) self->onError(code);
    };
    c->setCallbacks(callbacks);
    // Answers to tests II and III come from the server's other address or
    // port; take() checks each source against the two addresses.
    c->setAcceptAnyPeer(true);
    if (c->init(serverIp_, serverPort_)) return -7;
    c->setReadTimeout(-1);
    return 0;
}

void StunClientQuiclyGetNat::onRecv(aio::UDPClient& client, const char* data, int length) {
    auto msg = std::make_shared<StunClient::RecvMsg>();
    msg->id = 0;
    msg->data.assign(data, static_cast<size_t>(length));
    msg->sourceIp = client.lastPeerAddress();
    msg->sourcePort = client.lastPeerPort();
    Log::print(Log::Error, kTag, "StunClient OnRecv, ip:%s, port:%d!\n", msg->sourceIp.c_str(), msg->sourcePort);
    inbox_.queue().push(std::move(msg));
}

void StunClientQuiclyGetNat::onError(int code) {
    const int sent = sendCount1_.load();
    if (code == aio::error::kTimeout && sent < maxSends_) {
        Log::print(Log::Debug, kTag, "StunClient OnError Timeout, retry times: %d\n", sent);
        lastSend1_.store(0);
        return;
    }
    Log::print(Log::Error, kTag, "StunClient OnError, error code: %d\n", code);
    // Stored before the push wakes the owner: a step that returns -10 for
    // this message must find its code in lastError.
    lastError_.store(code);
    auto msg = std::make_shared<StunClient::RecvMsg>();
    msg->id = 1;
    inbox_.queue().push(std::move(msg));
}

bool StunClientQuiclyGetNat::fromServer(const StunClient::RecvMsg& msg) const {
    return msg.sourceIp == serverIp_ || (!changedIp_.empty() && msg.sourceIp == changedIp_);
}

void StunClientQuiclyGetNat::take(const StunClient::RecvMsg& msg) {
    if (msg.data.size() < static_cast<size_t>(kStunHeaderSize) || !fromServer(msg)) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(msg.data.data());
    const int length = static_cast<int>(msg.data.size());
    auto is = [&](int index) { return std::memcmp(bytes + 4, requests_[index].id.data(), 16) == 0; };
    if (!receivedI_ && is(0)) {
        Log::print(Log::Info, kTag, "StunClient recved TEST_I\n");
        StunMessage m;
        parseStunMessage(bytes, length, &m, codec_);
        changedPort_ = m.changed.port;
        changedIp_ = stunIpText(m.changed.address);
        mappedPortI_ = m.mapped.port;
        mappedIpI_ = m.mapped.address;
        Log::print(Log::Debug, kTag, "StunClient TestIAddrIP : %s, TestIAddrIP : %d\n", serverIp_.c_str(),
                   serverPort_);
        Log::print(Log::Debug, kTag, "StunClient TestIChangedAddrIP : %s, TestIChangedPort : %d\n",
                   changedIp_.c_str(), changedPort_);
        Log::print(Log::Debug, kTag, "StunClient TestIMappedAddrIP : %s, TestIMappedPort : %d\n",
                   stunIpText(mappedIpI_).c_str(), mappedPortI_);
        clients_[0]->setPeer(changedIp_, changedPort_, false);
        receivedI_ = true;
        iRecvAll_ |= 1;
        lastSend1_.store(aio::monotonicMs());
        sendCount1_.store(0);
    } else if (!receivedI2_ && is(1)) {
        Log::print(Log::Info, kTag, "StunClient recved TEST_I2\n");
        StunMessage m;
        parseStunMessage(bytes, length, &m, codec_);
        mappedPortI2_ = m.mapped.port;
        mappedIpI2_ = m.mapped.address;
        Log::print(Log::Debug, kTag, "StunClient TestI2MappedAddrIP: %s, TestI2MappedAddrIP: %d\n",
                   stunIpText(mappedIpI2_).c_str(), mappedPortI2_);
        receivedI2_ = true;
        iRecvAll_ |= 8;
        lastSend1_.store(INT64_MAX);
        sendCount1_.store(2 * maxSends_);
    } else if (!receivedII_ && is(2)) {
        Log::print(Log::Info, kTag, "StunClient recved TEST_II\n");
        receivedII_ = true;
        iRecvAll_ |= 2;
        lastSend2_.store(INT64_MAX);
        sendCount2_ = 2 * maxSends_;
    } else if (!receivedIII_ && is(3)) {
        Log::print(Log::Info, kTag, "StunClient recved TEST_III\n");
        receivedIII_ = true;
        iRecvAll_ |= 4;
        lastSend3_.store(INT64_MAX);
        sendCount3_ = 2 * maxSends_;
    }
}

int StunClientQuiclyGetNat::sendSlot(int slot, const Request& request, std::atomic<int64_t>& lastSend,
                                     int& sendCount, int exhaustedBit) {
    static const char* const kSent[] = {"StunClientI send success1! to %s:%d\n", "StunClientII send success2! to %s:%d\n",
                                        "StunClientIII send success3! to %s:%d\n"};
    static const char* const kFailed[] = {"StunClientI send failed! ret %d\n", "StunClientII send failed! ret %d\n",
                                          "StunClientIII send failed! ret %d\n"};
    if (sendCount >= maxSends_) return 0;
    // A request goes out at once, its retransmissions no sooner than the
    // interval: the owner steps on every wake, and a burst of answers (or of
    // its own messages) would otherwise use up a test's sends while its
    // answer still waits in the inbox, and decide on a test given up.
    if (sendCount > 0) {
        const int64_t last = lastSend.load();
        if (last != INT64_MAX && aio::monotonicMs() - last < interval_) return 0;
    }
    aio::CountResult sent = clients_[slot]->send(reinterpret_cast<const char*>(request.buffer), request.length);
    if (!sent.failed()) {
        Log::print(Log::Info, kTag, kSent[slot], clients_[slot]->peerAddress().c_str(), clients_[slot]->port());
        lastSend.store(aio::monotonicMs());
    } else {
        Log::print(Log::Error, kTag, kFailed[slot], sent.code());
        if (sent.code() != aio::error::kResolving) return sent.code();
    }
    sendCount += 1;
    if (sendCount >= maxSends_) iRecvAll_ |= exhaustedBit;
    return 0;
}

kutil::Result<int32_t, int32_t> StunClientQuiclyGetNat::getNatType() {
    using R = kutil::Result<int32_t, int32_t>;
    if (serverPort_ <= 0 || serverIp_.empty()) return R::ofError(kStillRunning);
    {
        auto head = std::dynamic_pointer_cast<StunClient::RecvMsg>(inbox_.head());
        if (head && head->id == 1) return R::ofError(-10);
    }
    static const char* const kInitError[] = {"StunClientI init error, retry!\n", "StunClientII init error, retry!\n",
                                             "StunClientIII init error, retry!\n"};
    for (int slot = 0; slot < 3; ++slot) {
        if (clients_[slot]) continue;
        if (openClient(slot) != 0) {
            Log::print(Log::Error, kTag, kInitError[slot]);
            clients_[slot].reset();
            return R::ofError(-7);
        }
    }
    static const int kTests[] = {1, 1, 2, 3};
    static const char* const kBuildError[] = {
        "StunClient build request I error!\n", "StunClient build request I2 error!\n",
        "StunClient build request II error!\n", "StunClient build request III error!\n"};
    for (int i = 0; i < 4; ++i) {
        Request& r = requests_[i];
        if (r.length != 0) continue;
        const int length = buildStunRequest(kTests[i], r.buffer, sizeof r.buffer, r.id, codec_);
        if (length <= 0) {
            Log::print(Log::Error, kTag, kBuildError[i]);
            return R::ofError(-4);
        }
        r.length = length;
    }
    if (!inbox_.empty()) {
        auto msg = std::dynamic_pointer_cast<StunClient::RecvMsg>(inbox_.take());
        if (!msg) return R::ofError(-10);
        if (msg->data.empty()) {
            Log::print(Log::Debug, kTag, "StunClient error when recv response at the %dth time! ec = %d\n",
                       sendCount1_.load(), 0);
            return R::ofError(-13);
        }
        take(*msg);
    }
    if (result_ == Unknown && (iRecvAll_ & 1)) {
        Log::print(Log::Info, kTag, "StunClient, iRecvAll:%d\n", iRecvAll_);
        if (!receivedI_) {
            result_ = UdpBlocked;
        } else if (iRecvAll_ & 2) {
            const bool local = isLocalIpv4Address(mappedIpI_);
            if (local) {
                result_ = receivedII_ ? OpenInternet : SymmetricFirewall;
            } else if (receivedII_) {
                result_ = FullCone;
            } else if (iRecvAll_ & 8) {
                Log::print(Log::Debug, kTag, "StunClient, IP1-IP2:%d - %d, PORT1-PORT2:%d - %d, \n",
                           static_cast<int>(mappedIpI_), static_cast<int>(mappedIpI2_), mappedPortI_, mappedPortI2_);
                if (!receivedI2_) {
                    result_ = UdpBlocked;
                } else if (mappedIpI_ != mappedIpI2_ ||
                           static_cast<uint16_t>(mappedPortI_) != static_cast<uint16_t>(mappedPortI2_)) {
                    result_ = SymmetricNat;
                } else if (iRecvAll_ & 4) {
                    result_ = receivedIII_ ? RestrictedCone : PortRestrictedCone;
                }
            }
        }
        if (result_ != Unknown) return R::ofValue(result_);
    }
    if (result_ != Unknown) return R::ofValue(result_);
    int sendCount1 = sendCount1_.load();
    int error = sendSlot(0, receivedI_ ? requests_[1] : requests_[0], lastSend1_, sendCount1,
                         (iRecvAll_ & 1) ? 8 : 1);
    sendCount1_.store(sendCount1);
    if (error) return R::ofError(error);
    if (receivedI_) {
        error = sendSlot(1, requests_[2], lastSend2_, sendCount2_, 2);
        if (error) return R::ofError(error);
    }
    error = sendSlot(2, requests_[3], lastSend3_, sendCount3_, 4);
    if (error) return R::ofError(error);
    return R::ofError(kStillRunning);
}

void StunClientQuiclyGetNat::reset(bool closeClients) {
    for (auto& c : clients_) {
        if (!c) continue;
        c->setReadTimeout(-1);
        if (closeClients) {
            c->reset(true);
            c->close();
            c.reset();
        }
    }
    lastSend1_.store(INT64_MAX);
    lastSend2_.store(INT64_MAX);
    lastSend3_.store(INT64_MAX);
    if (!quick_) interval_ = 0;
    inbox_.clear();
    sendCount1_.store(0);
    sendCount2_ = 0;
    sendCount3_ = 0;
    receivedI_ = receivedI2_ = receivedII_ = receivedIII_ = false;
    iRecvAll_ = 0;
    mappedPortI_ = 0;
    mappedIpI_ = 0;
    mappedPortI2_ = 0;
    mappedIpI2_ = 0;
    result_ = Unknown;
    lastError_.store(0);
}

}  // namespace knet::p2p
