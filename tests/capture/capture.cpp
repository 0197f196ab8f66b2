/*
 * Capture layer for the player's tests, loaded with LD_PRELOAD.
 *
 * It stands between the player and the graphics library and writes one line
 * per event to the file named by ANIM_CAPTURE_LOG: every mode request, every
 * picture loaded, every frame presented to the screen (with zlib's CRC-32 of
 * its pixels as 8-bit RGB, as getr_depth and its kin read them back), every
 * pause, every message, every error the X server sends back to the program's
 * own handler ("x_error <code> request <major>"). Without ANIM_CAPTURE_LOG it
 * passes everything through untouched.
 *
 * Each line is "<microseconds since start> <event> <arguments>". Pictures are
 * logged with a CRC of their pixels once loaded and again when destroyed.
 * Every open of a name without a folder, which is how the pictures are
 * opened, is logged as "open <name>". The player reads a picture's file and
 * hands its bytes to load_bmp_pf; that load is logged as "load_bitmap" of
 * the name opened last, as a load by name would be.
 *
 * Settings, all optional:
 *   ANIM_CAPTURE_DESKTOP_DEPTH=d  answer d as the desktop's colour depth
 *   ANIM_CAPTURE_FAIL_DEPTHS=a,b  make mode requests at these depths fail
 *   ANIM_CAPTURE_NO_SLEEP=1       record the player's pauses, do not sleep
 *   ANIM_CAPTURE_FRAMES_DIR=dir   also write each frame as dir/frame-NNN.ppm
 *   ANIM_CAPTURE_FAIL_PLAIN_MODE=1  make mode requests on a display named
 *                                 "unix/..." (the plain path, with no shared
 *                                 memory) fail as the library's do, with a
 *                                 reason of its own ("Can not create XImage")
 *   ANIM_CAPTURE_FAIL_CREATE=1    make the player's create_bitmap fail
 *   ANIM_CAPTURE_FAIL_TIMER=1     make install_timer fail
 *   ANIM_CAPTURE_SHOW_MESSAGES=1  show messages as well as recording them
 *   ANIM_CAPTURE_NO_PIXELS=1      record frames and pictures without reading
 *                                 them back (crc "-"), so timings stay near
 *                                 a plain run's
 *   ANIM_CAPTURE_HOLD_OPEN=name   hold the first open of this picture, as a
 *                                 slow file does, until a signal comes (at most
 *                                 10 s; "held open <name>"); one that a signal
 *                                 ends fails with EINTR
 *   ANIM_CAPTURE_HOLD_LOAD=name   hold the load of this picture the same
 *                                 way ("held load_bitmap <name>"), then load it
 *   ANIM_CAPTURE_HOLD_FOLDER=1    hold the first reading of the working
 *                                 folder's name the same way ("held getcwd -"),
 *                                 then read it
 *   ANIM_CAPTURE_SERVER_FRAMES=1  at each of the player's pauses, read the
 *                                 window back from the X server and record
 *                                 the CRC of what it shows ("server_frame
 *                                 <n> crc <crc>"), as "frame" gives it
 *   ANIM_CAPTURE_EXPOSE_HELD=1    at a held open or load, do not wait: have
 *                                 the server expose the window, and once the
 *                                 library has repainted it, record what the
 *                                 server shows ("held_frame crc <crc>")
 *   ANIM_CAPTURE_KILL_AT_ATTACH=pid  kill process pid (the X server) with
 *                                 SIGKILL as the program's first shared-memory
 *                                 attach (XShmAttach) begins ("forced kill")
 *   ANIM_CAPTURE_KILL_AT_MODE_ATTACH=pid  the same, at the first attach made
 *                                 while a mode is set (the screen image's)
 *
 * Forced points, for the stop signals and crashes, each logged as it comes:
 *   ANIM_CAPTURE_SIGNAL_IN_MESSAGE=s  raise signal s as the message is made,
 *                                 as one landing inside its malloc does: while
 *                                 it is handled the heap counts as locked
 *                                 ("forced signal <s> in message")
 *   ANIM_CAPTURE_SIGNAL_AT_FRAME=n,s  raise signal s while frame n is being
 *                                 presented, before it reaches the screen
 *   ANIM_CAPTURE_SIGNAL_IN_HOLD=s  send signal s to the player as a hold
 *                                 (above) is logged, before its wait begins,
 *                                 as a test that reads the line sends one
 *   ANIM_CAPTURE_SIGNAL_IN_EXIT=s  raise signal s as the player's
 *                                 allegro_exit begins
 *   ANIM_CAPTURE_REFUSE_IN_EXIT=1  make the X server refuse a request (a
 *                                 pixmap that does not exist freed) as the
 *                                 player's allegro_exit begins
 *   ANIM_CAPTURE_REFUSE_SWITCH=1  make the X server refuse the full screen's
 *                                 mode switches (XF86VidMode): the mode asked
 *                                 for is one pixel wider than any the server
 *                                 has ("forced refusal of the mode switch");
 *                                 =WxH: only those to a mode of that size
 *   ANIM_CAPTURE_CRASH_LOAD=name  make load_bitmap of this picture die of
 *                                 SIGSEGV, a write where it may not write;
 *   ANIM_CAPTURE_CRASH_HEAP_LOCKED=1  with the heap counted as locked, as
 *                                 after a corruption found inside malloc
 *   ANIM_CAPTURE_HOLD_KEEPER_START=1  the full screen's keeper, which has
 *                                 this layer from the program's environment
 *                                 but logs nothing, holds its start for a
 *                                 second before its main, its signals as the
 *                                 program started it with; as the hold
 *                                 begins it makes the file <log>.keeper
 * An allegro_exit while the heap counts as locked waits for ever, as the real
 * one waits on malloc's lock ("allegro_exit waits on the heap").
 *
 * Holds for a second stop signal and for the message box's tie:
 *   ANIM_CAPTURE_HOLD_EXIT=1      hold the player's allegro_exit, after the
 *                                 signal of ANIM_CAPTURE_SIGNAL_IN_EXIT, as a
 *                                 slow shutdown does, until a signal comes (at
 *                                 most 10 s; "held allegro_exit -"), then shut
 *                                 down; ANIM_CAPTURE_SIGNAL_IN_HOLD sends one
 *   ANIM_CAPTURE_HOLD_TIE=1       hold the message box's process between its
 *                                 fork and its tie to the program (its
 *                                 PR_SET_PDEATHSIG) until the program is gone
 *                                 (at most 10 s; "held prctl pdeathsig")
 *
 * The first line gives the start as an absolute CLOCK_MONOTONIC value
 * ("0 monotonic_start_ns <n>"), and every pause that really sleeps is
 * followed by "rest_end <ms>", so that a benchmark can place the events
 * against the process's own start and exit. Pauses the library makes inside
 * a call of its own are not the player's: "library_rest <ms> slept_us <n>".
 */

