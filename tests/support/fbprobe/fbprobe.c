/*
 * Maps an XWD screen file and decodes pixels from it on demand. fbprobe_open checks the header
 * once through parse, which stores the offsets, strides and colour masks that later reads rely on
 * without checking them again. Reads build on each other: a pixel becomes 8-bit RGB, a block's
 * pixels a mean luma, 16 blocks a number, and that number a camera or a frame index. fbprobe_watch
 * repeats the frame read on a fixed schedule. The pixels are never copied out of the mapping, so
 * two reads can see different screens.
 */
#define _GNU_SOURCE
#include "tests/support/fbprobe/fbprobe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The XWD file header: 25 big-endian 32-bit words, the window name after
 * them (header_size counts it), then ncolors colour entries of 12 bytes,
 * then the rows. */
enum {
    kHeaderWords = 25,
    kHeaderSize = 0,
    kFileVersion = 1,
    kPixmapFormat = 2,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kVisualClass = 13,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColormapEntries = 18,
    kColors = 19,
};
enum { kXwdVersion = 7, kZPixmap = 2, kColorSize = 12, kTrueColor = 4, kDirectColor = 5 };
/* A picture of more than this many pixels a side is not a screen. */
enum { kMaxSide = 1 << 15 };

struct fbprobe {
    const uint8_t* map;
    size_t mapSize;
    const uint8_t* pixels;  /* the first row */
    const uint8_t* colors;  /* the colour entries (for 8-bit pictures) */
    uint32_t colorCount;
    int width, height, bytesPerLine, bytesPerPixel, msbFirst;
    uint32_t mask[3];
    int shift[3], bits[3];
};

static uint32_t be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Splits a mask into the position of its lowest set bit and the length of the run of ones from
   there: 0x00ff0000 gives shift 16 and bits 8. A zero mask returns early because the first loop
   would never end on it. */
static void describeMask(uint32_t mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    if (!mask) return;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1u) {
        mask >>= 1;
        ++*bits;
    }
}

static int parse(fbprobe* fb) {
    uint32_t h[kHeaderWords];
    if (fb->mapSize < kHeaderWords * 4) return FBPROBE_EFORMAT;
    for (int i = 0; i < kHeaderWords; ++i) h[i] = be32(fb->map + 4 * i);
    if (h[kFileVersion] != kXwdVersion || h[kPixmapFormat] != kZPixmap) return FBPROBE_EFORMAT;
    if (h[kWidth] == 0 || h[kHeight] == 0 || h[kWidth] > kMaxSide || h[kHeight] > kMaxSide) return FBPROBE_EFORMAT;
    const uint32_t bpp = h[kBitsPerPixel];
    if (bpp != 8 && bpp != 24 && bpp != 32) return FBPROBE_EFORMAT;
    fb->width = (int)h[kWidth];
    fb->height = (int)h[kHeight];
    fb->bytesPerPixel = (int)(bpp / 8);
    fb->bytesPerLine = (int)h[kBytesPerLine];
    fb->msbFirst = h[kByteOrder] != 0;
    /* The unsigned comparison comes first: it rejects a stride too large for the int field, which
       may have turned negative there. A row may be longer than its pixels (padding) but not
       shorter. */
    if (h[kBytesPerLine] > (uint32_t)kMaxSide * 4 || fb->bytesPerLine < fb->width * fb->bytesPerPixel)
        return FBPROBE_EFORMAT;
    const uint64_t colorsAt = h[kHeaderSize];
    /* Summed in 64 bits, as a large colour count or picture would wrap a 32-bit sum and pass the
       size check below. */
    const uint64_t pixelsAt = colorsAt + (uint64_t)h[kColors] * kColorSize;
    const uint64_t end = pixelsAt + (uint64_t)fb->bytesPerLine * (uint64_t)fb->height;
    if (colorsAt < kHeaderWords * 4 || end > fb->mapSize) return FBPROBE_EFORMAT;
    fb->colors = fb->map + colorsAt;
    fb->colorCount = h[kColors];
    fb->pixels = fb->map + pixelsAt;
    if (bpp == 8) {
        if (h[kColors] == 0) return FBPROBE_EFORMAT;
    } else {
        if (h[kVisualClass] != kTrueColor && h[kVisualClass] != kDirectColor) return FBPROBE_EFORMAT;
        for (int c = 0; c < 3; ++c) {
            fb->mask[c] = h[kRedMask + c];
            describeMask(fb->mask[c], &fb->shift[c], &fb->bits[c]);
            /* scaled() depends on this range: 0 bits would make it divide by zero, and with up to
               16 bits its product, at most 65535 * 255, still fits in 32 bits. */
            if (fb->bits[c] == 0 || fb->bits[c] > 16) return FBPROBE_EFORMAT;
        }
    }
    (void)kColormapEntries;
    return 0;
}

