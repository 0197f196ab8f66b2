/*
 * The stop signals and crashes (signals.h).
 *
 * The library puts handlers of its own on SIGINT, SIGQUIT and SIGTERM, over
 * ignored ones too, and shuts itself down in them whatever the program is
 * doing: inside malloc, that waits for ever on the heap's lock. Instead: a
 * signal that was ignored when the program started stays ignored; the
 * others, and SIGHUP, end the run with the library shut down (a full screen
 * is given back) and the signal's usual status. The handler itself ends the
 * run only while the program does nothing but wait (a pause, the message
 * box's wait) or once the library is down; anywhere else it only notes the
 * signal, and the program ends the run at its next safe point: after the
 * picture being read while the pictures are prepared (a read that the
 * signal cuts short is not reported), before the message box shows, at the
 * next pause once the frame being drawn is on the screen, or as soon as the
 * library has shut down.
 *
 * An X server that does not answer (stopped, or behind a link that hangs)
 * holds the library's X lock on its input thread: the next safe point never
 * comes, and a shutdown waits for ever. So the first stop signal also gives
 * the run one second: the display is given back within it when it can be,
 * and then, or at once after a shutdown that finished, the process ends
 * with that signal's own status.
 *
 * The library's handler for a crash shuts it down too, and after a heap
 * corruption that can wait for ever. This one gives the display back as
 * well, but only for a second: then, or at a second crash, the process ends
 * with the first crash's signal (a core where the system keeps them).
 */

#include "signals.h"

#include <allegro.h>
#include <csignal>
#include <unistd.h>

static const int crash_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
static bool ignored_at_start[4];

/* Where the program is, as the handler must know it. */
enum { BUSY, WAITING, DOWN };
static volatile sig_atomic_t state = BUSY, caught, stopping, crashed;

static void unblock(int sig)
{
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, sig);
   sigprocmask(SIG_UNBLOCK, &set, NULL);
}

/* Ends the process with the signal's own default action. */
static void die_of(int sig)
{
   signal(sig, SIG_DFL);
   unblock(sig);
   raise(sig);
   _exit(128 + sig);   /* a signal whose default is to go on: never one of these */
}

static void end_by_signal(int sig)
{
   /* A second stop signal now only waits for this one to end. */
   sigset_t set;
   sigemptyset(&set);
   for (int stop : stop_signals)
      sigaddset(&set, stop);
   sigprocmask(SIG_BLOCK, &set, NULL);
   if (state != DOWN)
      allegro_exit();
   die_of(sig);
}

static void end_as_stopped(int)
{
   die_of(stopping);
}

static void on_stop_signal(int sig)
{
   /* The run's second, from the first stop signal; a crash keeps its own. */
   if (!stopping && !crashed) {
      stopping = sig;
      signal(SIGALRM, end_as_stopped);
      alarm(1);
   }
   /* A second one while busy (a slow shutdown, say) changes nothing: the
    * run ends with the first one's status. */
   if (state == BUSY) {
      if (!caught)
         caught = sig;
   }
   else
      end_by_signal(sig);
}

static void end_as_crashed(int)
{
   die_of(crashed);
}

static void on_crash(int sig)
{
   crashed = sig;
   for (int other : crash_signals)
      signal(other, end_as_crashed);
   signal(SIGALRM, end_as_crashed);
   alarm(1);
   if (state != DOWN)
      allegro_exit();
   die_of(sig);
}

void note_ignored_signals()
{
   for (int i = 0; i < 4; i++) {
      struct sigaction old;
      sigaction(stop_signals[i], NULL, &old);
      ignored_at_start[i] = old.sa_handler == SIG_IGN;
   }
}

void end_if_stopped()
{
   if (caught)
      end_by_signal(caught);
}

void begin_waiting()
{
   state = WAITING;
   end_if_stopped();
}

void end_waiting()
{
   state = BUSY;
}

void library_shut_down()
{
   state = DOWN;
   end_if_stopped();
}

void take_stop_signals()
{
   struct sigaction sa = {};
   sa.sa_handler = on_stop_signal;
   sigemptyset(&sa.sa_mask);
   for (int sig : stop_signals)
      sigaddset(&sa.sa_mask, sig);
   for (int i = 0; i < 4; i++) {
      if (ignored_at_start[i])
         signal(stop_signals[i], SIG_IGN);
      else
         sigaction(stop_signals[i], &sa, NULL);
   }
   /* The stop signals wait while a crash is dealt with. */
   sa.sa_handler = on_crash;
   for (int sig : crash_signals)
      sigaction(sig, &sa, NULL);

   /* A launcher may leave signals blocked, and the mask survives exec:
    * blocked, a stop would never be heard, nor its second's end. */
   sigset_t served;
   sigemptyset(&served);
   for (int sig : stop_signals)
      sigaddset(&served, sig);
   for (int sig : crash_signals)
      sigaddset(&served, sig);
   sigaddset(&served, SIGALRM);
   sigprocmask(SIG_UNBLOCK, &served, NULL);
}