#include <allegro.h>
#include <xalleg.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/xf86vmode.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <zlib.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "preload_layer.h"

namespace {

int log_file = -1;
bool log_opened;
int library_nesting;   // how many library calls made by this layer are running, one inside another
int frame_count;

int capture_log()
{
   if (!log_opened) {
      log_opened = true;
      log_file = start_log(getenv("ANIM_CAPTURE_LOG"));
   }
   return log_file;
}

void record(const char *fmt, ...)
{
   int f = capture_log();
   if (f < 0)
      return;
   va_list ap;
   va_start(ap, fmt);
   write_event(f, fmt, ap);
   va_end(ap);
}

bool enabled() { return capture_log() >= 0; }

bool setting(const char *name)
{
   const char *v = getenv(name);
   return v && *v && strcmp(v, "0") != 0;
}

bool depth_fails(int depth)
{
   const char *list = getenv("ANIM_CAPTURE_FAIL_DEPTHS");
   if (!list)
      return false;
   std::string s = std::string(",") + list + ",";
   return s.find("," + std::to_string(depth) + ",") != std::string::npos;
}

/* True when the setting names this picture. */
bool names(const char *setting_name, const char *path)
{
   const char *v = getenv(setting_name);
   return v && path && strcmp(v, path) == 0;
}

void record_server_frame(const char *event);
void expose_and_record();

/* The number a setting gives (a signal, a process), or 0. */
int number_setting(const char *name)
{
   const char *v = getenv(name);
   return v ? atoi(v) : 0;
}

/* True while the player's set_gfx_mode runs. */
bool in_mode_set;

/* Waits as a call held up by a slow file does, until a signal comes or ten
 * seconds pass; true when a signal ended the wait. A test sends its signal
 * once it reads "held", so signals stay blocked from before that line until
 * ppoll unblocks them as its wait begins: one sent in between waits, pending,
 * and ends the wait at once. (The library's threads block every signal, so a
 * signal for the process comes to this thread.) With ANIM_CAPTURE_EXPOSE_HELD,
 * it shows what the window shows meanwhile instead. */
bool hold(const char *call, const char *path)
{
   if (setting("ANIM_CAPTURE_EXPOSE_HELD")) {
      record("held %s %s", call, path);
      expose_and_record();
      return false;
   }
   sigset_t all, before;
   sigfillset(&all);
   sigprocmask(SIG_BLOCK, &all, &before);
   record("held %s %s", call, path);
   if (int sig = number_setting("ANIM_CAPTURE_SIGNAL_IN_HOLD")) {
      record("forced signal %d in hold", sig);
      kill(getpid(), sig);
   }
   const timespec ten_seconds = { 10, 0 };
   bool interrupted = ppoll(nullptr, 0, &ten_seconds, &before) < 0 && errno == EINTR;
   sigprocmask(SIG_SETMASK, &before, nullptr);
   return interrupted;
}

/* True while a forced point stands inside malloc, holding the heap's lock. */
volatile sig_atomic_t heap_locked;

/* Dies of SIGSEGV, as a crash in the library does: a write to a page that may not be written. */
void crash()
{
   void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   record("forced crash");
   *static_cast<volatile int *>(page) = 1;
}

/* Depth that the desktop is answered to have, or 0 for the real one. */
int answered_depth;
int (*real_desktop_depth)(void);

int answer_desktop_depth(void)
{
   int real_depth = real_desktop_depth ? real_desktop_depth() : 0;
   record("desktop_depth %d real %d", answered_depth, real_depth);
   return answered_depth;
}

/* Reads every pixel of one depth and splits it the library's way. */
template <typename Read, typename Red, typename Green, typename Blue>
void read_rgb(BITMAP *bmp, int bytes, std::string &rgb, Read read, Red r, Green g, Blue b)
{
   size_t i = 0;
   bmp_select(bmp);
   for (int y = 0; y < bmp->h; y++) {
      uintptr_t line = bmp_read_line(bmp, y);
      for (int x = 0; x < bmp->w; x++) {
         int c = read(line + x * bytes);
         rgb[i++] = static_cast<char>(r(c));
         rgb[i++] = static_cast<char>(g(c));
         rgb[i++] = static_cast<char>(b(c));
      }
   }
   bmp_unwrite_line(bmp);
}

/* A bitmap's pixels as 8-bit RGB, read back as getr_depth and its kin read them. */
std::string rgb_of(BITMAP *bmp)
{
   std::string rgb(static_cast<size_t>(bmp->w) * bmp->h * 3, '\0');
   switch (bitmap_color_depth(bmp)) {
      case 15:
         read_rgb(bmp, 2, rgb, [](uintptr_t a) { return static_cast<int>(bmp_read15(a)); }, getr15, getg15, getb15);
         break;
      case 16:
         read_rgb(bmp, 2, rgb, [](uintptr_t a) { return static_cast<int>(bmp_read16(a)); }, getr16, getg16, getb16);
         break;
      case 24:
         read_rgb(bmp, 3, rgb, [](uintptr_t a) { return static_cast<int>(bmp_read24(a)); }, getr24, getg24, getb24);
         break;
      case 32:
         read_rgb(bmp, 4, rgb, [](uintptr_t a) { return static_cast<int>(bmp_read32(a)); }, getr32, getg32, getb32);
         break;
      default:
         read_rgb(bmp, 1, rgb, [](uintptr_t a) { return static_cast<int>(bmp_read8(a)); }, getr8, getg8, getb8);
         break;
   }
   return rgb;
}

uint32_t crc_of(const std::string &rgb)
{
   return crc32(0, reinterpret_cast<const Bytef *>(rgb.data()), rgb.size());
}

/* A picture's CRC as the log gives it, or "-" when pixels are not read back. */
std::string crc_field(BITMAP *bmp)
{
   if (setting("ANIM_CAPTURE_NO_PIXELS"))
      return "-";
   char crc[9];
   snprintf(crc, sizeof crc, "%08x", crc_of(rgb_of(bmp)));
   return crc;
}

/* File names of the pictures loaded and not yet destroyed. */
std::map<BITMAP *, std::string> loaded;

/* Records what the screen shows now. */
void record_frame(BITMAP *shown, long long blit_us)
{
   int depth = bitmap_color_depth(shown);
   int w = shown->w, h = shown->h;
   if (setting("ANIM_CAPTURE_NO_PIXELS")) {
      record("frame %d %dx%d depth %d crc - blit_us %lld", ++frame_count, w, h, depth, blit_us);
      return;
   }
   std::string rgb = rgb_of(shown);
   frame_count++;
   uint32_t crc = crc_of(rgb);
   record("frame %d %dx%d depth %d crc %08x blit_us %lld", frame_count, w, h, depth, crc, blit_us);

   if (const char *dir = getenv("ANIM_CAPTURE_FRAMES_DIR")) {
      char path[4096];
      snprintf(path, sizeof path, "%s/frame-%03d.ppm", dir, frame_count);
      if (FILE *f = fopen(path, "wb")) {
         fprintf(f, "P6\n%d %d\n255\n", w, h);
         fwrite(rgb.data(), 1, rgb.size(), f);
         fclose(f);
      }
   }
}

/* Records what the X server shows in the window now: the requests before
 * the read are all done by the server when it answers. */
void record_server_frame(const char *event)
{
   int w = SCREEN_W, h = SCREEN_H;
   XLOCK();
   XImage *image = XGetImage(_xwin.display, _xwin.window, 0, 0, w, h, AllPlanes, ZPixmap);
   std::string rgb;
   if (image) {
      /* Each channel's place and largest value, widened to 8 bits. */
      const unsigned long masks[3] = { image->red_mask, image->green_mask, image->blue_mask };
      int shifts[3];
      unsigned long tops[3];
      for (int c = 0; c < 3; c++) {
         shifts[c] = __builtin_ctzl(masks[c]);
         tops[c] = masks[c] >> shifts[c];
      }
      rgb.reserve(static_cast<size_t>(w) * h * 3);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            for (int c = 0; c < 3; c++)
               rgb += static_cast<char>(((pixel & masks[c]) >> shifts[c]) * 255 / tops[c]);
         }
      XDestroyImage(image);
   }
   XUNLOCK();
   if (image)
      record("%s %d crc %08x", event, frame_count, crc_of(rgb));
   else
      record("%s %d crc -", event, frame_count);
}

