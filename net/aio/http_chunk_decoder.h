#pragma once

#include <cstdint>
#include <functional>

namespace knet::aio {

// Decodes a chunked response body as it arrives: size lines, chunk data, the
// line end after each chunk, the final zero-size chunk and its trailer.
// Chunk data goes to a sink as it is read; a size line, a line end or a
// trailer line that is not complete yet is left unused, so the caller offers
// it again with more bytes behind it.
//
// Threads: none of its own; the owner guards it.
class HTTPChunkDecoder {
public:
    enum State : int32_t {
        kSizeLine = 0,  // reading a chunk size line
        kData = 1,      // reading chunk data
        kDataEnd = 2,   // expecting the "\r\n" after the data
        kTrailer = 3,   // after the final chunk, up to the blank line
        kDone = 4,      // the body is complete
    };

    // Longest size line (size and extensions), its "\r\n" not counted;
    // longer: http::kMalformed.
    static constexpr int32_t kMaxSizeLineBytes = 4096;
    // Longest trailer line; longer: http::kHeaderLineTooLong.
    static constexpr int32_t kMaxTrailerLineBytes = 8192;
    // Longest trailer, its blank line included; longer: http::kHeadTooLarge.
    static constexpr int32_t kMaxTrailerBytes = 65536;
    // The most de-chunked bytes a body may have when the client collects it
    // whole; more: http::kChunkBuffer.
    static constexpr int64_t kMaxBodyBytes = 8388608;

    // Takes `length` de-chunked bytes; false refuses them (http::kChunkBuffer).
    using Sink = std::function<bool(const char* data, int32_t length)>;

    // `maxBodyBytes` 0 or less: no limit on the de-chunked total.
    explicit HTTPChunkDecoder(int64_t maxBodyBytes = 0) : maxBodyBytes_(maxBodyBytes) {}

    // Back to the start of a body.
    void reset();
    void setMaxBodyBytes(int64_t maxBodyBytes) { maxBodyBytes_ = maxBodyBytes; }

    // Decodes from `data`. `used` becomes the bytes taken. Returns 0 when the
    // body is complete (bytes after its trailer are not taken), http::kNeedMore
    // when every complete piece has been taken, or http::kMalformed,
    // kChunkBuffer, kHeaderLineTooLong, kHeadTooLarge. After an error the
    // decoder stays failed until reset.
    int32_t decode(const char* data, int32_t length, int32_t& used, const Sink& sink);

    State state() const { return state_; }
    bool done() const { return state_ == kDone; }
    // Data bytes still due in the current chunk.
    int64_t chunkLeft() const { return chunkLeft_; }
    // De-chunked bytes so far.
    int64_t bodyBytes() const { return bodyBytes_; }

private:
    int32_t readSizeLine(const char* line, int32_t lineLength);

    int64_t maxBodyBytes_;
    State state_ = kSizeLine;
    int64_t chunkLeft_ = 0;
    int64_t bodyBytes_ = 0;
    int32_t trailerBytes_ = 0;
    int32_t failed_ = 0;
};

}  // namespace knet::aio
