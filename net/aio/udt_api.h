#pragma once

#include <sys/socket.h>

#include <udt/udt.h>

// The UDT calls the transport makes, reached through the library loaded on
// the first of them. libudt measures the processor's clock when it is loaded
// (a 100 ms sleep in its initialiser), and linked into the program it made
// every start wait that long before main; loaded here, only the first UDT
// connection pays it, on the thread that makes it.
//
// The library starts (UDT::startup) with its load. When it cannot be loaded,
// every call fails as the library's own calls fail: socket gives
// kInvalidSocket, the others kError, and lastErrorDescription says why.
//
// Threads: any thread; the load happens once.
namespace knet::aio::udt {

// The library's UDT::ERROR and UDT::INVALID_SOCK, which it defines as data of
// its own and so cannot be named before it is loaded.
constexpr int kError = -1;
constexpr UDTSOCKET kInvalidSocket = -1;

// Loads and starts the library when not yet done; false when it cannot be loaded.
bool load();
// Whether the library was loaded (and started) by an earlier call.
bool loaded();
// Stops the library when it was started here; later calls fail. Also run at
// exit, ahead of the library's own statics.
void cleanup();

UDTSOCKET socket(int af, int type, int protocol);
int bind2(UDTSOCKET u, UDPSOCKET udpSocket);
int connect(UDTSOCKET u, const sockaddr* name, int nameLength);
int close(UDTSOCKET u);
int getsockopt(UDTSOCKET u, int level, UDTOpt option, void* value, int* length);
int setsockopt(UDTSOCKET u, int level, UDTOpt option, const void* value, int length);
int send(UDTSOCKET u, const char* data, int length, int flags);
int recv(UDTSOCKET u, char* data, int length, int flags);
int getlasterror_code();
const char* getlasterror_desc();
int perfmon(UDTSOCKET u, UDT::TRACEINFO* perf, bool clear);

}  // namespace knet::aio::udt
