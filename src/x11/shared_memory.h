/*
 * The screen image through the plain path when the X server cannot share
 * the program's memory.
 */

#ifndef SHARED_MEMORY_H
#define SHARED_MEMORY_H

#include <X11/Xlib.h>

/* Inside the X error handler: true when the error is the server refusing
 * the screen image's shared memory, or one that follows from that refusal;
 * such an error stops nothing. */
bool shared_memory_error(const XErrorEvent *error);

/* Once a mode is set: when the server refused the shared memory, the mode is
 * set again, the same, through the library's plain path. False when that
 * fails. Nothing is asked of the server when there was no refusal. */
bool screen_image_reaches_server();

/* As the process ends without the library's shutdown (the display lost):
 * the screen image's segment is removed, or it would stay in the system's
 * memory, nobody's, until the machine restarts. */
void remove_shared_memory();

#endif
