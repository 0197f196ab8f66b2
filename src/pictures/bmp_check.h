/*
 * The check of a BMP file's bytes, made before the graphics library is
 * given them. The middle floor of the pictures: load_picture.h hands it
 * the file's bytes; it says their form (bmp_form.h) or the reason (refusal.h).
 *
 * bmp_check() returns NULL when the player can show the picture, and fills
 * in its form: how the library is to be given it (bmp_library_form.h). Or
 * it returns a short reason, in words a person can act on, why the file is
 * refused. The reason stays valid until the next call.
 */

#ifndef BMP_CHECK_H
#define BMP_CHECK_H

#include <cstddef>

#include "bmp_form.h"

/* The largest picture let through: every size the library computes from
 * it (up to 4 bytes a pixel) stays far below 2^31. */
const long BMP_MAX_SIDE = 16384;
const long BMP_MAX_PIXELS = 1L << 25;

/* The largest file that can hold such a picture: the file header, the
 * largest info header, four colour masks, a full colour table and 4 bytes
 * a pixel (the most any row takes, with its padding, and the most RLE
 * takes). A larger file is refused by its size, before it is read. */
const long BMP_MAX_FILE = 14 + 124 + 16 + 256 * 4 + 4 * BMP_MAX_PIXELS;

const char *bmp_check(const unsigned char *data, size_t size, BmpForm *form);

#endif
