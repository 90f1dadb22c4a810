#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/demux/cs_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// Cloud-storage data units, through the data-unit parser. One program,
// number 1. The cloud-storage source makes this demux itself and drives the
// parser's key, draining, decode-only and re-timing switches through it.
// The parser's frame boundaries and finished frames reach the listener as
// events 8 and 9.
//
// Threads: the source's processing thread only.
class CSStreamDemux : public Demux {
public:
    CSStreamDemux();
    // The same, with the listener already set (as setListener would).
    explicit CSStreamDemux(StatusListener* listener);
    ~CSStreamDemux() override;

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    // Positions come from the cloud-storage source through resetParser.
    void reset(int64_t /*position*/) override {}
    void markInputEnd() override { parser_.setDraining(true); }
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

    // Both output queues are empty: everything delivered has been consumed.
    bool isDrained() const { return parser_.outputQueuesEmpty(); }
    void resetParser(int64_t seconds, bool hard) { parser_.reset(seconds, hard); }
    // Both texts non-empty set the key; otherwise the key is cleared.
    void setDecryptKey(const char* keyHex, const char* ivHex);
    void setDecryptKey(const std::string& keyHex, const std::string& ivHex) {
        setDecryptKey(keyHex.c_str(), ivHex.c_str());
    }
    void setDraining(bool on) { parser_.setDraining(on); }
    void setForceDecodeOnly(bool on) { parser_.setForceDecodeOnly(on); }
    void requestRebase() { parser_.requestRebase(); }
    // Called around each parse run: holds the lock that the writer of the
    // input buffer writes under, for as long as its result lives.
    void setInputGuard(std::function<std::shared_ptr<void>()> guard) { inputGuard_ = std::move(guard); }

private:
    void report(int32_t status, int32_t error);

    kmedia::demux::CSDemux parser_;
    std::function<std::shared_ptr<void>()> inputGuard_;
    bool firstReportPending_ = true;
    int32_t lastAudioCodec_ = -1;
    int32_t lastVideoCodec_ = -1;
    // Held while the parser may write into them.
    std::shared_ptr<kutil::container::ESBufferQueue> video_;
    std::shared_ptr<kutil::container::ESBufferQueue> audio_;
};

}  // namespace kmedia::player