int fbprobe_open(const char* path, fbprobe** out) {
    *out = NULL;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FBPROBE_EOPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return FBPROBE_EOPEN;
    }
    void* map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    /* The mapping stays valid after the descriptor is closed. */
    close(fd);
    if (map == MAP_FAILED) return FBPROBE_EOPEN;
    fbprobe* fb = calloc(1, sizeof *fb);
    if (!fb) {
        munmap(map, (size_t)st.st_size);
        return FBPROBE_EOPEN;
    }
    fb->map = map;
    fb->mapSize = (size_t)st.st_size;
    const int rc = parse(fb);
    if (rc != 0) {
        fbprobe_close(fb);
        return rc;
    }
    *out = fb;
    return 0;
}

void fbprobe_close(fbprobe* fb) {
    if (!fb) return;
    munmap((void*)fb->map, fb->mapSize);
    free(fb);
}

int fbprobe_width(const fbprobe* fb) { return fb->width; }
int fbprobe_height(const fbprobe* fb) { return fb->height; }

static uint8_t scaled(uint32_t value, int bits) {
    const uint32_t max = (1u << bits) - 1u;
    /* Stretches 0..max to 0..255; adding half of max rounds to nearest. With 5 bits, max is 31 and
       16 becomes (4080 + 15) / 31 = 132, while 31 becomes 255. */
    return (uint8_t)((value * 255u + max / 2u) / max);
}

int fbprobe_pixel(const fbprobe* fb, int x, int y, uint8_t rgb[3]) {
    if (x < 0 || y < 0 || x >= fb->width || y >= fb->height) return FBPROBE_EBOUNDS;
    const uint8_t* p = fb->pixels + (size_t)y * (size_t)fb->bytesPerLine + (size_t)x * (size_t)fb->bytesPerPixel;
    if (fb->bytesPerPixel == 1) {
        /* An entry: pixel (32 bits), red, green, blue (16 bits each), flags, pad. */
        for (uint32_t i = 0; i < fb->colorCount; ++i) {
            const uint8_t* e = fb->colors + (size_t)i * kColorSize;
            /* Entries are found by the pixel value they carry, not by their position in the table;
               a value without an entry ends in FBPROBE_EFORMAT. */
            if (be32(e) == p[0]) {
                /* Bytes 4, 6 and 8 are the high bytes of the big-endian 16-bit colours, which
                   gives 8 bits a channel. */
                for (int c = 0; c < 3; ++c) rgb[c] = e[4 + 2 * c];
                return 0;
            }
        }
        return FBPROBE_EFORMAT;
    }
    uint32_t v = 0;
    for (int i = 0; i < fb->bytesPerPixel; ++i) {
        /* Takes the most significant byte first in either order: with 4 bytes stored least
           significant first, the offsets run 3, 2, 1, 0. */
        const int at = fb->msbFirst ? i : fb->bytesPerPixel - 1 - i;
        v = (v << 8) | p[at];
    }
    for (int c = 0; c < 3; ++c) rgb[c] = scaled((v & fb->mask[c]) >> fb->shift[c], fb->bits[c]);
    return 0;
}

/* Mean luma (BT.601) of the block's middle half: the edges blur when the
 * picture is scaled. */
