/*
 * A short, fixed animation: sets a 640x480 mode at the desktop's colour
 * depth, loads eight BMP pictures from the working directory, plays four
 * scenes (91 frames, about eleven seconds) and quits.
 *
 * Exit status: 0 after a complete run, 1 after any failure.
 *
 * The graphics driver is fixed at build time through ANIM_GFX_DRIVER; the
 * windowed and the full-screen program differ in nothing else.
 */

#include <allegro.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp_check.h"
#ifdef ALLEGRO_UNIX
#include <pthread.h>
#include <unistd.h>
#endif
#include "working_folder.h"
#ifdef ALLEGRO_WITH_XWINDOWS
#include "display_lost.h"
#include "window_class.h"
#include "x_visual.h"
#include "x_present.h"
#endif

#ifndef ANIM_GFX_DRIVER
#error "build with -DANIM_GFX_DRIVER=<graphics driver code>"
#endif

BITMAP *scr;
BITMAP *mainscreen, *suni1, *suni2, *furo, *grass, *blood1, *blood2, *blood3;
PALETTE dummypal;

#ifdef ALLEGRO_UNIX
/*
 * Signals. The library puts handlers of its own on SIGINT, SIGQUIT and
 * SIGTERM, over ignored ones too, and shuts itself down in them whatever the
 * program is doing. Instead: a signal that was ignored when the program
 * started stays ignored; the others, and SIGHUP, end the run with the library
 * shut down (a full screen is given back) and the signal's usual status: at
 * once when they come while the program only waits (a pause, a message box),
 * after the picture being read while the pictures are prepared (a read that
 * the signal cuts short is not reported), or else at the next pause, once
 * the frame being drawn is on the screen.
 */
static const int stop_signals[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };
static bool ignored_at_start[4];
static volatile sig_atomic_t resting, caught;

static void end_by_signal(int sig)
{
   resting = 0;   /* a second signal now only waits for this one to end */
   allegro_exit();
   signal(sig, SIG_DFL);
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, sig);
   sigprocmask(SIG_UNBLOCK, &set, NULL);
   raise(sig);
}

static void on_stop_signal(int sig)
{
   if (resting)
      end_by_signal(sig);
   else
      caught = sig;
}

/* Before the library starts: which signals were ignored. */
static void note_ignored_signals()
{
   for (int i = 0; i < 4; i++) {
      struct sigaction old;
      sigaction(stop_signals[i], NULL, &old);
      ignored_at_start[i] = old.sa_handler == SIG_IGN;
   }
}

/* Ends the run now when a stop signal has come. */
static void end_if_stopped()
{
   if (caught)
      end_by_signal(caught);
}

/* From here to end_waiting() the program only waits: a stop signal ends the run at once. */
static void begin_waiting()
{
   resting = 1;
   end_if_stopped();
}

static void end_waiting()
{
   resting = 0;
}

/*
 * The message box is a child process that the library forks. While fork()
 * holds the C library's own locks, the library cannot be shut down from a
 * signal handler (it would wait on those locks for ever), so a stop signal
 * that comes then ends the run as soon as the fork is done.
 */
static sig_atomic_t resting_before_fork;

static void before_fork()
{
   resting_before_fork = resting;
   resting = 0;
}

static void after_fork_in_parent()
{
   resting = resting_before_fork;
   if (resting)
      end_if_stopped();
}

/* After the library has started: puts back the ignored ones, takes the others. */
static void take_stop_signals()
{
   struct sigaction sa = {};
   sa.sa_handler = on_stop_signal;
   sigemptyset(&sa.sa_mask);
   for (int sig : stop_signals)
      sigaddset(&sa.sa_mask, sig);
   for (int i = 0; i < 4; i++) {
      if (ignored_at_start[i])
         signal(stop_signals[i], SIG_IGN);
      else
         sigaction(stop_signals[i], &sa, NULL);
   }
   pthread_atfork(before_fork, after_fork_in_parent, NULL);
}
#else
static void end_if_stopped() {}
static void begin_waiting() {}
static void end_waiting() {}
#endif

#ifdef ALLEGRO_WITH_XWINDOWS
/* After the X server has refused a request (the window destroyed from
 * outside, say): the display given back, and status 1. */
