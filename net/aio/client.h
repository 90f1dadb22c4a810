#pragma once

#include <cstdint>

#include "net/aio/instance.h"

namespace knet::aio {

// A connecting endpoint: adds the connect and read time-outs and the tuning
// of undelivered input. Transports without such tuning answer the last two
// with error::kNotSupported.
class Client : public Instance {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 5000;
    static constexpr int64_t kDefaultReadTimeoutMs = 5000;
    static constexpr int64_t kDefaultSendTimeoutMs = 5000;

    // Stores the read time-out (idle time between received bytes).
    virtual void setReadTimeout(int64_t ms);
    // How long received bytes may stay undelivered.
    virtual kutil::ErrorHolder setRemainDataTimeout(int64_t ms) = 0;
    // How many undelivered bytes pause reading.
    virtual kutil::ErrorHolder setReadHighWatermark(int bytes) = 0;

    // A connection whose queued bytes make no way out for this long fails
    // with error::kUndelivered; below 1 the default applies. Transports
    // without it answer error::kNotSupported.
    virtual kutil::ErrorHolder setSendTimeout(int64_t ms);
    int64_t sendTimeout() const;

    // The receiver has room again after its receiveRoom answered none (see
    // ClientCallbacks::receiveRoom): the input held for it is offered again.
    // Transports that never ask for room answer error::kNotSupported.
    virtual kutil::ErrorHolder resumeReceive();

    // Guards a connect attempt (and a TLS handshake); 0 or less: none.
    void setConnectTimeout(int64_t ms);
    int64_t connectTimeout() const;
    int64_t readTimeout() const;

protected:
    // Guarded by mutex_.
    int64_t connectTimeout_ = kDefaultConnectTimeoutMs;
    int64_t readTimeout_ = kDefaultReadTimeoutMs;
    // 0 until set: no send-stall watch.
    int64_t sendTimeout_ = 0;
};

}  // namespace knet::aio
