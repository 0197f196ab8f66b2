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
 * from the main thread, with the library shut down and status 1. But an
 * error that passed_over says is its own stops nothing: a part with a way
 * round of its own (shared_memory.h) takes it. The handler calls nothing
 * else, so the parts that know the way round call this file, never back. */
void stop_when_request_refused(bool (*passed_over)(const XErrorEvent *error));
bool request_refused();

/* Tells of the refused request and makes request_refused() true. */
void say_request_refused(Display *display, const XErrorEvent *error);

#endif
