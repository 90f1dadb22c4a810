#include "net/aio/udt_context.h"

#include "net/aio/aio_error.h"
#include "net/aio/instance.h"
#include "net/aio/udt_api.h"
#include "net/aio/udt_error.h"
#include "net/aio/udt_library.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr int32_t kInputInitialBytes = 262144;

}  // namespace

UDTContext::UDTContext() = default;

UDTContext::~UDTContext() {
    utils::freeEventDeferred(&pollEvent);
    utils::freeEventDeferred(&connectTimer);
    utils::freeEventDeferred(&readTimer);
    if (udtSocket >= 0) udt::close(udtSocket);
    udtSocket = -1;
}

CountResult UDTContext::read(char* buffer, int size) {
    if (!buffer) return CountResult::fail(error::udt::kNoBase);
    if (size <= 0 || input.readable() == 0) return CountResult::ok(0);
    return input.copyOut(buffer, size);
}

CountResult UDTContext::pull(int room) {
    if (udtSocket < 0) return CountResult::ok(0);
    if (!input.initialised() && input
                                    .init(kInputInitialBytes, GrowBuffer::kDefaultMaxCapacity,
                                          GrowBuffer::kDefaultGrowFactor)
                                    .failed()) {
        return CountResult::fail(error::kStagingInit);
    }
    int taken = 0;
    while (room > 0) {
        char* at = input.reserve(room);
        if (!at) break;  // the input is at its limit: leave the rest in UDT
        const int n = udt::recv(udtSocket, at, room, 0);
        if (n == udt::kError) {
            const int code = udt::getlasterror_code();
            // A connection that ended has nothing more to give; the next poll
            // sees its state and reports the end. On a loaded machine that
            // poll can come after the library has reclaimed the socket.
            if (code == UDTLibrary::kNoDataNow || code == UDTLibrary::kConnectionLost ||
                code == UDTLibrary::kNotConnected || code == UDTLibrary::kInvalidSocket) {
                break;
            }
            std::shared_ptr<Instance> owner = instance.lock();
            kutil::Log::print(kutil::Log::Error, kTag, "UDT error: %s in instance %p",
                              udt::getlasterror_desc(), static_cast<void*>(owner.get()));
            if (taken > 0) break;  // deliver what came before the failure first
            return CountResult::fail(error::kReadBuffer);
        }
        if (n <= 0) break;
        input.append(at, n, false);
        taken += n;
        room -= n;
    }
    if (taken > 0 && (runnerName == "signal" || runnerName == "stream")) {
        std::shared_ptr<Instance> owner = instance.lock();
        kutil::Log::print(kutil::Log::Debug, kTag, "udtclient %p received %d bytes",
                          static_cast<void*>(owner.get()), taken);
    }
    return CountResult::ok(taken);
}

bool UDTContext::peerSilentLongerThan(int64_t ms, int64_t nowMs) const {
    return nowMs - lastPeerActivityMs_ > ms;
}

void UDTContext::notePeerActivity(int64_t nowMs) {
    // UDT keeps no public time of the last packet from the peer; its packet
    // counters (data, acknowledgements, loss reports) move whenever one
    // arrives, so a poll that sees them move marks the peer as heard.
    UDT::TRACEINFO perf;
    if (udtSocket < 0 || udt::perfmon(udtSocket, &perf, false) == udt::kError) return;
    const int64_t packets = perf.pktRecvTotal + perf.pktRecvACKTotal + perf.pktRecvNAKTotal;
    if (packets != peerPackets_) {
        peerPackets_ = packets;
        lastPeerActivityMs_ = nowMs;
    }
}

void UDTContext::removeEvents() {
    InstanceContext::removeEvents();
    utils::deleteEventNoBlock(&pollEvent);
    utils::deleteEventNoBlock(&connectTimer);
    utils::deleteEventNoBlock(&readTimer);
}

}  // namespace knet::aio
