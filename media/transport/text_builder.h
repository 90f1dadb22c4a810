#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace kmedia::transport {

// printf-style appends into a fixed buffer. Text that would not fit marks
// the result unusable (length -1), so header and request text is refused,
// never cut.
class TextBuilder {
public:
    TextBuilder(char* buffer, int32_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

    bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok_) return false;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + length_, static_cast<size_t>(size_ - length_), format, args);
        va_end(args);
        if (n < 0 || n >= size_ - length_) {
            ok_ = false;
            buffer_[length_] = '\0';
            return false;
        }
        length_ += n;
        return true;
    }
    int32_t length() const { return ok_ ? length_ : -1; }

private:
    char* buffer_;
    int32_t size_;
    int32_t length_ = 0;
    bool ok_ = true;
};

}  // namespace kmedia::transport
