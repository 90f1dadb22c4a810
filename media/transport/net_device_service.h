#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"

struct TerminalInfo;

namespace knet::npm {
class PipeManager;
}

namespace kmedia::transport {

class NetDeviceBusiness;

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
    // Whether the service runs its own thread: off at start, and nothing in
    // the client turns it on. It reads as a process-wide bool, and also as a
    // call, which the media master thread uses.
    struct OwnThreadFlag : std::atomic<bool> {
        using std::atomic<bool>::atomic;
        using std::atomic<bool>::operator=;
        bool operator()() const { return load(); }
    };
    static OwnThreadFlag hasOwnThread;

    NetDeviceService();
    NetDeviceService(const NetDeviceService&) = delete;
    NetDeviceService& operator=(const NetDeviceService&) = delete;

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    // Driving thread: a semaphore whose every notification wakes the driving
    // thread for a pass, as a post does, but reaches the wake event as a
    // forwarded one, so the media master thread does not also pass every
    // player for it. Null until setWakeEvent gave one.
    std::shared_ptr<kutil::threads::Semaphore> passEvent() const { return passEvent_; }
    // False when the inbox is full.
    bool post(std::shared_ptr<kutil::container::Message> message);
    int64_t nextWakeTime();
    bool isIdle();
    // Runs the messages waiting when it is called (not those they post),
    // then one pass of every business; 0, or -1 when a message had no handler.
    int processOnce();

    // The pipe manager the sessions ask for pipes (tests give their own);
    // NetworkPipeManager::instance() when none is set.
    void setPipeManager(knet::npm::PipeManager* manager) { pipeManager_ = manager; }
    knet::npm::PipeManager& pipeManager();
    // Milliseconds of a steady clock (tests give their own).
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    int64_t nowMs() const;

    // The client identity announced to devices.
    void setTerminalInfo(const TerminalInfo& info, const std::string& terminalId);
    void clientInfo(std::string& model, std::string& uuid);

    // Driving thread: a business starts taking passes.
    void adopt(std::shared_ptr<NetDeviceBusiness> business);
    // Driving thread: the running talk of the device's channels, or null.
    std::shared_ptr<NetDeviceBusiness> findTalk(const std::string& deviceId, const std::vector<int32_t>& channels) const;
    size_t businessCount() const { return businesses_.size(); }
    // Businesses that ended and still wait for room in their owner's queue.
    size_t resultsWaiting() const;
    // Whether a live session of `deviceKey` broken after data may ask to
    // be started again: at most kRestartsPerMinute times a minute.
    static constexpr int kRestartsPerMinute = 3;
    bool mayRestart(const std::string& deviceKey);

private:
    int runOneMessage();

    kutil::container::MsgQueue inbox_{kInboxCapacity, true};
    std::shared_ptr<kutil::threads::Semaphore> passEvent_;  // set with the wake event
    uint32_t lastSeq_ = 0;  // driving thread only
    std::vector<std::shared_ptr<NetDeviceBusiness>> businesses_;  // driving thread only
    std::map<std::string, std::deque<int64_t>> restarts_;          // driving thread only
    knet::npm::PipeManager* pipeManager_ = nullptr;
    std::function<int64_t()> clock_;
    std::mutex identityMutex_;
    std::string clientModel_, clientUuid_;  // guarded by identityMutex_
};

}  // namespace kmedia::transport
