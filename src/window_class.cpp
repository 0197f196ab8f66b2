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
#include <cstdio>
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

/*
 * The 48 px icon as an XPM image for the library, which puts it into the
 * window's WM_HINTS: pixels less than half opaque are clear ("  "), every
 * other colour gets two characters, in order of first use. 48 x 48 pixels
 * have fewer colours than the 64 x 64 names two characters give.
 */
static const char xpm_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";
static char xpm_values[32];
static char xpm_colours[48 * 48][sizeof "XX c #rrggbb"];
static char xpm_rows[48][2 * 48 + 1];
static const char *xpm[1 + 1 + 48 * 48 + 48];

static void make_xpm_icon()
{
   static uint32_t colours[48 * 48];
   int count = 0, k = 0;

   for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) {
         uint32_t argb = anim_icon_48[y * 48 + x];
         char *code = &xpm_rows[y][2 * x];
         if (argb >> 24 < 128) {
            code[0] = code[1] = ' ';
            continue;
         }
         uint32_t rgb = argb & 0xFFFFFF;
         if (k >= count || colours[k] != rgb) {   /* mostly the colour before it */
            k = 0;
            while (k < count && colours[k] != rgb)
               k++;
         }
         if (k == count) {
            colours[count++] = rgb;
            snprintf(xpm_colours[k], sizeof xpm_colours[k], "%c%c c #%06x",
                     xpm_digits[k / 64], xpm_digits[k % 64], (unsigned)rgb);
         }
         code[0] = xpm_digits[k / 64];
         code[1] = xpm_digits[k % 64];
      }

   snprintf(xpm_values, sizeof xpm_values, "48 48 %d 2", count + 1);
   int line = 0;
   xpm[line++] = xpm_values;
   xpm[line++] = "   c None";
   for (int c = 0; c < count; c++)
      xpm[line++] = xpm_colours[c];
   for (int y = 0; y < 48; y++)
      xpm[line++] = xpm_rows[y];
}

void name_the_window()
{
   xwin_set_window_name(ANIM_WM_CLASS, ANIM_WM_CLASS);
   make_net_wm_icon();
   make_xpm_icon();
   allegro_icon = const_cast<char **>(xpm);   /* the library only reads it */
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
