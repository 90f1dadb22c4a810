#include "net/p2p/stun_client.h"

#include <chrono>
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

bool validPort(int port) { return port >= 0 && port <= 65535; }

}  // namespace

std::shared_ptr<StunClient> StunClient::create(int quick) {
    std::shared_ptr<StunClient> client(new StunClient(quick));
    client->self_ = client;
    return client;
}

StunClient::StunClient(int quick) : quick_(quick), maxSends_(quick ? 7 : 9), interval_(quick ? 300 : 0) {}

StunClient::~StunClient() {
    if (client_) client_->reset(true);
}

int StunClient::setServer(const std::string& ip, int port) {
    serverIp_ = ip;
    if (!validPort(port)) return -9;
    serverPort_ = port;
    serverPorts_.clear();
    return 0;
}

int StunClient::setServerPorts(const std::string& ip, const std::vector<int>& ports) {
    if (ports.empty()) return -2;
    serverIp_ = ip;
    secondIp_.clear();
    serverPorts_ = ports;
    serverPort_ = ports.front();
    return 0;
}

void StunClient::setSocket(int fd) { socketFd_ = fd; }

void StunClient::setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    inbox_.queue().setNotEmptySemaphore(std::move(semaphore));
}

int64_t StunClient::nextSendDelay() const {
    const int64_t last = lastSend_.load();
    if (last == INT64_MAX) return INT64_MAX;
    const int64_t delay = last + interval_ - aio::monotonicMs();
    return delay < 0 ? 0 : delay;
}

void StunClient::updateSendInterval() {
    if (quick_) return;
    if (interval_ == 0) {
        interval_ = 100;
    } else if (interval_ < 1600) {
        interval_ *= 2;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "StunClient update send interval %d!\n", static_cast<int>(interval_));
}

int StunClient::open() {
    if (client_) {
        client_->reset(true);
        client_->close();
        client_.reset();
    }
    client_ = aio::UDPClient::create(aio::signalRunnerOptions);
    reset(false);
    const int fd = socketFd_;
    socketFd_ = -1;
    if (fd >= 0 && client_->attachSocket(fd)) return -7;
    std::weak_ptr<StunClient> weak = self_;
    std::weak_ptr<aio::UDPClient> weakClient = client_;
    aio::ClientCallbacks callbacks;
    callbacks.onReceive = [weak, weakClient](const char* data, int length) {
        std::shared_ptr<StunClient> self = weak.lock();
        std::shared_ptr<aio::UDPClient> client = weakClient.lock();
        if (!self || !client || length <= 0) return -1;
        self->onRecv(*client, data, length);
        return length;
    };
    callbacks.onError = [weak](int code) {
        if (std::shared_ptr<StunClient> self = weak.lock()) self->onError(code);
    };
    client_->setCallbacks(callbacks);
    if (client_->init(serverIp_, serverPort_)) return -7;
    // Answers come only through the peer list: no read time-out stops them.
    client_->setReadTimeout(-1);
    return 0;
}

void StunClient::onRecv(aio::UDPClient& client, const char* data, int length) {
    // Runs with the UDP client's mutex held, so the recorded sender is this
    // datagram's.
    auto msg = std::make_shared<RecvMsg>();
    msg->id = 0;
    msg->data.assign(data, static_cast<size_t>(length));
    msg->sourceIp = client.lastPeerAddress();
    msg->sourcePort = client.lastPeerPort();
    inbox_.queue().push(std::move(msg));
}

void StunClient::onError(int code) {
    const int sent = sendCount_.load();
    if (code == aio::error::kTimeout && sent < maxSends_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "StunClient OnError Timeout, retry times: %d\n", sent);
        lastSend_.store(0);
        return;
    }
    errorStatus_.store(-8);
    kutil::Log::print(kutil::Log::Debug, kTag, "StunClient OnError, error code: %d, current status_(%d)\n", code,
                      status_.load());
    auto msg = std::make_shared<RecvMsg>();
    msg->id = 1;
    inbox_.queue().push(std::move(msg));
}

