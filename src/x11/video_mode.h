/*
 * The X server's video mode as the full-screen program and its keeper
 * (mode_back.cpp) know it, and what the program tells the keeper.
 */

#ifndef VIDEO_MODE_H
#define VIDEO_MODE_H

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

/* One message on the socket between them, at a time. Both ends are built
 * together, so the layout is theirs alone. */
struct KeeperWord {
   enum { DESKTOP, PROGRAM, GO } what;
   int screen;
   XF86VidModeModeInfo mode;   /* without the driver's private data */
   int x, y;                   /* the viewport */
};

/* The descriptor the keeper finds the program's end of the socket on. */
enum { KEEPER_SOCKET = 3 };

/* The mode the server is in now; false when it cannot tell. */
bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode);

/* The same timings, whatever private data either has. */
bool same_mode(const XF86VidModeModeInfo &a, const XF86VidModeModeInfo &b);

#endif
