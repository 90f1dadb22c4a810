#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/result.h"
#include "util/threads/semaphore.h"

namespace knet::p2p {

// The NAT-type detector as the pipe manager drives it: five calls from the
// "pipeManager" thread. This form has no STUN exchange yet: a detection
// never finishes (getNatType answers "still running", error 1) and asks for
// no wake-up, so the manager polls it only when something else wakes it.
class StunClientQuiclyGetNat {
public:
    static constexpr int32_t kStillRunning = 1;
    static constexpr int32_t kBadPort = -9;

    static std::shared_ptr<StunClientQuiclyGetNat> create(int quick);

    // -9 and no change for a port outside 0..65535.
    int setServer(const std::string& ip, int port);
    void setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    // One step of the detection: the NAT type once decided, else an error
    // (1: not finished, call again).
    kutil::Result<int32_t, int32_t> getNatType();
    // Milliseconds until a retransmission is due; INT64_MAX for none.
    int64_t nextSendDelay() const;
    void reset(bool closeClients);

    const std::string& serverIp() const { return serverIp_; }
    int serverPort() const { return serverPort_; }

private:
    explicit StunClientQuiclyGetNat(int quick) : quick_(quick) {}

    int quick_;
    std::string serverIp_;
    int serverPort_ = 3478;
    std::shared_ptr<kutil::threads::Semaphore> notify_;
};

}  // namespace knet::p2p
