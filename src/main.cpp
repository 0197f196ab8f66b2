/*
 * A short, fixed animation: sets a 640x480 mode at the desktop's colour
 * depth, loads eight BMP pictures from the working directory, plays four
 * scenes (91 frames, about eleven seconds) and quits.
 *
 * Exit status: 0 after a complete run, 1 after any failure.
 *
 * The graphics driver is fixed at build time (-DANIM_GFX_DRIVER=GFX_...);
 * the windowed and the full-screen program differ in nothing else. What the
 * system it runs on adds (signals, the X display, the Windows timer) joins
 * in at the moments platform.h names.
 */

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pictures/load_failures.h"
#include "pictures/load_picture.h"
#include "platform.h"

BITMAP *scr;
BITMAP *mainscreen, *suni1, *suni2, *furo, *grass, *blood1, *blood2, *blood3;
PALETTE dummypal;

/* Leaves the frame on the screen for ms milliseconds. */
static void hold(unsigned int ms)
{
   platform_pause_begins();
   rest(ms);
   platform_pause_ends();
}

/* Presents one finished frame: the only code that writes to the screen. */
void blit_it()
{
   blit(scr, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
   platform_frame_presented();
}

/* Tries one depth; returns true when the 640x480 mode is set. */
static bool try_depth(int depth)
{
   set_color_depth(depth);
   if (set_gfx_mode(ANIM_GFX_DRIVER, 640, 480, 0, 0) != 0)
      return false;
   platform_mode_set();
   return true;
}

/* Shows the text to the user and ends the run with status 1. */
static void fail_with_message(const char *text)
{
   platform_message_begins();
   allegro_message("%s", text);
   platform_message_ends();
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
   /* A screen whose colours the library cannot fill counts as a depth outside the table. */
   if (int unserved = platform_unserved_depth())
      refuse_depth(unserved);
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

/* Loads one picture; a failure is noted with its reason. */
static BITMAP *load(const char *name)
{
   const char *refused;
   BITMAP *bmp = load_picture(name, dummypal, &refused);
   if (!bmp)
      add_failure(name, refused);
   platform_picture_read();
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

   if (any_failed()) {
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
   platform_before_start();
   if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
      fprintf(stderr, "cannot start the graphics library (%s)\n",
              allegro_error[0] ? allegro_error : "no display could be opened");
      return 1;
   }
   platform_started();
   if (install_timer() != 0) {
      fprintf(stderr, "cannot start the graphics library's timer\n");
      return 1;
   }

   select_mode();
   prepare();

   suni_basz();
   FUROGEP();
   ver_froccs();
   fu_baszod();
   platform_scenes_over();

   destroy_pictures();
   destroy_bitmap(scr);
   allegro_exit();
   return platform_display_failed() ? 1 : 0;
}
END_OF_MAIN()
