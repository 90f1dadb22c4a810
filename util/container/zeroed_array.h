#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace kutil::container {

// A fixed-size array of plain records that start as all-zero bytes, for
// tables sized for the worst case up front but filled a little at a time
// (the sample tables of a recording sized for hours of frames). The memory
// comes from calloc, which hands large blocks out as fresh zero pages from
// the kernel: a page costs nothing until its first entry is written, where
// a std::vector filled with zero values touches every page at once.
//
// T must be trivially copyable and its all-zero bytes must be the value a
// new entry should have.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>, "entries are made from zero bytes");

public:
    ZeroedArray() = default;
    ~ZeroedArray() { std::free(data_); }

    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Replaces the contents with n zeroed entries. Throws std::bad_alloc
    // when the memory cannot be had, as a vector would.
    void assignZeroed(size_t n) {
        T* fresh = nullptr;
        if (n > 0) {
            fresh = static_cast<T*>(std::calloc(n, sizeof(T)));
            if (fresh == nullptr) throw std::bad_alloc();
        }
        std::free(data_);
        data_ = fresh;
        size_ = n;
    }
    void clear() noexcept {
        std::free(data_);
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
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kutil::container
