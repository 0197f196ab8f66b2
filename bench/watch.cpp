/*
 * Frame watcher: an X client of its own that records, from outside any
 * player, when each new picture reaches the screen.
 *
 *    anim_watch LOG
 *
 * It connects to $DISPLAY, says "ready" on standard output, and waits for
 * the first top-level window of at least 640x480 to be mapped: the player's.
 * From then on, whenever the server reports a change on the screen (XDamage
 * on the root window), it reads the 640x480 in the middle of that window
 * back (a full-screen window larger than the picture shows it centred) and
 * checksums it as 8-bit RGB, each channel widened by repeating its top bits
 * (zlib's CRC-32, as the tests' capture layer checksums the frames it sees
 * presented). A picture that is the same as the one before is not counted.
 * It writes to LOG:
 *
 *    0 monotonic_start_ns <n>         the start, as absolute CLOCK_MONOTONIC
 *    <us> mapped <window> <w>x<h>
 *    <us> picture <crc> [uniform]     uniform: one colour all over
 *    <us> gone                        the window was unmapped or destroyed
 *
 * <us> is microseconds since that start, taken when the server's report
 * arrives. It ends after "gone", or on SIGTERM.
 *
 * Exit status: 0 after "gone" or SIGTERM, 1 when it cannot start.
 */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <zlib.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/select.h>

static FILE *out;
static timespec start;

static long long since_start_us()
{
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
}

/* A channel of a pixel, widened from its bits to 8 by repeating them. */
static unsigned channel(unsigned long pixel, unsigned long mask)
{
   int shift = 0, bits = 0;
   while (!(mask >> shift & 1))
      shift++;
   while (mask >> (shift + bits) & 1)
      bits++;
   unsigned v = (pixel & mask) >> shift;
   unsigned wide = 0;
   for (int filled = 0; filled < 8; filled += bits)
      wide |= filled + bits <= 8 ? v << (8 - filled - bits) : v >> (filled + bits - 8);
   return wide & 0xFF;
}

/* CRC-32 of 640x480 of the window from (x, y) as RGB; sets uniform when it is one colour. */
static bool checksum(Display *dpy, Window w, int x0, int y0, uint32_t &crc, bool &uniform)
{
   XImage *image = XGetImage(dpy, w, x0, y0, 640, 480, AllPlanes, ZPixmap);
   if (!image)
      return false;
   std::string rgb(640 * 480 * 3, '\0');
   size_t i = 0;
   uniform = true;
   unsigned long first = XGetPixel(image, 0, 0);
   for (int y = 0; y < 480; y++) {
      const char *row = image->data + (size_t)y * image->bytes_per_line;
      for (int x = 0; x < 640; x++) {
         unsigned long p;
         if (image->bits_per_pixel == 32)
            p = reinterpret_cast<const uint32_t *>(row)[x];
         else if (image->bits_per_pixel == 16)
            p = reinterpret_cast<const uint16_t *>(row)[x];
         else
            p = XGetPixel(image, x, y);
         uniform = uniform && p == first;
         rgb[i++] = (char)channel(p, image->red_mask);
         rgb[i++] = (char)channel(p, image->green_mask);
         rgb[i++] = (char)channel(p, image->blue_mask);
      }
   }
   XDestroyImage(image);
   crc = crc32(0, reinterpret_cast<const Bytef *>(rgb.data()), rgb.size());
   return true;
}

/* The player's window may go away between a report and the readback. */
static int ignore_error(Display *, XErrorEvent *) { return 0; }

static volatile sig_atomic_t stop;

static void on_term(int) { stop = 1; }

int main(int argc, char *argv[])
{
   if (argc != 2) {
      fprintf(stderr, "usage: anim_watch LOG\n");
      return 1;
   }
   Display *dpy = XOpenDisplay(NULL);
   if (!dpy) {
      fprintf(stderr, "anim_watch: cannot open the display\n");
      return 1;
   }
   int damage_event, damage_error, fixes_event, fixes_error;
   if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) ||
       !XFixesQueryExtension(dpy, &fixes_event, &fixes_error)) {
      fprintf(stderr, "anim_watch: the X server has no DAMAGE or XFIXES extension\n");
      return 1;
   }
   out = fopen(argv[1], "w");
   if (!out) {
      fprintf(stderr, "anim_watch: cannot write %s\n", argv[1]);
      return 1;
   }
   clock_gettime(CLOCK_MONOTONIC, &start);
   fprintf(out, "0 monotonic_start_ns %lld\n", start.tv_sec * 1000000000LL + start.tv_nsec);

   XSetErrorHandler(ignore_error);
   Window root = DefaultRootWindow(dpy);
   XSelectInput(dpy, root, SubstructureNotifyMask);
   Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
   XserverRegion parts = XFixesCreateRegion(dpy, NULL, 0);
   XSync(dpy, False);

   struct sigaction sa = {};
   sa.sa_handler = on_term;
   sigaction(SIGTERM, &sa, NULL);
   printf("ready\n");
   fflush(stdout);

   Window player = 0;
   int x0 = 0, y0 = 0;
   bool have_last = false;
   uint32_t last = 0;
   int fd = ConnectionNumber(dpy);
   while (!stop) {
      if (!XPending(dpy)) {
         /* Waits for the server; SIGTERM breaks the wait. */
         fd_set set;
         FD_ZERO(&set);
         FD_SET(fd, &set);
         select(fd + 1, &set, NULL, NULL, NULL);
         continue;
      }
      XEvent ev;
      XNextEvent(dpy, &ev);
      long long at = since_start_us();

      if (ev.type == MapNotify && !player) {
         XWindowAttributes a;
         if (XGetWindowAttributes(dpy, ev.xmap.window, &a) && a.width >= 640 && a.height >= 480) {
            player = ev.xmap.window;
            x0 = (a.width - 640) / 2;
            y0 = (a.height - 480) / 2;
            fprintf(out, "%lld mapped %lu %dx%d\n", at, player, a.width, a.height);
         }
      }
      else if ((ev.type == UnmapNotify && ev.xunmap.window == player && player) ||
               (ev.type == DestroyNotify && ev.xdestroywindow.window == player && player)) {
         fprintf(out, "%lld gone\n", at);
         break;
      }
      else if (ev.type == damage_event + XDamageNotify) {
         XDamageSubtract(dpy, damage, None, parts);
         uint32_t crc;
         bool uniform;
         if (player && checksum(dpy, player, x0, y0, crc, uniform) && !(have_last && crc == last)) {
            fprintf(out, "%lld picture %08x%s\n", at, crc, uniform ? " uniform" : "");
            have_last = true;
            last = crc;
         }
      }
   }
   fclose(out);
   XCloseDisplay(dpy);
   return 0;
}
