#include "net/gateway/timespan_signature.h"

#include <chrono>

#include "net/utils/digest_hex.h"

namespace knet::gateway {

std::string timespanSignature(const std::string& timespan, const std::string& key) {
    const std::string text = timespan + key;
    return utils::sha1Hex(text.data(), static_cast<int>(text.size()));
}

int64_t currentTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace knet::gateway
