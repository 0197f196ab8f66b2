/*
 * What the program does when the X display goes away under it.
 */

#ifndef DISPLAY_LOST_H
#define DISPLAY_LOST_H

/* From now on, losing the display ends the process with one line on
 * standard error and status 1. */
void end_quietly_when_display_lost();

#endif
