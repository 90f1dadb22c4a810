/*
 * Loads the UDT library at run time and forwards calls to it through a table of function pointers.
 * The first start() opens the library, resolves its symbols and publishes the table through an
 * atomic flag; each wrapper reads that flag and either forwards the call or returns a failure
 * value. Loading is tried once, so a failed load is final for the process. Startup and cleanup are
 * counted under a mutex, while the forwarding wrappers take no lock of their own.
 */
#include "net/aio/udt_api.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "util/log/log.h"

namespace knet::aio::udt {

namespace {

const char kTag[] = "UDT";
const char kLibrary[] = "libudt.so.0";

// dlsym gives untyped addresses, so neither compiler nor linker checks these signatures. Each must
// match the mangled name it is resolved from in loadLibrary.
struct Api {
    int (*startup)();
    int (*cleanup)();
    UDTSOCKET (*socket)(int, int, int);
    int (*bind2)(UDTSOCKET, UDPSOCKET);
    int (*connect)(UDTSOCKET, const sockaddr*, int);
    int (*close)(UDTSOCKET);
    int (*getsockopt)(UDTSOCKET, int, UDTOpt, void*, int*);
    int (*setsockopt)(UDTSOCKET, int, UDTOpt, const void*, int);
    int (*send)(UDTSOCKET, const char*, int, int);
    int (*recv)(UDTSOCKET, char*, int, int);
    int (*getlasterrorCode)();
    const char* (*getlasterrorDesc)();
    int (*perfmon)(UDTSOCKET, UDT::TRACEINFO*, bool);
    // CCC::setACKInterval, called on the connection's congestion control
    // object; optional: null when this build of the library lacks it.
    void (*setAckInterval)(void* congestionControl, int packets);
};

// `api` and `failure` are written once under `loadOnce` and only read after
// `loaded` is seen true (or after the once flag, for `failure`).
std::once_flag loadOnce;
Api api{};
std::atomic<bool> isLoaded{false};
std::string failure = "UDT library not loaded";

// Guards `starts`, the starts not yet stopped, so that a start and a stop on
// two threads reach the library in the order they took it.
std::mutex startMutex;
int starts = 0;

// Stores the address even when it is null, so a missing optional call leaves a null pointer that
// can be tested later.
template <typename F>
bool resolve(void* handle, const char* symbol, F* out) {
    *out = reinterpret_cast<F>(dlsym(handle, symbol));
    return *out != nullptr;
}

// Runs under `loadOnce`. RTLD_NOW makes unresolved functions fail here rather than in the middle
// of a later call.
void loadLibrary() {
    // Never closed: the threads that used the library run its code as they end.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message once read and may return null, so it is read once and the
        // library's name stands in.
        const char* why = dlerror();
        failure = std::string("UDT library not loaded: ") + (why ? why : kLibrary);
        kutil::Log::print(kutil::Log::Error, kTag, "%s\n", failure.c_str());
        return;
    }
    // Filled locally, so that `api` never holds a partly resolved table. The chain stops at the
    // first missing symbol. The mangled names fix the overload: `bind2Eii` takes two ints, the UDT
    // socket and the UDP descriptor.
    Api table{};
    const bool all = resolve(handle, "_ZN3UDT7startupEv", &table.startup) &&
                     resolve(handle, "_ZN3UDT7cleanupEv", &table.cleanup) &&
                     resolve(handle, "_ZN3UDT6socketEiii", &table.socket) &&
                     resolve(handle, "_ZN3UDT5bind2Eii", &table.bind2) &&
                     resolve(handle, "_ZN3UDT7connectEiPK8sockaddri", &table.connect) &&
                     resolve(handle, "_ZN3UDT5closeEi", &table.close) &&
                     resolve(handle, "_ZN3UDT10getsockoptEii6UDTOptPvPi", &table.getsockopt) &&
                     resolve(handle, "_ZN3UDT10setsockoptEii6UDTOptPKvi", &table.setsockopt) &&
                     resolve(handle, "_ZN3UDT4sendEiPKcii", &table.send) &&
                     resolve(handle, "_ZN3UDT4recvEiPcii", &table.recv) &&
                     resolve(handle, "_ZN3UDT17getlasterror_codeEv", &table.getlasterrorCode) &&
                     resolve(handle, "_ZN3UDT17getlasterror_descEv", &table.getlasterrorDesc) &&
                     resolve(handle, "_ZN3UDT7perfmonEiP8CPerfMonb", &table.perfmon);
    if (!all) {
        failure = "UDT library not loaded: a call is missing from " + std::string(kLibrary);
        kutil::Log::print(kutil::Log::Error, kTag, "%s\n", failure.c_str());
        return;
    }
    // The result is ignored on purpose: without this symbol the library is still usable, and
    // setAckInterval() returns false.
    resolve(handle, "_ZN3CCC14setACKIntervalEi", &table.setAckInterval);
    // The copy must come before the store: a thread that reads `isLoaded` as true is then sure to
    // see the whole table.
    api = table;
    isLoaded.store(true);
}

// The table once the library is loaded, else null.
const Api* table() { return isLoaded.load() ? &api : nullptr; }

}  // namespace

