/*
 * The X server's video mode, made and compared (video_mode.h).
 */

#include "video_mode.h"

XF86VidModeModeInfo mode_of(int dotclock, const XF86VidModeModeLine &line)
{
   // The values follow the struct's field order. The private size and pointer end as 0 and NULL:
   // current_mode has already freed line.c_private by this call, so it must not be read here.
   return { static_cast<unsigned int>(dotclock), line.hdisplay, line.hsyncstart, line.hsyncend, line.htotal,
            line.hskew, line.vdisplay, line.vsyncstart, line.vsyncend, line.vtotal, line.flags, 0, NULL };
}

bool same_mode(const XF86VidModeModeInfo &a, const XF86VidModeModeInfo &b)
{
   // Field by field, not memcmp, which would also compare the private pointers and any padding.
   return a.dotclock == b.dotclock && a.hdisplay == b.hdisplay && a.hsyncstart == b.hsyncstart &&
          a.hsyncend == b.hsyncend && a.htotal == b.htotal && a.hskew == b.hskew && a.vdisplay == b.vdisplay &&
          a.vsyncstart == b.vsyncstart && a.vsyncend == b.vsyncend && a.vtotal == b.vtotal && a.flags == b.flags;
}
