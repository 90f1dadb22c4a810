/*
 * Builds, fills and frees picture records whose plane pointers lead into one to three buffers.
 * imageConstruct assembles a complete record on the side, has the plane layout checked against the
 * buffer sizes, and only then replaces what the slot held. Two separate ownership flags, one for
 * the buffers and one for the record itself, decide what is released, so the same code serves heap
 * records, embedded records and borrowed memory.
 */
#include "media/avprocess/panorama/panorama_image.h"

#include <cstdlib>
#include <cstring>

#include "media/avprocess/panorama/panorama_log.h"

namespace kmedia::avprocess::panorama {

// One factor is widened before the multiplication, so large dimensions do not overflow 32 bits.
int64_t lumaBytes(int32_t linesize, int32_t height) { return int64_t{linesize} * height; }
// Both halves round down: a linesize of 7 and a height of 5 give 2 * 3 = 6 bytes, leaving the odd
// last row and column without chroma of their own.
int64_t planarChromaBytes(int32_t linesize, int32_t height) { return int64_t{height / 2} * (linesize / 2); }
int64_t interleavedChromaBytes(int32_t linesize, int32_t height) { return int64_t{height / 2} * linesize; }
bool isInterleaved(int32_t format) { return format == kFormatNV12 || format == kFormatNV21; }

namespace {

// Points Y, U and V into the buffers. False when the buffers cannot hold
// the planes their layout puts in them (a reader would run past them).
bool setPlanes(PanoramaImage& p) {
    const int64_t luma = lumaBytes(p.linesize, p.height);
    const int64_t c = planarChromaBytes(p.linesize, p.height);
    const int64_t ci = interleavedChromaBytes(p.linesize, p.height);
    const auto size = [&p](int i) { return int64_t{p.bufferSize[i]}; };
    uint8_t* first = nullptr;   // U for I420, V for YV12 (second plane in memory)
    uint8_t* second = nullptr;  // third plane in memory
    p.Y = p.buffer[0];
    // Formats from kFormatCount upward carry luma only. Their null chroma pointers are what
    // imageFill tests before it touches chroma.
    if (p.format >= kFormatCount) {
        p.U = p.V = nullptr;
        return size(0) >= luma;
    }
    if (!isInterleaved(p.format)) {
        switch (p.bufferCount) {
            case 1:
                if (size(0) < luma + 2 * c) return false;
                first = p.buffer[0] + luma;
                second = first + c;
                break;
            case 2:
                // Two buffers can be split in two ways, told apart by the size of the first. With
                // 32 luma bytes and 8 per chroma plane, sizes 32 and 16 mean both chroma planes
                // lie in the second buffer, while 40 and 8 mean the first chroma plane follows the
                // luma.
                if (luma >= size(0)) {
                    if (size(0) < luma || size(1) < 2 * c) return false;
                    first = p.buffer[1];
                    second = p.buffer[1] + c;
                } else {
                    if (size(0) < luma + c || size(1) < c) return false;
                    first = p.buffer[0] + luma;
                    second = p.buffer[1];
                }
                break;
            case 3:
                if (size(0) < luma || size(1) < c || size(2) < c) return false;
                first = p.buffer[1];
                second = p.buffer[2];
                break;
            default: return false;
        }
        p.U = p.format == kFormatI420 ? first : second;
        p.V = p.format == kFormatI420 ? second : first;
        return true;
    }
    switch (p.bufferCount) {
        case 1:
            if (size(0) < luma + ci) return false;
            first = p.buffer[0] + luma;
            break;
        case 2:
            if (size(0) < luma || size(1) < ci) return false;
            first = p.buffer[1];
            break;
        default:
            // Three buffers leave an interleaved picture without chroma.
            p.U = p.V = nullptr;
            return size(0) >= luma;
    }
    // U and V share one plane with alternating bytes, so one pointer is a byte past the other and
    // both advance by chromaStep, which is 2. NV12 starts with U and NV21 with V.
    p.U = p.format == kFormatNV12 ? first : first + 1;
    p.V = p.format == kFormatNV12 ? first + 1 : first;
    return true;
}

// Borrowed buffers are only forgotten, owned ones are freed. Clearing the pointers and the flag
// makes a second call on the same record harmless.
void freeBuffers(PanoramaImage& p) {
    if (p.ownsBuffers) {
        for (uint8_t*& b : p.buffer) std::free(b);
    }
    for (uint8_t*& b : p.buffer) b = nullptr;
    p.Y = p.U = p.V = nullptr;
    p.bufferCount = 0;
    p.ownsBuffers = 0;
}

}  // namespace

int32_t imageConstruct(PanoramaImage** slot, uint8_t* const* buffers, const int32_t* sizes, int32_t bufferCount,
                       int32_t width, int32_t height, int32_t linesize, int32_t format, ImageMode mode) {
    if (!slot || width <= 0 || height <= 0 || linesize < width || format < 0) return -1;
    if (mode != ImageMode::kAllocate && (!buffers || !sizes || bufferCount < 1 || bufferCount > 3)) return -1;
    // Everything is prepared in this local record, so the failure paths can return without having
    // touched *slot.
    PanoramaImage next;
    next.width = width;
    next.height = height;
    next.linesize = linesize;
    next.format = format;
    next.chromaStep = isInterleaved(format) ? 2 : 1;
    switch (mode) {
        case ImageMode::kAllocate: {
            const int64_t bytes =
                format >= kFormatCount ? lumaBytes(linesize, height) : lumaBytes(linesize, height) * 3 / 2;
            if (bytes <= 0 || bytes > INT32_MAX) return -1;
            next.buffer[0] = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
            if (!next.buffer[0]) {
                PANORAMA_LOG(kLogError, "malloc failed\n");
                return -1;
            }
            next.bufferCount = 1;
            next.bufferSize[0] = static_cast<int32_t>(bytes);
            next.ownsBuffers = 1;
            break;
        }
        case ImageMode::kCopy:
            next.bufferCount = bufferCount;
            // Set before the copying starts, so that a failure at a later buffer frees the copies
            // already made. This relies on the entries not yet filled being null.
            next.ownsBuffers = 1;
            for (int32_t i = 0; i < bufferCount; ++i) {
                if (!buffers[i] || sizes[i] <= 0) {
                    PANORAMA_LOG(kLogError, "buf[%d]=%s, bufSize[i]=%d\n", i, buffers[i] ? "NOT null" : "NULL",
                                 sizes[i]);
                    freeBuffers(next);
                    return -1;
                }
                next.buffer[i] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sizes[i])));
                if (!next.buffer[i]) {
                    PANORAMA_LOG(kLogError, "malloc failed\n");
                    freeBuffers(next);
                    return -1;
                }
                std::memcpy(next.buffer[i], buffers[i], static_cast<size_t>(sizes[i]));
                next.bufferSize[i] = sizes[i];
            }
            break;
        case ImageMode::kTake:
        case ImageMode::kReference:
            next.bufferCount = bufferCount;
            for (int32_t i = 0; i < bufferCount; ++i) {
                next.buffer[i] = buffers[i];
                // A null buffer counts as empty whatever size came with it, so the size checks in
                // setPlanes refuse it for a plane that needs bytes.
                next.bufferSize[i] = buffers[i] ? sizes[i] : 0;
            }
            next.ownsBuffers = mode == ImageMode::kTake ? 1 : 0;
            break;
    }
    if (!next.buffer[0] || !setPlanes(next)) {
        // Adopted buffers stay with the caller when the call fails.
        if (mode == ImageMode::kTake) next.ownsBuffers = 0;
        freeBuffers(next);
        return -1;
    }
    PanoramaImage* record = *slot;
    if (record) {
        // The old buffers go only once the new record is valid. Buffers passed with kTake or
        // kReference must therefore not be ones the old record owns.
        freeBuffers(*record);
        // Whether the record came from malloc is a property of the slot and not of the new
        // picture, so the flag is carried over; an embedded record stays embedded.
        next.ownsRecord = record->ownsRecord;
        *record = next;
        return 0;
    }
    record = static_cast<PanoramaImage*>(std::malloc(sizeof(PanoramaImage)));
    if (!record) {
        PANORAMA_LOG(kLogError, "malloc failed\n");
        if (mode == ImageMode::kTake) next.ownsBuffers = 0;
        freeBuffers(next);
        return -1;
    }
    next.ownsRecord = 1;
    *record = next;
    *slot = record;
    return 0;
}

