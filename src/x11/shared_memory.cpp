/*
 * The screen image's shared memory (shared_memory.h).
 *
 * The library keeps its screen image in a System V shared-memory segment
 * whenever the display's name looks local (":0", "unix:0") and the server
 * offers the extension (MIT-SHM). It makes the segment readable and
 * writable by every user and never marks it for removal, so a killed run
 * would leave it behind until the machine restarts. Once the server has
 * attached it, the segment is made the owner's alone and marked for
 * removal: it then goes when the program and the server have both let go
 * of it, however the program ends.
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

/* The segment no one else may attach, gone once the program and the server let go. */
static void keep_segment_private()
{
   struct shmid_ds segment;
   if (shmctl(_xwin.shminfo.shmid, IPC_STAT, &segment) == 0) {
      segment.shm_perm.mode = 0600;
      shmctl(_xwin.shminfo.shmid, IPC_SET, &segment);
   }
   shmctl(_xwin.shminfo.shmid, IPC_RMID, NULL);
}

/* True when the server reads the program's own segment: a marker written at
 * the end of the screen image is put from it into a pixmap and read back, in
 * one round trip. The image's pixels there are restored. */
static bool server_sees_our_segment()
{
   enum { WIDTH = 8 };
   XImage *image = _xwin.ximage;
   int y = image->height - 1, x0 = image->width - WIDTH;
   unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
   unsigned long saved[WIDTH], marker[WIDTH];
   unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL;

   /* The library's input thread puts the same image when the window is exposed. */
   XLOCK();
   for (int i = 0; i < WIDTH; i++) {
      saved[i] = XGetPixel(image, x0 + i, y);
      marker[i] = (seed ^ (0x9e3779b9UL * (i + 1))) & mask;
      XPutPixel(image, x0 + i, y, marker[i]);
   }
   checking = true;
   Pixmap pixmap = XCreatePixmap(_xwin.display, _xwin.window, WIDTH, 1, _xwin.window_depth);
   XShmPutImage(_xwin.display, pixmap, _xwin.gc, image, x0, y, 0, 0, WIDTH, 1, False);
   XImage *back = XGetImage(_xwin.display, pixmap, 0, 0, WIDTH, 1, AllPlanes, ZPixmap);
   XFreePixmap(_xwin.display, pixmap);
   checking = false;
   for (int i = 0; i < WIDTH; i++)
      XPutPixel(image, x0 + i, y, saved[i]);
   XUNLOCK();

   bool same = back != NULL && refused_code == 0;
   for (int i = 0; same && i < WIDTH; i++)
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

bool screen_image_reaches_server()
{
   if (_xwin.use_shm) {
      keep_segment_private();
      if (refused_code == 0 && !foreign) {
         if (server_sees_our_segment())
            trusted = true;
         else
            foreign = true;
      }
   }
   if (refused_code == 0 && !foreign)
      return true;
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
      return false;
   }
   setenv("DISPLAY", plain, 1);
   bool set = set_gfx_mode(gfx_driver->id, SCREEN_W, SCREEN_H, 0, 0) == 0;
   setenv("DISPLAY", local, 1);
   free(plain);
   free(local);
   return set;
}
