#include "net/aio/udt_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "util/log/log.h"

namespace knet::aio::udt {

namespace {

const char kTag[] = "UDT";
const char kLibrary[] = "libudt.so.0";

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
};

// Written once under the once flag, read after it; `started` says whether
// the table is usable and cleared by cleanup (once, on the owner's thread).
std::once_flag loadOnce;
Api api{};
std::atomic<bool> started{false};
std::atomic<bool> cleanedUp{false};
std::string failure = "UDT library not loaded";  // written under the once flag

template <typename F>
bool resolve(void* handle, const char* symbol, F* out) {
    *out = reinterpret_cast<F>(dlsym(handle, symbol));
    return *out != nullptr;
}

void loadLibrary() {
    // Kept loaded until the process ends: the library's threads run its code.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        failure = std::string("UDT library not loaded: ") + (why ? why : kLibrary);
        kutil::Log::print(kutil::Log::Error, kTag, "%s\n", failure.c_str());
        return;
    }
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
    if (table.startup() != 0) {
        failure = "UDT library did not start";
        kutil::Log::print(kutil::Log::Error, kTag, "%s\n", failure.c_str());
        return;
    }
    api = table;
    started.store(true);
    // Loaded now, the library's own statics go at exit before the objects
    // made earlier (the UDT manager among them), so its stop must come
    // first: registered after its load, this runs before its statics go.
    std::atexit(cleanup);
}

// The table when the library runs, else null (loading it on the first call).
const Api* ready() {
    if (cleanedUp.load()) return nullptr;
    std::call_once(loadOnce, loadLibrary);
    return started.load() ? &api : nullptr;
}

}  // namespace

bool load() { return ready() != nullptr; }

bool loaded() { return started.load(); }

void cleanup() {
    cleanedUp.store(true);
    if (started.exchange(false)) api.cleanup();
}

UDTSOCKET socket(int af, int type, int protocol) {
    const Api* a = ready();
    return a ? a->socket(af, type, protocol) : kInvalidSocket;
}

int bind2(UDTSOCKET u, UDPSOCKET udpSocket) {
    const Api* a = ready();
    return a ? a->bind2(u, udpSocket) : kError;
}

int connect(UDTSOCKET u, const sockaddr* name, int nameLength) {
    const Api* a = ready();
    return a ? a->connect(u, name, nameLength) : kError;
}

int close(UDTSOCKET u) {
    const Api* a = ready();
    return a ? a->close(u) : kError;
}

int getsockopt(UDTSOCKET u, int level, UDTOpt option, void* value, int* length) {
    const Api* a = ready();
    return a ? a->getsockopt(u, level, option, value, length) : kError;
}

int setsockopt(UDTSOCKET u, int level, UDTOpt option, const void* value, int length) {
    const Api* a = ready();
    return a ? a->setsockopt(u, level, option, value, length) : kError;
}

int send(UDTSOCKET u, const char* data, int length, int flags) {
    const Api* a = ready();
    return a ? a->send(u, data, length, flags) : kError;
}

int recv(UDTSOCKET u, char* data, int length, int flags) {
    const Api* a = ready();
    return a ? a->recv(u, data, length, flags) : kError;
}

int getlasterror_code() {
    const Api* a = ready();
    return a ? a->getlasterrorCode() : -1;
}

const char* getlasterror_desc() {
    const Api* a = ready();
    return a ? a->getlasterrorDesc() : failure.c_str();
}

int perfmon(UDTSOCKET u, UDT::TRACEINFO* perf, bool clear) {
    const Api* a = ready();
    return a ? a->perfmon(u, perf, clear) : kError;
}

}  // namespace knet::aio::udt
