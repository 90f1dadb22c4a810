#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace kutil::container {

// A fixed-size array of plain records that start as all-zero bytes, for
// tables sized for the worst case up front but filled a little at a time
// (the sample tables of a recording sized for hours of frames). Large
// blocks are mapped straight from the kernel as fresh zero pages: a page
// costs nothing until its first entry is written, where a std::vector filled
// with zero values touches every page at once. calloc is not enough for
// them: once a large block has been freed, glibc raises its mapping
// threshold (up to 32 MiB) and hands the next such block out of reused heap
// memory, which calloc must clear byte by byte. Small blocks use calloc.
//
// T must be trivially copyable and its all-zero bytes must be the value a
// new entry should have.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>, "entries are made from zero bytes");

public:
    ZeroedArray() = default;
    ~ZeroedArray() { release(data_, size_); }

    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            release(data_, size_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Replaces the contents with n zeroed entries. Throws std::bad_alloc
    // when the memory cannot be had, as a vector would.
    void assignZeroed(size_t n) {
        T* fresh = nullptr;
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (mapped(n)) {
            void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            fresh = static_cast<T*>(p);
        } else if (n > 0) {
            fresh = static_cast<T*>(std::calloc(n, sizeof(T)));
            if (fresh == nullptr) throw std::bad_alloc();
        }
        release(data_, size_);
        data_ = fresh;
        size_ = n;
    }
    void clear() noexcept {
        release(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    static constexpr size_t kMappedBytes = size_t{128} << 10;
    static bool mapped(size_t n) noexcept { return n * sizeof(T) >= kMappedBytes; }
    static void release(T* data, size_t n) noexcept {
        if (data == nullptr) return;
        if (mapped(n))
            ::munmap(data, n * sizeof(T));
        else
            std::free(data);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kutil::container
