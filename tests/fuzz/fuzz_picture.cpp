/*
 * Fuzz target: the player's reading of a picture, as the player reads one
 * from its file's bytes: the check, the Windows 3.x form made in memory for
 * the newer forms, and the graphics library's own BMP loader on the result.
 *
 * The library is built from its source package with the same sanitizer and
 * coverage, so a file that the check lets through and the loader then
 * mishandles shows up as a crash; so does a file that passes the check but
 * does not load, or loads at another size than its header says.
 */

#include <allegro.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pictures/bmp_check.h"
#include "pictures/load_picture.h"

static PALETTE dummypal;   /* as in the player: starts as the default palette, each load writes it */

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   int result = install_allegro(SYSTEM_NONE, &errno, atexit);
   for (int i = 0; i < PAL_SIZE; i++)
      dummypal[i] = default_palette[i];
   return result;
}

static long little_endian(const uint8_t *p, int bytes)
{
   long v = 0;
   for (int i = bytes - 1; i >= 0; i--)
      v = v << 8 | p[i];
   return bytes == 4 && v >= 0x80000000L ? v - 0x100000000L : v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   BmpForm form;
   if (bmp_check(data, size, &form))
      return 0;

   /* Passed: so the headers are whole, and the size is where the header keeps it. */
   bool os2 = little_endian(data + 14, 4) == 12;
   long width = little_endian(data + 18, os2 ? 2 : 4);
   long height = labs(little_endian(data + (os2 ? 20 : 22), os2 ? 2 : 4));

   /* The depths the player loads at: a 15/16-bit desktop and a 24-bit one. */
   static const int depths[] = { 16, 32 };
   for (int depth : depths) {
      set_color_depth(depth);
      set_color_conversion(COLORCONV_TOTAL);
      const char *refused;
      BITMAP *bmp = load_picture_bytes(data, size, dummypal, &refused);
      if (!bmp || bmp->w != width || bmp->h != height || bitmap_color_depth(bmp) != depth) {
         fprintf(stderr, "passed the check, but loaded as %s at depth %d (%s)\n",
                 bmp ? "a picture of another size or depth" : "nothing", depth, refused ? refused : "");
         abort();
      }
      destroy_bitmap(bmp);
   }
   return 0;
}
