#ifndef HALVO_TESTS_SUPPORT_FBPROBE_FBPROBE_H
#define HALVO_TESTS_SUPPORT_FBPROBE_FBPROBE_H

/* Reads what a video cell shows straight from an X server's framebuffer
 * file (Xvfb -fbdir keeps its screen in an XWD file, Xvfb_screen0), fast
 * enough to sample a cell at 1-2 kHz without a screenshot tool.
 *
 * The pictures of the test cameras (tests/peers/rtsp_cameras.py) carry two
 * bands of 16 blocks each, white for 1, most significant bit first:
 *   - the code band, the picture's top eighth: the camera number's 8 bits
 *     and then their complement;
 *   - the frame band, its bottom eighth: the frame's index in its file.
 * A rectangle given here is the picture as shown on the screen (the cell's
 * video area), in screen pixels.
 *
 * The file is mapped read-only and shared, so every read sees the screen as
 * the server has drawn it by then. Functions return 0 or a negative
 * FBPROBE_E* code. One fbprobe may be read from one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FBPROBE_EOPEN = -1,     /* the file cannot be opened or mapped */
    FBPROBE_EFORMAT = -2,   /* not an XWD file of a kind read here (ZPixmap, 24 or 32 bits a pixel) */
    FBPROBE_EBOUNDS = -3,   /* the rectangle reaches outside the screen or is too small to read */
    FBPROBE_ECHECK = -4,    /* the code band's complement does not match: no picture of a camera there */
};

/* Blocks in a band, and the band's share of the picture's height. */
#define FBPROBE_BLOCKS 16
#define FBPROBE_BAND_DIVISOR 8
/* The smallest rectangle read: a block must hold a few pixels. */
#define FBPROBE_MIN_WIDTH 32
#define FBPROBE_MIN_HEIGHT 16

typedef struct fbprobe fbprobe;

typedef struct fbprobe_rect {
    int x, y, width, height;
} fbprobe_rect;

/* A change of the frame band seen by fbprobe_watch. */
typedef struct fbprobe_change {
    uint32_t frame;   /* the index the band showed from then on */
    int64_t mono_ns;  /* CLOCK_MONOTONIC when it was first seen */
} fbprobe_change;

/* Opens the XWD file at `path`; *out is null on failure. */
int fbprobe_open(const char* path, fbprobe** out);
void fbprobe_close(fbprobe* fb);
int fbprobe_width(const fbprobe* fb);
int fbprobe_height(const fbprobe* fb);

/* The pixel at (x, y) as 8-bit red, green and blue. */
int fbprobe_pixel(const fbprobe* fb, int x, int y, uint8_t rgb[3]);

/* The 16 blocks of the band at the top (code) or bottom (frame) of `r`,
 * the first block in bit 15. */
int fbprobe_read_band(const fbprobe* fb, fbprobe_rect r, int bottom, uint32_t* bits);

/* The camera number the code band of `r` shows (0..255), checked against
 * its complement. */
int fbprobe_camera(const fbprobe* fb, fbprobe_rect r, int* camera);

/* The frame index the frame band of `r` shows. */
int fbprobe_frame(const fbprobe* fb, fbprobe_rect r, uint32_t* frame);

/* Reads the frame band of `r` every `period_us` for `duration_ms` and
 * keeps each change (the first read counts as one) in out[0..capacity).
 * Returns how many changes were kept, or a negative code. */
int fbprobe_watch(const fbprobe* fb, fbprobe_rect r, int period_us, int duration_ms, fbprobe_change* out,
                  size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
