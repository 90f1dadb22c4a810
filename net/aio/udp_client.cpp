#include "net/aio/udp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

#include "net/aio/aio_error.h"
#include "net/aio/udp_context.h"
#include "net/aio/udp_manager.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

// The 16-byte form of an address text, IPv4 as IPv4-mapped IPv6.
bool toBytes(const std::string& text, in6_addr& out) {
    if (text.find('\0') != std::string::npos) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(&out, 0, sizeof out);
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

// The same address however it is written ("::1" and "0:0::1"); texts that
// are no address compare as text.
bool sameAddress(const std::string& a, const std::string& b) {
    in6_addr x{}, y{};
    if (toBytes(a, x) && toBytes(b, y)) return std::memcmp(&x, &y, sizeof x) == 0;
    return a == b;
}

}  // namespace

UDPClient::UDPClient() = default;

std::shared_ptr<UDPClient> UDPClient::create(const RunnerOptions& options) {
    std::shared_ptr<UDPClient> client(new UDPClient());
    UDPManager::instance().addInstance(client, std::make_shared<UDPContext>(), options);
    return client;
}

UDPClient::~UDPClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    UDPManager::instance().close(this);
    peers_.clear();
}

kutil::ErrorHolder UDPClient::init(const std::string& host, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    setPeer(host, port, true);
    return UDPManager::instance().bind(this, std::string(), 0);
}

CountResult UDPClient::send(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().sendTo(this, data, length);
}

kutil::ErrorHolder UDPClient::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().close(this);
}

void UDPClient::reset(bool dropCallbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    acceptAnyPeer_ = false;
    Instance::reset(dropCallbacks);
    peers_.clear();
}

void UDPClient::setReadTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    readTimeout_ = ms;
    UDPManager::instance().restartReadTimer(this);
}

kutil::ErrorHolder UDPClient::setRemainDataTimeout(int64_t) {
    return kutil::makeError(error::kNotSupported);
}

kutil::ErrorHolder UDPClient::setReadHighWatermark(int) {
    return kutil::makeError(error::kNotSupported);
}

kutil::ErrorHolder UDPClient::bind(const std::string& peerHost, int peerPort,
                                   const std::string& localAddress, int localPort) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    setPeer(peerHost, peerPort, true);
    return UDPManager::instance().bind(this, localAddress, localPort);
}

kutil::ErrorHolder UDPClient::attachAndBind(const std::string& peerHost, int peerPort, int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Descriptor 0 is a valid socket here.
    if (fd >= 0 && UDPManager::instance().attachSocket(this, fd)) {
        kutil::Log::print(kutil::Log::Error, "AIO",
                          "udpclient %p attach error, will use a new fd!!",
                          static_cast<void*>(this));
    }
    setPeer(peerHost, peerPort, true);
    return UDPManager::instance().bind(this, std::string(), 0);
}

void UDPClient::setPeer(const std::string& host, int port, bool clearList) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (clearList) peers_.clear();
    host_ = host;
    address_ = host;
    port_ = port;
    for (const Peer& p : peers_) {
        if (p.address == host && p.port == port) return;
    }
    peers_.push_back(Peer{host, port});
}

void UDPClient::setAcceptAnyPeer(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    acceptAnyPeer_ = on;
}

CountResult UDPClient::detachSocket() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().detachSocket(this);
}

kutil::ErrorHolder UDPClient::attachSocket(int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().attachSocket(this, fd);
}

bool UDPClient::hasSocket() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().hasSocket(this);
}

kutil::ErrorHolder UDPClient::getSockOpt(int level, int option, void* value, socklen_t* length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().getSockOpt(this, level, option, value, length);
}

kutil::ErrorHolder UDPClient::setSockOpt(int level, int option, const void* value,
                                         socklen_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().setSockOpt(this, level, option, value, length);
}

kutil::ErrorHolder UDPClient::startKeepAlive(int64_t sendIntervalMs, std::function<void()> sendFunc,
                                             int64_t receiveTimeoutMs) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDPManager::instance().startKeepAlive(this, sendIntervalMs, std::move(sendFunc),
                                                 receiveTimeoutMs);
}

std::string UDPClient::lastPeerAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastPeerAddress_;
}

int UDPClient::lastPeerPort() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastPeerPort_;
}

std::vector<UDPClient::Peer> UDPClient::peers() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {peers_.begin(), peers_.end()};
}

bool UDPClient::acceptsAnyPeer() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return acceptAnyPeer_;
}

std::string UDPClient::peerAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return address_;
}

bool UDPClient::isKnownPeer(const std::string& address, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool known = acceptAnyPeer_;
    for (auto it = peers_.begin(); !known && it != peers_.end(); ++it) {
        // A port of -1 (no peer port yet) never matches a sender.
        known = it->port == port && sameAddress(it->address, address);
    }
    if (known) {
        lastPeerAddress_ = address;
        lastPeerPort_ = port;
    }
    return known;
}

}  // namespace knet::aio
