/*
 * Present log for any X client, loaded with LD_PRELOAD: the benchmark's
 * way of timing a player that is not ours (ImageMagick's animate).
 *
 * It writes one line per picture drawn onto a window that the client has
 * mapped (XCopyArea, XPutImage, XShmPutImage), and one per XFlush and
 * XSync, to the file named by ANIM_XPRESENT_LOG:
 *
 *    0 monotonic_start_ns <n>        the start, as absolute CLOCK_MONOTONIC
 *    <us> present <call> <window> <w>x<h>
 *    <us> flush | sync
 *    <us> open_display | open_display_end    around XOpenDisplay
 *
 * <us> is microseconds since that start, which is when the layer is loaded,
 * before the client's main. Draws onto pixmaps and unmapped
 * windows are not presents and are not logged. Without ANIM_XPRESENT_LOG
 * it passes everything through untouched.
 */

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "preload_layer.h"

namespace {

int log_file = -1;
std::mutex lock;   // the client may call X from more than one thread
std::set<Drawable> mapped;

__attribute__((constructor)) void open_log()
{
   log_file = start_log(getenv("ANIM_XPRESENT_LOG"));
}

/* Called with the lock held. */
void record(const char *fmt, ...)
{
   if (log_file < 0)
      return;
   va_list ap;
   va_start(ap, fmt);
   write_event(log_file, fmt, ap);
   va_end(ap);
}

void present(const char *call, Drawable d, unsigned w, unsigned h)
{
   std::lock_guard<std::mutex> hold(lock);
   if (mapped.count(d))
      record("present %s %lu %ux%u", call, static_cast<unsigned long>(d), w, h);
}

}  // namespace

extern "C" {

Display *XOpenDisplay(const char *name)
{
   static auto next = real<Display *(*)(const char *)>("XOpenDisplay");
   {
      std::lock_guard<std::mutex> hold(lock);
      record("open_display");
   }
   Display *dpy = next(name);
   std::lock_guard<std::mutex> hold(lock);
   record("open_display_end");
   return dpy;
}

int XMapWindow(Display *dpy, Window w)
{
   static auto next = real<int (*)(Display *, Window)>("XMapWindow");
   {
      std::lock_guard<std::mutex> hold(lock);
      mapped.insert(w);
   }
   return next(dpy, w);
}

int XMapRaised(Display *dpy, Window w)
{
   static auto next = real<int (*)(Display *, Window)>("XMapRaised");
   {
      std::lock_guard<std::mutex> hold(lock);
      mapped.insert(w);
   }
   return next(dpy, w);
}

int XCopyArea(Display *dpy, Drawable src, Drawable dst, GC gc, int sx, int sy,
              unsigned w, unsigned h, int dx, int dy)
{
   static auto next = real<int (*)(Display *, Drawable, Drawable, GC, int, int, unsigned, unsigned, int, int)>("XCopyArea");
   int result = next(dpy, src, dst, gc, sx, sy, w, h, dx, dy);
   present("XCopyArea", dst, w, h);
   return result;
}

int XPutImage(Display *dpy, Drawable d, GC gc, XImage *image, int sx, int sy,
              int dx, int dy, unsigned w, unsigned h)
{
   static auto next = real<int (*)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned)>("XPutImage");
   int result = next(dpy, d, gc, image, sx, sy, dx, dy, w, h);
   present("XPutImage", d, w, h);
   return result;
}

Bool XShmPutImage(Display *dpy, Drawable d, GC gc, XImage *image, int sx, int sy,
                  int dx, int dy, unsigned w, unsigned h, Bool send_event)
{
   static auto next = real<Bool (*)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned, Bool)>("XShmPutImage");
   Bool result = next(dpy, d, gc, image, sx, sy, dx, dy, w, h, send_event);
   present("XShmPutImage", d, w, h);
   return result;
}

int XFlush(Display *dpy)
{
   static auto next = real<int (*)(Display *)>("XFlush");
   int result = next(dpy);
   std::lock_guard<std::mutex> hold(lock);
   record("flush");
   return result;
}

int XSync(Display *dpy, Bool discard)
{
   static auto next = real<int (*)(Display *, Bool)>("XSync");
   int result = next(dpy, discard);
   std::lock_guard<std::mutex> hold(lock);
   record("sync");
   return result;
}

}  // extern "C"
