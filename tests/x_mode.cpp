/*
 * The X server's mode and viewport, for the tests (XF86VidMode): as another
 * client sees and sets them.
 *
 *   anim_x_mode             prints the mode and viewport: "1024x768 at 0,0"
 *   anim_x_mode WxH [X,Y]   switches to the first mode of that size, and
 *                           moves the viewport to X,Y
 *   anim_x_mode grab MS     holds the server for MS milliseconds, as a busy
 *                           client can: prints "grabbed" once it holds it
 *
 * Exit status: 0 when done, 1 when the display or the extension fails, 2 on
 * wrong arguments.
 */

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static int show(Display *display, int screen)
{
   int dotclock, x, y;
   XF86VidModeModeLine line;
   if (!XF86VidModeGetModeLine(display, screen, &dotclock, &line) ||
       !XF86VidModeGetViewPort(display, screen, &x, &y))
      return 1;
   printf("%dx%d at %d,%d\n", line.hdisplay, line.vdisplay, x, y);
   return 0;
}

static int set(Display *display, int screen, int w, int h, int x, int y)
{
   int count;
   XF86VidModeModeInfo **modes;
   if (!XF86VidModeGetAllModeLines(display, screen, &count, &modes))
      return 1;
   int status = 1;
   for (int i = 0; i < count && status; i++)
      if (modes[i]->hdisplay == w && modes[i]->vdisplay == h && XF86VidModeSwitchToMode(display, screen, modes[i]))
         status = 0;
   XFree(modes);
   if (status == 0)
      XF86VidModeSetViewPort(display, screen, x, y);
   XSync(display, False);
   return status;
}

static int grab(Display *display, int ms)
{
   XGrabServer(display);
   XSync(display, False);
   printf("grabbed\n");
   fflush(stdout);
   usleep(ms * 1000);
   XUngrabServer(display);
   XSync(display, False);
   return 0;
}

int main(int argc, char **argv)
{
   int w = 0, h = 0, x = 0, y = 0, ms = 0;
   bool grabbing = argc == 3 && strcmp(argv[1], "grab") == 0 && sscanf(argv[2], "%d", &ms) == 1;
   if (!grabbing && (argc > 3 || (argc > 1 && sscanf(argv[1], "%dx%d", &w, &h) != 2) ||
       (argc > 2 && sscanf(argv[2], "%d,%d", &x, &y) != 2))) {
      fprintf(stderr, "usage: anim_x_mode [WxH [X,Y] | grab MS]\n");
      return 2;
   }
   Display *display = XOpenDisplay(NULL);
   int event_base, error_base;
   if (!display || !XF86VidModeQueryExtension(display, &event_base, &error_base)) {
      fprintf(stderr, "anim_x_mode: no display with the XF86VidMode extension\n");
      return 1;
   }
   int screen = DefaultScreen(display);
   int status = grabbing ? grab(display, ms) : argc > 1 ? set(display, screen, w, h, x, y) : show(display, screen);
   XCloseDisplay(display);
   return status;
}
