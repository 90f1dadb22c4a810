#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixed_seed.h"
#include "util/container/es_buffer_queue.h"
#include "util/threads/semaphore.h"

namespace {

using kutil::RefCountMemPool;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;
using kutil::threads::Semaphore;

constexpr int64_t kPtsStep = 3600;  // 25 frames per second at 90 kHz

char byteOf(int stream, int seq, int i) { return static_cast<char>(stream * 61 + seq * 131 + i); }

// Waits until `ready` holds. The predicate runs under the Semaphore's mutex
// and the queue signals after every change of its own, so no signal of this
// queue is lost; `poll` also rechecks now and then, for room that another
// queue on a shared pool gives back. The deadline turns a hang into a failure.
template <typename Pred>
bool waitFor(Semaphore& sem, Pred ready, bool poll = false) {
    std::unique_lock<std::mutex> lock(sem.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (poll) {
            sem.cond.wait_for(lock, std::chrono::milliseconds(2));
        } else {
            sem.cond.wait_until(lock, deadline);
        }
    }
    return true;
}

struct Stream {
    std::shared_ptr<Semaphore> notEmpty = Semaphore::create();
    std::shared_ptr<Semaphore> notFull = Semaphore::create();
    std::unique_ptr<ESBufferQueue> queue;
    std::atomic<int> errors{0};
    std::string firstError;
};

// One producer: frames of the real mix (a key frame of ~9 KB every 25
// frames, P-frames of ~1.6 KB here, a tenth of the real sizes so that a small
// arena wraps often), each written in one to three pieces.
void produce(Stream& s, int stream, int frames, uint32_t seed, bool sharedPool) {
    std::mt19937 rng(seed);
    for (int seq = 0; seq < frames; ++seq) {
        const bool key = seq % 25 == 0;
        const int size =
            key ? 9000 + static_cast<int>(rng() % 1000) : 1500 + static_cast<int>(rng() % 300);
        const int pieces = 1 + static_cast<int>(rng() % 3);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = byteOf(stream, seq, i);
        int done = 0;
        for (int p = 0; p < pieces; ++p) {
            const int len = p + 1 == pieces ? size - done : size / pieces;
            const bool first = p == 0;
            // With a shared pool another producer may take the room between
            // the reserve and the write: then wait again. With a pool of its
            // own, reserved room must be there for the write.
            for (;;) {
                if (!waitFor(
                        *s.notFull, [&] { return s.queue->reserve(len, first); }, sharedPool)) {
                    s.errors++;
                    return;
                }
                if (s.queue->write(bytes.data() + done, static_cast<unsigned>(len), first)) break;
                if (!sharedPool) {
                    s.errors++;
                    return;
                }
            }
            done += len;
        }
        ESBufferFrameHeader h;
        h.setI(key);
        h.pts = h.dts = seq * kPtsStep;
        s.queue->setTailHeader(h);
        s.queue->markEnd();
    }
}

void consume(Stream& s, int stream, int frames) {
    for (int seq = 0; seq < frames; ++seq) {
        if (!waitFor(*s.notEmpty, [&] { return s.queue->size() > 0; })) {
            s.errors++;
            return;
        }
        ESBufferFrameHeader h;
        bool ok =
            s.queue->frontHeader(&h) == 0 && h.pts == seq * kPtsStep && h.isI() == (seq % 25 == 0);
        // A look at the next frame while the producer may be writing it; with
        // a third begun, the second is complete.
        ESBufferFrameHeader next;
        const bool third = s.queue->size() >= 3;
        const int peeked = s.queue->secondHeader(&next);
        if (third) ok = ok && peeked == 0 && next.pts == (seq + 1) * kPtsStep;
        s.queue->visitFront([&](const char* data, int size) {
            for (int i = 0; ok && i < size; ++i) ok = data[i] == byteOf(stream, seq, i);
        });
        if (!ok && s.errors++ == 0)
            s.firstError = "frame " + std::to_string(seq) + " of stream " + std::to_string(stream);
        s.queue->dropFront();
    }
}

#if defined(__SANITIZE_THREAD__)
constexpr int kFrames = 1500;
#else
constexpr int kFrames = 20000;
#endif

TEST(ESBufferQueueConcurrencyTest, ProducerAndConsumerPassEveryFrameIntact) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto pool = std::make_shared<RefCountMemPool>(64 * 1024, true, 0);
    Stream s;
    s.queue = std::make_unique<ESBufferQueue>(128, pool, true);
    s.queue->setNotEmptySemaphore(s.notEmpty);
    s.queue->setNotFullSemaphore(s.notFull);