// For a record that does not own itself, such as the canvas inside a context, only the buffers go
// and *slot keeps pointing at the emptied record, ready for another imageConstruct.
void imageFree(PanoramaImage** slot) {
    if (!slot || !*slot) return;
    freeBuffers(**slot);
    if ((*slot)->ownsRecord) {
        std::free(*slot);
        *slot = nullptr;
    }
}

void imageFill(PanoramaImage& image, uint8_t fillY, uint8_t fillU, uint8_t fillV) {
    if (!image.Y) return;
    std::memset(image.Y, fillY, static_cast<size_t>(lumaBytes(image.linesize, image.height)));
    if (!image.U || !image.V) return;
    // An interleaved chroma row is as long as a luma row, a planar one half as long. The loops
    // count in luma coordinates by twos: with linesize 16 and height 8, r / 2 gives chroma rows 0
    // to 3 and c / 2 gives samples 0 to 7, placed 2 bytes apart when interleaved and 1 when
    // planar.
    const int32_t rowStep = isInterleaved(image.format) ? image.linesize : image.linesize / 2;
    const int32_t step = image.chromaStep;
    for (int32_t r = 0; r / 2 < image.height / 2; r += 2) {
        uint8_t* u = image.U + int64_t{r / 2} * rowStep;
        uint8_t* v = image.V + int64_t{r / 2} * rowStep;
        for (int32_t c = 0; c / 2 < image.linesize / 2; c += 2) {
            u[(c / 2) * step] = fillU;
            v[(c / 2) * step] = fillV;
        }
    }
}

}  // namespace kmedia::avprocess::panorama
