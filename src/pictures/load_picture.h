/*
 * A picture file read once into memory, checked there, and loaded by the
 * graphics library from those same bytes. The pictures' top floor, which
 * main.cpp calls; the check and the form-maker stand below it.
 */

#ifndef LOAD_PICTURE_H
#define LOAD_PICTURE_H

#include <allegro.h>
#include <cstddef>

/* Loads the picture named, converted as the library converts what it loads;
 * NULL with the reason in *refused (valid until the next call) when it is
 * not loaded. */
BITMAP *load_picture(const char *name, RGB *pal, const char **refused);

/* The same for a picture's bytes already in memory. */
BITMAP *load_picture_bytes(const unsigned char *data, size_t size, RGB *pal, const char **refused);

#endif
