/*
 * The program on Windows (platform.h): the library does nearly everything;
 * this part asks for a timer fine enough for the pauses.
 *
 * The library pauses with Sleep. Since Windows 10 version 2004 each process
 * has the timer resolution it asks for, and one that asks for nothing gets
 * the default 15.6 ms tick, whatever other programs ask: a 50 ms pause then
 * lasts up to 62.5 ms and scenes 1 and 2 play a quarter slow. So a 1 ms
 * period is asked for before the first pause and given back after the last
 * (or, on any other way out, as the process ends).
 */

#include <windows.h>
#include <mmsystem.h>
#include <cstdlib>

#include "platform.h"

static bool fine_timer;

static void give_back_fine_timer()
{
   if (fine_timer) {
      timeEndPeriod(1);
      fine_timer = false;
   }
}

void platform_pause_begins()
{
   if (fine_timer)
      return;
   if (timeBeginPeriod(1) == TIMERR_NOERROR) {
      fine_timer = true;
      atexit(give_back_fine_timer);
   }
}

void platform_scenes_over()
{
   give_back_fine_timer();
}

void platform_before_start() {}
void platform_started() {}
int platform_unserved_depth() { return 0; }
void platform_mode_set() {}
void platform_picture_read() {}
void platform_frame_presented() {}
void platform_pause_ends() {}
void platform_message_begins() {}
void platform_message_ends() {}
bool platform_display_failed() { return false; }
