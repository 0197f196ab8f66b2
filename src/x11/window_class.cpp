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
 * window's WM_HINTS: pixels less than half opaque are clear ("  "), the
 * others take the nearest of a few of the icon's colours. The library
 * asks the X server for every colour of the image, one round trip each,
 * whenever it makes the window (at the start, and again as it shuts down),
 * so a few hundred colours would cost tens of milliseconds each time.
 */
static const int xpm_palette_size = 24;
static char xpm_values[32];
static char xpm_colours[xpm_palette_size][sizeof "X c #rrggbb"];
static char xpm_rows[48][48 + 1];
static const char *xpm[1 + 1 + xpm_palette_size + 48];

static int distance(uint32_t a, uint32_t b)
{
   int dr = (int)(a >> 16 & 0xFF) - (int)(b >> 16 & 0xFF);
   int dg = (int)(a >> 8 & 0xFF) - (int)(b >> 8 & 0xFF);
   int db = (int)(a & 0xFF) - (int)(b & 0xFF);
   return dr * dr + dg * dg + db * db;
}

static void make_xpm_icon()
{
   static const char codes[] = "abcdefghijklmnopqrstuvwxyz";
   static uint32_t colours[48 * 48];
   static int uses[48 * 48];
   int count = 0;

   /* Every opaque colour, with how often it is used. */
   for (uint32_t argb : anim_icon_48) {
      if (argb >> 24 < 128)
         continue;
      uint32_t rgb = argb & 0xFFFFFF;
      int k = 0;
      while (k < count && colours[k] != rgb)
         k++;
      if (k == count)
         colours[count++] = rgb;
      uses[k]++;
   }

   /* The palette: the most used colours first, each one that is not close
    * to one taken already, so that the small spots (eyes, cheeks) keep theirs. */
   static uint32_t palette_colours[xpm_palette_size];
   int palette = 0;
   while (palette < xpm_palette_size) {
      int best = -1;
      for (int k = 0; k < count; k++)
         if (uses[k] > 0 && (best < 0 || uses[k] > uses[best]))
            best = k;
      if (best < 0)
         break;
      uses[best] = 0;
      bool close = false;
      for (int q = 0; q < palette; q++)
         close = close || distance(colours[best], palette_colours[q]) <= 1200;
      if (close)
         continue;
      palette_colours[palette] = colours[best];
      snprintf(xpm_colours[palette], sizeof xpm_colours[palette], "%c c #%06x",
               codes[palette], (unsigned)colours[best]);
      palette++;
   }

   for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) {
         uint32_t argb = anim_icon_48[y * 48 + x];
         int nearest = 0;
         for (int k = 1; k < palette; k++)
            if (distance(argb, palette_colours[k]) < distance(argb, palette_colours[nearest]))
               nearest = k;
         xpm_rows[y][x] = argb >> 24 < 128 ? ' ' : codes[nearest];
      }

   snprintf(xpm_values, sizeof xpm_values, "48 48 %d 1", palette + 1);
   int line = 0;
   xpm[line++] = xpm_values;
   xpm[line++] = "  c None";
   for (int c = 0; c < palette; c++)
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