/* The images put into the window so far, by any thread (the library's
 * input thread repaints an exposed window). */
std::atomic<int> window_puts;

void count_put(Drawable d)
{
   if (_xwin.window && d == _xwin.window)
      window_puts++;
}

/* Has the server expose the whole window, as another window moved away does,
 * waits (at most ten seconds) until the library has put an image into it,
 * and records what the server then shows. */
void expose_and_record()
{
   XLOCK();
   int before = window_puts;
   XClearArea(_xwin.display, _xwin.window, 0, 0, 0, 0, True);
   XFlush(_xwin.display);
   XUNLOCK();
   for (int i = 0; i < 2000 && window_puts == before; i++)
      usleep(5000);
   record_server_frame("held_frame");
}

/* The X error handler the program set, called after its error is logged. */
XErrorHandler program_error_handler;

int log_x_error(Display *display, XErrorEvent *error)
{
   record("x_error %d request %d", error->error_code, error->request_code);
   return program_error_handler(display, error);
}

}  // namespace

extern "C" {

int _install_allegro_version_check(int system_id, int *errno_ptr, int (*atexit_ptr)(void (*)(void)), int version)
{
   static auto next = real<int (*)(int, int *, int (*)(void (*)(void)), int)>("_install_allegro_version_check");
   int result = next(system_id, errno_ptr, atexit_ptr, version);
   record("install_allegro %d", result);
   if (result == 0 && enabled()) {
      if (const char *d = getenv("ANIM_CAPTURE_DESKTOP_DEPTH")) {
         answered_depth = atoi(d);
         real_desktop_depth = system_driver->desktop_color_depth;
         system_driver->desktop_color_depth = answer_desktop_depth;
      }
   }
   return result;
}

int install_timer(void)
{
   static auto next = real<int (*)(void)>("install_timer");
   if (enabled() && setting("ANIM_CAPTURE_FAIL_TIMER")) {
      record("install_timer -1 injected");
      return -1;
   }
   int result = next();
   record("install_timer %d", result);
   return result;
}

/* The picture a load from memory is of. */
char last_opened[4096];

int open(const char *path, int flags, ...)
{
   static auto next = real<int (*)(const char *, int, ...)>("open");
   mode_t mode = 0;
   if (flags & (O_CREAT | O_TMPFILE)) {
      va_list ap;
      va_start(ap, flags);
      mode = va_arg(ap, mode_t);
      va_end(ap);
   }
   if (enabled() && !strchr(path, '/')) {
      static bool held_once;
      if (!held_once && names("ANIM_CAPTURE_HOLD_OPEN", path)) {
         held_once = true;
         if (hold("open", path)) {
            errno = EINTR;
            return -1;
         }
      }
      record("open %s", path);
      snprintf(last_opened, sizeof last_opened, "%s", path);
   }
   return next(path, flags, mode);
}

/* The folder's name, as the message naming the pictures that failed reads it. */
char *getcwd(char *buf, size_t size) noexcept
{
   static auto next = real<char *(*)(char *, size_t)>("getcwd");
   static bool held_once;
   if (enabled() && !held_once && setting("ANIM_CAPTURE_HOLD_FOLDER")) {
      held_once = true;
      hold("getcwd", "-");
   }
   return next(buf, size);
}

void set_color_depth(int depth)
{
   static auto next = real<void (*)(int)>("set_color_depth");
   if (library_nesting == 0)
      record("set_color_depth %d", depth);
   next(depth);
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
   static auto next = real<int (*)(int, int, int, int, int)>("set_gfx_mode");
   int depth = get_color_depth();
   if (enabled() && card != GFX_TEXT && depth_fails(depth)) {
      record("set_gfx_mode %c%c%c%c %dx%d %d,%d depth %d -> -1 injected",
             (card >> 24) & 0xFF, (card >> 16) & 0xFF, (card >> 8) & 0xFF, card & 0xFF, w, h, v_w, v_h, depth);
      return -1;
   }
   const char *display = getenv("DISPLAY");
   if (enabled() && card != GFX_TEXT && setting("ANIM_CAPTURE_FAIL_PLAIN_MODE") && display &&
       strncmp(display, "unix/", 5) == 0) {
      record("set_gfx_mode %c%c%c%c %dx%d %d,%d depth %d plain -> -1 injected",
             (card >> 24) & 0xFF, (card >> 16) & 0xFF, (card >> 8) & 0xFF, card & 0xFF, w, h, v_w, v_h, depth);
      snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Can not create XImage");
      return -1;
   }
   library_nesting++;
   in_mode_set = true;
   int result = next(card, w, h, v_w, v_h);
   in_mode_set = false;
   library_nesting--;
   if (card == GFX_TEXT)
      record("set_gfx_mode TEXT -> %d", result);
   else
      record("set_gfx_mode %c%c%c%c %dx%d %d,%d depth %d -> %d screen %dx%d depth %d",
             (card >> 24) & 0xFF, (card >> 16) & 0xFF, (card >> 8) & 0xFF, card & 0xFF, w, h, v_w, v_h, depth,
             result, result == 0 ? SCREEN_W : 0, result == 0 ? SCREEN_H : 0,
             result == 0 ? bitmap_color_depth(screen) : 0);
   return result;
}

void set_color_conversion(int mode)
{
   static auto next = real<void (*)(int)>("set_color_conversion");
   if (library_nesting == 0)
      record("set_color_conversion %x", mode);
   next(mode);
}

BITMAP *create_bitmap(int width, int height)
{
   static auto next = real<BITMAP *(*)(int, int)>("create_bitmap");
   if (library_nesting > 0)
      return next(width, height);
   if (enabled() && setting("ANIM_CAPTURE_FAIL_CREATE")) {
      record("create_bitmap %dx%d -> null injected", width, height);
      return nullptr;
   }
   library_nesting++;
   BITMAP *bmp = next(width, height);
   library_nesting--;
   record("create_bitmap %dx%d depth %d -> %s", width, height, get_color_depth(), bmp ? "ok" : "null");
   return bmp;
}

void destroy_bitmap(BITMAP *bmp)
{
   static auto next = real<void (*)(BITMAP *)>("destroy_bitmap");
   if (library_nesting == 0 && bmp && enabled()) {
      // The CRC shows whether a picture is still as it was loaded.
      auto name = loaded.find(bmp);
      record("destroy_bitmap %dx%d crc %s%s%s", bmp->w, bmp->h, crc_field(bmp).c_str(),
             name != loaded.end() ? " " : "", name != loaded.end() ? name->second.c_str() : "");
      if (name != loaded.end())
         loaded.erase(name);
   }
   library_nesting++;
   next(bmp);
   library_nesting--;
}

/* Before a picture's load, by name or from its bytes. */
static void load_begins(const char *filename)
{
   if (enabled() && names("ANIM_CAPTURE_HOLD_LOAD", filename))
      hold("load_bitmap", filename);
   if (enabled() && names("ANIM_CAPTURE_CRASH_LOAD", filename)) {
      heap_locked = setting("ANIM_CAPTURE_CRASH_HEAP_LOCKED");
      crash();
   }
   library_nesting++;
}

/* After it: the load logged under the picture's name. */
static BITMAP *load_ends(const char *filename, BITMAP *bmp)
{
   library_nesting--;
   if (bmp) {
      record("load_bitmap %s -> %dx%d depth %d", filename, bmp->w, bmp->h, bitmap_color_depth(bmp));
      if (enabled()) {
         record("picture %s crc %s", filename, crc_field(bmp).c_str());
         loaded[bmp] = filename;
      }
   }
   else
      record("load_bitmap %s -> null", filename);
   return bmp;
}

BITMAP *load_bitmap(const char *filename, RGB *pal)
{
   static auto next = real<BITMAP *(*)(const char *, RGB *)>("load_bitmap");
   load_begins(filename);
   return load_ends(filename, next(filename, pal));
}

BITMAP *load_bmp_pf(PACKFILE *f, RGB *pal)
{
   static auto next = real<BITMAP *(*)(PACKFILE *, RGB *)>("load_bmp_pf");
   if (library_nesting > 0)
      return next(f, pal);
   load_begins(last_opened);
   return load_ends(last_opened, next(f, pal));
}

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y, int width, int height)
{
   static auto next = real<void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int)>("blit");
   if (!enabled() || library_nesting > 0 || dest != screen) {
      next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
      return;
   }
   if (const char *at = getenv("ANIM_CAPTURE_SIGNAL_AT_FRAME")) {
      int frame = 0, sig = 0;
      if (sscanf(at, "%d,%d", &frame, &sig) == 2 && frame == frame_count + 1) {
         record("forced signal %d at frame %d", sig, frame);
         raise(sig);
      }
   }
   long long before = since_start_us();
   next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   long long took = since_start_us() - before;
   if (source_x || source_y || dest_x || dest_y || width != SCREEN_W || height != SCREEN_H)
      record("partial_present %d,%d %d,%d %dx%d", source_x, source_y, dest_x, dest_y, width, height);
   record_frame(dest, took);
}

