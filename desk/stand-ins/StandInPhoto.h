/* The stand-in photo format, written by our stand-in reader SDK as XP.wlt
 * and read by our stand-in decoder. It is our own simple format, not the
 * card's photo coding: a 102 x 126 picture held as a 34 x 42 grid of
 * 3 x 3-pixel cells, each cell one of up to 16 palette colours.
 *
 * Exactly 1024 bytes, numbers little-endian:
 *
 *   offset  size  content
 *        0     4  magic "SIPH"
 *        4     1  version, 1
 *        5     1  cell size in pixels, 3
 *        6     2  width in pixels, 102
 *        8     2  height in pixels, 126
 *       10     1  palette entries in use, 1 to 16
 *       11     5  zero
 *       16    48  palette: 16 entries of R, G, B
 *       64   714  cells: 42 rows from the top, 34 cells a row from the left,
 *                 two cells a byte, the left one in the high nibble; each a
 *                 palette index below the entries in use
 *      778   242  zero
 *     1020     4  check: 32-bit FNV-1a of bytes 0 to 1019
 *
 * Decoding gives every pixel of a cell the cell's colour. A wrong size,
 * magic, version, cell size or dimension is a format error; a wrong check or
 * a palette index out of range is a decoding error. The decoded picture is
 * written as a 24-bit uncompressed BMP (bottom-up rows, BGR, rows padded to
 * four bytes). Palette entry 0 is the plain background.
 *
 * Shared by both stand-ins; usable from C and C++. */
#ifndef PORVAN_STAND_IN_PHOTO_H
#define PORVAN_STAND_IN_PHOTO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define SIPH_SIZE 1024
#define SIPH_WIDTH 102
#define SIPH_HEIGHT 126
#define SIPH_CELL 3
#define SIPH_COLUMNS (SIPH_WIDTH / SIPH_CELL) /* 34 */
#define SIPH_ROWS (SIPH_HEIGHT / SIPH_CELL)   /* 42 */
#define SIPH_PALETTE_OFFSET 16
#define SIPH_CELLS_OFFSET 64
#define SIPH_CELLS_BYTES (SIPH_COLUMNS * SIPH_ROWS / 2) /* 714 */
#define SIPH_CHECK_OFFSET 1020
#define SIPH_RGB_SIZE (SIPH_WIDTH * SIPH_HEIGHT * 3)
#define SIPH_BMP_ROW ((SIPH_WIDTH * 3 + 3) / 4 * 4)
#define SIPH_BMP_SIZE (54 + SIPH_BMP_ROW * SIPH_HEIGHT)

/* Decoding results (the decoder's result codes). */
#define SIPH_OK 1
#define SIPH_DECODE_ERROR (-1)
#define SIPH_FORMAT_ERROR (-4)

static inline uint32_t siph_check(const unsigned char *bytes, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

static inline void siph_put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8);
}

static inline void siph_put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static inline unsigned siph_get16(const unsigned char *p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }

static inline uint32_t siph_get32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void siph_set_cell(unsigned char *photo, int x, int y, unsigned index) {
    unsigned char *b = photo + SIPH_CELLS_OFFSET + (y * SIPH_COLUMNS + x) / 2;
    if ((x & 1) == 0) *b = (unsigned char)((*b & 0x0F) | (index << 4));
    else *b = (unsigned char)((*b & 0xF0) | (index & 0x0F));
}

static inline unsigned siph_cell(const unsigned char *photo, int x, int y) {
    unsigned char b = photo[SIPH_CELLS_OFFSET + (y * SIPH_COLUMNS + x) / 2];
    return (x & 1) == 0 ? (unsigned)(b >> 4) : (unsigned)(b & 0x0F);
}

/* A head-and-shoulders picture on a plain background; the seed varies its
 * colours and places the head a little. */
