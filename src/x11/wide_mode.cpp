/*
 * The full screen in the picture's own shape (wide_mode.h).
 *
 * The library's full screen asks the server for its modes, takes the one of
 * exactly 640x480 (or else the smallest that holds it), switches to it with
 * the viewport at 0,0, and centres its 640x480 screen in whatever the mode
 * is, black around it; it switches back to the first mode listed as it shuts
 * down. A monitor or a compositor then fills its panel with that mode: on a
 * 16:9 desktop a 640x480 mode comes out 4:3 stretched to 16:9.
 *
 * So the library's call for the list binds to this definition, the
 * executable's, in place of the X library's. It always lists the desktop's
 * own mode first, for the library to switch back to: the server's first is
 * often its largest, and a run that failed showed its message there. On a
 * desktop that is not 4:3 it puts the server in the smallest mode listed
 * with the desktop's shape that holds 640x480 (1280x720 on a 1920x1080
 * monitor, 864x486 from Xwayland), and the rest of the list leads the
 * library there. A switch the server refuses leaves the rest as the server
 * gave it, and the library its own 640x480, as on a 4:3 desktop.
 */

#include "wide_mode.h"

#include <allegro.h>
#include <X11/extensions/xf86vmode.h>
#include <X11/extensions/xf86vmproto.h>
#include <dlfcn.h>
#include <atomic>
#include <cstdlib>

#include "desktop_mode.h"
#include "video_mode/video_mode.h"

/* While the switch is tried: the number of its first request (the X library
 * asks the extension's version before it), and whether it was refused. */
static std::atomic<unsigned long> trying(0);
static std::atomic<bool> refused(false);

bool wide_mode_error(const XErrorEvent *error)
{
   if (trying == 0 || error->serial < trying || error->minor_code != X_XF86VidModeSwitchToMode)
      return false;
   refused = true;
   return true;
}

/* True when w x h has the shape of shape_w x shape_h, within 1 %. */
static bool same_shape(long w, long h, long shape_w, long shape_h)
{
   return labs(w * shape_h - shape_w * h) * 100 <= shape_w * h;
}

/* The smallest mode listed with the desktop's shape that holds 640x480, or NULL. */
static XF86VidModeModeInfo *wide_mode(XF86VidModeModeInfo **modes, int count, const XF86VidModeModeInfo &desktop)
{
   XF86VidModeModeInfo *best = NULL;
   for (int i = 0; i < count; i++) {
      XF86VidModeModeInfo *mode = modes[i];
      if (mode->hdisplay >= 640 && mode->vdisplay >= 480 &&
          same_shape(mode->hdisplay, mode->vdisplay, desktop.hdisplay, desktop.vdisplay) &&
          (!best || mode->hdisplay * mode->vdisplay < best->hdisplay * best->vdisplay))
         best = mode;
   }
   return best;
}

/* Switches the server to the mode; false when it refuses. The library holds
 * the connection, so the refusal comes back on this thread. */
static bool switch_to(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   refused = false;
   trying = NextRequest(display);
   XF86VidModeSwitchToMode(display, screen, mode);
   XSync(display, False);
   trying = 0;
   return !refused;
}

/* The modes the library is to see, in one block as the X library makes one,
 * for the library to free with XFree: the desktop's own first, for its way
 * back, then the others; copies without the driver's private data, which
 * the server does not need for a switch. */
static XF86VidModeModeInfo **library_list(const XF86VidModeModeInfo &desktop,
                                          XF86VidModeModeInfo *const others[], int count)
{
   int listed = count + 1;
   size_t size = listed * (sizeof(XF86VidModeModeInfo *) + sizeof(XF86VidModeModeInfo));
   XF86VidModeModeInfo **list = static_cast<XF86VidModeModeInfo **>(malloc(size));
   if (!list)
      return NULL;
   XF86VidModeModeInfo *copies = reinterpret_cast<XF86VidModeModeInfo *>(list + listed);
   for (int i = 0; i < listed; i++) {
      copies[i] = i == 0 ? desktop : *others[i - 1];
      copies[i].privsize = 0;
      copies[i].c_private = NULL;
      list[i] = &copies[i];
   }
   return list;
}

static void free_list(XF86VidModeModeInfo **modes, int count)
{
   for (int i = 0; i < count; i++)
      if (modes[i]->privsize > 0)
         XFree(modes[i]->c_private);
   XFree(modes);
}

extern "C" Bool XF86VidModeGetAllModeLines(Display *display, int screen, int *count, XF86VidModeModeInfo ***modes)
{
   static auto listed =
      reinterpret_cast<decltype(&XF86VidModeGetAllModeLines)>(dlsym(RTLD_NEXT, "XF86VidModeGetAllModeLines"));
   if (!listed || !listed(display, screen, count, modes))
      return False;
   XF86VidModeModeInfo desktop;
   if (ANIM_GFX_DRIVER != GFX_XWINDOWS_FULLSCREEN || !desktop_mode(&desktop))
      return True;
   XF86VidModeModeInfo *wide = NULL;
   if (!same_shape(desktop.hdisplay, desktop.vdisplay, 4, 3))
      wide = wide_mode(*modes, *count, desktop);
   if (wide && !same_mode(*wide, desktop) && !switch_to(display, screen, wide))
      wide = NULL;
   /* Where the server is in the wide mode, the library is led to it. Its
    * search for the smallest mode stops only at a mode of another size
    * past the one it found, so the desktop's mode is listed again before
    * it; the desktop's mode alone when it is the wide one. */
   XF86VidModeModeInfo *towards_wide[] = { &desktop, wide };
   int others = !wide ? *count : same_mode(*wide, desktop) ? 0 : 2;
   XF86VidModeModeInfo **list = library_list(desktop, wide ? towards_wide : *modes, others);
   if (!list)
      return True;
   free_list(*modes, *count);
   *modes = list;
   *count = others + 1;
   return True;
}
