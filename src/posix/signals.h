/*
 * The stop signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) on a POSIX system:
 * each ends the run with the library shut down and the signal's own status.
 * And a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): it ends the run
 * with its own status within a second, the display given back if it can be.
 */

#ifndef SIGNALS_H
#define SIGNALS_H

#include <csignal>

/* The stop signals: the terminal's and the session's. The full screen's
 * keeper, which waits for the program's end, ignores them. */
inline constexpr int stop_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };

/* Before the library starts, which puts handlers of its own on them. */
void note_ignored_signals();

/* Once it has: the ignored ones put back, the others taken. */
void take_stop_signals();

/* Ends the run now when a stop signal has come. */
void end_if_stopped();

/* From begin_waiting() to end_waiting() the program only waits (a pause,
 * a message box): a stop signal ends the run at once. */
void begin_waiting();
void end_waiting();

/* Once the library has shut down: a stop signal that came meanwhile ends
 * the run now, and one that comes later at once. */
void library_shut_down();

#endif
