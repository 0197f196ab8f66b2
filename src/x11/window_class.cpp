/*
 * The window's name, class and icon under X (window_class.h).
 *
 * The library takes the class and the icon for the window it manages when
 * it creates it, in install_allegro, and ignores later changes; its
 * full-screen window, made when the mode is set, gets neither.
 */

#include <allegro.h>
#include <xalleg.h>
#include <X11/Xatom.h>
#include <cstdint>
#include <initializer_list>

#include "window_class.h"
#include "window_icon.h"

/* The library's window icon, as XPM data; its manual declares it, no header does. */
extern "C" void *allegro_icon;

#ifndef ANIM_WM_CLASS
#error "build with -DANIM_WM_CLASS=\"<program name>\""
#endif

/* The icon as _NET_WM_ICON holds it: for each size its width, height and
 * ARGB pixels, each in a long, which is how Xlib takes 32-bit properties. */
static unsigned long net_wm_icon[2 + 48 * 48 + 2 + 64 * 64];

static void make_net_wm_icon()
{
   unsigned long *out = net_wm_icon;
   *out++ = 48;
   *out++ = 48;
   for (uint32_t argb : anim_icon_48)
      *out++ = argb;
   *out++ = 64;
   *out++ = 64;
   for (uint32_t argb : anim_icon_64)
      *out++ = argb;
}

void name_the_window()
{
   xwin_set_window_name(ANIM_WM_CLASS, ANIM_WM_CLASS);
   make_net_wm_icon();
   allegro_icon = const_cast<char **>(anim_icon_xpm);   /* the library only reads it */
}

void label_the_shown_window()
{
   char name[] = ANIM_WM_CLASS;
   XClassHint hint = { name, name };
   Atom icon = XInternAtom(_xwin.display, "_NET_WM_ICON", False);

   XLOCK();
   for (Window w : { _xwin.wm_window, _xwin.fs_window }) {
      if (w == None)
         continue;
      XSetClassHint(_xwin.display, w, &hint);
      XChangeProperty(_xwin.display, w, icon, XA_CARDINAL, 32, PropModeReplace,
                      (const unsigned char *)net_wm_icon,
                      sizeof net_wm_icon / sizeof net_wm_icon[0]);
   }
   XFlush(_xwin.display);
   XUNLOCK();
}
