/*
 * The screen image's shared memory (shared_memory.h).
 *
 * The library keeps its screen image in a System V shared-memory segment
 * whenever the display's name looks local (":0", "unix:0") and the server
 * offers the extension (MIT-SHM). It asks for the segment readable and
 * writable by every user and never marks it for removal, so a killed run
 * would leave it behind until the machine restarts. The segment is made the
 * owner's alone as it is created, and marked for removal once the server
 * has attached it: it then goes when the program and the server have both
 * let go of it, however the program ends.
 *
 * A server in another IPC namespace, as for a program in a container that
 * shares only the X socket, looks the segment's number up among its own.
 * It refuses to attach it (BadAccess), or attaches whatever segment has
 * that number there and shows that one, or refuses every frame later
 * (BadValue) when that one is too small. So the program reads back, once,
 * a marker it wrote into its own segment; after a refusal or a wrong
 * marker the mode is set again with the display named in the form
 * "unix/:0", the same socket, which the library does not count as local:
 * it then sends every frame in the request itself (XPutImage). The library
 * never falls back on its own, and every frame would fail or show the
 * wrong memory.
 */

#include "shared_memory.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shmproto.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "display_lost.h"

/* The request code of the refused attach or put, as the error handler saw
 * it: every error of that extension follows from the refusal. Confirmed to
 * be the shared memory's once the mode is set. */
static std::atomic<int> refused_code(0);
static bool confirmed;
static XErrorEvent refusal;
/* While the marker is read back: every extension error is the marker's put. */
static std::atomic<bool> checking(false);
/* The server showed the marker: from then on an error of the extension is a
 * refusal like any other, which stops the run. */
static std::atomic<bool> trusted(false);
/* The server showed another segment: every mode from now on takes the plain path. */
static bool foreign;

bool shared_memory_error(const XErrorEvent *error)
{
   /* The frames drawn before the mode is set again fail on the same extension. */
   if (refused_code != 0)
      return error->request_code == refused_code;
   if (error->request_code < 128 || trusted)
      return false;
   /* The library's own puts, as it clears the screen, may fail before the marker's. */
   bool attach = error->error_code == BadAccess && error->minor_code == X_ShmAttach;
   if (!checking && !attach && error->minor_code != X_ShmPutImage)
      return false;
   refusal = *error;
   refused_code = error->request_code;
   return true;
}

/* True when the request code is the MIT-SHM extension's. */
static bool is_shared_memory(int code)
{
   int major, first_event, first_error;
   XLOCK();
   bool known = XQueryExtension(_xwin.display, "MIT-SHM", &major, &first_event, &first_error);
   XUNLOCK();
   return known && major == code;
}

/* The library's call for the screen image's segment binds to this definition,
 * the executable's, in place of the C library's. It asks for mode 0777, and a
 * mode narrowed later would leave another local user the time between to
 * attach the segment; so the kernel is asked for it readable and writable by
 * the owner alone from the start. */
extern "C" int shmget(key_t key, size_t size, int flags)
{
   return static_cast<int>(syscall(SYS_shmget, key, size, flags & ~0177));
}

/* The segment gone once the program and the server let go of it. */
static void remove_segment_when_unused()
{
   shmctl(_xwin.shminfo.shmid, IPC_RMID, NULL);
}

/* The marker's read-back, sent when the mode is set and answered once the
 * pictures have been read: the server first finishes what setting the mode
 * sent it, which then overlaps the loading instead of delaying it. */
enum { MARKER_WIDTH = 8 };
static bool pending;
static Pixmap marker_pixmap;
static unsigned long saved[MARKER_WIDTH], marker[MARKER_WIDTH];

/* Writes a marker at the end of the screen image and asks the server to put
 * it from the segment into a pixmap, without waiting. The marker stays in the
 * image until the server has read it (read_back_marker). */
