/*
 * Passes bytes through unchanged in both directions. writeData and writeFromBuffer copy into the
 * write ring under the write guard and may take fewer bytes than offered, so the caller goes on
 * from the returned count; writeText goes through writeAll instead. process() empties the read
 * ring into the listener one contiguous run at a time, and a handler held for a switch first waits
 * until kSwitchThreshold bytes are buffered.
 */
#include "media/transport/http_handler.h"

#include <algorithm>
#include <cstring>

#include "media/transport/data_channel_errors.h"

namespace kmedia::transport {

using namespace datachannel;

NetDeviceDataHandler::Result HttpHandler::writeData(const DataPartHeader&, const uint8_t* data, int length) {
    if (!writeBuffer_ || !data || length < 0) return Result::ofError(kInvalid);
    Guard g(writeGuard_);
    int32_t n = std::min(length, writeBuffer_->writableSize());
    if (n > 0) writeBuffer_->write(data, n);
    return Result::ofValue(n);
}

// Copies the run up to the source's wrap point and leaves the source unconsumed, so the caller
// drops the returned count and calls again for the rest.
NetDeviceDataHandler::Result HttpHandler::writeFromBuffer(const DataPartHeader&,
                                                         const std::shared_ptr<kutil::container::SystemBuffer>& source) {
    if (!writeBuffer_ || !source) return Result::ofError(kInvalid);
    Guard g(writeGuard_);
    int32_t n = std::min(source->contiguousReadable(0), writeBuffer_->writableSize());
    if (n > 0) writeBuffer_->write(source->dataAt(0), n);
    return Result::ofValue(std::max(n, 0));
}

NetDeviceDataHandler::Result HttpHandler::writeText(const DataPartHeader&, const char* text) {
    if (!text) return Result::ofError(kInvalid);
    const auto n = static_cast<int32_t>(std::strlen(text));
    if (!writeAll({{text, n}})) return Result::ofError(kInvalid);
    return Result::ofValue(n);
}

int HttpHandler::sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) {
    return deliverSignalPackets(sessionId, info, flag);
}

int HttpHandler::process() {
    if (!readBuffer_) return -2;
    if (holdForSwitch_) {
        if (readableOfReadBuffer() < kSwitchThreshold) return -2;
        // The hold ends before the listener is told, and this same call then goes on to deliver
        // the held bytes.
        holdForSwitch_ = false;
        switchReady_ = true;
        listener_->onSwitchDataReady();
    }
    for (;;) {
        // The run is read under the guard; the producer only writes into
        // free room, so the bytes stay put while the listener reads them.
        const uint8_t* data = nullptr;
        int32_t n = 0;
        {
            Guard g(readGuard_);
            n = readBuffer_->contiguousReadable(0);
            data = reinterpret_cast<const uint8_t*>(readBuffer_->dataAt(0));
        }
        if (n <= 0) return 0;
        Result r = listener_->onStreamData(sessionId_, data, n, kStreamChunk);
        if (r.hasError()) return -2;
        int32_t taken = std::clamp(r.value(), 0, n);
        // A listener that takes nothing ends the call, since looping on would offer it the same
        // run again.
        if (taken == 0) return -2;
        Guard g(readGuard_);
        readBuffer_->consume(taken);
    }
}

}  // namespace kmedia::transport
