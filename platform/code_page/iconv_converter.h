#pragma once

#include <iconv.h>

#include <string>

namespace platform {

// One open iconv conversion descriptor, closed with the object. Not shared
// between threads.
class IconvConverter {
public:
    IconvConverter(const char* to, const char* from);
    ~IconvConverter();
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `length` bytes; false on an invalid or incomplete input
    // sequence or a character the target lacks. *out receives the bytes.
    bool convert(const char* data, size_t length, std::string* out);

private:
    iconv_t cd_;
};

}  // namespace platform