void rest(unsigned int ms)
{
   static auto next = real<void (*)(unsigned int)>("rest");
   if (!enabled()) {
      next(ms);
      return;
   }
   // The library pauses on its own while it opens a window; those are not the player's.
   if (library_nesting > 0) {
      long long before = since_start_us();
      next(ms);
      record("library_rest %u slept_us %lld", ms, since_start_us() - before);
      return;
   }
   if (setting("ANIM_CAPTURE_SERVER_FRAMES"))
      record_server_frame("server_frame");
   record("rest %u", ms);
   if (!setting("ANIM_CAPTURE_NO_SLEEP")) {
      next(ms);
      record("rest_end %u", ms);
   }
}

void allegro_message(const char *fmt, ...)
{
   static auto next = real<void (*)(const char *, ...)>("allegro_message");
   char text[4096];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(text, sizeof text, fmt, ap);
   va_end(ap);
   if (!enabled()) {
      next("%s", text);
      return;
   }
   std::string escaped;
   for (const char *p = text; *p; p++) {
      if (*p == '\n')
         escaped += "\\n";
      else if (*p == '\\')
         escaped += "\\\\";
      else
         escaped += *p;
   }
   record("message %s", escaped.c_str());
   if (int sig = number_setting("ANIM_CAPTURE_SIGNAL_IN_MESSAGE")) {
      record("forced signal %d in message", sig);
      heap_locked = 1;
      raise(sig);
      heap_locked = 0;
   }
   if (setting("ANIM_CAPTURE_SHOW_MESSAGES"))
      next("%s", text);
}

