#pragma once

#include <cstdint>

namespace kutil::crypto {

// Streaming MD5 (RFC 1321). A context is plain data: copy it to fork a
// digest, reuse it after md5Init. Not thread-safe; one context per thread.
struct Md5Context {
    uint32_t bitCount[2];  // message bits hashed so far, low word first
    uint32_t state[4];     // A, B, C, D
    uint8_t buffer[64];    // the block being filled
    uint8_t digest[16];    // the result after md5Final
};

void md5Init(Md5Context& ctx);
// Nothing happens for null `data` or `len` 0.
void md5Update(Md5Context& ctx, const void* data, unsigned len);
// Pads, stores the digest in ctx.digest and copies it to `out`; nothing
// happens for null `out`.
void md5Final(unsigned char out[16], Md5Context& ctx);

}  // namespace kutil::crypto
