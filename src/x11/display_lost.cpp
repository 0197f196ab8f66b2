/*
 * Losing the X display, and the X server refusing a request (display_lost.h).
 *
 * Xlib's own handler for a lost connection calls exit(), usually on the
 * library's input thread; the library's shutdown, registered with atexit,
 * then tears the screen down while the main thread is still drawing into
 * it, and the process dies of the crash that follows. With the display gone
 * there is nothing left to give back, so this handler leaves at once (the
 * screen image's shared memory is already marked for removal).
 *
 * A refused request (the window destroyed from outside, say) leaves the
 * connection up, so the mode can still be given back; but the handler runs
 * on whichever thread read the error, often the library's input thread,
 * which the library's shutdown waits for. So it only says so, once, and
 * the main thread stops at its next pause.
 */

#include "display_lost.h"

#include <X11/Xlib.h>
#include <atomic>
#include <cstdio>
#include <unistd.h>

static std::atomic<bool> refused(false);
static std::atomic<bool (*)(const XErrorEvent *)> passed_over(nullptr);

static int on_display_lost(Display *)
{
   fputs("the connection to the X display was lost; the animation stops\n", stderr);
   _exit(1);
}

void end_quietly_when_display_lost()
{
   XSetIOErrorHandler(on_display_lost);
}

void say_request_refused(Display *display, const XErrorEvent *error)
{
   if (!refused.exchange(true)) {
      char text[256];
      XGetErrorText(display, error->error_code, text, sizeof text);
      fprintf(stderr, "the X display refused a request (%s); the animation stops\n", text);
   }
}

static int on_request_refused(Display *display, XErrorEvent *error)
{
   bool (*theirs)(const XErrorEvent *) = passed_over;
   if (!theirs || !theirs(error))
      say_request_refused(display, error);
   return 0;
}

void stop_when_request_refused(bool (*filter)(const XErrorEvent *error))
{
   passed_over = filter;
   XSetErrorHandler(on_request_refused);
}

bool request_refused()
{
   return refused;
}