XErrorHandler XSetErrorHandler(XErrorHandler handler)
{
   static auto next = real<XErrorHandler (*)(XErrorHandler)>("XSetErrorHandler");
   if (!enabled() || !handler)
      return next(handler);
   XErrorHandler before = program_error_handler;
   program_error_handler = handler;
   XErrorHandler replaced = next(log_x_error);
   return replaced == log_x_error ? before : replaced;
}

Bool XF86VidModeSwitchToMode(Display *display, int screen, XF86VidModeModeInfo *mode)
{
   static auto next = real<Bool (*)(Display *, int, XF86VidModeModeInfo *)>("XF86VidModeSwitchToMode");
   const char *refused = getenv("ANIM_CAPTURE_REFUSE_SWITCH");
   char size[32];
   snprintf(size, sizeof size, "%dx%d", mode->hdisplay, mode->vdisplay);
   if (!enabled() || !setting("ANIM_CAPTURE_REFUSE_SWITCH") || (strchr(refused, 'x') && strcmp(refused, size) != 0))
      return next(display, screen, mode);
   record("forced refusal of the mode switch");
   XF86VidModeModeInfo wider = *mode;
   wider.hdisplay++;
   return next(display, screen, &wider);
}

int XShmPutImage(Display *display, Drawable d, GC gc, XImage *image, int src_x, int src_y, int dst_x, int dst_y,
                 unsigned int width, unsigned int height, Bool send_event)
{
   static auto next = real<int (*)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned, Bool)>(
      "XShmPutImage");
   count_put(d);
   return next(display, d, gc, image, src_x, src_y, dst_x, dst_y, width, height, send_event);
}

