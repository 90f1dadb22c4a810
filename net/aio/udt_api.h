#pragma once

#include <sys/socket.h>

#include <udt/udt.h>

// The UDT calls the transport makes, reached through the library loaded at
// run time. libudt measures the processor's clock when it is loaded (a 100 ms
// sleep in its initialiser), and linked into the program it made every start
// wait that long before main; loaded here, only the first UDT connection pays
// it, on the thread that makes it.
//
// start() loads the library when not yet done and starts it (UDT::startup);
// each start is matched by one stop(), the last of which stops the library's
// own threads. The library stays loaded to the end of the process: threads
// that used it run its thread-exit code. The calls work once it is loaded;
// before that, or when it cannot be loaded, each fails as the library's own
// calls fail: socket gives kInvalidSocket, the others kError, and
// getlasterror_desc says why.
//
// Load order matters at exit: the library's statics (among them the key of
// its per-thread last error) go in the reverse order of the loads, so whatever
// runs threads that make UDT calls must start the library before it starts
// those threads (the UDT manager does, through its first base).
//
// Threads: any thread; the load happens once.
namespace knet::aio::udt {

// The library's UDT::ERROR and UDT::INVALID_SOCK, which it defines as data of
// its own and so cannot be named before it is loaded.
constexpr int kError = -1;
constexpr UDTSOCKET kInvalidSocket = -1;

// Loads (once) and starts the library; false when it cannot be had.
bool start();
// Undoes one successful start().
void stop();
// Whether the library is loaded.
bool loaded();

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
// Makes the connection acknowledge received data every `packets` data
// packets as well as on its timer. Works on a connected socket, whose
// congestion control object (UDT_CC) is the one its packets go through;
// false when the socket has none or the library offers no such call. The
// library's own threads read the interval as packets come: one aligned int,
// written once, as the client hears that the connection stands.
bool setAckInterval(UDTSOCKET u, int packets);

}  // namespace knet::aio::udt
