/*
 * The X server's video mode, asked and compared (video_mode.h).
 */

#include "video_mode.h"

// Reads the server's current timings into a mode record that owns no memory, and compares two such
// records field by field.
bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   int dotclock;
   XF86VidModeModeLine line;
   if (!XF86VidModeGetModeLine(display, screen, &dotclock, &line))
      return false;
   // The X library allocated this block for the call; the result carries privsize 0 and NULL
   // instead, so its holder has nothing to free.
   if (line.privsize > 0)
      XFree(line.c_private);
   *mode = { static_cast<unsigned int>(dotclock), line.hdisplay, line.hsyncstart, line.hsyncend, line.htotal,
             line.hskew, line.vdisplay, line.vsyncstart, line.vsyncend, line.vtotal, line.flags, 0, NULL };
   return true;
}

bool same_mode(const XF86VidModeModeInfo &a, const XF86VidModeModeInfo &b)
{
   // Size alone is not enough: two 1920x1080 modes with different dot clocks compare unequal.
   return a.dotclock == b.dotclock && a.hdisplay == b.hdisplay && a.hsyncstart == b.hsyncstart &&
          a.hsyncend == b.hsyncend && a.htotal == b.htotal && a.hskew == b.hskew && a.vdisplay == b.vdisplay &&
          a.vsyncstart == b.vsyncstart && a.vsyncend == b.vsyncend && a.vtotal == b.vtotal && a.flags == b.flags;
}
