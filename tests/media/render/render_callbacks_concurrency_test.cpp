#include "media/render/render_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kmedia::player::AudioDataCallbacks;
using kmedia::player::RenderCallbackRegistry;
using kmedia::player::RenderStatusCallbacks;
using kmedia::player::StatisticsCallbacks;

// What a listener owns while it is registered: its callables touch it, and
// it is freed as soon as the unregistration returns.
struct Listener {
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    // Called from the dispatching thread: it stays inside a while, so that a
    // registry that let go of its lock before the call would let the
    // unregistration return under it.
    void heard() {
        if (gone) ++lateCalls;
        for (int i = 0; i < 5; ++i) std::this_thread::yield();
        if (gone) ++lateCalls;
        ++calls;
    }
};

struct Registry {
    const char* name;
    std::function<void(RenderCallbackRegistry&, int64_t, Listener*)> subscribe;
    std::function<void(RenderCallbackRegistry&, int64_t)> unsubscribe;
    std::function<void(RenderCallbackRegistry&, int64_t)> dispatch;
};

// The render threads and the audio output's thread dispatch while the
// engine's and the players' threads register and unregister. Each registry
// holds its mutex while the callable runs, so once an unregistration has
// returned no callable of it runs any more, and its owner may free what the
// callables use at once.
TEST(RenderCallbackRegistryThreads, NoCallableRunsOnceItsUnregistrationReturned) {
    const std::vector<Registry> registries = {
        {"status",
         [](RenderCallbackRegistry& r, int64_t h, Listener* l) {
             RenderStatusCallbacks cb;
             cb.onPlayPTS = [l](int64_t, int64_t) { l->heard(); };
             r.registerStatusCallback(h, cb);
         },
         [](RenderCallbackRegistry& r, int64_t h) { r.unregisterStatusCallback(h); },
         [](RenderCallbackRegistry& r, int64_t h) { r.dispatchPlayPTS(h, 3600); }},
        {"statistics",
         [](RenderCallbackRegistry& r, int64_t h, Listener* l) {
             StatisticsCallbacks cb;
             cb.onFrameRate = [l](int64_t, int32_t) { l->heard(); };
             r.registerStatisticsCallback(h, cb);
         },
         [](RenderCallbackRegistry& r, int64_t h) { r.unregisterStatisticsCallback(h); },
         [](RenderCallbackRegistry& r, int64_t h) { r.dispatchFrameRate(h, 25); }},
        {"audio data",
         [](RenderCallbackRegistry& r, int64_t h, Listener* l) {
             AudioDataCallbacks cb;
             cb.onAudioFrame = [l](int64_t, const kmedia::Frame*) { l->heard(); };
             r.registerAudioDataCallback(h, cb);
         },
         [](RenderCallbackRegistry& r, int64_t h) { r.unregisterAudioDataCallback(h); },
         [](RenderCallbackRegistry& r, int64_t h) { r.dispatchAudioFrame(h, nullptr); }},
    };
    constexpr int64_t kHandle = 7;
    constexpr int kRounds = 60;
    RenderCallbackRegistry registry;
    std::atomic<bool> done{false};
    std::vector<std::thread> dispatchers;
    for (const Registry& r : registries) {
        dispatchers.emplace_back([&registry, &done, &r] {
            // A render thread dispatches between steps of its own; it does
            // not queue on the registry's mutex back to back, which would
            // starve the registrations.
            while (!done) {
                r.dispatch(registry, kHandle);
                std::this_thread::yield();
            }
        });
    }
    int late = 0;
    int unheard = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const Registry& r : registries) {
            auto listener = std::make_unique<Listener>();
            r.subscribe(registry, kHandle, listener.get());
            // Unregister only once a dispatch is known to have reached it,
            // so that the two meet.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (listener->calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (listener->calls == 0) ++unheard;
            r.unsubscribe(registry, kHandle);
            listener->gone = true;
            // A late call would see `gone`, or touch freed memory below.
            for (int i = 0; i < 5; ++i) std::this_thread::yield();
            late += listener->lateCalls;
            listener.reset();
        }
    }
    done = true;
    for (auto& t : dispatchers) t.join();
    EXPECT_EQ(unheard, 0);
    EXPECT_EQ(late, 0);
}

}  // namespace
