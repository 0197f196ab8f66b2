/*
 * A check of a BMP file, made before the graphics library is asked to load it.
 *
 * bmp_check() returns NULL when the library reads the file correctly, or a
 * short reason, in words a person can act on, why the file is refused. The
 * reason stays valid until the next call.
 */

#ifndef BMP_CHECK_H
#define BMP_CHECK_H

const char *bmp_check(const char *path);

/* The largest picture let through: every size the library computes from
 * it (up to 4 bytes a pixel) stays far below 2^31. */
const long BMP_MAX_SIDE = 16384;
const long BMP_MAX_PIXELS = 1L << 25;

#endif
