#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/stun_inbox.h"
#include "net/p2p/stun_message.h"
#include "util/container/message.h"
#include "util/result.h"
#include "util/threads/semaphore.h"

namespace knet::aio {
class UDPClient;
}

namespace knet::p2p {

// Asks a STUN server which public address a UDP socket is seen from, one
// step per call. The owner hands over the socket with setSocket, polls
// getMappedAddress until it is not 1 and takes the socket back with
// detachSocket. getNatType runs the classic tests one after the other.
//
// Threads: everything but the I/O callbacks runs on the owner's thread.
class StunClient {
public:
    // A datagram (id 0) or a reported UDP error (id 1), from the I/O thread.
    struct RecvMsg : kutil::container::Message {
        std::string data;
        std::string sourceIp;
        int sourcePort = -1;
    };

    static std::shared_ptr<StunClient> create(int quick);
    ~StunClient();
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    // Keeps the address even when the port is refused (-9).
    int setServer(const std::string& ip, int port);
    int setServerPorts(const std::string& ip, const std::vector<int>& ports);
    // The client owns `fd` from the next open on.
    void setSocket(int fd);
    void setNotifySemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);

    // 1 not finished, 0 done, -3 no answer, -4 no request, -10 a foreign
    // message, -8 the UDP client reported an error.
    int getMappedAddress(std::string& ip, int& port);
    // The mapped address as seen from each of the server ports (odd
    // indexes on the server's second address): 1 not finished, 0 every
    // port answered or failed, -4, -10, or the UDP error status.
    int getMappedAddresses(std::string& ip, std::vector<int>& ports, std::vector<int64_t>& rttsUs);
    // A NatType, or error 1 (not finished), -10, -11 (UDP error), -12.
    kutil::Result<int, int> getNatType();
    // Hands the socket back: error -6 without a UDP client or on failure,
    // -5 when the UDP client holds no socket.
    kutil::Result<int, int> detachSocket();
    int reset(bool stopClient);
    int64_t nextSendDelay() const;

    const std::string& serverIp() const { return serverIp_; }
    int serverPort() const { return serverPort_; }
    int64_t interval() const { return interval_; }
    int sendCount() const { return sendCount_.load(); }

private:
    explicit StunClient(int quick);

    int open();
    void checkErrorMessage();
    void updateSendInterval();
    // Sends the current request; true when the UDP client accepted it.
    bool sendRequest();
    // State 3 of the polling operations: 1 wait, 0 answered (state 4),
    // 2 send again, -10 a foreign message.
    int awaitAnswer();
    StunMessage parseLast() const;
    int finish(int result);

    void onRecv(aio::UDPClient& client, const char* data, int length);
    void onError(int code);

    const int quick_;
    std::string serverIp_;
    int serverPort_ = 3478;
    int socketFd_ = -1;
    std::string secondIp_;
    std::vector<int> serverPorts_;
    // Which of serverPorts_ answered in the current getMappedAddresses
    // query, and how many did.
    std::vector<bool> answered_;
    int responses_ = 0;
    int64_t startTimeUs_ = INT64_MAX;
    std::atomic<int64_t> lastSend_{INT64_MAX};
    std::shared_ptr<aio::UDPClient> client_;
    std::atomic<int> status_{0};
    uint8_t request_[kStunBufferSize] = {};
    StunInbox inbox_;
    std::shared_ptr<RecvMsg> lastMsg_;
    int nextTest_ = 1;
    int changedPort_ = 0;
    std::string changedIp_;
    int mappedPort_ = 0;
    uint32_t mappedIp_ = 0;
    StunTransactionId transactionId_{};
    int requestLength_ = 0;
    int recvLength_ = 0;
    std::atomic<int> sendCount_{0};
    int testsDone_ = 0;
    std::atomic<int> errorStatus_{0};
    const int maxSends_;
    int64_t interval_;
    std::weak_ptr<StunClient> self_;
    const StunCodecOptions codec_ = StunCodecOptions::forStunClient();
};

}  // namespace knet::p2p