static int blockLuma(const fbprobe* fb, int x0, int y0, int x1, int y1, int* luma) {
    /* A block 40 pixels wide leaves out 10 on each side and samples the middle 20. One of 2 pixels
       has a margin of 0 and is sampled whole. */
    const int dx = (x1 - x0) / 4, dy = (y1 - y0) / 4;
    long sum = 0, n = 0;
    /* The second condition, here and in the inner loop, lets the first row and column through
       whatever the margins, so n is not zero in the division below. */
    for (int y = y0 + dy; y < y1 - dy || y == y0 + dy; ++y) {
        for (int x = x0 + dx; x < x1 - dx || x == x0 + dx; ++x) {
            uint8_t rgb[3];
            const int rc = fbprobe_pixel(fb, x, y, rgb);
            if (rc != 0) return rc;
            /* The weights add up to 1000, which the final division takes out again: a white pixel
               adds 255000 and yields 255. */
            sum += 299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2];
            ++n;
        }
    }
    *luma = (int)(sum / (n * 1000));
    return 0;
}

int fbprobe_read_band(const fbprobe* fb, fbprobe_rect r, int bottom, uint32_t* bits) {
    if (r.width < FBPROBE_MIN_WIDTH || r.height < FBPROBE_MIN_HEIGHT || r.x < 0 || r.y < 0 ||
        r.x + r.width > fb->width || r.y + r.height > fb->height)
        return FBPROBE_EBOUNDS;
    const int bandHeight = r.height / FBPROBE_BAND_DIVISOR;
    const int y0 = bottom ? r.y + r.height - bandHeight : r.y;
    uint32_t out = 0;
    for (int k = 0; k < FBPROBE_BLOCKS; ++k) {
        /* Multiplying before dividing spreads the remainder over the blocks, so they meet without
           gaps and end at the right edge. At width 100, block 3 covers 18 to 25 and block 4 starts
           at 25. */
        const int x0 = r.x + (int)((long)k * r.width / FBPROBE_BLOCKS);
        const int x1 = r.x + (int)((long)(k + 1) * r.width / FBPROBE_BLOCKS);
        int luma = 0;
        const int rc = blockLuma(fb, x0, y0, x1, y0 + bandHeight, &luma);
        if (rc != 0) return rc;
        out = (out << 1) | (luma >= 128 ? 1u : 0u);
    }
    *bits = out;
    return 0;
}

int fbprobe_camera(const fbprobe* fb, fbprobe_rect r, int* camera) {
    uint32_t bits = 0;
    const int rc = fbprobe_read_band(fb, r, 0, &bits);
    if (rc != 0) return rc;
    const uint32_t number = bits >> 8, complement = bits & 0xffu;
    /* Camera 5 reads as 0x05fa, and 0x05 ^ 0xfa is 0xff. An area all black (0x0000) or all white
       (0xffff) gives 0 and is refused. */
    if ((number ^ complement) != 0xffu) return FBPROBE_ECHECK;
    *camera = (int)number;
    return 0;
}

int fbprobe_frame(const fbprobe* fb, fbprobe_rect r, uint32_t* frame) { return fbprobe_read_band(fb, r, 1, frame); }

static int64_t monotonicNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int fbprobe_watch(const fbprobe* fb, fbprobe_rect r, int period_us, int duration_ms, fbprobe_change* out,
                  size_t capacity) {
    if (period_us <= 0 || duration_ms < 0) return FBPROBE_EBOUNDS;
    const int64_t end = monotonicNs() + (int64_t)duration_ms * 1000000;
    size_t kept = 0;
    uint32_t last = 0;
    int64_t next = monotonicNs();
    /* With a duration of 0 the end has already been reached, so nothing is read and the result is
       0. A failed read ends the watch with its error code instead of the count. */
    for (int64_t now = next; now < end; now = monotonicNs()) {
        uint32_t frame = 0;
        const int rc = fbprobe_frame(fb, r, &frame);
        if (rc != 0) return rc;
        /* The first read is kept whatever it shows, as there is no earlier frame to compare with.
           Once `out` is full, sampling goes on until the end but further changes are dropped. */
        if ((kept == 0 || frame != last) && kept < capacity) {
            out[kept].frame = frame;
            /* This time was taken before the band was read, so it does not include the read
               itself. */
            out[kept].mono_ns = now;
            ++kept;
        }
        last = frame;
        /* Absolute deadlines: the rate holds when a read is slow. */
        next += (int64_t)period_us * 1000;
        const struct timespec at = {(time_t)(next / 1000000000), (long)(next % 1000000000)};
        /* A deadline already past returns at once, so after a slow read the loop catches up with
           reads back to back. */
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
    }
    return (int)kept;
}