int XPutImage(Display *display, Drawable d, GC gc, XImage *image, int src_x, int src_y, int dst_x, int dst_y,
              unsigned int width, unsigned int height)
{
   static auto next = real<int (*)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned)>(
      "XPutImage");
   count_put(d);
   return next(display, d, gc, image, src_x, src_y, dst_x, dst_y, width, height);
}

Bool XShmAttach(Display *display, XShmSegmentInfo *info)
{
   static auto next = real<Bool (*)(Display *, XShmSegmentInfo *)>("XShmAttach");
   static bool killed;
   int pid = number_setting("ANIM_CAPTURE_KILL_AT_ATTACH");
   if (!pid && in_mode_set)
      pid = number_setting("ANIM_CAPTURE_KILL_AT_MODE_ATTACH");
   if (enabled() && pid > 0 && !killed) {
      killed = true;
      record("forced kill %d at shared memory attach%s", pid, in_mode_set ? " in mode set" : "");
      kill(pid, SIGKILL);
   }
   return next(display, info);
}

void allegro_exit(void)
{
   static auto next = real<void (*)(void)>("allegro_exit");
   if (heap_locked) {
      record("allegro_exit waits on the heap");
      for (;;)
         pause();
   }
   if (library_nesting == 0 && system_driver && enabled()) {
      record("allegro_exit");
      if (int sig = number_setting("ANIM_CAPTURE_SIGNAL_IN_EXIT")) {
         record("forced signal %d in allegro_exit", sig);
         raise(sig);
      }
      if (setting("ANIM_CAPTURE_HOLD_EXIT"))
         hold("allegro_exit", "-");
      if (setting("ANIM_CAPTURE_REFUSE_IN_EXIT") && _xwin.display) {
         record("forced refusal in allegro_exit");
         XLOCK();
         XFreePixmap(_xwin.display, 0x7ffffff);
         XSync(_xwin.display, False);
         XUNLOCK();
      }
   }
   next();
}

