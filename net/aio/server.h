#pragma once

#include <cstdint>

#include "net/aio/instance.h"

namespace knet::aio {

// A listening endpoint; its `init` listens.
class Server : public Instance {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 5000;
    static constexpr int64_t kDefaultReadTimeoutMs = 5000;

    virtual void setReadTimeout(int64_t ms);

    void setConnectTimeout(int64_t ms);
    int64_t connectTimeout() const;
    int64_t readTimeout() const;

protected:
    // Guarded by mutex_.
    int64_t connectTimeout_ = kDefaultConnectTimeoutMs;
    int64_t readTimeout_ = kDefaultReadTimeoutMs;
};

}  // namespace knet::aio
