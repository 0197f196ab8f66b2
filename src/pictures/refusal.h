/*
 * Why a picture is refused, in words a person can act on. The bottom floor
 * of the pictures, beside bmp_form.h: the file's reading (load_picture.h)
 * and the check (bmp_check.h) both say their reasons through it.
 */

#ifndef REFUSAL_H
#define REFUSAL_H

/* A reason made from a printf format; valid until the next one. */
const char *bmp_refusal(const char *format, ...);

#endif
