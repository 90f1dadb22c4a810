#include "app/statistics/statistics_start_up.h"

#include "app/halvo_app_config_manager.h"
#include "app/statistics/halvo_data_statistics.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/utils/log_redaction.h"
#include "net/utils/url.h"
#include "util/log/log.h"

namespace {

constexpr const char* kTag = "Statistics";
constexpr int kDefaultPort = 443;
constexpr int kLargestPort = 65535;

bool isHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isIpv6Char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// 1 to 65535 in decimal digits only; -1 for anything else.
int parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return -1;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= kLargestPort ? port : -1;
}

}  // namespace

bool parseStatisticsEndpoint(const std::string& origin, std::string* host, int* port) {
    // Only https (any case) gives its default port; every other scheme is refused.
    int schemePort = -1;
    const char* after = knet::utils::defaultPortOfUrl(origin, &schemePort);
    if (schemePort != kDefaultPort) return false;
    std::string rest = origin.substr(static_cast<size_t>(after - origin.c_str()));
    // The root path names the same origin; any other path does not.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();

    std::string name;
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close == 1) return false;
        name = rest.substr(1, close - 1);
        for (char c : name)
            if (!isIpv6Char(c)) return false;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = rest.find(':');
        name = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
        if (name.empty()) return false;
        for (char c : name)
            if (!isHostNameChar(c)) return false;
    }
    const int number = hasPort ? parsePort(portText) : kDefaultPort;
    if (number < 0) return false;
    *host = name;
    *port = number;
    return true;
}

void startApplicationStatistics(HalvoAppConfigManager& config, knet::statistics::DataStatisticsInterface& interface,
                                HalvoDataStatistics& statistics) {
    // Empty by default, which keeps every upload off; the crash upload
    // reads the same endpoint from the interface.
    const std::string origin = config.statisticsEndpoint();
    std::string host;
    int port = kDefaultPort;
    if (origin.empty()) {
        kutil::Log::print(kutil::Log::Info, kTag, "no statistics endpoint is set: nothing is uploaded\n");
    } else if (!parseStatisticsEndpoint(origin, &host, &port)) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "statistics endpoint \"%s\" refused: not an https origin (https://host or "
                          "https://host:port): nothing is uploaded\n",
                          knet::utils::redactUrl(origin).c_str());
    }
    interface.setEndpoint(host, port);
    statistics.setAccessKeys(config.statisticsAccessKeyId(), config.statisticsSigningSecret());
    statistics.setUp();
}

void startApplicationStatistics() {
    startApplicationStatistics(HalvoAppConfigManager::instance(), knet::statistics::DataStatisticsInterface::instance(),
                               HalvoDataStatistics::instance());
}
