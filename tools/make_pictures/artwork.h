/*
 * The artwork: what each picture and the icon look like. Every drawing
 * goes onto a memory bitmap of the picture's size at the 24-bit depth the
 * generator sets, and gives the same pixels on every run.
 */

#ifndef ARTWORK_H
#define ARTWORK_H

#include <allegro.h>
#include <cstdint>
#include <vector>

void draw_main(BITMAP *bmp);              /* 640x480 */
void draw_suni1(BITMAP *bmp);             /* 140x100 */
void draw_suni2(BITMAP *bmp);             /* 140x100 */
void draw_furo(BITMAP *bmp);              /* 145x20 */
void draw_blood(BITMAP *bmp, int stage);  /* 640x480, stage 1, 2 or 3 */
void draw_grass(BITMAP *bmp);             /* 640x480 */

/* The icon at size x size, 8-bit RGBA rows from the top, made from the
 * creature as draw_suni1 draws it into `sprite`. */
std::vector<uint8_t> icon_pixels(BITMAP *sprite, int size);

#endif
