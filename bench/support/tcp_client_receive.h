#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "bench/support/one_shot.h"
#include "bench/support/socat_sender.h"
#include "net/aio/aio_error.h"
#include "net/aio/tcp_client.h"

namespace halvo::bench {

// The body of a benchmark that receives `bytes` from `sender` into a
// TCPClient on the "stream" runners, timed from the connect until the peer
// closed; skipped when the sender did not start or the stream did not
// arrive whole.
inline void runTcpClientReceive(benchmark::State& state, const SocatSender& sender,
                                uint64_t bytes) {
    if (!sender.ok()) {
        state.SkipWithError("socat sender did not start");
        return;
    }
    for (auto _ : state) {
        // Declared before the client, so that they outlive its callbacks.
        OneShot ended;
        std::atomic<uint64_t> received{0};
        auto client = knet::aio::TCPClient::create({"stream", 200});
        knet::aio::ClientCallbacks cb;
        cb.onReceive = [&](const char*, int length) {
            received += static_cast<uint64_t>(length);
            return length;
        };
        cb.onError = [&](int code) { ended.raise(code); };
        client->setCallbacks(cb);
        const auto start = std::chrono::steady_clock::now();
        client->init("127.0.0.1", sender.port());
        const bool done = ended.wait(std::chrono::seconds(180));
        const auto end = std::chrono::steady_clock::now();
        if (!done || received != bytes || ended.code() != knet::aio::error::kPeerClosed) {
            state.SkipWithError("the stream did not arrive whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<uint64_t>(state.iterations()) * bytes));
}

}  // namespace halvo::bench