static void stop_if_refused()
{
   if (request_refused()) {
      allegro_exit();
      exit(1);
   }
}
#endif

/* Leaves the frame on the screen for ms milliseconds. */
static void hold(unsigned int ms)
{
#ifdef ALLEGRO_WITH_XWINDOWS
   stop_if_refused();
#endif
   begin_waiting();
   rest(ms);
   end_waiting();
}

/* Presents one finished frame: the only code that writes to the screen. */
void blit_it()
{
   blit(scr, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
#ifdef ALLEGRO_WITH_XWINDOWS
   send_frame_to_x();
#endif
}

/* Tries one depth; returns true when the 640x480 mode is set. */
static bool try_depth(int depth)
{
   set_color_depth(depth);
   return set_gfx_mode(ANIM_GFX_DRIVER, 640, 480, 0, 0) == 0;
}

/* Shows the text to the user and ends the run with status 1. */
static void fail_with_message(const char *text)
{
#ifdef ALLEGRO_UNIX
   /* When no message box can be shown the library prints the text on
    * standard output; it belongs with the errors. */
   fflush(stdout);
   dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
   begin_waiting();
   allegro_message("%s", text);
   end_waiting();
   exit(1);
}

/* Refuses the desktop: the message names the depth that cannot be served. */
static void refuse(const char *depth)
{
   fail_with_message(depth);
}

/* Refuses a depth outside the table by its number. */
static void refuse_depth(int depth)
{
   char text[sizeof "-2147483648"];
   snprintf(text, sizeof text, "%d", depth);
   refuse(text);
}

/* Sets a 640x480 mode matched to the desktop's colour depth, or refuses. */
static void select_mode()
{
#ifdef ALLEGRO_WITH_XWINDOWS
   /* A screen whose colours the library cannot fill counts as a depth outside the table. */
   if (int deep = unserved_visual_depth())
      refuse_depth(deep);
#endif
   int depth = desktop_color_depth();

   switch (depth) {
      case 8:
         refuse("8");
         break;
      case 15:
         /* X reports 15-bit desktops as such; serve them like 16-bit ones. */
         if (!try_depth(15) && !try_depth(16))
            refuse("15-16");
         break;
      case 16:
         if (!try_depth(16) && !try_depth(15))
            refuse("15-16");
         break;
      case 24:
         if (!try_depth(24))
            refuse("24");
         break;
      case 32:
         if (!try_depth(32))
            refuse("32");
         break;
      default:
         /* 0 means the library cannot tell; no mode would be a safe guess. */
         refuse_depth(depth);
         break;
   }
}

/* The pictures that failed, a line each with its reason, in memory from
 * malloc that grows by a line at a time; NULL while none has failed. */
static char *failed;
static size_t failed_length;
static bool failed_unlisted;   /* a line found no memory */

static void add_failure(const char *name, const char *reason)
{
   size_t line = strlen("\n  ") + strlen(name) + strlen(": ") + strlen(reason);
   char *grown = static_cast<char *>(realloc(failed, failed_length + line + 1));
   if (!grown) {
      failed_unlisted = true;
      return;
   }
   snprintf(grown + failed_length, line + 1, "\n  %s: %s", name, reason);
   failed = grown;
   failed_length += line;
}

/* Loads one picture that passes the check; a failure is added to the list with its reason. */
static BITMAP *load(const char *name)
{
   const char *refused = bmp_check(name);
   BITMAP *bmp = refused ? NULL : load_bitmap(name, dummypal);
   if (!bmp)
      add_failure(name, refused ? refused : "the graphics library could not load it");
   end_if_stopped();
   return bmp;
}

static void destroy_pictures()
{
   BITMAP *pictures[] = { mainscreen, suni1, suni2, furo, grass, blood1, blood2, blood3 };
   for (BITMAP *bmp : pictures)
      if (bmp)
         destroy_bitmap(bmp);
}

/* Gives the display back, then tells the user why nothing was played. */
static void fail_preparation(const char *text)
{
   set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
   fail_with_message(text);
}

/* The message naming the folder and every picture that failed, in memory
 * from malloc; NULL when there is no memory for it. */
static char *failed_message()
{
   static const char headline[] = "These pictures could not be loaded from the working directory ";
   char *folder = working_folder();
   if (!folder || failed_unlisted) {
      free(folder);
      return NULL;
   }
   size_t size = strlen(headline) + strlen(folder) + strlen(":") + failed_length + 1;
   char *text = static_cast<char *>(malloc(size));
   if (text)
      snprintf(text, size, "%s%s:%s", headline, folder, failed);
   free(folder);
   return text;
}

/* Creates the back buffer and loads the eight pictures at the mode's depth. */
static void prepare()
{
   set_color_conversion(COLORCONV_TOTAL);

   scr = create_bitmap(640, 480);
   if (!scr)
      fail_preparation("Not enough memory for the 640x480 back buffer.");
   clear_bitmap(scr);

   for (int i = 0; i < PAL_SIZE; i++)
      dummypal[i] = default_palette[i];

   mainscreen = load("main.bmp");
   suni1 = load("suni1.bmp");
   suni2 = load("suni2.bmp");
   furo = load("furo.bmp");
   grass = load("grass.bmp");
   blood1 = load("blood1.bmp");
   blood2 = load("blood2.bmp");
   blood3 = load("blood3.bmp");

   if (failed || failed_unlisted) {
      destroy_pictures();
      destroy_bitmap(scr);
      char *text = failed_message();
      fail_preparation(text ? text : "Not enough memory for the message naming the pictures that could not be loaded.");
   }
}

/* Scene 1: the background, and two sprites swapping places in the bottom strip. */
void suni_basz()
{
   blit(mainscreen, scr, 0, 0, 0, 0, SCREEN_W, SCREEN_H);

   for (int i = 0; i <= 25; i++) {
      blit(mainscreen, scr, 0, 380, 0, 380, 640, 100);
      draw_sprite(scr, suni1, 0, 380);
      draw_sprite(scr, suni2, 500, 380);
      blit_it();
      hold(50);

      blit(mainscreen, scr, 0, 380, 0, 380, 640, 100);
      draw_sprite(scr, suni2, 0, 380);
      draw_sprite(scr, suni1, 500, 380);
      blit_it();
      hold(50);
   }
}

/* Scene 2: the machine slides left along row 230, restoring only its patch. */
void FUROGEP()
{
   for (int x = 490; x > 319; x -= 5) {
      blit(mainscreen, scr, x, 230, x, 230, 150, 20);
      draw_sprite(scr, furo, x, 230);
      blit_it();
      hold(50);
   }
}

/* Scene 3: three splashes piled onto whatever is there. */
void ver_froccs()
{
   draw_sprite(scr, blood1, 0, 0);
   blit_it();
   hold(500);

   draw_sprite(scr, blood2, 0, 0);
   blit_it();
   hold(500);

   draw_sprite(scr, blood3, 0, 0);
   blit_it();
   hold(500);
}

/* Scene 4: the closing picture, held for five seconds. */
void fu_baszod()
{
   blit(grass, scr, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
   blit_it();
   hold(5000);
}

int main()
{
#ifdef ALLEGRO_UNIX
   note_ignored_signals();
#endif
#ifdef ALLEGRO_WITH_XWINDOWS
   name_the_window();
#endif
   if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
      fprintf(stderr, "cannot start the graphics library (%s)\n",
              allegro_error[0] ? allegro_error : "no display could be opened");
      return 1;
   }
#ifdef ALLEGRO_UNIX
   take_stop_signals();
#endif
#ifdef ALLEGRO_WITH_XWINDOWS
   end_quietly_when_display_lost();
   stop_when_request_refused();
#endif
   if (install_timer() != 0) {
      fprintf(stderr, "cannot start the graphics library's timer\n");
      return 1;
   }

   select_mode();
#ifdef ALLEGRO_WITH_XWINDOWS
   label_the_shown_window();
#endif
   prepare();

   suni_basz();
   FUROGEP();
   ver_froccs();
   fu_baszod();

   destroy_pictures();
   destroy_bitmap(scr);
   allegro_exit();
#ifdef ALLEGRO_WITH_XWINDOWS
   /* Giving the display back can meet the refusal too. */
   if (request_refused())
      return 1;
#endif
   return 0;
}
END_OF_MAIN()
