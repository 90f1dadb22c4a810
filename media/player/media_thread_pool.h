#pragma once

#include <memory>

#include "util/threads/thread_pool.h"

namespace kmedia::player {

// The process-wide pool of the media framework: decode, encode, snapshot,
// capture and processing tasks. One worker per logical processor, at most
// kMediaPoolQueueLimit tasks waiting. Made on first use; it lives until the
// process ends.
//
// Threads: any thread.
constexpr int kMediaPoolQueueLimit = 10000;
kutil::threads::ThreadPool* mediaThreadPool();

// A pool of the media pool's shape for a machine of `processorCount`
// processors (the process-wide one uses the platform's count).
std::unique_ptr<kutil::threads::ThreadPool> createMediaThreadPool(int processorCount);

}  // namespace kmedia::player
