/*
 * Pipe requests and stops are only recorded here, under one mutex, and a condition variable wakes
 * test threads waiting for them. The code under test calls the overridden methods, while the test
 * takes a copy of a request with waitForRequest and hands it to answer, fail or breakPipe. Those
 * three are static: they reach the requester through the callbacks in the request's own args and
 * leave the recorded lists alone. A request must therefore be recorded before it can be answered,
 * and nothing here keeps a test from answering it twice.
 */
#pragma once

// A pipe manager whose pipes the test makes: it keeps every request, and
// the test answers one with the connection kind, log record and rings it
// chooses, as the real manager's thread would.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/pipe_broken_info.h"
#include "net/npm/pipe_manager.h"
#include "net/npm/pipe_result.h"
#include "net/p2p/locked_buffer.h"

namespace halvo::test {

class ScriptedPipeManager : public knet::npm::PipeManager {
public:
    struct Request {
        int32_t pipeId = -1;
        std::shared_ptr<knet::npm::NetworkStartDetectArgs> args;
        std::shared_ptr<knet::npm::NPMDevParam> devParam;
    };

    kutil::ErrorHolder start() override { return nullptr; }
    void requestStop() override {}
    void join() override {}
    kutil::Result<int32_t, int32_t> requestPipe(std::shared_ptr<knet::npm::NetworkStartDetectArgs> args,
                                                std::shared_ptr<knet::npm::NPMDevParam> devParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const int32_t id = nextId_++;
        // The stored shared pointers keep the args, and so their callbacks, alive until the test
        // answers, however late. Ids start at 1 and grow by one, so the request at index 0 has
        // pipe id 1.
        requests_.push_back({id, std::move(args), std::move(devParam)});
        changed_.notify_all();
        return kutil::Result<int32_t, int32_t>::ofValue(id);
    }
    kutil::ErrorHolder stopPipe(int32_t pipeId, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids are noted unchecked: an id that was not handed out is kept too, and a pipe stopped
        // twice appears twice.
        stopped_.push_back(pipeId);
        changed_.notify_all();
        return nullptr;
    }
    kutil::ErrorHolder updateUsing(int32_t, bool) override { return nullptr; }
    kutil::ErrorHolder updateUserParam(int32_t, const knet::npm::NPMUserParam&) override { return nullptr; }
    kutil::ErrorHolder closePipe(int32_t) override { return nullptr; }
    kutil::ErrorHolder updateStunType(const std::string&, const std::string&, const std::set<int32_t>&, bool,
                                      bool) override {
        return nullptr;
    }
    kutil::ErrorHolder updateTimeout(int32_t, uint64_t) override { return nullptr; }
    kutil::ErrorHolder updateLifeTime(int32_t) override { return nullptr; }

    // The `index`th request, once made; false at the deadline.
    bool waitForRequest(size_t index, Request& out, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Requests are not removed, so an index stays valid once reached, and a request made
        // before the wait began satisfies it at once. Index 1 needs two requests.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() > index; }))
            return false;
        // Copied under the lock, because a later push_back may move the vector's elements.
        out = requests_[index];
        return true;
    }
    std::vector<int32_t> stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    bool waitForStop(int32_t pipeId, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(stopped_.begin(), stopped_.end(), pipeId) != stopped_.end();
        });
    }

    // Answers `request` with a connection of kind `p2pType` over fresh rings.
    struct Connection {
        std::shared_ptr<knet::p2p::LockedBuffer> recv = knet::p2p::LockedBuffer::create(1 << 20);
        std::shared_ptr<knet::p2p::LockedBuffer> send = knet::p2p::LockedBuffer::create(1 << 20);
    };
    static Connection answer(const Request& request, int32_t p2pType, bool preRelay = false,
                             std::shared_ptr<knet::p2p::P2PLogInfo> logInfo = nullptr) {
        Connection c;
        knet::npm::PipeResult r;
        r.pipeId = request.pipeId;
        r.p2pType = p2pType;
        r.preRelay = preRelay;
        r.recvBuffer = c.recv;
        r.sendBuffer = c.send;
        r.logInfo = std::move(logInfo);
        // The callback runs on the calling thread and has returned before the test gets the rings,
        // so the receiver may already have used them. The manager's mutex is not held here, so a
        // callback that calls stopPipe does not deadlock.
        request.args->userParam.resultCallback(r);
        return c;
    }
    // Answers `request` with the failure `errorCode` of its pipe's kind `p2pType`.
    static void fail(const Request& request, int32_t errorCode, int32_t p2pType = 0) {
        knet::npm::PipeResult r;
        r.pipeId = request.pipeId;
        // No rings are set, so the receiver sees those fields at their defaults.
        r.errorCode = errorCode;
        r.p2pType = p2pType;
        request.args->userParam.resultCallback(r);
    }
    static void breakPipe(const Request& request) {
        knet::npm::PipeBrokenInfo info;
        info.pipeId = request.pipeId;
        request.args->userParam.brokenCallback(info);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t nextId_ = 1;                // guarded by mutex_
    std::vector<Request> requests_;     // guarded by mutex_
    std::vector<int32_t> stopped_;      // guarded by mutex_
};

}  // namespace halvo::test
