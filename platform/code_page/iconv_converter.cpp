#include "platform/code_page/iconv_converter.h"

#include <cerrno>

namespace platform {

IconvConverter::IconvConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
    if (valid()) iconv_close(cd_);
}

bool IconvConverter::convert(const char* data, size_t length, std::string* out) {
    out->clear();
    if (!valid()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

    char chunk[4096];
    char* in = const_cast<char*>(data);
    size_t inLeft = length;
    for (;;) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd_, inLeft ? &in : nullptr, &inLeft, &dst, &dstLeft);
        const int err = errno;
        out->append(chunk, size_t(dst - chunk));
        if (rc != size_t(-1)) {
            if (inLeft == 0) {
                // Flush any shift state the target needs at the end.
                dst = chunk;
                dstLeft = sizeof chunk;
                if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == size_t(-1)) return false;
                out->append(chunk, size_t(dst - chunk));
                return true;
            }
            continue;
        }
        if (err != E2BIG) return false;  // EILSEQ or EINVAL: bad or cut-off input
    }
}

}  // namespace platform
