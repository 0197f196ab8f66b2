/*
 * The desktop's own mode and viewport given back however a full-screen run
 * ends, SIGKILL included: the X server keeps a switched mode when the
 * client that switched it goes.
 */

#ifndef DESKTOP_MODE_H
#define DESKTOP_MODE_H

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

/* The mode the server is in now, without the driver's private data; false
 * when it cannot tell. */
bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode);

/* Once the library has started, before a mode is tried, in the full-screen
 * program only: where the server can switch modes, the keeper, a small
 * process that gives the mode back where the program cannot, is started
 * and told the desktop's mode and viewport. Without it (its program not
 * found, or no process to be had) the run goes on as before. */
void keep_desktop_mode();

/* Once the first frame is shown (the server has finished setting the mode;
 * asked at once, the answer would wait for that): the mode the program is
 * in is told to the keeper, or, when the desktop's mode and viewport are as
 * they were, the keeper goes. Otherwise it stays until the program has
 * ended, and then sees to the mode within a second; ended before it was
 * told, it takes any mode but the desktop's for the program's. */
void note_program_mode();

#endif
