/*
 * The screen image without shared memory (shared_memory.h).
 *
 * The library keeps its screen image in shared memory (MIT-SHM) whenever
 * the display's name looks local (":0", "unix:0") and the server offers the
 * extension. A server that does not share the program's IPC namespace, as
 * for a program in a container that shares only the X socket, refuses to
 * attach it (BadAccess), and the library never falls back: every frame
 * after that fails too. So after such a refusal the mode is set again with
 * the display named in the form "unix/:0", the same socket, which the
 * library does not count as local: it then sends every frame in the
 * request itself (XPutImage). A run whose shared memory works never gets
 * here and asks nothing more of the server.
 */

#include "shared_memory.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/shm.h>
#include <X11/extensions/shmproto.h>
#include <sys/shm.h>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "display_lost.h"

/* The request code of the refused attach, as the error handler saw it:
 * every error of that extension follows from the refusal. Confirmed to be
 * the shared memory's once the mode is set. */
static std::atomic<int> refused_code(0);
static bool confirmed;
static XErrorEvent refusal;

bool shared_memory_error(const XErrorEvent *error)
{
   /* The frames drawn before the mode is set again fail on the same extension. */
   if (refused_code != 0)
      return error->request_code == refused_code;
   if (error->error_code != BadAccess || error->minor_code != X_ShmAttach || error->request_code < 128)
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

bool screen_image_reaches_server()
{
   if (refused_code == 0)
      return true;
   if (!confirmed && !is_shared_memory(refused_code)) {
      /* Another extension's request with the same numbers: a refusal like any other. */
      say_request_refused(_xwin.display, &refusal);
      return true;
   }
   confirmed = true;
   if (!_xwin.use_shm)
      return true;

   /* The same display under a name the library does not count as local. */
   const char *name = getenv("DISPLAY");
   char *local = strdup(name ? name : "");
   char *plain = local ? static_cast<char *>(malloc(strlen(local) + sizeof "unix/")) : NULL;
   if (!plain) {
      free(local);
      return false;
   }
   sprintf(plain, "unix/%s", strncmp(local, "unix:", 5) == 0 ? local + 4 : local);
   setenv("DISPLAY", plain, 1);
   bool set = set_gfx_mode(gfx_driver->id, SCREEN_W, SCREEN_H, 0, 0) == 0;
   setenv("DISPLAY", local, 1);
   free(plain);
   free(local);
   return set;
}

void remove_shared_memory()
{
   /* One system call, which a handler about to end the process may make. */
   if (_xwin.use_shm)
      shmctl(_xwin.shminfo.shmid, IPC_RMID, NULL);
}