static inline void siph_make(unsigned seed, unsigned char photo[SIPH_SIZE]) {
    memset(photo, 0, SIPH_SIZE);
    memcpy(photo, "SIPH", 4);
    photo[4] = 1;
    photo[5] = SIPH_CELL;
    siph_put16(photo + 6, SIPH_WIDTH);
    siph_put16(photo + 8, SIPH_HEIGHT);
    photo[10] = 6;
    const unsigned char palette[6][3] = {
        {236, 241, 248},                                                            /* background */
        {(unsigned char)(200 + seed % 40), (unsigned char)(160 + seed % 30), 130},  /* skin */
        {(unsigned char)(30 + seed % 20), 25, 20},                                  /* hair */
        {(unsigned char)(seed * 53 % 200), (unsigned char)(seed * 97 % 200), (unsigned char)(60 + seed * 31 % 180)},
        {40, 30, 30},                                                               /* eyes, mouth */
        {250, 250, 250},                                                            /* collar */
    };
    memcpy(photo + SIPH_PALETTE_OFFSET, palette, sizeof palette);
    const int cx = 17 + (int)(seed % 3) - 1;
    for (int y = 0; y < SIPH_ROWS; ++y) {
        for (int x = 0; x < SIPH_COLUMNS; ++x) {
            int dx = x - cx, dy = y - 16;
            unsigned index = 0;
            int face = dx * dx * 121 + dy * dy * 64 <= 64 * 121;      /* ellipse 8 x 11 */
            int head = dx * dx * 144 + (dy + 2) * (dy + 2) * 81 <= 81 * 144; /* ellipse 9 x 12 */
            if (head && (!face || y < 9)) index = 2;
            else if (face) index = 1;
            if ((y == 15 && (x == cx - 4 || x == cx + 4)) || (y == 22 && dx >= -2 && dx <= 2)) index = 4;
            if (y >= 26 && y < 30 && dx >= -3 && dx <= 3) index = 1;
            if (y >= 30) {
                int half = 8 + (y - 30) * 3 / 2;
                if (dx >= -half && dx <= half) index = (y < 32 && dx >= -3 && dx <= 3) ? 5 : 3;
            }
            siph_set_cell(photo, x, y, index);
        }
    }
    siph_put32(photo + SIPH_CHECK_OFFSET, siph_check(photo, SIPH_CHECK_OFFSET));
}

/* Decodes into rgb (SIPH_RGB_SIZE bytes, rows from the top, R G B). */
static inline int siph_decode(const unsigned char *photo, size_t size, unsigned char *rgb) {
    if (size != SIPH_SIZE || memcmp(photo, "SIPH", 4) != 0 || photo[4] != 1 || photo[5] != SIPH_CELL ||
        siph_get16(photo + 6) != SIPH_WIDTH || siph_get16(photo + 8) != SIPH_HEIGHT)
        return SIPH_FORMAT_ERROR;
    unsigned entries = photo[10];
    if (entries < 1 || entries > 16) return SIPH_FORMAT_ERROR;
    if (siph_get32(photo + SIPH_CHECK_OFFSET) != siph_check(photo, SIPH_CHECK_OFFSET)) return SIPH_DECODE_ERROR;
    for (int y = 0; y < SIPH_ROWS; ++y) {
        for (int x = 0; x < SIPH_COLUMNS; ++x) {
            unsigned index = siph_cell(photo, x, y);
            if (index >= entries) return SIPH_DECODE_ERROR;
            const unsigned char *colour = photo + SIPH_PALETTE_OFFSET + 3 * index;
            for (int py = 0; py < SIPH_CELL; ++py) {
                for (int px = 0; px < SIPH_CELL; ++px) {
                    unsigned char *out = rgb + (((size_t)(y * SIPH_CELL + py) * SIPH_WIDTH) + x * SIPH_CELL + px) * 3;
                    memcpy(out, colour, 3);
                }
            }
        }
    }
    return SIPH_OK;
}

/* The 24-bit BMP of a decoded picture (SIPH_BMP_SIZE bytes). */
static inline void siph_bmp(const unsigned char *rgb, unsigned char bmp[SIPH_BMP_SIZE]) {
    memset(bmp, 0, SIPH_BMP_SIZE);
    bmp[0] = 'B';
    bmp[1] = 'M';
    siph_put32(bmp + 2, SIPH_BMP_SIZE);
    siph_put32(bmp + 10, 54);
    siph_put32(bmp + 14, 40);
    siph_put32(bmp + 18, SIPH_WIDTH);
    siph_put32(bmp + 22, SIPH_HEIGHT);
    siph_put16(bmp + 26, 1);
    siph_put16(bmp + 28, 24);
    siph_put32(bmp + 34, SIPH_BMP_ROW * SIPH_HEIGHT);
    siph_put32(bmp + 38, 2835); /* 72 dpi */
    siph_put32(bmp + 42, 2835);
    for (int y = 0; y < SIPH_HEIGHT; ++y) {
        unsigned char *row = bmp + 54 + (size_t)(SIPH_HEIGHT - 1 - y) * SIPH_BMP_ROW;
        for (int x = 0; x < SIPH_WIDTH; ++x) {
            const unsigned char *p = rgb + ((size_t)y * SIPH_WIDTH + x) * 3;
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
    }
}

/* Writes bytes to path, replacing it; 1 when all were written and closed. */
static inline int siph_write_file(const char *path, const unsigned char *bytes, size_t n) {
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    int ok = fwrite(bytes, 1, n, f) == n;
    if (fclose(f) != 0) ok = 0;
    return ok;
}

#endif