    std::thread producer([&] { produce(s, 0, kFrames, seed, false); });
    std::thread consumer([&] { consume(s, 0, kFrames); });
    producer.join();
    consumer.join();
    EXPECT_EQ(s.errors.load(), 0) << s.firstError;
    EXPECT_EQ(s.queue->size(), 0);
    EXPECT_EQ(pool->size(), 0) << "every block went back";
}

// Two queues on one pool: each producer grows its own frame while the other
// allocates, so appends must grow the writer's block, not the pool's latest.
TEST(ESBufferQueueConcurrencyTest, QueuesSharingAPoolKeepTheirFramesApart) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto pool = std::make_shared<RefCountMemPool>(128 * 1024, true, 0);
    Stream streams[2];
    for (Stream& s : streams) {
        s.queue = std::make_unique<ESBufferQueue>(64, pool, true);
        s.queue->setNotEmptySemaphore(s.notEmpty);
        s.queue->setNotFullSemaphore(s.notFull);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back(
            [&, i] { produce(streams[i], i, kFrames / 2, seed + static_cast<uint32_t>(i), true); });
        threads.emplace_back([&, i] { consume(streams[i], i, kFrames / 2); });
    }
    for (auto& t : threads) t.join();
    for (Stream& s : streams) EXPECT_EQ(s.errors.load(), 0) << s.firstError;
    EXPECT_EQ(pool->size(), 0);
}

// Hands each frame on to a cache on the same pool, as the group cache keeps
// the pictures of a group: the cache holds them until the next key frame,
// and every frame is checked, bytes and address, when it leaves the cache.
void consumeIntoCache(Stream& s, ESBufferQueue& cache, int frames, int* mostRegions) {
    struct Cached {
        int seq;
        const char* data;
    };
    std::vector<Cached> cached;
    auto empty = [&] {
        for (const Cached& c : cached) {
            bool ok = cache.frontData() == c.data;
            cache.visitFront([&](const char* data, int size) {
                for (int i = 0; ok && i < size; ++i) ok = data[i] == byteOf(0, c.seq, i);
            });
            if (!ok && s.errors++ == 0) s.firstError = "cached frame " + std::to_string(c.seq) + " moved or changed";
            cache.dropFront();
        }
        cached.clear();
    };
    for (int seq = 0; seq < frames; ++seq) {
        if (!waitFor(*s.notEmpty, [&] { return s.queue->size() > 0; })) {
            s.errors++;
            return;
        }
        ESBufferFrameHeader h;
        if ((s.queue->frontHeader(&h) != 0 || h.pts != seq * kPtsStep) && s.errors++ == 0)
            s.firstError = "frame " + std::to_string(seq) + " out of order";
        if (h.isI()) empty();
        if (!cache.push(&s.queue->front()->value)) {
            if (s.errors++ == 0) s.firstError = "cache full";
            return;
        }
        cached.push_back({seq, cache.tailData()});
        s.queue->dropFront();
        *mostRegions = std::max(*mostRegions, s.queue->pool()->slabCount());
    }
    empty();
}

// The producer's pool grows by slabs while the cache holds a group of frames
// of it, and slabs go back as groups leave: no cached frame ever moves.
TEST(ESBufferQueueConcurrencyTest, SlabGrowthNeverMovesFramesACacheHolds) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr uint32_t kStep = 16 * 1024;  // a group is ~55 KB
    auto pool = std::make_shared<RefCountMemPool>(kStep, true, 0);
    pool->setSlabLimit(16);
    Stream s;
    s.queue = std::make_unique<ESBufferQueue>(16, pool, true);
    s.queue->setGrowth(1, static_cast<int>(kStep));
    s.queue->setGrowBySlabs(true);
    s.queue->setNotEmptySemaphore(s.notEmpty);
    s.queue->setNotFullSemaphore(s.notFull);
    ESBufferQueue cache(64, pool, true);
    int mostRegions = 0;

    // Room also comes back from the cache: the producer polls.
    std::thread producer([&] { produce(s, 0, kFrames, seed, true); });
    std::thread consumer([&] { consumeIntoCache(s, cache, kFrames, &mostRegions); });
    producer.join();
    consumer.join();
    EXPECT_EQ(s.errors.load(), 0) << s.firstError;
    EXPECT_GT(mostRegions, 1) << "the pool grew";
    EXPECT_LE(mostRegions, 16);
    EXPECT_EQ(pool->size(), 0);
    EXPECT_EQ(pool->slabCount(), 1) << "every slab went back";
    EXPECT_EQ(pool->arenaSize(), kStep);
}

}  // namespace
