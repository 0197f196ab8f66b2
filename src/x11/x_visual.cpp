/*
 * The X screen's visual, looked at before a mode is set (x_visual.h).
 *
 * The library reports any screen deeper than 16 bits as a 32-bit desktop and
 * sets the mode, but its colour conversion is written only for 5-5-5, 5-6-5
 * and 8-8-8 bits a channel, in red-green-blue or blue-green-red order. Into
 * any other layout, such as the 10-10-10 of a deep-colour screen, every frame
 * comes out in stripes of wrong colour. The window that the library made when
 * it started has the visual that every mode will draw into.
 */

#include "x_visual.h"

#include <allegro.h>
#include <xalleg.h>

/* True when the masks are the given red-green-blue ones, or their blue-green-red mirror. */
static bool layout(const Visual *v, unsigned long high, unsigned long middle, unsigned long low)
{
   return v->green_mask == middle &&
          ((v->red_mask == high && v->blue_mask == low) || (v->red_mask == low && v->blue_mask == high));
}

int unserved_visual_depth()
{
   const Visual *v = _xwin.visual;
   int depth = _xwin.window_depth;

   /* Paletted screens are for the depth table to refuse. */
   if (!v || depth <= 8)
      return 0;
   bool served = (depth == 15 && layout(v, 0x7C00, 0x3E0, 0x1F)) ||
                 (depth == 16 && layout(v, 0xF800, 0x7E0, 0x1F)) ||
                 ((depth == 24 || depth == 32) && layout(v, 0xFF0000, 0xFF00, 0xFF));
   return served ? 0 : depth;
}
