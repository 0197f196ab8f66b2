/*
 * A picture's form: what the check (bmp_check.h) finds in a file that
 * passes, and what the form-maker (bmp_library_form.h) turns into the bytes
 * the library reads. The bottom floor of the pictures: it needs nothing.
 */

#ifndef BMP_FORM_H
#define BMP_FORM_H

#include <cstddef>
#include <cstdint>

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

#endif
