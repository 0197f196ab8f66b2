/*
 * Fuzz target: the player's picture check and, for every file that passes
 * it, the graphics library's own BMP loader, called as the player calls it.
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
#include <unistd.h>

#include "bmp_check.h"

static char path[4096];
static PALETTE dummypal;   /* as in the player: starts as the default palette, each load writes it */

static void remove_file() { unlink(path); }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   const char *dir = getenv("TMPDIR");
   snprintf(path, sizeof path, "%s/anim-fuzz-%d.bmp", dir ? dir : "/tmp", static_cast<int>(getpid()));
   atexit(remove_file);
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
   return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FILE *f = fopen(path, "wb");
   if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      perror(path);
      abort();
   }
   if (bmp_check(path))
      return 0;

   /* Passed: so the headers are whole, and the size is where the header keeps it. */
   bool os2 = little_endian(data + 14, 4) == 12;
   long width = little_endian(data + 18, os2 ? 2 : 4);
   long height = little_endian(data + (os2 ? 20 : 22), os2 ? 2 : 4);

   /* The depths the player loads at: a 15/16-bit desktop and a 24-bit one. */
   static const int depths[] = { 16, 32 };
   for (int depth : depths) {
      set_color_depth(depth);
      set_color_conversion(COLORCONV_TOTAL);
      BITMAP *bmp = load_bitmap(path, dummypal);
      if (!bmp || bmp->w != width || bmp->h != height || bitmap_color_depth(bmp) != depth) {
         fprintf(stderr, "passed the check, but loaded as %s at depth %d\n",
                 bmp ? "a picture of another size or depth" : "nothing", depth);
         abort();
      }
      destroy_bitmap(bmp);
   }
   return 0;
}
