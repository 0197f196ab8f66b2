/*
 * The icon files (icon_files.h): the icon as PNG files at the desktop's
 * hicolor sizes (written through libpng), one Windows icon file holding
 * them all, and window_icon.h, the X window's icon as C data for the
 * programs.
 */

#include <allegro.h>
#include <png.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "artwork.h"
#include "icon_files.h"
#include "output.h"

static const int icon_sizes[] = { 48, 64, 128, 256 };

/* --- anim_<size>.png --------------------------------------------------- */

/* libpng's error handler must not return: it gives up the whole run. */
static void png_failed(png_structp, png_const_charp message)
{
   fail(std::string("cannot make a PNG file of the icon: ") + message);
}

static void png_append(png_structp png, png_bytep data, png_size_t length)
{
   std::vector<uint8_t> *out = (std::vector<uint8_t> *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + length);
}

static void png_nothing_to_flush(png_structp)
{
}

/*
 * A PNG file of 8-bit RGBA pixels, rows unfiltered and deflated at the
 * highest level. It holds no time chunk nor anything else that would
 * change from one build to the next.
 */
static std::vector<uint8_t> png_file(int size, const std::vector<uint8_t> &rgba)
{
   std::vector<uint8_t> out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
   png_infop info = png ? png_create_info_struct(png) : nullptr;
   if (!info)
      fail("no memory for libpng to make a PNG file of the icon");

   png_set_write_fn(png, &out, png_append, png_nothing_to_flush);
   png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
   png_set_compression_level(png, 9);
   png_write_info(png, info);
   for (int y = 0; y < size; y++)
      png_write_row(png, &rgba[(size_t)y * size * 4]);
   png_write_end(png, nullptr);
   png_destroy_write_struct(&png, &info);
   return out;
}

/* --- anim.ico ---------------------------------------------------------- */

/* A Windows icon file holding the PNG images whole, one entry each. */
static std::vector<uint8_t> ico_file(const std::vector<std::vector<uint8_t>> &pngs)
{
   std::vector<uint8_t> ico;
   put_le(ico, 0, 2);   /* reserved */
   put_le(ico, 1, 2);   /* an icon, not a cursor */
   put_le(ico, (uint32_t)pngs.size(), 2);
   uint32_t offset = 6 + 16 * (uint32_t)pngs.size();
   for (size_t i = 0; i < pngs.size(); i++) {
      int size = icon_sizes[i];
      ico.push_back((uint8_t)(size == 256 ? 0 : size));   /* 0 stands for 256 */
      ico.push_back((uint8_t)(size == 256 ? 0 : size));
      ico.push_back(0);   /* no palette */
      ico.push_back(0);
      put_le(ico, 1, 2);   /* planes */
      put_le(ico, 32, 2);  /* bits a pixel */
      put_le(ico, (uint32_t)pngs[i].size(), 4);
      put_le(ico, offset, 4);
      offset += (uint32_t)pngs[i].size();
   }
   for (const std::vector<uint8_t> &png : pngs)
      ico.insert(ico.end(), png.begin(), png.end());
   return ico;
}

/* --- window_icon.h ----------------------------------------------------- */

/*
 * The icon for the programs' own X window, as C source: the ARGB pixels at
 * 48 and 64 px, one 32-bit word each, rows from the top. The programs make
 * the _NET_WM_ICON property and the library's XPM image of them when they
 * start, which is far smaller than storing either form.
 */
static std::string window_icon_source(const std::vector<uint8_t> &rgba48,
                                      const std::vector<uint8_t> &rgba64)
{
   std::string c = "/* The programs' window icon, written by make_pictures --icons. */\n\n"
                   "#include <stdint.h>\n";
   for (const std::vector<uint8_t> *rgba : { &rgba48, &rgba64 }) {
      std::string size = rgba == &rgba48 ? "48" : "64";
      c += "\nstatic const uint32_t anim_icon_" + size + "[" + size + " * " + size + "] = {";
      for (size_t i = 0; i < rgba->size(); i += 4) {
         char value[16];
         const uint8_t *p = &(*rgba)[i];
         snprintf(value, sizeof value, "0x%02x%02x%02x%02x,", p[3], p[0], p[1], p[2]);
         c += i / 4 % 8 ? " " : "\n   ";
         c += value;
      }
      c += "\n};\n";
   }
   return c;
}


/* --- all of them ------------------------------------------------------- */

void write_icons(const std::string &dir)
{
   BITMAP *sprite = create_bitmap(140, 100);
   if (!sprite)
      fail("cannot create the 140x100 bitmap for the icon");
   draw_suni1(sprite);

   std::vector<std::vector<uint8_t>> pngs;
   std::map<int, std::vector<uint8_t>> pixels;
   for (int size : icon_sizes) {
      pixels[size] = icon_pixels(sprite, size);
      pngs.push_back(png_file(size, pixels[size]));
      write_file(dir + "/anim_" + std::to_string(size) + ".png", pngs.back());
   }
   write_file(dir + "/anim.ico", ico_file(pngs));

   std::string source = window_icon_source(pixels[48], pixels[64]);
   write_file(dir + "/window_icon.h", std::vector<uint8_t>(source.begin(), source.end()));
   destroy_bitmap(sprite);
}
