/*
 * The stop signals (signals.h).
 *
 * The library puts handlers of its own on SIGINT, SIGQUIT and SIGTERM, over
 * ignored ones too, and shuts itself down in them whatever the program is
 * doing. Instead: a signal that was ignored when the program started stays
 * ignored; the others, and SIGHUP, end the run with the library shut down
 * (a full screen is given back) and the signal's usual status: at once when
 * they come while the program only waits (a pause, a message box), after the
 * picture being read while the pictures are prepared (a read that the signal
 * cuts short is not reported), or else at the next pause, once the frame
 * being drawn is on the screen.
 */

#include "signals.h"

#include <allegro.h>
#include <csignal>

static const int stop_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };
static bool ignored_at_start[4];
static volatile sig_atomic_t resting, caught;

static void end_by_signal(int sig)
{
   resting = 0;   /* a second signal now only waits for this one to end */
   allegro_exit();
   signal(sig, SIG_DFL);
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, sig);
   sigprocmask(SIG_UNBLOCK, &set, NULL);
   raise(sig);
}

static void on_stop_signal(int sig)
{
   if (resting)
      end_by_signal(sig);
   else
      caught = sig;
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
   resting = 1;
   end_if_stopped();
}

void end_waiting()
{
   resting = 0;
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
}