void StunClient::checkErrorMessage() {
    std::shared_ptr<kutil::container::Message> head = inbox_.head();
    auto msg = std::dynamic_pointer_cast<RecvMsg>(head);
    if (msg && msg->id == 1) {
        lastMsg_ = std::dynamic_pointer_cast<RecvMsg>(inbox_.take());
        status_ = 5;
    }
}

bool StunClient::sendRequest() {
    aio::CountResult sent = client_->send(reinterpret_cast<const char*>(request_), requestLength_);
    return !sent.failed();
}

int StunClient::awaitAnswer() {
    if (inbox_.empty()) {
        if (nextSendDelay() < 1) {
            recvLength_ = 0;
            return 2;
        }
        return 1;
    }
    auto msg = std::dynamic_pointer_cast<RecvMsg>(inbox_.take());
    if (!msg) return -10;
    lastMsg_ = msg;
    recvLength_ = static_cast<int>(msg->data.size());
    if (recvLength_ < 1) {
        kutil::Log::print(kutil::Log::Debug, kTag, "StunClient error when recv response at the %dth time! ec = %d\n",
                          sendCount_.load(), recvLength_);
        status_ = 2;
        return 1;
    }
    if (recvLength_ >= kStunHeaderSize &&
        std::memcmp(msg->data.data() + 4, transactionId_.data(), transactionId_.size()) == 0) {
        return 0;
    }
    recvLength_ = 0;
    return 1;
}

StunMessage StunClient::parseLast() const {
    StunMessage m;
    if (lastMsg_) {
        parseStunMessage(reinterpret_cast<const uint8_t*>(lastMsg_->data.data()),
                         static_cast<int>(lastMsg_->data.size()), &m, codec_);
    }
    return m;
}

int StunClient::finish(int result) {
    if (result != 1) reset(true);
    return result;
}

int StunClient::getMappedAddress(std::string& ip, int& port) {
    checkErrorMessage();
    for (;;) {
        switch (status_.load()) {
        case 0:
            if (serverPort_ < 1 || serverIp_.empty()) return 1;
            if (open() != 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient init error, retry!\n");
                return 1;
            }
            client_->setPeer(serverIp_, serverPort_, false);
            status_ = 1;
            break;
        case 1:
            requestLength_ = buildStunRequest(1, request_, sizeof request_, transactionId_, codec_);
            if (requestLength_ <= 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient build request error!\n");
                return finish(-4);
            }
            status_ = 2;
            break;
        case 2:
            if (sendCount_.load() >= maxSends_) {
                status_ = 4;
                break;
            }
            // A refused send stays in this state to go again at the next
            // step; its time counts, so that the step comes at the
            // retransmission delay rather than only when something wakes us.
            if (sendRequest()) status_ = 3;
            lastSend_.store(aio::monotonicMs());
            updateSendInterval();
            sendCount_.fetch_add(1);
            return 1;
        case 3: {
            const int got = awaitAnswer();
            if (got == -10) return finish(-10);
            if (got == 1) return 1;
            status_ = got == 0 ? 4 : 2;
            break;
        }
        case 4: {
            if (recvLength_ < 1) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient error! cannot recv response\n");
                sendCount_.store(0);
                return finish(-3);
            }
            const StunMessage m = parseLast();
            port = m.mapped.port;
            ip = stunIpText(m.mapped.address);
            kutil::Log::print(kutil::Log::Debug, kTag, "StunClient MappedIP : %s, MappedPort: %d\n", ip.c_str(), port);
            sendCount_.store(0);
            return finish(0);
        }
        default:
            return finish(errorStatus_.load());
        }
    }
}

