/*
 * The desktop's own mode given back however the run ends (desktop_mode.h):
 * the program's side.
 *
 * For the full screen the library switches the X server to a 640x480 mode
 * (XF86VidMode), with the viewport at 0,0. As it shuts down it switches to
 * the first mode the server lists, which need not be the desktop's, and
 * leaves the viewport where the server puts it; and the server keeps a
 * switched mode when its client goes: a run killed with SIGKILL, or a crash
 * whose shutdown never finishes, left the monitor at 640x480, showing only
 * the desktop's top-left corner.
 *
 * So once the library has started, where the server can switch modes, the
 * keeper, a small program of its own (mode_back.cpp), is started with one
 * end of a socket and told the desktop's mode and viewport, before a mode
 * is set. Started, not forked: a forked copy of the program living beside
 * it made every first write to the program's memory a copy (2 ms of the
 * program's time before its first frame). Once the first frame is shown,
 * it is told the mode the program is in, or that it may go when the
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
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix/signals.h"
#include "video_mode.h"

extern char **environ;

bool current_mode(Display *display, int screen, XF86VidModeModeInfo *mode)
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

static void let_keeper_go()
{
   tell({ KeeperWord::GO, 0, {}, 0, 0 });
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
   if (!known)
      return;
   start_keeper();
   if (to_keeper >= 0)
      tell(desktop);
}

void note_program_mode()
{
   if (to_keeper < 0)
      return;
   KeeperWord program = { KeeperWord::PROGRAM, _xwin.screen, {}, 0, 0 };
   /* Where the library switched nothing (the desktop already at 640x480, as
    * for a second copy, or the switch refused) it still moves the viewport
    * to 0,0: only a desktop left as it was needs no keeper. The keeper is
    * told the mode alone, so the viewport is asked only for that. */
   XLOCK();
   bool as_it_was = current_mode(_xwin.display, _xwin.screen, &program.mode) &&
                    same_mode(program.mode, desktop.mode) &&
                    XF86VidModeGetViewPort(_xwin.display, _xwin.screen, &program.x, &program.y) &&
                    program.x == desktop.x && program.y == desktop.y;
   XUNLOCK();
   if (as_it_was)
      let_keeper_go();
   else
      tell(program);
}
