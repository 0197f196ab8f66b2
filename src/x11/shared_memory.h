/*
 * The screen image's shared memory: the program's alone, gone however the
 * program ends, and given up for the plain path when the X server cannot
 * see it.
 */

#ifndef SHARED_MEMORY_H
#define SHARED_MEMORY_H

#include <X11/Xlib.h>

/* Inside the X error handler: true when the error is the server refusing
 * the screen image's shared memory (its attach, or the put of the marker
 * read back once the mode is set), or one that follows from that refusal;
 * such an error stops nothing. */
bool shared_memory_error(const XErrorEvent *error);

/* Once a mode is set: the screen image's segment, the owner's alone from its
 * creation, is marked for removal, and the server is asked to show back a
 * marker written into it; the answer is read by screen_image_checked(). When
 * the server has already refused the shared memory, the mode is set again,
 * the same, through the library's plain path. False when that fails
 * (allegro_error says why). */
bool screen_image_reaches_server();

/* Before anything is drawn to the screen: reads the server's answer, and
 * when it refused the shared memory or showed another segment, sets the mode
 * again through the plain path. False when that fails. */
bool screen_image_checked();

#endif