bool start() {
    // Threads arriving during the load wait here until it is over; later calls pass straight
    // through.
    std::call_once(loadOnce, loadLibrary);
    if (!isLoaded.load()) return false;
    std::lock_guard<std::mutex> lock(startMutex);
    // Counted only after startup succeeds, so a start that returned false must not be paired with
    // a stop().
    if (api.startup() != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "UDT library did not start\n");
        return false;
    }
    ++starts;
    return true;
}

void stop() {
    std::lock_guard<std::mutex> lock(startMutex);
    // At zero there is nothing to undo, and `api.cleanup` may still be null if the library never
    // loaded. After two starts, two stops take the count 2, 1, 0 and a third returns here.
    if (starts == 0) return;
    --starts;
    api.cleanup();
}

bool loaded() { return isLoaded.load(); }

UDTSOCKET socket(int af, int type, int protocol) {
    const Api* a = table();
    return a ? a->socket(af, type, protocol) : kInvalidSocket;
}

int bind2(UDTSOCKET u, UDPSOCKET udpSocket) {
    const Api* a = table();
    return a ? a->bind2(u, udpSocket) : kError;
}

int connect(UDTSOCKET u, const sockaddr* name, int nameLength) {
    const Api* a = table();
    return a ? a->connect(u, name, nameLength) : kError;
}

int close(UDTSOCKET u) {
    const Api* a = table();
    return a ? a->close(u) : kError;
}

int getsockopt(UDTSOCKET u, int level, UDTOpt option, void* value, int* length) {
    const Api* a = table();
    return a ? a->getsockopt(u, level, option, value, length) : kError;
}

int setsockopt(UDTSOCKET u, int level, UDTOpt option, const void* value, int length) {
    const Api* a = table();
    return a ? a->setsockopt(u, level, option, value, length) : kError;
}

int send(UDTSOCKET u, const char* data, int length, int flags) {
    const Api* a = table();
    return a ? a->send(u, data, length, flags) : kError;
}

int recv(UDTSOCKET u, char* data, int length, int flags) {
    const Api* a = table();
    return a ? a->recv(u, data, length, flags) : kError;
}

int getlasterror_code() {
    const Api* a = table();
    return a ? a->getlasterrorCode() : -1;
}

const char* getlasterror_desc() {
    const Api* a = table();
    // Once the load attempt is over `failure` no longer changes, so the returned pointer stays
    // valid.
    return a ? a->getlasterrorDesc() : failure.c_str();
}

int perfmon(UDTSOCKET u, UDT::TRACEINFO* perf, bool clear) {
    const Api* a = table();
    return a ? a->perfmon(u, perf, clear) : kError;
}

bool setAckInterval(UDTSOCKET u, int packets) {
    const Api* a = table();
    if (!a || !a->setAckInterval) return false;
    // UDT_CC yields a pointer to the object, not a copy, so the option's size is that of a
    // pointer.
    void* congestionControl = nullptr;
    int length = sizeof congestionControl;
    if (a->getsockopt(u, 0, UDT_CC, &congestionControl, &length) == kError || !congestionControl)
        return false;
    // A non-virtual member function takes its object as a hidden first argument under the ABI of
    // these mangled names, so a plain function pointer can call it.
    a->setAckInterval(congestionControl, packets);
    return true;
}

}  // namespace knet::aio::udt
