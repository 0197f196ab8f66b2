/*
 * The BMP picture files the player loads.
 */

#ifndef BMP_FILE_H
#define BMP_FILE_H

#include <allegro.h>
#include <string>

/* Writes a 24-bit picture as an 8-bit paletted BMP file, or fails naming
 * the file and what is wrong. */
void write_picture(const std::string &path, BITMAP *bmp);

#endif
