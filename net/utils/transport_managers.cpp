#include "net/utils/transport_managers.h"

#include <mutex>
#include <thread>

#include "net/aio/tcp_manager.h"
#include "net/aio/udp_manager.h"
#include "util/threads/thread_name.h"

// The QUIC and UDT managers join as soon as the build carries them.
#if __has_include("net/aio/quic_manager.h")
#include "net/aio/quic_manager.h"
#define HALVO_HAVE_QUIC_MANAGER 1
#endif
#if __has_include("net/aio/udt_manager.h")
#include "net/aio/udt_manager.h"
#define HALVO_HAVE_UDT_MANAGER 1
#endif

namespace knet::utils {

namespace {

// The thread that makes the UDT manager ahead of its first use. `mutex`
// guards `thread` and `started`; the thread is joined by
// stopTransportManagers or, failing that, when the process ends.
struct UDTStart {
    std::mutex mutex;
    std::thread thread;
    bool started = false;

    ~UDTStart() { join(); }
    void join() {
        std::lock_guard<std::mutex> lock(mutex);
        if (thread.joinable()) thread.join();
    }
};

UDTStart& udtStart() {
    static UDTStart start;
    return start;
}

}  // namespace

void createTransportManagers() {
    aio::TCPManager::instance();
    aio::UDPManager::instance();
#ifdef HALVO_HAVE_QUIC_MANAGER
    aio::QUICManager::instance();
#endif
}

void createUDTManagerAhead() {
#ifdef HALVO_HAVE_UDT_MANAGER
    UDTStart& start = udtStart();
    std::lock_guard<std::mutex> lock(start.mutex);
    if (start.started) return;
    start.started = true;
    start.thread = std::thread([] {
        kutil::threads::setThreadName("UDTStart");
        aio::UDTManager::instance();
    });
#endif
}

void stopTransportManagers() {
    udtStart().join();
    aio::TCPManager::instance().stopContexts();
    aio::UDPManager::instance().stopContexts();
#ifdef HALVO_HAVE_QUIC_MANAGER
    aio::QUICManager::instance().stopContexts();
#endif
#ifdef HALVO_HAVE_UDT_MANAGER
    aio::UDTManager::instance().stopContexts();
#endif
}

}  // namespace knet::utils