kutil::Result<int, int> StunClient::getNatType() {
    using R = kutil::Result<int, int>;
    checkErrorMessage();
    for (;;) {
        switch (status_.load()) {
        case 0:
            if (serverIp_.empty() || serverPort_ < 1) return R::ofError(1);
            if (open() != 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient init error, retry!\n");
                return R::ofError(1);
            }
            client_->setPeer(serverIp_, serverPort_, false);
            testsDone_ = 0;
            nextTest_ = 1;
            status_ = 1;
            break;
        case 1:
            requestLength_ = buildStunRequest(nextTest_, request_, sizeof request_, transactionId_, codec_);
            if (requestLength_ <= 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient build request error!\n");
                reset(true);
                return R::ofError(-12);
            }
            testsDone_ += 1;
            status_ = 2;
            break;
        case 2:
            if (sendCount_.load() >= maxSends_) {
                status_ = 4;
                break;
            }
            // A refused send is timed too, as in getMappedAddress.
            if (sendRequest()) status_ = 3;
            lastSend_.store(aio::monotonicMs());
            updateSendInterval();
            sendCount_.fetch_add(1);
            return R::ofError(1);
        case 3: {
            const int got = awaitAnswer();
            if (got == -10) {
                reset(true);
                return R::ofError(-10);
            }
            if (got == 1) return R::ofError(1);
            status_ = got == 0 ? 4 : 2;
            break;
        }
        case 4: {
            sendCount_.store(0);
            const bool answered = recvLength_ >= 1;
            int result = -1;
            if (testsDone_ == 1) {
                if (!answered) {
                    result = UdpBlocked;
                } else {
                    const StunMessage m = parseLast();
                    changedPort_ = m.changed.port;
                    changedIp_ = stunIpText(m.changed.address);
                    mappedPort_ = m.mapped.port;
                    mappedIp_ = m.mapped.address;
                    kutil::Log::print(kutil::Log::Debug, kTag,
                                      "StunClient TestIChangedAddrIP : %s, TestIMappedAddrIP : %s\n",
                                      changedIp_.c_str(), stunIpText(mappedIp_).c_str());
                    client_->setPeer(changedIp_, changedPort_, false);
                    client_->setPeer(serverIp_, serverPort_, false);
                    nextTest_ = 2;
                    status_ = 1;
                }
            } else if (testsDone_ == 2) {
                const bool local = isLocalIpv4Address(mappedIp_);
                if (local) {
                    result = answered ? OpenInternet : SymmetricFirewall;
                } else if (answered) {
                    result = FullCone;
                } else {
                    client_->setPeer(changedIp_, changedPort_, false);
                    nextTest_ = 1;
                    status_ = 1;
                }
            } else if (testsDone_ == 3) {
                StunMessage m;
                if (answered) m = parseLast();
                if (!answered) {
                    result = UdpBlocked;
                } else if (m.mapped.address == mappedIp_ && m.mapped.port == mappedPort_) {
                    // The answer to test III comes from the server's address
                    // and its other port: without that peer it would be
                    // dropped and every cone read as port-restricted.
                    client_->setPeer(serverIp_, changedPort_, false);
                    client_->setPeer(serverIp_, serverPort_, false);
                    nextTest_ = 3;
                    status_ = 1;
                } else {
                    result = SymmetricNat;
                }
            } else {
                result = answered ? RestrictedCone : PortRestrictedCone;
            }
            recvLength_ = 0;
            if (result >= 0) {
                reset(true);
                return R::ofValue(result);
            }
            break;
        }
        default:
            reset(true);
            return R::ofError(-11);
        }
    }
}

