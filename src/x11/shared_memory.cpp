/*
 * The screen image's shared memory (shared_memory.h).
 *
 * The library keeps its screen image in a System V shared-memory segment
 * whenever the display's name looks local (":0", "unix:0") and the server
 * offers the extension (MIT-SHM). It asks for the segment readable and
 * writable by every user and never marks it for removal, so a killed run
 * would leave it behind until the machine restarts. The segment is made the
 * owner's alone as it is created, and marked for removal as soon as the
 * program has attached it: it then goes when the program and the server
 * have both let go of it, however the program ends, a display lost while
 * the mode is set included (Linux lets the server attach a segment so
 * marked).
 *
 * A server in another IPC namespace, as for a program in a container that
 * shares only the X socket, looks the segment's number up among its own.
 * It refuses to attach it (BadAccess), or attaches whatever segment has
 * that number there and shows that one, or refuses every put (BadValue)
 * when that one is too small. And the library shows the screen image as
 * soon as the mode is set, and again whenever the window is exposed. So
 * before any mode is set, the server is asked once to show back a marker
 * written into a small segment of the program's own, made as the library
 * makes its own; after a refusal or a wrong marker the display is named in
 * the form "unix/:0", the same socket, which the library does not count as
 * local: it then sends every frame in the request itself (XPutImage). The
 * library never falls back on its own, and every frame would fail or show
 * the wrong memory.
 */

#include "shared_memory.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shmproto.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "display_lost.h"

/* While the marker is shown back: an error of the marker's attach or put,
 * the first one kept. */
static std::atomic<bool> checking(false);
static bool refused, attach_refused;
static XErrorEvent refusal;

bool shared_memory_error(const XErrorEvent *error)
{
   if (!checking || error->request_code < 128)
      return false;
   if (error->minor_code != X_ShmAttach && error->minor_code != X_ShmPutImage)
      return false;
   if (!refused)
      refusal = *error;
   refused = true;
   attach_refused = attach_refused || error->minor_code == X_ShmAttach;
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

/* The library's attach binds here the same way, which the library makes
 * right after the segment's creation: the segment is marked for removal at
 * once, before the server is asked to attach it. */
extern "C" void *shmat(int id, const void *address, int flags)
{
   void *attached = reinterpret_cast<void *>(syscall(SYS_shmat, id, address, flags));
   if (attached != reinterpret_cast<void *>(-1))
      shmctl(id, IPC_RMID, NULL);
   return attached;
}

/* True when the library will keep its screen image in shared memory, as it
 * decides: a local display's name, and the extension offered. */
static bool library_shares_memory()
{
   const char *name = XDisplayName(NULL);
   if (name[0] != ':' && strncmp(name, "unix:", 5) != 0)
      return false;
   XLOCK();
   bool offered = XShmQueryExtension(_xwin.display);
   XUNLOCK();
   return offered;
}

enum { MARKER_WIDTH = 8 };

/* Fills the image's one row with a marker no other segment holds by chance,
 * kept in marker. */
static void write_marker(XImage *image, unsigned long marker[MARKER_WIDTH])
{
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
   unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL ^ static_cast<unsigned long>(now.tv_nsec);
   for (int i = 0; i < MARKER_WIDTH; i++) {
      marker[i] = (seed ^ (0x9e3779b9UL * (i + 1))) & mask;
      XPutPixel(image, i, 0, marker[i]);
   }
}

/* True when the server shows back the marker written into the segment: it
 * attaches the program's own. One round trip, the image read back. */
static bool server_shows_marker(XImage *image, XShmSegmentInfo *info)
{
   Display *display = _xwin.display;
   unsigned long marker[MARKER_WIDTH];
   write_marker(image, marker);

   XLOCK();
   checking = true;
   XShmAttach(display, info);
   Pixmap pixmap = XCreatePixmap(display, _xwin.window, MARKER_WIDTH, 1, _xwin.window_depth);
   XShmPutImage(display, pixmap, _xwin.gc, image, 0, 0, 0, 0, MARKER_WIDTH, 1, False);
   XImage *back = XGetImage(display, pixmap, 0, 0, MARKER_WIDTH, 1, AllPlanes, ZPixmap);
   checking = false;
   XUNLOCK();

   unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
   bool shown = back != NULL;
   for (int i = 0; shown && i < MARKER_WIDTH; i++)
      shown = (XGetPixel(back, i, 0) & mask) == marker[i];
   if (back)
      XDestroyImage(back);

   bool ours = refused && is_shared_memory(refusal.request_code);
   if (refused && !ours)   /* another extension's request with the same numbers */
      say_request_refused(display, &refusal);

   XLOCK();
   if (!ours || !attach_refused)
      XShmDetach(display, info);
   XFreePixmap(display, pixmap);
   XUNLOCK();
   return shown && !ours;
}

/* True when the server sees the program's shared memory: a segment made,
 * attached and marked for removal as the library does it, shown back. */
static bool server_sees_own_memory()
{
   XShmSegmentInfo info = {};
   XImage *image = XShmCreateImage(_xwin.display, _xwin.visual, _xwin.window_depth, ZPixmap, NULL, &info,
                                   MARKER_WIDTH, 1);
   if (!image)
      return false;
   bool seen = false;
   info.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
   if (info.shmid != -1) {
      info.shmaddr = image->data = static_cast<char *>(shmat(info.shmid, NULL, 0));
      if (info.shmaddr != reinterpret_cast<char *>(-1)) {
         info.readOnly = True;
         seen = server_shows_marker(image, &info);
         shmdt(info.shmaddr);
      }
   }
   XDestroyImage(image);
   return seen;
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

bool check_shared_memory()
{
   if (!library_shares_memory() || server_sees_own_memory())
      return true;
   /* The same display under a name the library does not count as local. */
   char *plain = plain_display_name(XDisplayName(NULL));
   bool named = plain && setenv("DISPLAY", plain, 1) == 0;
   free(plain);
   return named;
}
