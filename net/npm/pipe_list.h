#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/pipe.h"
#include "util/error_holder.h"

namespace knet::npm {

// Every pipe of the pipe manager, in insertion order, with the lookups the
// manager asks. Reusable pipes (type above 0) are bounded by `capacity`:
// appending one more evicts the least recently used idle one.
//
// Threads: the "pipeManager" thread only; no lock.
class PipeList {
public:
    static constexpr int32_t kDefaultCapacity = 200;

    explicit PipeList(int32_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    virtual ~PipeList() = default;

    int size() const { return static_cast<int>(pipes_.size()); }
    // Empty for an index out of range.
    const std::shared_ptr<Pipe>& at(int index) const;
    bool isReusedFull() const { return reusedCount_ >= capacity_; }
    int32_t reusedCount() const { return reusedCount_; }
    int32_t capacity() const { return capacity_; }
    void setCapacity(int32_t capacity) { capacity_ = capacity; }
    // Changes whenever a pipe joins or leaves the list (an eviction too).
    uint64_t membersVersion() const { return membersVersion_; }

    // Adds `pipe` at the end. When it is reusable and the list is full, the
    // least recently used idle reusable pipe (never one equivalent to the new
    // one) has its connections stopped and leaves the list; its device ids
    // come back in the two strings. -600301 when there is none to evict,
    // -600309 for no pipe.
    kutil::ErrorHolder append(const std::shared_ptr<Pipe>& pipe, std::string& evictedDevId,
                              std::string& evictedParentId);
    void removeAt(int index);
    std::shared_ptr<Pipe> findById(int32_t pipeId) const;
    // A connected idle pipe of the device and type (any pipe with
    // `anyState`), else the first idle one, else empty.
    std::shared_ptr<Pipe> findReusable(const std::string& devId, const std::string& parentId,
                                       int32_t pipeType, bool anyState) const;
    std::shared_ptr<Pipe> findPreRelay(const std::string& devId, const std::string& parentId,
                                       int32_t channel) const;
    // An idle pre-relay of the request's device, first channel, resolution
    // and stream type; resumed when it runs without a connection, and touched.
    std::shared_ptr<Pipe> findPreRelayFor(const NetworkStartDetectArgs& args, const std::string& parentId) const;
    std::shared_ptr<Pipe> findVer0(const std::string& devId, const std::string& parentId) const;
    // Indices of the device's pipes of `pipeType`: in use; idle without a
    // STUN connection; idle with one.
    void classify(std::vector<int>& usingList, std::vector<int>& idleList, std::vector<int>& idleStunList,
                  const std::string& devId, const std::string& parentId, int32_t pipeType) const;
    // The device's pipes that hold or try a relay for the first stream type
    // (ascending) that has any: in use with the relay up, in use with it
    // pending, not in use.
    void classifyRelay(std::vector<int>& usingConnectedList, std::vector<int>& usingPendingList,
                       std::vector<int>& idleList, const std::set<int32_t>& streamTypes,
                       const std::string& devId, const std::string& parentId) const;

private:
    int32_t capacity_;
    int32_t reusedCount_ = 0;
    uint64_t membersVersion_ = 0;
    std::vector<std::shared_ptr<Pipe>> pipes_;
};

}  // namespace knet::npm
