#include "net/npm/stun_client_quicly_get_nat.h"

#include <climits>

namespace knet::p2p {

std::shared_ptr<StunClientQuiclyGetNat> StunClientQuiclyGetNat::create(int quick) {
    return std::shared_ptr<StunClientQuiclyGetNat>(new StunClientQuiclyGetNat(quick));
}

int StunClientQuiclyGetNat::setServer(const std::string& ip, int port) {
    if (port < 0 || port > 65535) return kBadPort;
    serverIp_ = ip;
    serverPort_ = port;
    return 0;
}

void StunClientQuiclyGetNat::setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    notify_ = std::move(semaphore);
}

kutil::Result<int32_t, int32_t> StunClientQuiclyGetNat::getNatType() {
    return kutil::Result<int32_t, int32_t>::ofError(kStillRunning);
}

int64_t StunClientQuiclyGetNat::nextSendDelay() const { return INT64_MAX; }

void StunClientQuiclyGetNat::reset(bool) {}

}  // namespace knet::p2p
