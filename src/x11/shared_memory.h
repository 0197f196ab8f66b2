/*
 * The screen image's shared memory: the program's alone, gone however the
 * program ends, and never used when the X server cannot see it.
 */

#ifndef SHARED_MEMORY_H
#define SHARED_MEMORY_H

#include <X11/Xlib.h>

/* For the X error handler to pass over (display_lost.h): true when the
 * error is the server refusing the shared memory whose marker
 * check_shared_memory() has shown back (its attach, or its put); such an
 * error stops nothing. */
bool shared_memory_error(const XErrorEvent *error);

/* Before any mode is set, the X error handler in place: the server is asked
 * to show back a marker written into a segment of the program's own. When it
 * refuses it or shows other memory, the display is named so that the
 * library keeps its screen image out of shared memory: nothing of a segment
 * the server does not see, and no marker, reaches the screen. False when
 * there was no memory to name it. */
bool check_shared_memory();

#endif
