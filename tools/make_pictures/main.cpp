/*
 * The picture generator's command line: draws the animation's eight
 * pictures (artwork.cpp) and writes them as BMP files (bmp_file.cpp), or
 * writes the programs' icon files (icon_files.cpp), into the folder named:
 *
 *    make_pictures <outdir>
 *    make_pictures --icons <outdir>
 *
 * Every run writes the same bytes.
 *
 * Exit status: 0 when all files are written, 1 when a bitmap cannot
 * be created, a picture has more than 256 colours or a file cannot be
 * written, 2 on wrong arguments.
 */

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "artwork.h"
#include "bmp_file.h"
#include "icon_files.h"
#include "output.h"

static void blood1(BITMAP *bmp) { draw_blood(bmp, 1); }
static void blood2(BITMAP *bmp) { draw_blood(bmp, 2); }
static void blood3(BITMAP *bmp) { draw_blood(bmp, 3); }

int main(int argc, char *argv[])
{
   struct Picture { const char *name; int w, h; void (*draw)(BITMAP *); };
   const Picture pictures[] = {
      { "main.bmp", 640, 480, draw_main },
      { "suni1.bmp", 140, 100, draw_suni1 },
      { "suni2.bmp", 140, 100, draw_suni2 },
      { "furo.bmp", 145, 20, draw_furo },
      { "blood1.bmp", 640, 480, blood1 },
      { "blood2.bmp", 640, 480, blood2 },
      { "blood3.bmp", 640, 480, blood3 },
      { "grass.bmp", 640, 480, draw_grass },
   };

   bool icons = argc == 3 && strcmp(argv[1], "--icons") == 0;
   if (argc != 2 && !icons) {
      fprintf(stderr, "usage: make_pictures <outdir>\n"
                      "       make_pictures --icons <outdir>\n");
      return 2;
   }

   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "make_pictures: cannot start the graphics library\n");
      return 1;
   }
   set_color_depth(24);

   if (icons) {
      write_icons(argv[2]);
      return 0;
   }

   for (const Picture &p : pictures) {
      std::string path = std::string(argv[1]) + "/" + p.name;

      BITMAP *bmp = create_bitmap(p.w, p.h);
      if (!bmp)
         fail("cannot create the " + std::to_string(p.w) + "x" +
              std::to_string(p.h) + " bitmap for " + p.name);

      p.draw(bmp);
      write_picture(path, bmp);
      destroy_bitmap(bmp);
   }
   return 0;
}
END_OF_MAIN()
