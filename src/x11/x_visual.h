/*
 * Whether the graphics library can draw into the X screen's colours.
 */

#ifndef X_VISUAL_H
#define X_VISUAL_H

/* 0 when the library fills the channels of the screen's visual correctly,
 * or else the visual's depth in bits (30 on a 10-bit-a-channel screen).
 * Needs the library started, not the mode set. */
int unserved_visual_depth();

#endif
