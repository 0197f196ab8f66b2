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
#include <initializer_list>

#include "window_class.h"
#include "window_icon.h"

/* The library's window icon, as XPM data; its manual declares it, no header does. */
extern "C" void *allegro_icon;

#ifndef ANIM_WM_CLASS
#error "build with -DANIM_WM_CLASS=\"<program name>\""
#endif

void name_the_window()
{
   xwin_set_window_name(ANIM_WM_CLASS, ANIM_WM_CLASS);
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
                      (const unsigned char *)anim_icon_argb,
                      sizeof anim_icon_argb / sizeof anim_icon_argb[0]);
   }
   XFlush(_xwin.display);
   XUNLOCK();
}
