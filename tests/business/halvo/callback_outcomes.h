#pragma once

// What platform calls hand their callbacks, collected under one lock and
// waited for with deadlines: a single answer (`Outcome`) or a listing's
// pages and its one end (`Paged`).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

namespace halvo::test::platform {

// The last arguments of a callback, and how often it ran.
template <class... Args>
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    std::tuple<std::decay_t<Args>...> got;

    auto callback() {
        return [this](Args... args) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            got = std::make_tuple(std::decay_t<Args>(args)...);
            cv.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; });
    }
};

// The pages of one listing (their sizes and items, in order) and its end.
template <class Item>
struct Paged {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<size_t> pages;
    std::vector<Item> items;
    int finished = 0;
    int code = 1;

    template <class Container>
    void page(const Container& page) {
        std::lock_guard<std::mutex> lock(mutex);
        pages.push_back(page.size());
        items.insert(items.end(), page.begin(), page.end());
        cv.notify_all();
    }
    void finish(int result) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        code = result;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished > 0; });
    }
    // Until `n` pages have come or the listing has ended.
    bool waitPages(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return pages.size() >= n || finished > 0; });
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished > 0;
    }
    // Wakes on the next page or the end, or after `ms` at the latest.
    void waitChange(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
};

}  // namespace halvo::test::platform