static void send_marker()
{
   XImage *image = _xwin.ximage;
   int y = image->height - 1, x0 = image->width - MARKER_WIDTH;
   unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
   unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL;

   /* The library's input thread puts the same image when the window is exposed. */
   XLOCK();
   for (int i = 0; i < MARKER_WIDTH; i++) {
      saved[i] = XGetPixel(image, x0 + i, y);
      marker[i] = (seed ^ (0x9e3779b9UL * (i + 1))) & mask;
      XPutPixel(image, x0 + i, y, marker[i]);
   }
   checking = true;
   marker_pixmap = XCreatePixmap(_xwin.display, _xwin.window, MARKER_WIDTH, 1, _xwin.window_depth);
   XShmPutImage(_xwin.display, marker_pixmap, _xwin.gc, image, x0, y, 0, 0, MARKER_WIDTH, 1, False);
   XFlush(_xwin.display);
   XUNLOCK();
   pending = true;
}

/* True when the server showed back the marker, read from the program's own
 * segment. The image's pixels under the marker are restored. */
static bool read_back_marker()
{
   XImage *image = _xwin.ximage;
   int y = image->height - 1, x0 = image->width - MARKER_WIDTH;
   unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;

   XLOCK();
   XImage *back = XGetImage(_xwin.display, marker_pixmap, 0, 0, MARKER_WIDTH, 1, AllPlanes, ZPixmap);
   XFreePixmap(_xwin.display, marker_pixmap);
   checking = false;
   for (int i = 0; i < MARKER_WIDTH; i++)
      XPutPixel(image, x0 + i, y, saved[i]);
   XUNLOCK();
   pending = false;

   bool same = back != NULL && refused_code == 0;
   for (int i = 0; same && i < MARKER_WIDTH; i++)
      same = (XGetPixel(back, i, 0) & mask) == marker[i];
   if (back)
      XDestroyImage(back);
   return same;
}

/* The display's name with the plain protocol: ":0" and ":0.1" as "unix/:0" and
 * "unix/:0.1", "unix:0" as "unix/:0". In memory from malloc; NULL without memory. */
static char *plain_display_name(const char *name)
{
   static const char protocol[] = "unix/";
   const char *rest = strncmp(name, "unix:", 5) == 0 ? name + 4 : name;
   size_t length = strlen(rest);
   char *plain = static_cast<char *>(malloc(sizeof protocol - 1 + length + 1));
   if (plain) {
      memcpy(plain, protocol, sizeof protocol - 1);
      memcpy(plain + sizeof protocol - 1, rest, length + 1);
   }
   return plain;
}

/* Once the server refused the shared memory or showed another segment: the
 * mode set again, the same, through the library's plain path. False when that
 * fails, allegro_error saying why. */
static bool take_plain_path()
{
   if (refused_code != 0 && !confirmed) {
      if (!is_shared_memory(refused_code)) {
         /* Another extension's request with the same numbers: a refusal like any other. */
         say_request_refused(_xwin.display, &refusal);
         return true;
      }
      confirmed = true;
   }
   if (!_xwin.use_shm)
      return true;

   /* The same display under a name the library does not count as local. */
   const char *name = getenv("DISPLAY");
   char *local = strdup(name ? name : "");
   char *plain = local ? plain_display_name(local) : NULL;
   if (!plain) {
      free(local);
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Not enough memory"));
      return false;
   }
   setenv("DISPLAY", plain, 1);
   bool set = set_gfx_mode(gfx_driver->id, SCREEN_W, SCREEN_H, 0, 0) == 0;
   setenv("DISPLAY", local, 1);
   free(plain);
   free(local);
   return set;
}

bool screen_image_reaches_server()
{
   pending = false;
   if (_xwin.use_shm) {
      remove_segment_when_unused();
      if (refused_code == 0 && !foreign) {
         send_marker();
         return true;
      }
   }
   if (refused_code == 0 && !foreign)
      return true;
   return take_plain_path();
}

bool screen_image_checked()
{
   if (!pending)
      return true;
   if (read_back_marker()) {
      trusted = true;
      return true;
   }
   if (refused_code == 0)
      foreign = true;
   return take_plain_path();
}
