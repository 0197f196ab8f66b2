/*
 * Sending a presented frame to the X server (x_present.h).
 *
 * The library's X driver leaves the whole-screen copy in the X library's
 * output buffer, and it leaves only when the library's input thread next
 * syncs, up to 10 ms later and a little later every frame. A flush sends it
 * now, without waiting for the server to answer, so the frame is on the
 * screen for the whole of its pause. The library's own lock is taken, as its
 * driver does, because its input thread uses the same connection.
 */

#include "x_present.h"

#include <allegro.h>
#include <xalleg.h>

void send_frame_to_x()
{
   XLOCK();
   XFlush(_xwin.display);
   XUNLOCK();
}
