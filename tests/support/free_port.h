#pragma once

namespace halvo::test {

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago: bound with
// port 0, read back and released.
int freePort(bool udp = false);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForTcpPort(int port, int timeoutMs = 10000);
// The same on IPv6's ::1. A peer listening on both addresses opens them one
// after the other, so one accepting says nothing of the other.
bool waitForTcpPort6(int port, int timeoutMs = 10000);

// True when some socket of this network namespace is bound to UDP `port`
// (on any address, IPv4 or IPv6).
bool isUdpBound(int port);
// Waits until isUdpBound(port) holds: a peer started as a process is bound
// only some time after it was started, longer on a loaded machine.
bool waitForUdpPort(int port, int timeoutMs = 60000);

}  // namespace halvo::test
