/*
 * The program under X on a POSIX system: where the stop signals and the X
 * display join the animation (platform.h).
 */

#include <allegro.h>
#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "posix/signals.h"
#include "desktop_mode.h"
#include "display_lost.h"
#include "message_box.h"
#include "shared_memory.h"
#include "wide_mode.h"
#include "window_class.h"
#include "x_present.h"
#include "x_visual.h"

/* Gives the display back where the run ends early; a stop signal that
 * comes while the library shuts down still ends the run with its status. */
static void shut_down()
{
   allegro_exit();
   library_shut_down();
}

/* Before a mode is set: the run ends as every failure does, the reason
 * shown in the box, status 1. */
static void fail(const char *reason)
{
   platform_message_begins();
   allegro_message("%s", reason);
   platform_message_ends();
   exit(1);
}

void platform_before_start()
{
   note_ignored_signals();
   name_the_window();
}

void platform_started()
{
   take_stop_signals();
   show_messages_as_written();
   end_quietly_when_display_lost();
   /* The screen image's shared memory and the wide mode have ways round of their own. */
   stop_when_request_refused(
      [](const XErrorEvent *error) { return shared_memory_error(error) || wide_mode_error(error); });
   if (ANIM_GFX_DRIVER == GFX_XWINDOWS_FULLSCREEN)
      keep_desktop_mode();
   /* Before any mode is set: the library shows its screen image from then on. */
   if (!check_shared_memory())
      fail("cannot set the mode without shared memory (no memory to name the display)");
}

int platform_unserved_depth()
{
   return unserved_visual_depth();
}

void platform_mode_set()
{
   note_mode_set();
   label_the_shown_window();
}

void platform_picture_read()
{
   end_if_stopped();
}

void platform_frame_presented()
{
   send_frame_to_x();
}

void platform_pause_begins()
{
   /* After the X server has refused a request (the window destroyed from
    * outside, say): the display given back, and status 1. */
   if (request_refused()) {
      shut_down();
      exit(1);
   }
   begin_waiting();
}

void platform_pause_ends()
{
   end_waiting();
}

void platform_scenes_over()
{
}

void platform_message_begins()
{
   /* Only the box's wait is a wait (message_box.cpp): the message is made
    * with malloc, where a stop signal must not shut the library down. The
    * run failed before its first pause, and the box is shown on the
    * desktop as the user had it. */
   give_desktop_mode_back();
}

void platform_message_ends()
{
   /* The run ends now: a stop signal that came during the message, or
    * comes while the library shuts down, still ends it with its own status. */
   shut_down();
}

bool platform_display_failed()
{
   /* A stop signal that came while the library shut down ends the run
    * with its status. Giving the display back can meet the refusal too. */
   library_shut_down();
   return request_refused();
}
