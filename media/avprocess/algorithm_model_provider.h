#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace kmedia::avprocess {

// The process-wide source of the audio algorithm version that every audio
// effect processor reads once when it is made, and of a set of model
// identifiers.
//
// Threads: instance() is safe from any thread; the version is atomic and
// the set has its own lock.
class AlgorithmModelProvider {
public:
    static AlgorithmModelProvider& instance();

    unsigned getAudioAlgorithmVersion() const;
    void setAudioAlgorithmVersion(unsigned version);
    void addModel(int32_t id);
    bool hasModel(int32_t id) const;

private:
    AlgorithmModelProvider() = default;

    std::atomic<unsigned> audioAlgorithmVersion_{0};
    mutable std::mutex modelsLock_;
    std::set<int32_t> models_;
};

}  // namespace kmedia::avprocess
