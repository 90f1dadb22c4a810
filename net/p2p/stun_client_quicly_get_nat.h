#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/stun_client.h"
#include "net/p2p/stun_inbox.h"
#include "net/p2p/stun_message.h"
#include "util/result.h"
#include "util/threads/semaphore.h"

namespace knet::aio {
class UDPClient;
}

namespace knet::p2p {

// The NAT-type detector the pipe manager drives: the classic tests I, I2,
// II and III run on three UDP sockets at once, one step per getNatType.
// Answers are told apart by transaction ID and taken only from the
// server's address or the changed address its first answer names.
//
// Threads: getNatType, nextSendDelay, reset and setServer on the owner's
// thread; the I/O callbacks touch only the inbox, lastSend1 and lastError.
class StunClientQuiclyGetNat {
public:
    static constexpr int32_t kStillRunning = 1;
    static constexpr int32_t kBadPort = -9;

    static std::shared_ptr<StunClientQuiclyGetNat> create(int quick);
    virtual ~StunClientQuiclyGetNat();
    StunClientQuiclyGetNat(const StunClientQuiclyGetNat&) = delete;
    StunClientQuiclyGetNat& operator=(const StunClientQuiclyGetNat&) = delete;

    // -9 and no change for a port outside 0..65535.
    virtual int setServer(const std::string& ip, int port);
    void setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    // One step: the NatType once decided, else an error (1: call again;
    // -7 no socket, -10 a UDP error, -13 an empty datagram, -4 no request,
    // or a send error of the I/O layer).
    virtual kutil::Result<int32_t, int32_t> getNatType();
    // Milliseconds until a retransmission is due; INT64_MAX for none.
    virtual int64_t nextSendDelay() const;
    // Owner's thread: a message waits for the next step. A step takes one,
    // and several can arrive on one wake-up, so the owner steps again at
    // once rather than sleep until the next retransmission.
    virtual bool answersWaiting() { return !inbox_.empty(); }
    virtual void reset(bool closeClients);

    const std::string& serverIp() const { return serverIp_; }
    int serverPort() const { return serverPort_; }
    int lastError() const { return lastError_.load(); }
    // The transaction IDs of tests I, I2, II and III.
    const StunTransactionId& transactionId(int index) const { return requests_[index].id; }

protected:
    // For a stand-in that answers without a network (tests).
    explicit StunClientQuiclyGetNat(int quick);

private:
    struct Request {
        StunTransactionId id{};
        uint8_t buffer[kStunBufferSize] = {};
        int length = 0;
    };

    int openClient(int slot);
    void take(const StunClient::RecvMsg& msg);
    bool fromServer(const StunClient::RecvMsg& msg) const;
    // Sends one request through a slot, unless a retransmission is not yet
    // due; 0, or the send error to return.
    int sendSlot(int slot, const Request& request, std::atomic<int64_t>& lastSend, int& sendCount,
                 int exhaustedBit);
    void onRecv(aio::UDPClient& client, const char* data, int length);
    void onError(int code);

    std::shared_ptr<aio::UDPClient> clients_[3];
    std::string serverIp_;
    int serverPort_ = 3478;
    std::atomic<int64_t> lastSend1_{INT64_MAX};
    std::atomic<int64_t> lastSend2_{INT64_MAX};
    std::atomic<int64_t> lastSend3_{INT64_MAX};
    const int quick_;
    int64_t interval_;
    const int maxSends_;
    std::atomic<int> lastError_{0};
    // Read by onError on the I/O thread.
    std::atomic<int> sendCount1_{0};
    int sendCount2_ = 0;
    int sendCount3_ = 0;
    StunInbox inbox_;
    Request requests_[4];  // I, I2, II, III
    bool receivedI_ = false;
    bool receivedI2_ = false;
    bool receivedII_ = false;
    bool receivedIII_ = false;
    int iRecvAll_ = 0;
    int changedPort_ = 0;
    std::string changedIp_;
    int mappedPortI_ = 0;
    uint32_t mappedIpI_ = 0;
    int mappedPortI2_ = 0;
    uint32_t mappedIpI2_ = 0;
    int result_ = Unknown;
    std::weak_ptr<StunClientQuiclyGetNat> self_;
    const StunCodecOptions codec_ = StunCodecOptions::forDetector();
};

}  // namespace knet::p2p
