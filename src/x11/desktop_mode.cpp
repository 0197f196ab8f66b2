/*
 * The desktop's own mode given back however the run ends (desktop_mode.h).
 *
 * For the full screen the library switches the X server to a 640x480 mode
 * (XF86VidMode), with the viewport at 0,0. As it shuts down it switches to
 * the first mode the server lists, which need not be the desktop's, and
 * leaves the viewport where the server puts it; and the server keeps a
 * switched mode when its client goes: a run killed with SIGKILL, or a crash
 * whose shutdown never finishes, left the monitor at 640x480, showing only
 * the desktop's top-left corner.
 *
 * Only something outside the program outlives a SIGKILL, so before the
 * library starts (while the program has one thread: the keeper will use
 * Xlib) a small process is forked, the keeper. It keeps one end of a socket
 * and nothing else of the program's: no X connection, no folder, no stream.
 * The program tells it the desktop's mode and viewport before a mode is
 * set, then the mode it is in once the pictures are read (the server has
 * finished setting it by then), or that it may go when the desktop was
 * left as it was. The socket's other end closes when the program ends, however it
 * ends: the kernel closes it for a SIGKILL too. The keeper then connects
 * once and, where the server is in the program's mode or in the one the
 * library switched back to, gives the desktop its mode and viewport back; a
 * mode that another client chose meanwhile is kept. It has a second for
 * that; a server that went away only fails its connection.
 */

#include "desktop_mode.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/xf86vmode.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* What the program tells the keeper, one message at a time. */
struct Word {
   enum { DESKTOP, PROGRAM, GO } what;
   int screen;
   XF86VidModeModeInfo mode;   /* without the driver's private data */
   int x, y;                   /* the desktop's viewport */
};

static int to_keeper = -1;
static pid_t keeper;
static Word desktop;

/* The mode the server is in now. */
static bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   int dotclock;
   XF86VidModeModeLine line;
   if (!XF86VidModeGetModeLine(display, screen, &dotclock, &line))
      return false;
   if (line.privsize > 0)
      XFree(line.c_private);
   *mode = { static_cast<unsigned int>(dotclock), line.hdisplay, line.hsyncstart, line.hsyncend, line.htotal,
             line.hskew, line.vdisplay, line.vsyncstart, line.vsyncend, line.vtotal, line.flags, 0, NULL };
   return true;
}

static bool same_mode(const XF86VidModeModeInfo &a, const XF86VidModeModeInfo &b)
{
   return a.dotclock == b.dotclock && a.hdisplay == b.hdisplay && a.hsyncstart == b.hsyncstart &&
          a.hsyncend == b.hsyncend && a.htotal == b.htotal && a.hskew == b.hskew && a.vdisplay == b.vdisplay &&
          a.vsyncstart == b.vsyncstart && a.vsyncend == b.vsyncend && a.vtotal == b.vtotal && a.flags == b.flags;
}

/* --- the keeper ---------------------------------------------------------------------- */

static int ignore_error(Display *, XErrorEvent *)
{
   return 0;
}

static int end_keeper(Display *)
{
   _exit(0);
}

/* True when the mode is the one the library switches back to as it shuts
 * down: the first the server lists, which need not be the desktop's. */
static bool library_way_back(Display *display, int screen, const XF86VidModeModeInfo &mode)
{
   int count;
   XF86VidModeModeInfo **modes;
   if (!XF86VidModeGetAllModeLines(display, screen, &count, &modes))
      return false;
   bool first = count > 0 && same_mode(*modes[0], mode);
   XFree(modes);
   return first;
}

/* Where the server is in the program's mode (or, the program gone before it
 * said which, in any but the desktop's), or in the one the library switched
 * back to, the desktop's mode back, mode switching unlocked as the library
 * leaves it; and in the desktop's mode, the desktop's viewport. A mode that
 * another client chose is kept. */
