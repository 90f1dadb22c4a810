#pragma once

namespace halvo::test {

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago: bound with
// port 0, read back and released.
int freePort(bool udp = false);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForTcpPort(int port, int timeoutMs = 10000);

}  // namespace halvo::test
