#pragma once

#include <string>

class HalvoAppConfigManager;
class HalvoDataStatistics;

namespace knet::statistics {
class DataStatisticsInterface;
}  // namespace knet::statistics

// The statistics service's origin as the settings hold it: "https://"
// followed by a host name, an IPv4 address or a bracketed IPv6 address,
// then optionally ":" and a port of 1 to 65535 (443 when none) and at most
// a lone "/". Anything else (another scheme, user-info, a path, a query, a
// bad port) is false and leaves host and port alone.
bool parseStatisticsEndpoint(const std::string& origin, std::string* host, int* port);

// The start-up's statistics step: the deployment's endpoint and key pair
// from the settings store, then HalvoDataStatistics::setUp on the
// process's instance. Once, on the GUI thread, after the main window is
// built and before the first login.
void startApplicationStatistics();
// The same step on the given objects; `statistics` sits on `interface`.
void startApplicationStatistics(HalvoAppConfigManager& config, knet::statistics::DataStatisticsInterface& interface,
                                HalvoDataStatistics& statistics);
