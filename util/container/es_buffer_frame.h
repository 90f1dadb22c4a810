#pragma once

#include <cstdint>

#include "util/container/ref_count_mem_pool.h"

namespace kutil::container {

// The 32-byte header of an elementary-stream frame, copied as a unit between
// frames and callers. Each accessor reads or sets only its own bits of
// `flags`.
struct ESBufferFrameHeader {
    enum FrameType : uint32_t {
        kVideo = 0,  // a normal (video) frame
        kAudio = 1,
        kControl = 2,  // no media timestamp
    };

    uint32_t reserved = 0;  // not interpreted by the queue
    uint32_t flags = 0;
    int64_t pts = -1;    // in the queue's clock-rate units; -1 when none
    int64_t dts = -1;    // moved together with pts by the timestamp mapping
    int64_t extra = -1;  // meaning given by the flags

    void setFrameType(uint32_t type) { flags = (flags & ~kTypeMask) | ((type & 7u) << 29); }
    uint32_t frameType() const { return flags >> 29; }

    void setI(bool on) { setBit(28, on); }
    bool isI() const { return bit(28); }
    // Control frame that starts a discontinuity.
    void setFlag27(bool on) { setBit(27, on); }
    bool hasFlag27() const { return bit(27); }
    // Control frame that ends a discontinuity.
    void setFlag26(bool on) { setBit(26, on); }
    bool hasFlag26() const { return bit(26); }
    void setHasExtra64(bool on) { setBit(25, on); }
    bool hasExtra64() const { return bit(25); }
    void setHasExtra32(bool on) { setBit(24, on); }
    bool hasExtra32() const { return bit(24); }
    // Control frame of a seek.
    void setFlag23(bool on) { setBit(23, on); }
    bool hasFlag23() const { return bit(23); }
    // Control frame of a gap in packet sequence numbers.
    void setFlag22(bool on) { setBit(22, on); }
    bool hasFlag22() const { return bit(22); }
    void setVirtualI(bool on) { setBit(21, on); }
    bool isVirtualI() const { return bit(21); }
    // A key frame to decode but not show.
    void setDecodeOnlyI(bool on) { setBit(20, on); }
    bool isDecodeOnlyI() const { return bit(20); }
    // Channel status change; `extra` holds the new status.
    void setFlag19(bool on) { setBit(19, on); }
    bool hasFlag19() const { return bit(19); }

    // -1 unless the matching flag is set.
    int64_t extra64() const { return hasExtra64() ? extra : -1; }
    int32_t extra32() const { return hasExtra32() ? static_cast<int32_t>(extra) : -1; }
    int64_t statusValue() const { return hasFlag19() ? extra : -1; }
    void setExtra32(int32_t value) { extra = value; }
    void setExtra64(int64_t value) { extra = value; }

private:
    static constexpr uint32_t kTypeMask = 7u << 29;
    void setBit(int n, bool on) { flags = on ? (flags | (1u << n)) : (flags & ~(1u << n)); }
    bool bit(int n) const { return (flags >> n) & 1u; }
};

static_assert(sizeof(ESBufferFrameHeader) == 32, "the header is copied as 32 bytes");

// One queued frame: its header and the pool block holding its payload (null
// for a frame without payload).
struct ESBufferFrame : ESBufferFrameHeader {
    RefCountMemBlock* block = nullptr;
};

}  // namespace kutil::container
