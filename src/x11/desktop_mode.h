/*
 * The desktop's own mode and viewport given back however a full-screen run
 * ends, SIGKILL included: the X server keeps a switched mode when the
 * client that switched it goes.
 */

#ifndef DESKTOP_MODE_H
#define DESKTOP_MODE_H

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

/* Once the library has started, before a mode is tried, in the full-screen
 * program only: where the server can switch modes, the keeper, a small
 * process that gives the mode back where the program cannot, is started
 * and told the desktop's mode and viewport. Without it (its program not
 * found, or no process to be had) the run goes on as before. */
void keep_desktop_mode();

/* The desktop's mode as the keeper was told it, without the driver's
 * private data, for the library's way back to be that very mode; false
 * where it was not read (the windowed program, a server without mode
 * switching). */
bool desktop_mode(XF86VidModeModeInfo *mode);

/* Once the mode is set, before its first frame: where the program
 * switched no mode and the viewport was at 0,0, the keeper goes. The modes
 * the program switches to are told to it as they are switched. Otherwise it
 * stays until the program has ended, and then gives back the program's
 * mode, waiting for a busy or stopped server; a mode it was never told, or
 * one another client chose, it keeps. */
void note_mode_set();

/* Before a message ends a run that failed before its first pause: the
 * desktop's own mode and viewport given back, and the keeper gone, so the
 * message is read at the user's resolution and a mode chosen while it is
 * shown is kept. */
void give_desktop_mode_back();

#endif
