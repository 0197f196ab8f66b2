/*
 * Losing the X display (display_lost.h).
 *
 * Xlib's own handler for a lost connection calls exit(), usually on the
 * library's input thread; the library's shutdown, registered with atexit,
 * then tears the screen down while the main thread is still drawing into
 * it, and the process dies of the crash that follows. With the display gone
 * there is nothing left to give back, so this handler leaves at once.
 */

#include "display_lost.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <unistd.h>

static int on_display_lost(Display *)
{
   fputs("the connection to the X display was lost; the animation stops\n", stderr);
   _exit(1);
}

void end_quietly_when_display_lost()
{
   XSetIOErrorHandler(on_display_lost);
}
