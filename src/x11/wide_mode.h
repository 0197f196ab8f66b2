/*
 * The full screen in the picture's own shape on a desktop of another shape
 * (a 16:9 or 16:10 monitor, or a Wayland desktop through Xwayland): the X
 * server is put in a mode of the desktop's shape that holds the 640x480
 * screen, which the library then shows centred, black around it, instead of
 * a 640x480 mode that the monitor or the compositor stretches to its shape.
 */

#ifndef WIDE_MODE_H
#define WIDE_MODE_H

#include <X11/Xlib.h>

/* For the X error handler to pass over (display_lost.h): true when the
 * error is the server refusing the switch to the wide mode, which then
 * gives way to the library's own 640x480 one; such an error stops nothing. */
bool wide_mode_error(const XErrorEvent *error);

#endif
