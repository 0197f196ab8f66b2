/*
 * The programs' icon files.
 */

#ifndef ICON_FILES_H
#define ICON_FILES_H

#include <string>

/* Draws the icon and writes anim_48.png ... anim_256.png, anim.ico and
 * window_icon.h into dir, or fails naming what could not be made. */
void write_icons(const std::string &dir);

#endif