static void give_back(const XF86VidModeModeInfo *program)
{
   alarm(1);
   XSetErrorHandler(ignore_error);
   XSetIOErrorHandler(end_keeper);
   Display *display = XOpenDisplay(NULL);
   if (!display)
      return;
   int screen = desktop.screen;
   XF86VidModeModeInfo now;
   if (current_mode(display, screen, &now)) {
      bool desktops = same_mode(now, desktop.mode);
      bool ours = !desktops && (!program || same_mode(now, *program) || library_way_back(display, screen, now));
      if (ours) {
         XF86VidModeLockModeSwitch(display, screen, False);
         XF86VidModeSwitchToMode(display, screen, &desktop.mode);
      }
      if (ours || desktops)
         XF86VidModeSetViewPort(display, screen, desktop.x, desktop.y);
   }
   XCloseDisplay(display);
}

/* Holds nothing of the program's but its end of the socket, and hears the
 * terminal's signals as the program does not need it to: the program
 * ending is what it waits for. */
static void leave_the_program(int from_program)
{
   prctl(PR_SET_NAME, "anim_mode_back");
   static const int terminal_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };
   for (int sig : terminal_signals)
      signal(sig, SIG_IGN);
   signal(SIGALRM, SIG_DFL);
   sigset_t none;
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);

   int null = open("/dev/null", O_RDWR);
   for (int fd = 0; fd < 3; fd++)
      dup2(null, fd);
   if (dup2(from_program, 3) == 3)
      close_range(4, ~0U, 0);
   if (chdir("/") != 0)
      _exit(0);
}

static void keep(int from_program)
{
   leave_the_program(from_program);
   bool told_desktop = false, told_program = false;
   XF86VidModeModeInfo program;
   for (;;) {
      Word word;
      ssize_t got = recv(3, &word, sizeof word, 0);
      if (got < 0 && errno == EINTR)
         continue;
      if (got != sizeof word)
         break;
      if (word.what == Word::GO)
         _exit(0);
      if (word.what == Word::DESKTOP) {
         desktop = word;
         told_desktop = true;
      }
      else {
         program = word.mode;
         told_program = true;
      }
   }
   if (told_desktop)
      give_back(told_program ? &program : NULL);
   _exit(0);
}

/* --- the program's side ------------------------------------------------------------- */

void start_mode_keeper()
{
   int ends[2];
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
      return;
   keeper = fork();
   if (keeper == 0) {
      close(ends[0]);
      keep(ends[1]);
   }
   close(ends[1]);
   if (keeper < 0)
      close(ends[0]);
   else
      to_keeper = ends[0];
}

static void tell(const Word &word)
{
   /* A keeper that is gone costs the program nothing, not a SIGPIPE. */
   send(to_keeper, &word, sizeof word, MSG_NOSIGNAL);
}

static void let_keeper_go()
{
   tell({ Word::GO, 0, {}, 0, 0 });
   close(to_keeper);
   to_keeper = -1;
   while (waitpid(keeper, NULL, 0) < 0 && errno == EINTR)
      ;
}

void note_desktop_mode()
{
   if (to_keeper < 0)
      return;
   /* The library's input thread uses the same connection. */
   XLOCK();
   int event_base, error_base;
   desktop.what = Word::DESKTOP;
   desktop.screen = _xwin.screen;
   bool known = XF86VidModeQueryExtension(_xwin.display, &event_base, &error_base) &&
                current_mode(_xwin.display, _xwin.screen, &desktop.mode) &&
                XF86VidModeGetViewPort(_xwin.display, _xwin.screen, &desktop.x, &desktop.y);
   XUNLOCK();
   /* A server without the extension (Xvfb) switches nothing. */
   if (known)
      tell(desktop);
   else
      let_keeper_go();
}

void note_program_mode()
{
   if (to_keeper < 0)
      return;
   Word program = { Word::PROGRAM, _xwin.screen, {}, 0, 0 };
   XLOCK();
   bool known = current_mode(_xwin.display, _xwin.screen, &program.mode) &&
                XF86VidModeGetViewPort(_xwin.display, _xwin.screen, &program.x, &program.y);
   XUNLOCK();
   /* Where the library switched nothing (the desktop already at 640x480, as
    * for a second copy, or the switch refused) it still moves the viewport
    * to 0,0: only a desktop left as it was needs no keeper. */
   if (known && same_mode(program.mode, desktop.mode) && program.x == desktop.x && program.y == desktop.y)
      let_keeper_go();
   else
      tell(program);
}