/* The message box's tie to the program (message_box.cpp), made in the box's
 * process after the fork: held until the program has gone, as a program
 * killed in that moment is. */
int prctl(int option, ...) noexcept
{
   static auto next = real<int (*)(int, ...)>("prctl");
   va_list ap;
   va_start(ap, option);
   unsigned long args[4];
   for (unsigned long &arg : args)
      arg = va_arg(ap, unsigned long);
   va_end(ap);
   if (option == PR_SET_PDEATHSIG && enabled() && setting("ANIM_CAPTURE_HOLD_TIE")) {
      pid_t program = getppid();
      record("held prctl pdeathsig");
      for (int i = 0; i < 1000 && getppid() == program; i++)
         usleep(10000);
   }
   return next(option, args[0], args[1], args[2], args[3]);
}

}  // extern "C"

/* In the keeper alone: the program's log is the program's. */
__attribute__((constructor)) static void hold_keeper_start()
{
   const char *log = getenv("ANIM_CAPTURE_LOG");
   if (!log || !setting("ANIM_CAPTURE_HOLD_KEEPER_START") || strcmp(program_invocation_short_name, "anim_mode_back") != 0)
      return;
   close(open((std::string(log) + ".keeper").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
   const timespec second = { 1, 0 };
   nanosleep(&second, NULL);
}
