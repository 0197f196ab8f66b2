/*
 * A picture that passed the check, as the graphics library's BMP reader is
 * to be given it: a Windows 3.x BMP in memory. The middle floor, after the
 * check: load_picture.h hands it the form the check said (bmp_form.h).
 */

#ifndef BMP_LIBRARY_FORM_H
#define BMP_LIBRARY_FORM_H

#include <cstddef>

#include "bmp_form.h"

/* The Windows 3.x BMP of the picture in data, of the form the check found,
 * in memory from malloc for the caller to free, its size in *size; NULL
 * when there is no memory for it. Not called for a form the library reads
 * as it is. */
unsigned char *bmp_library_form(const unsigned char *data, const BmpForm &form, size_t *size);

#endif
