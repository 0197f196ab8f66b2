/*
 * The desktop's own mode and viewport given back however a full-screen run
 * ends, SIGKILL included: the X server keeps a switched mode when the
 * client that switched it goes.
 */

#ifndef DESKTOP_MODE_H
#define DESKTOP_MODE_H

/* Before the library starts, in the full-screen program only: the keeper,
 * a small process that gives the mode back where the program cannot, is
 * started. Without it (no process to be had) the run goes on as before. */
void start_mode_keeper();

/* Once the library has started, before a mode is tried: the desktop's mode
 * and viewport are told to the keeper. */
void note_desktop_mode();

/* Once the mode is set and the server has finished setting it (asked at
 * once, the answer would wait for that): the mode the program is in is
 * told to the keeper, or, when the desktop's mode and viewport are as they
 * were, the keeper goes. Otherwise it stays until the program has ended,
 * and then sees to the mode within a second. */
void note_program_mode();

#endif
