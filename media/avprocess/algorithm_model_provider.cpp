#include "media/avprocess/algorithm_model_provider.h"

#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "AlgorithmModelProvider";
}

AlgorithmModelProvider& AlgorithmModelProvider::instance() {
    static AlgorithmModelProvider provider;
    return provider;
}

unsigned AlgorithmModelProvider::getAudioAlgorithmVersion() const {
    const unsigned version = audioAlgorithmVersion_.load();
    kutil::Log::print(kutil::Log::Debug, kTag, "### get audioAlgorithmVersion: %d ###!", version);
    return version;
}

void AlgorithmModelProvider::setAudioAlgorithmVersion(unsigned version) {
    kutil::Log::print(kutil::Log::Debug, kTag, "### set audioAlgorithmVersion: %d ###!", version);
    audioAlgorithmVersion_.store(version);
}

void AlgorithmModelProvider::addModel(int32_t id) {
    std::lock_guard<std::mutex> lock(modelsLock_);
    models_.insert(id);
}

bool AlgorithmModelProvider::hasModel(int32_t id) const {
    std::lock_guard<std::mutex> lock(modelsLock_);
    return models_.count(id) != 0;
}

}  // namespace kmedia::avprocess
