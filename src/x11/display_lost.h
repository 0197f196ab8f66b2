/*
 * What the program does when the X display goes away under it, or refuses
 * one of its requests.
 */

#ifndef DISPLAY_LOST_H
#define DISPLAY_LOST_H

#include <X11/Xlib.h>

/* From now on, losing the display ends the process with one line on
 * standard error and status 1. */
void end_quietly_when_display_lost();

/* From now on, a request the X server refuses is told in one line on
 * standard error, and request_refused() is true; the run is then to end,
 * from the main thread, with the library shut down and status 1. */
void stop_when_request_refused();
bool request_refused();

/* Tells of the refused request and makes request_refused() true. */
void say_request_refused(Display *display, const XErrorEvent *error);

#endif