int StunClient::getMappedAddresses(std::string& ip, std::vector<int>& ports, std::vector<int64_t>& rttsUs) {
    checkErrorMessage();
    const auto nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const auto addressOf = [this](size_t i) -> const std::string& { return i % 2 ? secondIp_ : serverIp_; };
    for (;;) {
        switch (status_.load()) {
        case 0:
            if (serverIp_.empty() || serverPort_ < 1) return 1;
            if (open() != 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient init error, retry!\n");
                return 1;
            }
            ports.clear();
            rttsUs.clear();
            if (serverPorts_.empty()) serverPorts_.push_back(serverPort_);
            answered_.assign(serverPorts_.size(), false);
            responses_ = 0;
            sendCount_.store(0);
            status_ = 2;
            break;
        case 2: {
            // Each exchange is sent as often as a single query's request;
            // the ports still silent then count as failed.
            if (sendCount_.load() >= maxSends_) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient %d of %d ports answered\n", responses_,
                                  static_cast<int>(serverPorts_.size()));
                sendCount_.store(0);
                return finish(0);
            }
            std::memset(request_, 0, sizeof request_);
            requestLength_ = buildStunRequest(1, request_, sizeof request_, transactionId_, codec_);
            if (requestLength_ <= 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "StunClient build request error!\n");
                return finish(-4);
            }
            startTimeUs_ = nowUs();
            // Until the first answer names the second address, only the
            // first port is asked; after it, only the ports not answered yet.
            const size_t count = secondIp_.empty() ? 1 : serverPorts_.size();
            for (size_t i = 0; i < count; ++i) {
                if (answered_[i]) continue;
                client_->setPeer(addressOf(i), serverPorts_[i], false);
                sendRequest();
                lastSend_.store(aio::monotonicMs());
            }
            updateSendInterval();
            sendCount_.fetch_add(1);
            status_ = 3;
            return 1;
        }
        case 3: {
            if (inbox_.empty()) {
                if (nextSendDelay() < 1) {
                    status_ = 2;
                    recvLength_ = 0;
                }
                return 1;
            }
            auto msg = std::dynamic_pointer_cast<RecvMsg>(inbox_.take());
            if (!msg) return finish(-10);
            lastMsg_ = msg;
            if (msg->id == 1) return finish(errorStatus_.load());  // the UDP client's error, as at the next step
            recvLength_ = static_cast<int>(msg->data.size());
            if (recvLength_ < kStunHeaderSize) return 1;
            const int64_t rtt = nowUs() - startTimeUs_;
            // The first port of this address not answered yet: a port that
            // answers again counts once.
            size_t i = 0;
            while (i < serverPorts_.size() && (answered_[i] || serverPorts_[i] != msg->sourcePort ||
                                               addressOf(i) != msg->sourceIp)) {
                ++i;
            }
            if (i == serverPorts_.size()) return 1;
            kutil::Log::print(kutil::Log::Debug, kTag, "receive same i=%d, (%s-%d)\n", static_cast<int>(i),
                              addressOf(i).c_str(), serverPorts_[i]);
            if (std::memcmp(msg->data.data() + 4, transactionId_.data(), transactionId_.size()) != 0) {
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "receive response with different id when getting stun addr\n");
                // Not an answer to this batch: it counts for nothing.
                return 1;
            }
            const StunMessage m = parseLast();
            ports.push_back(m.mapped.port);
            ip = stunIpText(m.mapped.address);
            rttsUs.push_back(rtt);
            answered_[i] = true;
            responses_ += 1;
            if (responses_ >= static_cast<int>(serverPorts_.size())) {
                sendCount_.store(0);
                return finish(0);
            }
            if (secondIp_.empty()) {
                secondIp_ = stunIpText(m.changed.address);
                // The batch to both addresses goes out at once, with a full
                // set of tries of its own.
                sendCount_.store(0);
                status_ = 2;
                break;
            }
            return 1;
        }
        default:
            return finish(errorStatus_.load());
        }
    }
}

kutil::Result<int, int> StunClient::detachSocket() {
    using R = kutil::Result<int, int>;
    reset(true);
    if (!client_) return R::ofError(-6);
    aio::CountResult fd = client_->detachSocket();
    if (fd.failed()) return R::ofError(fd.code() == aio::error::kNoContext ? -5 : -6);
    return R::ofValue(fd.count());
}

int StunClient::reset(bool stopClient) {
    if (client_) {
        if (stopClient) client_->reset(true);
        client_->setReadTimeout(-1);
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "udpClient is empty \n");
    }
    status_ = 0;
    lastSend_.store(INT64_MAX);
    if (!quick_) interval_ = 0;
    inbox_.clear();
    return 0;
}

}  // namespace knet::p2p
