/*
 * The check of a BMP file's bytes, made before the graphics library is
 * given them.
 *
 * bmp_check() returns NULL when the player can show the picture, and fills
 * in its form: how the library is to be given it (bmp_library_form.h). Or
 * it returns a short reason, in words a person can act on, why the file is
 * refused. The reason stays valid until the next call.
 */

#ifndef BMP_CHECK_H
#define BMP_CHECK_H

#include <cstddef>
#include <cstdint>

/* The largest picture let through: every size the library computes from
 * it (up to 4 bytes a pixel) stays far below 2^31. */
const long BMP_MAX_SIDE = 16384;
const long BMP_MAX_PIXELS = 1L << 25;

/* The largest file that can hold such a picture: the file header, the
 * largest info header, four colour masks, a full colour table and 4 bytes
 * a pixel (the most any row takes, with its padding, and the most RLE
 * takes). A larger file is refused by its size, before it is read. */
const long BMP_MAX_FILE = 14 + 124 + 16 + 256 * 4 + 4 * BMP_MAX_PIXELS;

struct BmpForm {
   /* What the library is given: the file's own bytes, the same pixels
    * behind a Windows 3.x header, or the pixels rewritten at 24 bits (for
    * colour masks the library's reader does not know). */
   enum Kind { AS_IS, NEW_HEADER, AS_24_BITS } kind;
   long width, height;           /* height below 0: stored top row first */
   unsigned bits;
   unsigned long compression;    /* 0, 1 (RLE8), 2 (RLE4) or 3 (masks) */
   size_t pixels, pixel_bytes;   /* where the pixel data is, and its size */
   size_t table;                 /* the colour table, of `colours` entries */
   unsigned colours, entry_bytes;
   uint32_t masks[3];            /* red, green, blue at 16 and 32 bits */
};

const char *bmp_check(const unsigned char *data, size_t size, BmpForm *form);

/* A reason made from a printf format, for the check and for the reading
 * of the file before it; valid until the next one. */
const char *bmp_refusal(const char *format, ...);

#endif
