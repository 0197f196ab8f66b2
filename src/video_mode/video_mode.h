/*
 * The X server's video mode as the full-screen program and its keeper
 * (mode_back/mode_back.cpp) know it, and what the program tells the keeper. Nothing
 * here calls the X library: the keeper loads it only when it needs it.
 */

#ifndef VIDEO_MODE_H
#define VIDEO_MODE_H

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

/* One message on the socket between them, at a time. Both ends are built
 * together, so the layout is theirs alone. The desktop's mode and viewport
 * come first; then each mode the program switches to; the keeper may go,
 * nothing of the desktop's changed; or it gives the desktop's mode back
 * now, before a message is shown, and ends. */
struct KeeperWord {
   enum What { DESKTOP, PROGRAM, GO, NOW } what;
   int screen;
   XF86VidModeModeInfo mode;   /* without the driver's private data */
   int x, y;                   /* the viewport */
};

/* The descriptor the keeper finds the program's end of the socket on. */
enum { KEEPER_SOCKET = 3 };

/* A mode as the server's mode line gives it, without the driver's private data. */
XF86VidModeModeInfo mode_of(int dotclock, const XF86VidModeModeLine &line);

/* The same timings, whatever private data either has. */
bool same_mode(const XF86VidModeModeInfo &a, const XF86VidModeModeInfo &b);

#endif
