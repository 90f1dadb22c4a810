#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::transport {

// The device media sessions of the process: one inbox of messages for the
// device connections' businesses, driven either by a thread of its own or,
// by default, by the media master thread through nextWakeTime, isIdle and
// processOnce. It holds no device businesses yet, so a pass only runs the
// inbox.
//
// Threads: post from any thread; setWakeEvent once, before anything is
// posted (the media master thread hands its semaphore over when it is
// made); nextWakeTime, isIdle and processOnce on the driving thread.
class NetDeviceService {
public:
    static constexpr int kInboxCapacity = 1024;
    static constexpr int64_t kNoDeadlineMs = 2147483647;

    static NetDeviceService& instance();
    // Whether the service runs its own thread; nothing in the client turns it on.
    static bool hasOwnThread() { return ownThread_.load(); }

    NetDeviceService();
    NetDeviceService(const NetDeviceService&) = delete;
    NetDeviceService& operator=(const NetDeviceService&) = delete;

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    // False when the inbox is full.
    bool post(std::shared_ptr<kutil::container::Message> message);
    int64_t nextWakeTime();
    bool isIdle();
    // Runs at most one message; 0, or -1 after a message without a handler.
    int processOnce();

private:
    static std::atomic<bool> ownThread_;
    kutil::container::MsgQueue inbox_{kInboxCapacity, true};
    uint32_t lastSeq_ = 0;  // driving thread only
};

}  // namespace kmedia::transport
