/*
 * The BMP picture files (bmp_file.h): a drawn picture as an 8-bit paletted
 * BMP file, run-length encoded (RLE8) where that is smaller, which the
 * player's library reads fastest.
 */

#include <allegro.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "output.h"

/*
 * A paletted file keeps 6 bits of each channel, which the player widens back
 * with the library's own table; a value survives that only when it is the
 * widening of its own top 6 bits. Every colour is put on that grid, so a
 * picture shows the same at every depth, paletted or at 24 bits.
 */
static int on_grid(int v)
{
   return _rgb_scale_6[v >> 2];
}

/*
 * One row of colour indices, RLE8: a run of one colour as (count, index),
 * three or more pixels that do not repeat stored as they are (0, count,
 * pixels, padded to an even length).
 */
static void rle8_row(std::string &out, const unsigned char *row, int w)
{
   int x = 0;
   while (x < w) {
      int run = 1;
      while (x + run < w && run < 255 && row[x + run] == row[x])
         run++;
      if (run >= 2) {
         out += (char)run;
         out += (char)row[x];
         x += run;
         continue;
      }
      /* Up to the next pair of equal pixels, which a run stores better. */
      int end = x + 1;
      while (end < w && end - x < 255 && !(end + 1 < w && row[end] == row[end + 1]))
         end++;
      int n = end - x;
      if (n < 3) {
         for (int i = 0; i < n; i++) {
            out += (char)1;
            out += (char)row[x + i];
         }
      }
      else {
         out += (char)0;
         out += (char)n;
         out.append((const char *)row + x, n);
         if (n % 2)
            out += (char)0;
      }
      x = end;
   }
}

/*
 * Writes the picture as an 8-bit paletted BMP (40-byte header, bottom-up),
 * run-length encoded when that is smaller. Fails when the picture has more
 * than 256 colours, or when a colour would turn into the mask colour.
 */
void write_picture(const std::string &path, BITMAP *bmp)
{
   std::map<int, int> index;           /* colour -> palette entry, in order of first use */
   std::vector<int> colours;
   std::vector<unsigned char> pixels((size_t)bmp->w * bmp->h);
   const int mask = makecol(255, 0, 255);

   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         int c = getpixel(bmp, x, y);
         int r = on_grid(getr(c)), g = on_grid(getg(c)), b = on_grid(getb(c));
         int colour = r << 16 | g << 8 | b;
         if (c != mask && colour == 0xFF00FF)
            fail(path + ": a colour near the mask colour would turn into it");
         auto found = index.find(colour);
         if (found == index.end()) {
            if (colours.size() == 256)
               fail(path + ": more than 256 colours");
            found = index.emplace(colour, (int)colours.size()).first;
            colours.push_back(colour);
         }
         pixels[(size_t)y * bmp->w + x] = (unsigned char)found->second;
      }

   /* Rows bottom-up, each either padded to 4 bytes or run-length encoded. */
   std::string plain, rle;
   for (int y = bmp->h - 1; y >= 0; y--) {
      const unsigned char *row = &pixels[(size_t)y * bmp->w];
      plain.append((const char *)row, bmp->w);
      plain.append((size_t)(-bmp->w & 3), '\0');
      rle8_row(rle, row, bmp->w);
      rle += (char)0;
      rle += (char)(y > 0 ? 0 : 1);    /* end of the row; of the picture after the top one */
   }
   const bool compressed = rle.size() < plain.size();
   const std::string &data = compressed ? rle : plain;

   const uint32_t offset = 14 + 40 + 4 * (uint32_t)colours.size();
   std::vector<uint8_t> file = { 'B', 'M' };
   put_le(file, offset + (uint32_t)data.size(), 4);
   put_le(file, 0, 4);
   put_le(file, offset, 4);
   put_le(file, 40, 4);
   put_le(file, bmp->w, 4);
   put_le(file, bmp->h, 4);
   put_le(file, 1, 2);
   put_le(file, 8, 2);
   put_le(file, compressed ? 1 : 0, 4);    /* BI_RLE8 or BI_RGB */
   put_le(file, (uint32_t)data.size(), 4);
   put_le(file, 2835, 4);                  /* 72 dpi */
   put_le(file, 2835, 4);
   put_le(file, (uint32_t)colours.size(), 4);
   put_le(file, 0, 4);
   for (int colour : colours)
      put_le(file, (uint32_t)colour, 4);   /* blue, green, red, 0 */
   file.insert(file.end(), data.begin(), data.end());
   write_file(path, file);
}
