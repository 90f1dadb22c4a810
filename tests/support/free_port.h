#pragma once

#include <sys/types.h>

#include <functional>

namespace halvo::test {

class ChildProcess;

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago: bound with
// port 0, read back and released.
int freePort(bool udp = false);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForTcpPort(int port, int timeoutMs = 10000);
// The same on IPv6's ::1. A peer listening on both addresses opens them one
// after the other, so one accepting says nothing of the other.
bool waitForTcpPort6(int port, int timeoutMs = 10000);

// True when some socket listens on TCP `port` (any address); reads the
// kernel's table, so it takes no connection away from a one-shot peer.
bool isListening(int port);

// True when the process `pid` itself holds a socket listening on TCP `port`
// (any address, IPv4 or IPv6). A peer started on a port that freePort gave
// can lose it to another test's peer before it binds; something then
// accepts on the port, but not the peer.
bool listensOnTcp(pid_t pid, int port);
// Waits until listensOnTcp(pid, port) holds; false at the deadline, or at
// once when `alive` says the process has gone.
bool waitForOwnTcpPort(pid_t pid, int port, const std::function<bool()>& alive, int timeoutMs = 20000);

// Starts a peer on a TCP (or UDP) port of its own: `launch(port)` starts
// `process` on a port freePort gave. Another test's peer can take that port
// before the process binds it; the process then fails or exits while the
// other answers. So the process itself must be listening (bound), and each
// try takes a fresh port. Answers the port, or -1 when a launch failed or
// none of the `attempts` tries listened.
int startOnOwnPort(ChildProcess& process, const std::function<bool(int port)>& launch, bool udp = false,
                   int attempts = 3);

// True when some socket of this network namespace is bound to UDP `port`
// (on any address, IPv4 or IPv6).
bool isUdpBound(int port);
// Waits until isUdpBound(port) holds: a peer started as a process is bound
// only some time after it was started, longer on a loaded machine.
bool waitForUdpPort(int port, int timeoutMs = 60000);

// True when the process `pid` itself holds a socket bound to UDP `port`;
// as with TCP, a port freePort gave can be bound by another test's peer
// first.
bool bindsUdp(pid_t pid, int port);
// Waits until bindsUdp(pid, port) holds; false at the deadline, or at once
// when `alive` says the process has gone.
bool waitForOwnUdpPort(pid_t pid, int port, const std::function<bool()>& alive, int timeoutMs = 20000);

}  // namespace halvo::test
