#include "net/p2p/upnp_helper.h"

#include <chrono>
#include <cstring>
#include <list>
#include <new>
#include <system_error>
#include <utility>

#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "UPnP";
constexpr const char* kOwnPrefix = "p2p-";

}  // namespace

UPnPHelper::UPnPHelper(std::unique_ptr<upnp::UPnP> client) : upnp(std::move(client)) {
    if (!upnp) upnp.reset(new (std::nothrow) upnp::UPnP());
    if (!upnp) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Failed to create memory\nStart function will run failed\n");
    }
}

UPnPHelper::~UPnPHelper() { stop(); }

int UPnPHelper::setClientId(const std::string& id) {
    if (id.empty()) return error::kUpnpNoClientId;
    std::lock_guard<std::mutex> lock(mappingLock);
    clientId = id;
    return 0;
}

int UPnPHelper::start() {
    std::lock_guard<std::mutex> lock(lifecycleLock);
    return startLocked();
}

int UPnPHelper::startLocked() {
    if (state.load() != Idle) return error::kUpnpBusy;
    if (!upnp) return error::kUpnpNoClient;
    if (worker) return 0;
    // The worker clears stopFlag itself, but a stop that comes before it
    // runs must not be undone by it.
    stopFlag = false;
    // Busy from here, not from when the thread first runs: a caller that
    // asks right after the start must not take the unscheduled worker for
    // one that has finished.
    running = true;
    try {
        worker = std::make_unique<std::thread>([this] { run(); });
    } catch (const std::system_error&) {
        running = false;
        return error::kUpnpNoThread;
    }
    return 0;
}

int UPnPHelper::stop() {
    std::lock_guard<std::mutex> lock(lifecycleLock);
    return stopLocked();
}

int UPnPHelper::stopLocked() {
    if (worker) {
        {
            std::lock_guard<std::mutex> lock(controlLock);
            stopFlag = true;
        }
        wake.notify_all();
        if (worker->get_id() == std::this_thread::get_id()) {
            worker->detach();  // joining itself would dead-lock
        } else if (worker->joinable()) {
            worker->join();
        }
        worker.reset();
    }
    // A worker stopped mid-way left no work behind it: a network change
    // after this stop must start a new one.
    running = false;
    state = Idle;
    return 0;
}

void UPnPHelper::onNetworkChange() {
    std::lock_guard<std::mutex> life(lifecycleLock);
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(controlLock);
        restartRequested = true;
        const int s = state.load();
        finished = s == Ready || (s == Idle && !running.load());
    }
    // A worker that is still busy picks the request up itself.
    if (finished) {
        stopLocked();
        startLocked();
    }
}

std::string UPnPHelper::externalIp() {
    if (state.load() != Ready) return {};
    std::lock_guard<std::mutex> lock(mappingLock);
    return upnp ? upnp->externalIp() : std::string();
}

kutil::Result<uint64_t, int32_t> UPnPHelper::addPortMapping(unsigned internalPort, unsigned externalPort) {
    using R = kutil::Result<uint64_t, int32_t>;
    if (state.load() != Ready) return R::ofError(error::kUpnpNotReady);
    if (internalPort > 65535 || externalPort > 65535) return R::ofError(error::kUpnpMappingFailed);
    std::lock_guard<std::mutex> lock(mappingLock);
    auto any = upnp->addPortMapping(clientId, int(internalPort), int(externalPort), true);
    if (any) return R::ofValue(uint64_t(any.value()));
    // A gateway without the any-port action (IGD version 1) takes the exact port.
    auto exact = upnp->addPortMapping(clientId, int(internalPort), int(externalPort), false);
    if (exact) return R::ofValue(uint64_t(exact.value()));
    state = Idle;
    return R::ofError(error::kUpnpMappingFailed);
}

int UPnPHelper::removeStaleMappings() {
    std::lock_guard<std::mutex> lock(mappingLock);
    std::list<upnp::UPnP::PortMappingEntry> entries;
    upnp->listPortMappings(entries);
    const std::string& own = upnp->lanAddress();
    for (const auto& e : entries) {
        const size_t length = strnlen(e.description, sizeof e.description);
        if (length <= kOwnDescriptionLength || std::strncmp(e.description, kOwnPrefix, 4) != 0) continue;
        // Another computer behind the same router runs this program too: its
        // live mappings are not ours to remove.
        if (own.empty() || own != e.internalClient) continue;
        if (upnp->deletePortMapping(std::string(e.externalPort)) != 0) return error::kUpnpCleanupFailed;
    }
    return 0;
}

bool UPnPHelper::pause() {
    std::unique_lock<std::mutex> lock(controlLock);
    wake.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs), [this] { return stopFlag.load(); });
    return !stopFlag.load();
}

void UPnPHelper::run() {
    attempts = 0;
    running = true;
    state = Idle;
    {
        std::lock_guard<std::mutex> lock(controlLock);
        restartRequested = false;
    }
    for (;;) {
        switch (state.load()) {
        case Idle:
            running = true;
            state = Discover;
            break;
        case Discover: {
            discoveryCount.fetch_add(1);
            int result;
            {
                std::lock_guard<std::mutex> lock(mappingLock);
                result = upnp->discover();
            }
            state = result == 0 ? ExternalAddress : AttemptFailed;
            break;
        }
        case ExternalAddress: {
            int result;
            {
                std::lock_guard<std::mutex> lock(mappingLock);
                result = upnp->refreshExternalIp();
            }
            state = result == 0 ? CleanUp : AttemptFailed;
            break;
        }
        case CleanUp:
            state = removeStaleMappings() == 0 ? Finishing : AttemptFailed;
            break;
        case Finishing:
            state = Ready;
            break;
        case Ready:
            running = false;
            break;
        case AttemptFailed:
        default:
            attempts += 1;
            if (attempts < kMostAttempts) {
                running = true;
                state = Idle;
                if (!pause()) return;
            } else {
                running = false;
                state = Idle;
            }
            break;
        }
        if (stopFlag.load()) return;
        std::lock_guard<std::mutex> lock(controlLock);
        if (restartRequested) {
            state = Idle;
            running = true;
            attempts = 0;
            restartRequested = false;
            continue;
        }
        const int s = state.load();
        if (s == Ready || (s == Idle && !running.load())) return;
    }
}

}  // namespace knet::p2p
