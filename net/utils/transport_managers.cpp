#include "net/utils/transport_managers.h"

#include "net/aio/tcp_manager.h"
#include "net/aio/udp_manager.h"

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

void createTransportManagers() {
    aio::TCPManager::instance();
    aio::UDPManager::instance();
#ifdef HALVO_HAVE_QUIC_MANAGER
    aio::QUICManager::instance();
#endif
#ifdef HALVO_HAVE_UDT_MANAGER
    aio::UDTManager::instance();
#endif
}

void stopTransportManagers() {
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
