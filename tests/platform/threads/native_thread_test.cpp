#include "platform/threads/native_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loader_hold.h"

namespace {

std::string systemName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The system keeps the first 15 bytes, the full name reads back whole up to
// 127 bytes, and a second naming replaces the first entirely.
TEST(NativeThread, ANameReadsBackWholeAndTheSystemKeepsItsStart) {
    const std::string longName(200, 'n');
    const struct {
        std::string name;
        std::string full;
        std::string system;
    } rows[] = {
        {"Gl", "Gl", "Gl"},
        {"ServiceGateway", "ServiceGateway", "ServiceGateway"},
        {"DataStatisticsNotify", "DataStatisticsNotify", "DataStatisticsN"},
        {std::string(127, 'x'), std::string(127, 'x'), std::string(15, 'x')},
        {longName, longName.substr(0, 127), longName.substr(0, 15)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.size());
        std::string full;
        std::string system;
        std::thread named([&] {
            platform::nameCurrentThread("a much longer first name than the second");
            platform::nameCurrentThread(row.name.c_str());
            full = platform::currentThreadName();
            system = systemName();
        });
        named.join();
        EXPECT_EQ(full, row.full);
        EXPECT_EQ(system, row.system);
    }
    std::string unnamed = "?";
    std::thread([&] { unnamed = platform::currentThreadName(); }).join();
    EXPECT_EQ(unnamed, "");
}

// A thread's first naming does not wait for a library load on another
// thread: the program's threads started while the GL driver loads (a
// request runner's among them) waited at their naming for the whole load.
TEST(NativeThread, AThreadsFirstNamingWaitsForNoLibraryLoad) {
    std::mutex mutex;
    std::condition_variable cond;
    bool go = false;
    bool named = false;
    // Made before the load: a thread's start waits for the loader too.
    std::thread thread([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return go; });
        }
        platform::nameCurrentThread("NamedDuringLoad");
        {
            std::lock_guard<std::mutex> lock(mutex);
            named = true;
        }
        cond.notify_all();
    });
    halvo::test::LoaderHold load;
    const bool holding = load.start();
    EXPECT_TRUE(holding) << load.failure();
    bool namedInTime = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        go = true;
        cond.notify_all();
        namedInTime = cond.wait_for(lock, std::chrono::seconds(10), [&] { return named; });
    }
    EXPECT_TRUE(namedInTime);
    load.release();
    thread.join();
}

}  // namespace
