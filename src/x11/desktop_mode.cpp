/*
 * The desktop's own mode given back however the run ends (desktop_mode.h):
 * the program's side.
 *
 * For the full screen the library switches the X server to a mode that
 * holds its 640x480 screen (XF86VidMode), with the viewport at 0,0, and as
 * it shuts down switches back to the first mode it was listed, which the
 * program makes the desktop's (wide_mode.cpp); the viewport it leaves where
 * the server puts it. And the server keeps a switched mode when its client
 * goes: a run killed with SIGKILL, or a crash whose shutdown never finishes,
 * left the monitor at 640x480, showing only the desktop's top-left corner.
 *
 * So once the library has started, where the server can switch modes, the
 * keeper, a small program of its own (mode_back/), is started with one
 * end of a socket and told the desktop's mode and viewport, before a mode
 * is set. Started, not forked: a forked copy of the program living beside
 * it made every first write to the program's memory a copy (2 ms of the
 * program's time before its first frame). It is told each mode the program
 * switches the server to, as it is switched, and it acts on that mode
 * alone: the desktop's mode is another copy's 640x480 when a second copy
 * starts during the first's run, and a mode the keeper was never told is
 * not the program's. Once the mode is set it is told to go where the
 * desktop was left as it was. The socket's other end closes when the
 * program ends, however it ends, and the keeper then sees to the mode.
 */

#include "desktop_mode.h"

#include <allegro.h>
#include <xalleg.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix/signals.h"
#include "video_mode/video_mode.h"

extern char **environ;

/* The mode the server is in now, without the driver's private data; false
 * when it cannot tell. */
static bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   int dotclock;
   XF86VidModeModeLine line;
   if (!XF86VidModeGetModeLine(display, screen, &dotclock, &line))
      return false;
   if (line.privsize > 0)
      XFree(line.c_private);
   *mode = mode_of(dotclock, line);
   return true;
}

static int to_keeper = -1;
static pid_t keeper;
static KeeperWord desktop;
static bool desktop_known;

/* Starts the keeper with its end of the socket as KEEPER_SOCKET and the
 * terminal's signals blocked until it ignores them; its pid, or -1. Its
 * program lies beside this one in the build folder, and where it is
 * installed at ANIM_KEEPER_INSTALLED from this one's folder. */
static pid_t spawn_keeper(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes)
{
   char folder[PATH_MAX];
   ssize_t length = readlink("/proc/self/exe", folder, sizeof folder - 1);
   if (length <= 0)
      return -1;
   folder[length] = '\0';
   *(strrchr(folder, '/') + 1) = '\0';

   static const char *const places[] = { "anim_mode_back", ANIM_KEEPER_INSTALLED };
   char *argv[] = { const_cast<char *>("anim_mode_back"), NULL };
   for (const char *place : places) {
      char path[PATH_MAX];
      pid_t pid;
      if (snprintf(path, sizeof path, "%s%s", folder, place) < static_cast<int>(sizeof path) &&
          posix_spawn(&pid, path, actions, attributes, argv, environ) == 0)
         return pid;
   }
   return -1;
}

static void start_keeper()
{
   int ends[2];
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
      return;
   posix_spawn_file_actions_t actions;
   posix_spawnattr_t attributes;
   sigset_t terminal;
   sigemptyset(&terminal);
   for (int sig : stop_signals)
      sigaddset(&terminal, sig);
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, ends[1], KEEPER_SOCKET);
   posix_spawnattr_init(&attributes);
   posix_spawnattr_setsigmask(&attributes, &terminal);
   posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
   keeper = spawn_keeper(&actions, &attributes);
   posix_spawnattr_destroy(&attributes);
   posix_spawn_file_actions_destroy(&actions);

   close(ends[1]);
   if (keeper < 0)
      close(ends[0]);
   else
      to_keeper = ends[0];
}

static void tell(const KeeperWord &word)
{
   /* A keeper that is gone costs the program nothing, not a SIGPIPE. */
   send(to_keeper, &word, sizeof word, MSG_NOSIGNAL);
}

/* The keeper told its last word, and waited for: it ends after it. */
static void end_keeper(KeeperWord::What what)
{
   tell({ what, 0, {}, 0, 0 });
   close(to_keeper);
   to_keeper = -1;
   while (waitpid(keeper, NULL, 0) < 0 && errno == EINTR)
      ;
}

void keep_desktop_mode()
{
   /* The library's input thread uses the same connection. */
   XLOCK();
   int event_base, error_base;
   desktop.what = KeeperWord::DESKTOP;
   desktop.screen = _xwin.screen;
   bool known = XF86VidModeQueryExtension(_xwin.display, &event_base, &error_base) &&
                current_mode(_xwin.display, _xwin.screen, &desktop.mode) &&
                XF86VidModeGetViewPort(_xwin.display, _xwin.screen, &desktop.x, &desktop.y);
   XUNLOCK();
   /* A server without the extension (Xvfb) switches nothing. */
   desktop_known = known;
   if (!known)
      return;
   start_keeper();
   if (to_keeper >= 0)
      tell(desktop);
}

bool desktop_mode(XF86VidModeModeInfo *mode)
{
   if (!desktop_known)
      return false;
   *mode = desktop.mode;
   return true;
}

static bool switched;

/* The library's switches, and the wide mode's, bind to this definition, the
 * executable's: the keeper hears of a mode before the server is asked for
 * it, so a run killed at any moment leaves it knowing the mode it may give
 * back. The way back to the desktop's own mode is no mode of the program's. */
extern "C" Bool XF86VidModeSwitchToMode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   static auto switch_to =
      reinterpret_cast<decltype(&XF86VidModeSwitchToMode)>(dlsym(RTLD_NEXT, "XF86VidModeSwitchToMode"));
   if (to_keeper >= 0 && !same_mode(*mode, desktop.mode)) {
      switched = true;
      tell({ KeeperWord::PROGRAM, screen, *mode, 0, 0 });
   }
   return switch_to && switch_to(display, screen, mode);
}

void note_mode_set()
{
   if (to_keeper < 0 || switched)
      return;
   /* Nothing switched (the desktop already in the mode, as for a second
    * copy, or the switch refused), the library still moved the viewport
    * to 0,0; the keeper gives back the viewport alone, or goes. */
   if (desktop.x == 0 && desktop.y == 0)
      end_keeper(KeeperWord::GO);
   else
      tell({ KeeperWord::PROGRAM, desktop.screen, desktop.mode, 0, 0 });
}

void give_desktop_mode_back()
{
   if (to_keeper < 0)
      return;
   /* The library's way back to the desktop's mode done first. */
   XLOCK();
   XSync(_xwin.display, False);
   XUNLOCK();
   end_keeper(KeeperWord::NOW);
}
