/*
 * anim_mode_back: the full-screen program's keeper, which gives the desktop
 * its own mode and viewport back however the run ends (desktop_mode.h).
 *
 * The X server keeps a switched mode when the client that switched it goes,
 * and only a process outside the program outlives a SIGKILL of it. The
 * program starts this one before it sets a mode, with its end of a socket
 * on descriptor 3 and the terminal's stop signals blocked. It keeps nothing
 * else of the program's (no X connection, no folder, no stream) and shares
 * no memory with it.
 *
 * It is told the desktop's mode and viewport, then each mode the program
 * switches to, or that it may go. When the socket closes, however the
 * program ended (the kernel closes it for a SIGKILL too), it connects and,
 * where the server is in the program's last mode, gives the desktop its mode
 * and viewport back, or in the desktop's own mode its viewport; a mode that
 * another client chose, or any mode where it was told none, is kept. Told to
 * give them back now, for a message the program shows, it does the same at
 * once and ends. It waits for the server as long as the server may still
 * answer: a stopped or busy server gets its mode back once it goes on, a
 * server that went away only fails its connection, and against one that
 * never answers it gives up after twenty seconds, so that no process of the
 * run is left waiting for ever. Started any other way, it finds no socket
 * and ends at once.
 */

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "posix/signals.h"
#include "video_mode/video_mode.h"

static KeeperWord desktop;

/* The X library and its mode extension, loaded only once there is a mode to
 * give back. Through the run the keeper has nothing but the C library: it
 * starts as the program sets its mode and reads its pictures, and with
 * them loaded, its start held the program's first frame back 1.3 ms more. */
static struct {
   decltype(&XOpenDisplay) OpenDisplay;
   decltype(&XCloseDisplay) CloseDisplay;
   decltype(&XSetErrorHandler) SetErrorHandler;
   decltype(&XSetIOErrorHandler) SetIOErrorHandler;
   decltype(&XFree) Free;
   decltype(&XF86VidModeGetModeLine) GetModeLine;
   decltype(&XF86VidModeLockModeSwitch) LockModeSwitch;
   decltype(&XF86VidModeSwitchToMode) SwitchToMode;
   decltype(&XF86VidModeSetViewPort) SetViewPort;
} x;

template <typename Function>
static bool find(void *library, const char *name, Function *function)
{
   *function = reinterpret_cast<Function>(dlsym(library, name));
   return *function != NULL;
}

static bool load_xlib()
{
   void *xlib = dlopen("libX11.so.6", RTLD_NOW);
   void *vidmode = dlopen("libXxf86vm.so.1", RTLD_NOW);
   return xlib && vidmode && find(xlib, "XOpenDisplay", &x.OpenDisplay) &&
          find(xlib, "XCloseDisplay", &x.CloseDisplay) && find(xlib, "XSetErrorHandler", &x.SetErrorHandler) &&
          find(xlib, "XSetIOErrorHandler", &x.SetIOErrorHandler) && find(xlib, "XFree", &x.Free) &&
          find(vidmode, "XF86VidModeGetModeLine", &x.GetModeLine) &&
          find(vidmode, "XF86VidModeLockModeSwitch", &x.LockModeSwitch) &&
          find(vidmode, "XF86VidModeSwitchToMode", &x.SwitchToMode) &&
          find(vidmode, "XF86VidModeSetViewPort", &x.SetViewPort);
}

/* The mode the server is in now; false when it cannot tell. */
static bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   int dotclock;
   XF86VidModeModeLine line;
   if (!x.GetModeLine(display, screen, &dotclock, &line))
      return false;
   if (line.privsize > 0)
      x.Free(line.c_private);
   *mode = mode_of(dotclock, line);
   return true;
}

static int ignore_error(Display *, XErrorEvent *)
{
   return 0;
}

static int end_keeper(Display *)
{
   _exit(0);
}

/* Where the server is in the program's mode, the desktop's mode back, mode
 * switching unlocked as the library leaves it; and then, or where it is in
 * the desktop's mode, the desktop's viewport. A mode that another client
 * chose is kept, and so is every mode where the program switched none. */
static void give_back(const XF86VidModeModeInfo *program)
{
   alarm(20);
   if (!load_xlib())
      return;
   x.SetErrorHandler(ignore_error);
   x.SetIOErrorHandler(end_keeper);
   Display *display = x.OpenDisplay(NULL);
   if (!display)
      return;
   int screen = desktop.screen;
   XF86VidModeModeInfo now;
   if (current_mode(display, screen, &now)) {
      bool desktops = same_mode(now, desktop.mode);
      bool ours = !desktops && program && same_mode(now, *program);
      if (ours) {
         x.LockModeSwitch(display, screen, False);
         x.SwitchToMode(display, screen, &desktop.mode);
      }
      if (ours || desktops)
         x.SetViewPort(display, screen, desktop.x, desktop.y);
   }
   x.CloseDisplay(display);
}

/* The terminal's signals are heard by the program; the keeper waits for the
 * program's end. They were blocked from its start, so none came before it
 * could ignore them. */
static void leave_the_program()
{
   for (int sig : stop_signals)
      signal(sig, SIG_IGN);
   signal(SIGALRM, SIG_DFL);
   sigset_t none;
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);

   int null = open("/dev/null", O_RDWR);
   for (int fd = 0; fd < 3; fd++)
      if (fd != null)
         dup2(null, fd);
   close_range(KEEPER_SOCKET + 1, ~0U, 0);
   if (chdir("/") != 0)
      _exit(0);
}

int main()
{
   leave_the_program();
   bool told_desktop = false, told_program = false;
   XF86VidModeModeInfo program;
   for (;;) {
      KeeperWord word;
      ssize_t got = recv(KEEPER_SOCKET, &word, sizeof word, 0);
      if (got < 0 && errno == EINTR)
         continue;
      if (got != sizeof word)
         break;
      if (word.what == KeeperWord::GO)
         return 0;
      if (word.what == KeeperWord::NOW) {
         give_back(told_program ? &program : NULL);
         return 0;
      }
      if (word.what == KeeperWord::DESKTOP) {
         desktop = word;
         told_desktop = true;
      }
      else {
         program = word.mode;
         told_program = true;
      }
   }
   if (told_desktop && told_program)
      give_back(&program);
   return 0;
}
